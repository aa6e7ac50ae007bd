// The share-watch list: entries, stamps, the list file, and the hidden
// reader's messages to the person.
#include "app/library/identity/DocIdentity.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/sharewatch/QmrShareWatch.h"
#include "app/review/sharewatch/QmrShareWatchState.h"
#include "app/review/sharewatch/ShareWatchHost.h"
#include "app/support/ReaderLog.h"
#include "platform/AsciiCase.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

namespace QmrShareWatch {

namespace {

// Keeps the list of watched files in one shared state object and mirrors it to a JSON file. load()
// fills the memory on first use; code that changes the list edits a copy and hands it to save(),
// which replaces the memory and rewrites the whole file. Entries are found by normalised path, so
// watch() and entry() normalise first, while setStamp() expects a key already in that form. The
// tick compares a fresh stampOf() with the stamp kept here to see whether a file changed.
constexpr const char *kListFileName = "share-watch.json";
// Must stay in lower case, because say() lowers the message before searching it for this phrase.
constexpr const char *kUpdatedPhrase = "updated to this version";

// Gives none unless all three fields are present as numbers; the time may have a fraction, while
// size and inode must be integers. A none here makes decodeList() reject the whole list.
std::optional<Stamp> decodeWatchStamp(const nlohmann::json &j) {
    if (!j.is_object())
        return std::nullopt;
    auto mtime = j.find("mtime"), size = j.find("size"), inode = j.find("inode");
    if (mtime == j.end() || size == j.end() || inode == j.end() || !mtime->is_number() ||
        !size->is_number_integer() || !inode->is_number_integer())
        return std::nullopt;
    Stamp s;
    s.mtime = mtime->get<double>();
    s.size = size->get<std::int64_t>();
    s.inode = inode->get<std::uint64_t>();
    return s;
}

// decodeWatchStamp() reads these same names. The library writes a double with enough digits to
// read back the same value, which the exact comparison of times relies on after a restart.
nlohmann::json encodeWatchStamp(const Stamp &s) {
    return {{"mtime", s.mtime}, {"size", s.size}, {"inode", s.inode}};
}

} // namespace

// Built on first use and shared with the timer and queue code, so both work on the same memo,
// queue and run.
State &state() {
    static State s;
    return s;
}

// Wall time, since `at` and `retryAfter` are stored in the file and compared again by later
// processes.
double wallSeconds() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

std::string nameOf(const std::string &path) {
    return platform::Paths::lastPathComponent(path);
}

// All or nothing: one malformed entry gives none for the whole text, and load() then starts from
// an empty list. `stamp` and `retryAfter` may be absent or null, but a wrong type in either also
// rejects the list.
std::optional<List> decodeList(const std::string &text) {
    // With exceptions off, a syntax error gives a discarded value, which is not an object and so
    // fails the next check.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    List list;
    for (const auto &[key, value] : doc.items()) {
        if (!value.is_object())
            return std::nullopt;
        auto path = value.find("path"), ids = value.find("ids"), at = value.find("at");
        if (path == value.end() || ids == value.end() || at == value.end() || !path->is_string() ||
            !ids->is_array() || !at->is_number())
            return std::nullopt;
        Entry e;
        e.path = path->get<std::string>();
        for (const auto &id : *ids) {
            if (!id.is_string())
                return std::nullopt;
            e.ids.push_back(id.get<std::string>());
        }
        e.at = at->get<double>();
        if (auto stamp = value.find("stamp"); stamp != value.end() && !stamp->is_null()) {
            e.stamp = decodeWatchStamp(*stamp);
            if (!e.stamp)
                return std::nullopt;
        }
        if (auto retry = value.find("retryAfter"); retry != value.end() && !retry->is_null()) {
            if (!retry->is_number())
                return std::nullopt;
            e.retryAfter = retry->get<double>();
        }
        list.emplace(key, std::move(e));
    }
    return list;
}

std::string encodeList(const List &list) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto &[key, e] : list) {
        nlohmann::json j = {{"path", e.path}, {"ids", e.ids}, {"at", e.at}};
        if (e.stamp)
            j["stamp"] = encodeWatchStamp(*e.stamp);
        if (e.retryAfter)
            j["retryAfter"] = *e.retryAfter;
        doc[key] = std::move(j);
    }
    // Paths that are not UTF-8 are written with replacement characters rather
    // than failing the whole list.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The reference points into the memo, whose content the next save() replaces, so copy whatever
// must outlive a change. A missing or unreadable file fills the memo too, with an empty list, and
// is not read again until the memo is dropped.
List &load() {
    State &s = state();
    if (!s.memo) {
        std::string file = s.overridePath ? *s.overridePath : storePath();
        std::optional<List> list;
        if (auto text = platform::FileIO::read(file))
            list = decodeList(*text);
        s.memo = list ? std::move(*list) : List{};
    }
    return *s.memo;
}

