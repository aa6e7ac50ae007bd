/*
 * Turns a suggested name or an address into a file name, then finds a path for it that is not in
 * use. safeName strips folders and unwanted characters, and freePath numbers the name until it
 * clashes with nothing. freePath creates no file, so a caller with several running downloads must
 * pass their paths in taken.
 */
#include "app/review/core/PageDownloads.h"

#include "platform/url/UrlComponents.h"

namespace fs = std::filesystem;

namespace PageDownloads {
namespace {

constexpr size_t kNameMax = 255; // bytes, as the file systems allow

std::string lastComponent(const std::string& text) {
    size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Cuts to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    // Steps back while the first dropped byte is a continuation byte, so a two-byte character at
    // 254 and 255 is dropped whole for a limit of 255.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string cleaned(std::string name) {
    std::string out;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    // A name of only dots and blanks, such as "..", ends up empty here.
    size_t first = out.find_first_not_of(" \t.");
    if (first == std::string::npos) return {};
    size_t last = out.find_last_not_of(" \t");
    out = out.substr(first, last - first + 1);
    if (out.size() > kNameMax) {
        size_t dot = out.rfind('.');
        // An ending over 16 bytes, dot included, is not kept apart. A 300-byte name ending in
        // ".pdf" keeps 251 bytes plus the 4.
        std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : "";
        out = cutUtf8(out.substr(0, out.size() - ext.size()), kNameMax - ext.size()) + ext;
    }
    return out;
}

} // namespace

std::string safeName(const std::string& suggested, const std::string& url) {
    std::string name = cleaned(lastComponent(suggested));
    if (name.empty()) {
        auto parts = platform::UrlComponents::split(url);
        if (parts) {
            const std::string last = lastComponent(parts->path);
            // Split again after decoding, since "a%2Fb.pdf" only then shows its separator and
            // gives "b.pdf".
            name = cleaned(lastComponent(platform::percentDecode(last).value_or(last)));
        }
    }
    return name.empty() ? "download" : name;
}

fs::path freePath(const fs::path& folder, const std::string& name, const std::set<fs::path>& taken) {
    auto isFree = [&](const fs::path& p) {
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // taken.
        return !fs::exists(fs::symlink_status(p, ec)) && !taken.count(p);
    };
    fs::path first = folder / name;
    if (isFree(first)) return first;
    // "report.pdf" becomes "report 2.pdf"; a name without an extension, or
    // one whose only dot leads it, gets the number at its end.
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 2;; ++n) {
        std::string suffix = " " + std::to_string(n);
        fs::path candidate = folder / (cutUtf8(stem, kNameMax - ext.size() - suffix.size()) + suffix + ext);
        if (isFree(candidate)) return candidate;
    }
}

} // namespace PageDownloads
