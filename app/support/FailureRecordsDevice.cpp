// Device facts of the failure batch and bundle: read on every use.
#include "app/support/FailureRecords.h"
#include "app/support/OsRelease.h"

#include "platform/FileIO.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

using json = nlohmann::json;

namespace FailureRecords::Device {
namespace {

// Strips white space from both ends but NUL bytes from the tail alone. The cast matters because
// isspace is undefined for negative char values.
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && (std::isspace(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '\0'))
        --b;
    return std::string(s.substr(a, b - a));
}

// An os-release value: quotes removed, backslash escapes of double quotes undone.
bool letterOrNumber(UChar32 c) {
    // Goes by Unicode general category, so letters and digits of any script pass, while combining
    // marks, punctuation and symbols do not.
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

// Keeps letters, numbers and the given ASCII marks, up to 40 characters.
std::string keep(std::string_view text, std::string_view marks) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0, n = static_cast<int32_t>(text.size());
    std::string out;
    // Counts characters, not bytes: 40 two-byte letters fill the limit and give 80 bytes.
    int kept = 0;
    while (i < n && kept < 40) {
        int32_t start = i;
        UChar32 c;
        // Moves i past one whole sequence and sets c negative when the bytes are ill-formed; those
        // are dropped without counting towards the limit.
        U8_NEXT(s, i, n, c);
        if (c < 0)
            continue;
        // The range test must come before the narrowing cast. Without it U+2028 would shrink to
        // 0x28 and pass as an opening parenthesis.
        bool mark = c < 0x80 && marks.find(static_cast<char>(c)) != std::string_view::npos;
        if (!mark && !letterOrNumber(c))
            continue;
        out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        ++kept;
    }
    return out;
}

// Returns the first file's text that is not blank, so an existing but empty file falls through to
// the next. Text is cut at its first NUL, and with no NUL the whole content is used.
std::string firstReadable(std::initializer_list<const char*> files) {
    for (const char* f : files)
        if (auto text = platform::FileIO::read(f)) {
            std::string t = trim(text->substr(0, text->find('\0')));
            if (!t.empty())
                return t;
        }
    return {};
}

} // namespace

// The name falls back to "Linux" and the version is optional: a VERSION_ID of 12 without a NAME
// gives "Linux 12".
std::string osFromRelease(std::string_view osRelease) {
    std::string name = osReleaseValue(osRelease, "NAME").value_or("");
    std::string version = osReleaseValue(osRelease, "VERSION_ID").value_or("");
    if (name.empty())
        name = "Linux";
    return version.empty() ? name : name + " " + version;
}

// Returns the value of the first "model name" line, so further processors are not looked at. Keys
// are trimmed before comparing because padding may stand before the colon, and text after a second
// colon stays in the value.
std::string chipFromCpuinfo(std::string_view cpuinfo) {
    size_t pos = 0;
    while (pos < cpuinfo.size()) {
        size_t eol = cpuinfo.find('\n', pos);
        std::string_view line =
            cpuinfo.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        // A last line without a newline moves pos to the end, which stops the loop.
        pos = eol == std::string_view::npos ? cpuinfo.size() : eol + 1;
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && trim(line.substr(0, colon)) == "model name")
            return trim(line.substr(colon + 1));
    }
    return {};
}

// Memory is rounded to whole units of 1024^3 bytes: 16500000000 bytes is about 15.37 and gives 15.
// Chip and model are left out when no character survives the filter. The model's marks have no
// space, so "Model 12 A" becomes "Model12A".
json hardwareFrom(unsigned long long memoryBytes, std::string_view chip, std::string_view model) {
    json hw = {{"ram_gb", std::llround(static_cast<double>(memoryBytes) / 1073741824.0)}};
    if (std::string c = keep(chip, " .()+_-"); !c.empty())
        hw["chip"] = c;
    if (std::string m = keep(model, ",._-"); !m.empty())
        hw["model"] = m;
    return hw;
}

// The first file that can be read decides, even when it names nothing; the second is tried just
// when the first cannot be read.
std::string os() {
    for (const char* f : {"/etc/os-release", "/usr/lib/os-release"})
        if (auto text = platform::FileIO::read(f))
            return osFromRelease(*text);
    return "Linux";
}

// The environment variable wins whenever it is set, even to an empty text, in which case
// hardwareFrom leaves the model out.
std::string model() {
    if (const char* simulated = std::getenv("SIMULATOR_MODEL_IDENTIFIER"))
        return simulated;
    return firstReadable({"/sys/class/dmi/id/product_name", "/proc/device-tree/model"});
}

json hardware() {
    // sysconf answers -1 when it cannot tell, hence the sign tests; the size then counts as 0.
    // Both factors are widened before multiplying so that a 32-bit long cannot overflow.
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    unsigned long long bytes =
        pages > 0 && pageSize > 0
            ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize)
            : 0;
    std::string cpuinfo = platform::FileIO::read("/proc/cpuinfo").value_or("");
    return hardwareFrom(bytes, chipFromCpuinfo(cpuinfo), model());
}

std::string platform() {
    return "linux";
}

} // namespace FailureRecords::Device
