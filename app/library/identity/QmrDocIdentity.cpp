#include "app/library/identity/QmrDocIdentity.h"

#include "app/library/identity/DocIdentity.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace fs = std::filesystem;

namespace QmrDocIdentity {

namespace {

constexpr const char *kMapFileName = "docids.json";
// An attribute value of this many characters or fewer is not an id.
constexpr size_t kShortestRejected = 7;

struct Remembered {
    std::string id;
    double at = 0; // seconds since 1970
};

// The memory as last read or written, with the file it belongs to. The inner
// lists keep the file's order, so equal times pick the first one met.
struct Memo {
    fs::path file;
    std::unordered_map<std::string, std::vector<Remembered>> paths;
};

std::optional<fs::path> &overridePath() {
    static std::optional<fs::path> path;
    return path;
}

std::optional<Memo> &memo() {
    static std::optional<Memo> memo;
    return memo;
}

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A file that is not an object of objects of numbers is an empty memory.
Memo parse(const fs::path &file, const std::optional<std::string> &text) {
    Memo out{file, {}};
    if (!text)
        return out;
    auto doc = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!doc.is_object())
        return out;
    for (const auto &[key, inner] : doc.items()) {
        if (!inner.is_object())
            return Memo{file, {}};
        std::vector<Remembered> ids;
        for (const auto &[id, at] : inner.items()) {
            if (!at.is_number())
                return Memo{file, {}};
            ids.push_back({id, at.get<double>()});
        }
        out.paths.emplace(key, std::move(ids));
    }
    return out;
}

// The paths ensure() met this run with the id their attribute held, for the
// memory file they were remembered in. A path found again with the same id
// needs no normalising and no look in the memory: the memory was not changed
// since (any change empties this), so it still holds that id for the path.
struct Seen {
    fs::path file;
    std::unordered_map<std::string, std::string> ids;
};

Seen &seen() {
    static Seen seen;
    return seen;
}

Memo &loaded() {
    fs::path file = mapPath();
    auto &held = memo();
    if (!held || held->file != file) {
        held = parse(file, platform::FileIO::read(file));
        seen().ids.clear();
    }
    return *held;
}

double newest(const std::vector<Remembered> &ids) {
    double at = 0;
    for (const auto &r : ids)
        at = std::max(at, r.at);
    return at;
}

void save(const Memo &m) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto &[key, ids] : m.paths) {
        nlohmann::ordered_json inner = nlohmann::ordered_json::object();
        for (const auto &r : ids)
            inner[r.id] = r.at;
        doc[key] = std::move(inner);
    }
    // The support folder is private; a self-test's own folder is left as it is.
    if (!overridePath()) {
        platform::Paths::makePrivateFolder(m.file.parent_path());
    } else if (m.file.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(m.file.parent_path(), ec);
    }
    (void)platform::FileIO::writeAtomic(
        m.file, doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
        platform::Paths::kPrivateFileMode);
}

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string validUTF8(const char *bytes, size_t size) {
    // Ids are ASCII; only other text takes the slower check.
    if (std::all_of(bytes, bytes + size,
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(bytes, size);
    nlohmann::json text = std::string(bytes, size);
    std::string quoted = text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

bool fileExists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string newId() {
    std::string id = platform::crypto::randomUUID();
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

} // namespace

std::optional<std::string> read(const std::string &path) {
    // One call for an id-sized value; the size is asked only for a longer one.
    char small[256];
    ssize_t n = ::getxattr(path.c_str(), attr, small, sizeof small);
    if (n > 0)
        return validUTF8(small, static_cast<size_t>(n));
    if (n == 0 || errno != ERANGE)
        return std::nullopt;
    ssize_t size = ::getxattr(path.c_str(), attr, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::string value(static_cast<size_t>(size), '\0');
    n = ::getxattr(path.c_str(), attr, value.data(), value.size());
    if (n <= 0)
        return std::nullopt;
    return validUTF8(value.data(), std::min(static_cast<size_t>(n), value.size()));
}

bool write(const std::string &path, const std::string &id) {
    return ::setxattr(path.c_str(), attr, id.data(), id.size(), 0) == 0;
}

void remember(const std::string &key, const std::string &id) {
    Memo &m = loaded();
    auto it = m.paths.find(key);
    if (it != m.paths.end() && it->second.size() == 1 && it->second.front().id == id)
        return;
    m.paths[key] = {{id, nowSeconds()}};
    seen().ids.clear();
    if (m.paths.size() > kMaxRemembered) {
        std::vector<std::pair<double, std::string>> byAge;
        byAge.reserve(m.paths.size());
        for (const auto &[path, ids] : m.paths)
            byAge.emplace_back(newest(ids), path);
        size_t excess = m.paths.size() - kMaxRemembered;
        // The `excess` oldest come first, in no particular order among themselves.
        std::nth_element(byAge.begin(), byAge.begin() + static_cast<std::ptrdiff_t>(excess - 1),
                         byAge.end());
        for (size_t i = 0; i < excess; ++i)
            m.paths.erase(byAge[i].second);
    }
    save(m);
}

std::optional<std::string> remembered(const std::string &key) {
    const Memo &m = loaded();
    auto it = m.paths.find(key);
    if (it == m.paths.end() || it->second.empty())
        return std::nullopt;
    const Remembered *best = &it->second.front();
    for (const auto &r : it->second)
        if (r.at > best->at)
            best = &r;
    return best->id;
}

std::optional<std::string> ensure(const std::string &path) {
    if (path.empty())
        return std::nullopt;
    // A readable attribute shows the file exists; only without one is it looked for.
    std::optional<std::string> value = read(path);
    if (!value && !fileExists(path))
        return std::nullopt;
    if (value && value->size() > kShortestRejected) {
        Seen &known = seen();
        const auto &override = overridePath();
        fs::path file = override ? fs::path() : mapPath();
        const fs::path &current = override ? *override : file;
        if (known.file.native() == current.native()) {
            auto it = known.ids.find(path);
            if (it != known.ids.end() && it->second == *value)
                return value;
        }
        remember(DocIdentity::norm(path), *value);
        if (known.file.native() != current.native()) {
            known.file = current;
            known.ids.clear();
        }
        if (known.ids.size() >= kMaxRemembered)
            known.ids.clear();
        known.ids.emplace(path, *value);
        return value;
    }
    std::string key = DocIdentity::norm(path);
    if (auto id = remembered(key)) {
        (void)write(path, *id);
        Stats::record("share.identity_restored");
        qmrReaderLog("identity: " + platform::Paths::lastPathComponent(path) +
                     " was replaced and lost its document id; restored it");
        return id;
    }
    std::string id = newId();
    if (!write(path, id))
        return std::nullopt;
    remember(key, id);
    return id;
}

fs::path mapPath() {
    if (overridePath())
        return *overridePath();
    // The support folder follows HOME and XDG_DATA_HOME; it is worked out again
    // only when one of them changed (a test pointing them elsewhere), since
    // building it costs more than the attribute read of a known document.
    struct Default {
        std::string home, dataHome;
        fs::path file;
    };
    static Default cached;
    const char *home = std::getenv("HOME");
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    std::string_view homeNow = home ? home : "", dataHomeNow = dataHome ? dataHome : "";
    if (cached.file.empty() || cached.home != homeNow || cached.dataHome != dataHomeNow) {
        cached.home = homeNow;
        cached.dataHome = dataHomeNow;
        cached.file = platform::Paths::supportDir() / kMapFileName;
    }
    return cached.file;
}

void setOverrideMapPath(std::optional<fs::path> path) {
    overridePath() = std::move(path);
    seen().ids.clear();
}

const std::optional<fs::path> &overrideMapPath() {
    return overridePath();
}

} // namespace QmrDocIdentity
