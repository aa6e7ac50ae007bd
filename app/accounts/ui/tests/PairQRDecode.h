#pragma once
// Reads QR codes back from a picture with a real reader (zbarimg, of
// zbar-tools), as a phone's camera would: every symbol's text, in the
// reader's order. None when the reader is not installed.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pairqrtest {

inline bool haveQRReader() {
    return std::system("command -v zbarimg >/dev/null 2>&1") == 0;
}

inline std::optional<std::vector<std::string>> readQRCodes(const std::filesystem::path &png) {
    if (!haveQRReader())
        return std::nullopt;
    // One symbol a line; a picture without one prints nothing.
    const std::string command =
        "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png.string() + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    std::array<char, 512> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    pclose(pipe);
    std::vector<std::string> codes;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        if (end > start)
            codes.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return codes;
}

} // namespace pairqrtest
