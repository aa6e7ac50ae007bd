/*
 * Sorts one handed-in string into a plain file path, an application link or a refusal with its
 * reason. Text starting with a slash goes straight to the path cleaner; all else is split as a
 * link and judged by its lower-cased scheme, with file links joining the same cleaner once
 * decoded.
 */
#include "app/menus/opening/OpenedURL.h"

#include "platform/url/UrlComponents.h"

#include <filesystem>

namespace {

// Folds ASCII letters only; other bytes pass unchanged, whatever the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

OpenedURL refused(std::string reason) {
    OpenedURL u;
    u.kind = OpenedURL::Kind::refused;
    u.reason = std::move(reason);
    return u;
}

// An absolute path made plain, or refused when it cannot name a file.
OpenedURL localFile(std::string_view path) {
    if (path.empty() || path.front() != '/') return refused("not an absolute path");
    // A decoded "%00" ends up here as a real NUL, at which system calls would cut the path short.
    if (path.find('\0') != std::string_view::npos) return refused("a path with a NUL byte");
    std::string plain = std::filesystem::path(path).lexically_normal().string();
    while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
    OpenedURL u;
    u.kind = OpenedURL::Kind::file;
    u.path = std::move(plain);
    return u;
}

} // namespace

OpenedURL OpenedURL::parse(std::string_view text) {
    if (!text.empty() && text.front() == '/') return localFile(text);

    auto parts = platform::UrlComponents::split(text);
    if (!parts || parts->scheme.empty()) return refused("not an absolute path or a link");
    std::string scheme = lower(parts->scheme);

    if (scheme == "file") {
        // Only this machine's files: no host, or "localhost".
        if (parts->host && !parts->host->empty() && lower(*parts->host) != "localhost")
            return refused("a file link to another machine");
        // Decoding comes before the path is normalized, so escaped dots count as dots:
        // "/a/%2E%2E/b" becomes "/a/../b", then "/b".
        auto decoded = platform::percentDecode(parts->path);
        if (!decoded) return refused("a malformed file link");
        return localFile(*decoded);
    }
    if (scheme == "qeliz" || scheme == "quillmar") {
        OpenedURL u;
        u.kind = scheme == "qeliz" ? Kind::qeliz : Kind::quillmar;
        u.url = std::string(text);
        u.host = parts->host ? lower(*parts->host) : std::string();
        return u;
    }
    return refused("a link of scheme \"" + scheme + "\"");
}
