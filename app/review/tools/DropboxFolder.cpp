/*
 * Finds where a local file sits inside Dropbox and builds its web address. A caller takes the
 * candidate folders from roots(), passes them to cloudRelativePath() to strip the matching one
 * from the file's path, and gives the remainder to historyURL(). Nothing is kept between calls, so
 * each call to roots() reads info.json again.
 */
#include "app/review/tools/DropboxFolder.h"

#include "platform/FileIO.h"
#include "platform/url/UrlComponents.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace DropboxFolder {

namespace {

constexpr const char* kWebHost = "https://www.dropbox.com";

// The text after "<root>/" when `file` lies below `root`, both taken as written.
std::optional<std::string> below(const fs::path& file, const fs::path& root) {
    std::string f = file.lexically_normal().string();
    std::string r = root.lexically_normal().string();
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // The slash test after the prefix keeps "/home/a/Dropbox2/x" from matching the root
    // "/home/a/Dropbox". The size test refuses the root itself, even when written with a trailing
    // slash.
    if (r.empty() || f.size() <= r.size() + 1 || f.compare(0, r.size(), r) != 0 || f[r.size()] != '/')
        return std::nullopt;
    return f.substr(r.size() + 1);
}

} // namespace

std::vector<fs::path> roots(const fs::path& home) {
    std::vector<fs::path> found;
    if (auto text = platform::FileIO::read(home / ".dropbox" / "info.json")) {
        // With exceptions turned off, malformed JSON gives a discarded value, which is_object()
        // refuses, so a damaged file leads to the default folder.
        auto info = nlohmann::json::parse(*text, nullptr, false);
        if (info.is_object())
            for (const auto& [kind, account] : info.items()) {
                (void)kind;
                if (!account.is_object()) continue;
                auto path = account.find("path");
                if (path == account.end() || !path->is_string()) continue;
                fs::path root = path->get<std::string>();
                if (root.is_absolute()) found.push_back(root);
            }
    }
    if (found.empty()) found.push_back(home / "Dropbox");
    return found;
}

std::optional<std::string> cloudRelativePath(const std::string& file, const std::vector<fs::path>& roots) {
    if (file.empty()) return std::nullopt;
    for (const auto& root : roots)
        if (auto inside = below(file, root)) return inside;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(file, ec);
    if (ec) return std::nullopt;
    // A root that cannot be resolved is passed over so that the others still get their turn, while
    // a file that cannot be resolved has already ended the search.
    for (const auto& root : roots) {
        fs::path realRoot = fs::weakly_canonical(root, ec);
        if (ec) continue;
        if (auto inside = below(real, realRoot)) return inside;
    }
    return std::nullopt;
}

std::string historyURL(const std::string& cloudRelative) {
    auto cut = cloudRelative.rfind('/');
    std::string folder = cut == std::string::npos ? std::string() : cloudRelative.substr(0, cut);
    std::string name = cut == std::string::npos ? cloudRelative : cloudRelative.substr(cut + 1);
    return std::string(kWebHost) + "/home/" + platform::percentEncodeQueryPart(folder) +
           "?preview=" + platform::percentEncodeQueryPart(name);
}

} // namespace DropboxFolder
