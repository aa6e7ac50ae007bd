#include "platform/TimeZone.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {

namespace {

// The zone's name in a path into the zone files: what follows the last
// "zoneinfo/", without a "posix/" or "right/" folder. "" when there is none.
std::string zoneNameInPath(const std::string &path) {
    static const std::string marker = "zoneinfo/";
    size_t at = path.rfind(marker);
    if (at == std::string::npos)
        return {};
    std::string name = path.substr(at + marker.size());
    for (const char *folder : {"posix/", "right/"}) {
        if (name.rfind(folder, 0) == 0)
            name.erase(0, std::string(folder).size());
    }
    return name;
}

// The zone's name in the target of a link, "" when the path is no link or
// its target names none. Relative targets are read against the link's folder.
std::string zoneNameOfLink(const std::string &path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec)
        return {};
    if (target.is_relative())
        target = std::filesystem::path(path).parent_path() / target;
    std::string name = zoneNameInPath(target.lexically_normal().string());
    if (name.empty())
        name = zoneNameInPath(std::filesystem::weakly_canonical(target, ec).string());
    return ec ? std::string() : name;
}

std::string timeZoneFileLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    const char *blanks = " \t\r";
    size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::string timeZoneNameFrom(const std::optional<std::string> &tz, const std::string &localtimePath,
                             const std::string &timezoneFilePath) {
    if (tz) {
        std::string value = *tz;
        if (!value.empty() && value[0] == ':')
            value.erase(0, 1);
        if (value.empty())
            return "UTC";
        if (value[0] != '/')
            return value;
        // A zone file of its own: libc reads that one, so no other source counts.
        std::string name = zoneNameInPath(value);
        return name.empty() ? zoneNameOfLink(value) : name;
    }
    if (std::string name = zoneNameOfLink(localtimePath); !name.empty())
        return name;
    return timeZoneFileLine(timezoneFilePath);
}

std::string currentTimeZoneName() {
    const char *tz = std::getenv("TZ");
    return timeZoneNameFrom(tz ? std::optional<std::string>(tz) : std::nullopt, "/etc/localtime",
                            "/etc/timezone");
}

} // namespace platform
