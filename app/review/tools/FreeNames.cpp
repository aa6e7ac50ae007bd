#include "app/review/tools/FreeNames.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace FreeNames {

bool taken(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    // A folder we cannot look into counts as taken: better a later name than
    // a failed placement.
    return !(ec ? ec == std::errc::no_such_file_or_directory : status.type() == fs::file_type::not_found);
}

NameParts split(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string numbered(const std::string& name, int n) {
    NameParts parts = split(name);
    std::string out = parts.stem + " " + std::to_string(n);
    if (!parts.extension.empty())
        out += "." + parts.extension;
    return out;
}

namespace {

// The first free candidate from number `n` on (1 is the name itself), up to
// `last` (0: no end); empty when every one up to `last` is taken.
fs::path freeFrom(const fs::path& folder, const std::string& name, int& n, int last = 0) {
    for (; last == 0 || n <= last; ++n) {
        fs::path candidate = folder / (n == 1 ? name : numbered(name, n));
        if (!taken(candidate))
            return candidate;
    }
    return {};
}

} // namespace

fs::path fmUniqueDest(const fs::path& folder, const std::string& name) {
    int n = 1;
    return freeFrom(folder, name, n);
}

Placed placeAtFreeName(const fs::path& folder, const std::string& name,
                       const std::function<int(const fs::path&)>& place, int lastNumber) {
    for (int n = 1;; ++n) {
        fs::path candidate = freeFrom(folder, name, n, lastNumber);
        if (candidate.empty())
            return {{}, EEXIST};
        int error = place(candidate);
        if (error == 0)
            return {candidate, 0};
        if (error != EEXIST)
            return {{}, error};
        // Taken between the look and the placing: the next number.
    }
}

bool isAcceptableName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace FreeNames