// The memory is replaced first, so this process goes on with the new list even when the folder
// cannot be made and nothing is written.
void save(List list) {
    State &s = state();
    s.memo = std::move(list);
    std::filesystem::path file = s.overridePath ? *s.overridePath : storePath();
    if (!platform::Paths::makePrivateFolder(file.parent_path()))
        return;
    platform::FileIO::writeAtomic(file, encodeList(*s.memo), platform::Paths::kPrivateFileMode);
}

std::string storePath() {
    return (platform::Paths::supportDir() / kListFileName).string();
}

std::optional<Stamp> stampOf(const std::string &path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    Stamp s;
    // 1700000000 s and 500000000 ns give 1700000000.5. At that size neighbouring doubles lie about
    // 0.24 microseconds apart, so times closer than that can compare equal.
    s.mtime =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    s.size = static_cast<std::int64_t>(st.st_size);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    return s;
}

int count() {
    return static_cast<int>(load().size());
}

std::optional<Entry> entry(const std::string &path) {
    const List &list = load();
    auto it = list.find(DocIdentity::norm(path));
    if (it == list.end())
        return std::nullopt;
    return it->second;
}

void watch(const std::string &path, const std::string &id) {
    if (path.empty() || id.empty() || id.size() > maxIdLength)
        return;
    const std::string key = DocIdentity::norm(path);
    List list = load();
    Entry e = list.count(key) ? list[key] : Entry{key, {}, std::nullopt, 0, std::nullopt};
    if (std::find(e.ids.begin(), e.ids.end(), id) == e.ids.end())
        e.ids.push_back(id);
    // A file that cannot be stamped now is left without a stamp, so it counts as changed once it
    // is there.
    e.stamp = stampOf(key);
    e.at = wallSeconds();
    e.retryAfter.reset();
    list[key] = std::move(e);

    if (list.size() > maxEntries) {
        std::vector<const Entry *> order;
        for (const auto &[k, v] : list)
            order.push_back(&v);
        std::stable_sort(order.begin(), order.end(),
                         [](const Entry *a, const Entry *b) { return a->at < b->at; });
        std::vector<std::string> gone;
        // With 501 entries one leaves. The paths are copied out before anything is erased, because
        // `order` points into the list and the loop bound depends on its size.
        for (size_t i = 0; i < list.size() - maxEntries; ++i)
            gone.push_back(order[i]->path);
        for (const auto &k : gone)
            list.erase(k);
    }
    save(std::move(list));
}

void unwatch(const std::string &id) {
    List list = load();
    bool held = false;
    for (auto it = list.begin(); it != list.end();) {
        auto &ids = it->second.ids;
        // remove() only moves the kept ids forward; `kept` short of the end means this entry held
        // the id, and the leftover tail is then cut off.
        auto kept = std::remove(ids.begin(), ids.end(), id);
        if (kept != ids.end()) {
            held = true;
            ids.erase(kept, ids.end());
        }
        it = ids.empty() ? list.erase(it) : std::next(it);
    }
    if (held)
        save(std::move(list));
}

// Looks the path up as given, so it must be the list's key. Both values are overwritten: passing
// none clears an earlier stamp or retry time.
void setStamp(const std::string &path, const std::optional<Stamp> &stamp,
              std::optional<double> retryAfter) {
    List list = load();
    auto it = list.find(path);
    if (it == list.end())
        return;
    it->second.stamp = stamp;
    it->second.retryAfter = retryAfter;
    it->second.at = wallSeconds();
    save(std::move(list));
}

void say(const std::string &message, const std::string &path) {
    const std::string name = nameOf(path);
    const bool updated = platform::asciiLower(message).find(kUpdatedPhrase) != std::string::npos;
    const std::string text =
        updated ? "Your shared link for \u201c" + name + "\u201d now shows the latest version."
                : "\u201c" + name + "\u201d: " + message;
    qmrReaderLog("share-watch: told: " + text);
    const ShareWatchHost &host = shareWatchHost();
    if (!host.windows)
        return;
    // Only the first visible reader in the host's order gets the toast.
    for (const auto &wc : host.windows()) {
        if (wc && wc->isReader && host.visible && host.visible(*wc)) {
            wc->toastJS(text);
            return;
        }
    }
}

// Does not drop the memo: a list already loaded stays in use, and the next save() writes it to the
// new path, until forgetMemory() is called.
void setOverridePath(std::optional<std::string> path) {
    state().overridePath = std::move(path);
}
const std::optional<std::string> &overridePath() {
    return state().overridePath;
}
void setProbeSeedJS(std::optional<std::string> script) {
    state().probeSeedJS = std::move(script);
}
const std::optional<std::string> &probeSeedJS() {
    return state().probeSeedJS;
}
void forgetMemory() {
    state().memo.reset();
}

} // namespace QmrShareWatch
