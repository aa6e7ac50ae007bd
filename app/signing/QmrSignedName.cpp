#include "app/signing/QmrSignedName.h"

#include "platform/Paths.h"
#include "platform/text/IcuRegex.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace QmrSignedName {

namespace {

// Roots every Linux system clears or keeps only for a while, and the
// temporary roots of the other desktop system, whose paths still come by in
// documents moved from there.
const char *const kSystemTempRoots[] = {"/tmp", "/var/tmp", "/var/folders",
                                        "/private/var/folders", "/private/tmp"};

// The bracketed signed marker a signed name ends in: "(signed)", "[Signed 2]".
const std::string kSignedMarker = "[\\(\\[]\\s*signed(\\s+\\d+)?\\s*[\\)\\]]$";

// The markers of a document not signed yet, as one alternation.
const std::string kMarkers = "unsigned|not\\s+signed|for\\s+signatures?|to\\s+be\\s+signed";

std::string replaceAll(const std::string &pattern, const std::string &text,
                       const std::string &with) {
    return platform::text::regexReplaceAll(pattern, text, with);
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The path with "." and ".." taken out and without a trailing slash.
std::string normal(const std::string &path) {
    return withoutTrailingSlash(fs::path(path).lexically_normal().string());
}

// The path with every symbolic link of its existing part resolved; the part
// that does not exist is only normalised.
std::string resolved(const std::string &path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    return ec ? normal(path) : normal(p.string());
}

bool isUnderForm(const std::string &candidate, const std::string &root) {
    if (root.empty() || root == "/")
        return false;
    return candidate == root ||
           (candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0 &&
            candidate[root.size()] == '/');
}

// A root is tried as written (one trailing slash less) and resolved.
std::vector<std::string> rootForms(const std::string &root) {
    std::string written = root;
    if (written.size() > 1 && written.back() == '/')
        written.pop_back();
    return {written, resolved(root)};
}

bool isUnder(const std::vector<std::string> &candidates, const std::string &root) {
    for (const auto &form : rootForms(root))
        for (const auto &c : candidates)
            if (isUnderForm(c, form))
                return true;
    return false;
}

// Inside a folder of the home folder whose name starts with a dot.
bool isInHiddenHomeFolder(const std::vector<std::string> &candidates, const std::string &home) {
    for (const auto &form : rootForms(home)) {
        if (form.empty() || form == "/")
            continue;
        for (const auto &c : candidates) {
            if (!isUnderForm(c, form) || c.size() == form.size())
                continue;
            if (c[form.size() + 1] == '.')
                return true;
        }
    }
    return false;
}

// Inside home/Library but not in its cloud-storage or synced-drive folders.
bool isInHomeLibrary(const std::vector<std::string> &candidates, const std::string &home) {
    const std::string library = withoutTrailingSlash(home) + "/Library";
    return isUnder(candidates, library) && !isUnder(candidates, library + "/CloudStorage") &&
           !isUnder(candidates, library + "/Mobile Documents");
}

} // namespace

std::string base(const std::string &name) {
    const std::string m = "(?:" + kMarkers + ")";
    // A bracketed marker, with an optional separator before it and an
    // optional note after a punctuation mark inside the brackets.
    std::string s = replaceAll("(?i)\\s*[-_\u2013]?\\s*[\\(\\[\\{]\\s*" + m +
                                   "\\s*(?:[,;:\u2013-][^\\)\\]\\}]*)?[\\)\\]\\}]",
                               name, "");
    // A marker opening a bracketed description leaves the description.
    s = replaceAll("(?i)([\\(\\[\\{])\\s*" + m + "\\s+", s, "$1");
    // A marker after a separator, after white space or at the start.
    s = replaceAll("(?i)(?:\\s*[-_\u2013]\\s*|\\s+|^)" + m + "\\b", s, "");
    s = replaceAll("\\s{2,}", s, " ");
    s = replaceAll("\\s*([-_\u2013])\\s*[-_\u2013]\\s*", s, " $1 ");
    s = replaceAll("\\s*[,;]\\s*([\\)\\]\\}])", s, "$1");
    const std::string a = replaceAll("^[\\p{Zs}\\t \\-_\u2013]+|[\\p{Zs}\\t \\-_\u2013]+$", s, "");
    const std::string b =
        replaceAll("^[\\p{Zs}\\t \\-_\u2013.]+|[\\p{Zs}\\t \\-_\u2013.]+$", s, "");
    // A legal suffix keeps its period; any other trailing period goes.
    const bool legalSuffix =
        platform::text::regexSearch("\\b(Inc|Corp|Co|Ltd|Jr|Sr|L\\.P|P\\.C|L\\.L\\.C|N\\.A)\\.$", a);
    std::string out = legalSuffix && a.compare(0, b.size(), b) == 0 ? a : b;
    if (out.empty())
        out = "Document";
    if (platform::text::regexSearch("(?i)" + kSignedMarker, out))
        return out;
    return out + " (signed)";
}

std::string fileName(const std::string &name) {
    return base(name) + ".pdf";
}

std::string withoutSignedMarker(const std::string &name) {
    return replaceAll("(?i)\\s*" + kSignedMarker, name, "");
}

bool isWritableDir(const std::string &path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec) && ::access(path.c_str(), W_OK) == 0;
}

std::string defaultHome() {
    return platform::Paths::home().string();
}

std::string defaultTemp() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : temp.string();
}

std::optional<std::string>
saveFolder(const std::optional<std::string> &source, const std::string &home,
           const std::string &temp, const std::function<bool(const std::string &)> &isWritableDir) {
    if (!source || source->empty())
        return std::nullopt;

    std::string folder = isWritableDir(*source)
                             ? *source
                             : fs::path(withoutTrailingSlash(*source)).parent_path().string();
    if (folder.empty())
        return std::nullopt;
    const std::string given = normal(folder);
    const std::string real = resolved(folder);
    const std::vector<std::string> candidates{given, real};

    std::vector<std::string> tempRoots{temp};
    for (const char *root : kSystemTempRoots)
        tempRoots.emplace_back(root);
    // The session's runtime folder holds the per-user temporary folder.
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        tempRoots.emplace_back(runtime);
    // A home folder that itself lies in a temporary folder (a guest or
    // throw-away session) is still the person's own: a temporary folder that
    // holds the home does not refuse what is inside the home.
    const std::vector<std::string> homeForms{normal(home), resolved(home)};
    const bool inHome = !home.empty() && isUnder(candidates, home);
    for (const auto &root : tempRoots)
        if (isUnder(candidates, root) && !(inHome && isUnder(homeForms, root)))
            return std::nullopt;

    if (isInHiddenHomeFolder(candidates, home) || isInHomeLibrary(candidates, home))
        return std::nullopt;

    if (!isWritableDir(real))
        return std::nullopt;
    return real;
}

} // namespace QmrSignedName
