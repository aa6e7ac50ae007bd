/*
 * Turns user failures and journey steps into a small state that is loaded from JSON once, changed
 * in memory, saved and scheduled for upload. start(), record() and step() stamp and sanitize their
 * input on the calling thread, then post a block to the serial queue that loads the state, changes
 * it and asks for a save and an upload. The functions ending in Locked take no lock for the state:
 * they rely on running on that queue. The store location, the endpoints and the queue reference
 * sit apart under gMutex.
 */
#include "app/support/FailureRecords.h"

#include "app/support/FailureRecordsShared.h"
#include "app/support/FeedbackSettings.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <ctime>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
// Indexed by the numeric value of JourneyStep, so the order must match its declaration. The names
// are also the keys of the journey map in the state.
constexpr std::string_view kStepNames[] = {"opened", "signed_in", "first_action", "first_success"};
} // namespace

std::string_view rawValue(JourneyStep step) {
    return kStepNames[static_cast<size_t>(step)];
}

std::optional<JourneyStep> journeyStep(std::string_view raw) {
    for (size_t i = 0; i < std::size(kStepNames); ++i)
        if (kStepNames[i] == raw)
            return static_cast<JourneyStep>(i);
    return std::nullopt;
}

namespace FailureRecords {

std::atomic<double> debounce{45};

namespace {

std::mutex gMutex; // guards the values below, not the state (that is the queue's)
platform::QueueRef gQueue;
// The outer optional is empty until a location has been chosen; the inner one is empty when there
// is none. setStoreURL(std::nullopt) thus means memory only and does not bring the default
// location back.
std::optional<std::optional<fs::path>> gStoreURL;
std::string gHubEndpoint = "https://accounts.lumevaro.com/api/app/struggle";
std::string gDiagnosticsEndpoint = "https://feedback.lumevaro.com/diagnostics";

bool hasWhiteSpace(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0, n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // U8_NEXT advances i and yields a negative c for an ill-formed sequence, which is skipped
        // rather than passed to ICU's property test.
        if (c >= 0 && u_isUWhiteSpace(c))
            return true;
    }
    return false;
}

bool validID(std::string_view id) {
    if (id.empty() || id.size() > 40 || id[0] < 'a' || id[0] > 'z')
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

} // namespace

// ---------------------------------------------------------------------------
// Settings

platform::QueueRef queue() {
    std::lock_guard lock(gMutex);
    if (!gQueue)
        gQueue = platform::Dispatch::serial("com.lumevaro.notedock.records");
    return gQueue;
}

std::optional<fs::path> defaultStoreURL(const std::string& bundleIdentifier,
                                        const std::string& appKey) {
    fs::path base = platform::Paths::dataHome();
    if (base.empty())
        return std::nullopt;
    std::string folder = !bundleIdentifier.empty() ? bundleIdentifier
                         : !appKey.empty()         ? appKey
                                                   : "app";
    return base / folder / "NoteDock" / "records.json";
}

std::optional<fs::path> storeURL() {
    std::lock_guard lock(gMutex);
    if (!gStoreURL)
        gStoreURL = defaultStoreURL(platform::Bundle::identifier(), Feedback::appKey.get());
    return *gStoreURL;
}

void setStoreURL(std::optional<fs::path> url) {
    std::lock_guard lock(gMutex);
    gStoreURL = std::move(url);
}

std::string hubEndpoint() {
    std::lock_guard lock(gMutex);
    return gHubEndpoint;
}
void setHubEndpoint(std::string url) {
    std::lock_guard lock(gMutex);
    gHubEndpoint = std::move(url);
}
std::string diagnosticsEndpoint() {
    std::lock_guard lock(gMutex);
    return gDiagnosticsEndpoint;
}
void setDiagnosticsEndpoint(std::string url) {
    std::lock_guard lock(gMutex);
    gDiagnosticsEndpoint = std::move(url);
}

// ---------------------------------------------------------------------------
// Codes, ids and times

std::string sanitize(std::string_view reason) {
    // One white-space character rejects the whole text, so no part of a sentence is kept: "disk
    // full" gives "unspecified", while "disk!full" gives "diskfull".
    if (hasWhiteSpace(reason))
        return "unspecified";
    std::string kept;
    for (char c : reason) {
        if (allowedCode.find(c) == std::string_view::npos)
            continue; // every non-ASCII byte too
        kept.push_back(c);
        // Counts kept characters, not input ones, so dropped characters do not use up the 60.
        if (kept.size() == 60)
            break;
    }
    return kept.empty() ? "none" : kept;
}

std::string code(const std::optional<ErrorInfo>& error) {
    if (!error)
        return "none";
    return sanitize(error->domain + "." + std::to_string(error->code));
}

std::string sanitizeID(std::string_view id) {
    return validID(id) ? std::string(id) : "other";
}

std::string iso(platform::WallTime t) {
    return platform::isoStampUTC(t);
}

// ---------------------------------------------------------------------------
// The store

namespace detail {

Shared& shared() {
    static Shared s;
    return s;
}

// record() merges entries of the same kind into one. The time and the count are left out, and two
// absent account kinds are equal.
bool sameKind(const Entry& a, const Entry& b) {
    return a.event == b.event && a.feature == b.feature && a.account_kind == b.account_kind &&
           a.code == b.code;
}

namespace {

// A required string, an optional string (absent or null), a required integer.
bool readString(const json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}
// True with out untouched when the key is absent or null; false only for a value of another type.
bool readOptionalString(const json& obj, const char* key, std::optional<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}
bool readInt(const json& obj, const char* key, int& out) {
    auto it = obj.find(key);
    if (it == obj.end())
        return false;
    if (it->is_number_integer()) {
        long long v = it->get<long long>();
        // The signed range test alone is not enough because get<long long>() can wrap:
        // 18446744073709551615 would become -1 and pass it.
        if (it->is_number_unsigned() &&
            it->get<unsigned long long>() > static_cast<unsigned long long>(INT32_MAX))
            return false;
        if (v < INT32_MIN || v > INT32_MAX)
            return false;
        out = static_cast<int>(v);
        return true;
    }
    return false;
}

} // namespace

// All or nothing: one missing required field or one wrong type in a field read here rejects the
// whole text, so no half-read state reaches the caller. Unknown keys are ignored.
std::optional<State> decodeState(std::string_view text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    State st;
    auto pending = doc.find("pending");
    auto journey = doc.find("journey");
    auto sent = doc.find("journeySent");
    if (pending == doc.end() || !pending->is_array())
        return std::nullopt;
    if (journey == doc.end() || !journey->is_object())
        return std::nullopt;
    if (sent == doc.end() || !sent->is_array())
        return std::nullopt;
    for (const auto& e : *pending) {
        if (!e.is_object())
            return std::nullopt;
        Entry entry;
        if (!readString(e, "ts", entry.ts) || !readString(e, "event", entry.event) ||
            !readString(e, "feature", entry.feature) ||
            !readOptionalString(e, "account_kind", entry.account_kind) ||
            !readInt(e, "count", entry.count) || !readString(e, "code", entry.code))
            return std::nullopt;
        st.pending.push_back(std::move(entry));
    }
    for (const auto& [name, value] : journey->items()) {
        if (!value.is_object())
            return std::nullopt;
        Stamp stamp;
        if (!readString(value, "ts", stamp.ts) ||
            !readOptionalString(value, "feature", stamp.feature))
            return std::nullopt;
        st.journey.emplace(name, std::move(stamp));
    }
    for (const auto& name : *sent) {
        if (!name.is_string())
            return std::nullopt;
        st.journeySent.push_back(name.get<std::string>());
    }
    if (!readOptionalString(doc, "uploadID", st.uploadID) ||
        !readString(doc, "sentDay", st.sentDay) || !readInt(doc, "sentToday", st.sentToday))
        return std::nullopt;
    return st;
}

json encodeState(const State& st) {
    json pending = json::array();
    for (const auto& e : st.pending) {
        json o = {{"ts", e.ts},
                  {"event", e.event},
                  {"feature", e.feature},
                  {"count", e.count},
                  {"code", e.code}};
        // An absent optional leaves its key out, which readOptionalString() reads back as absent.
        if (e.account_kind)
            o["account_kind"] = *e.account_kind;
        pending.push_back(std::move(o));
    }
    json journey = json::object();
    for (const auto& [name, stamp] : st.journey) {
        json o = {{"ts", stamp.ts}};
        if (stamp.feature)
            o["feature"] = *stamp.feature;
        journey[name] = std::move(o);
    }
    json doc = {{"pending", std::move(pending)},
                {"journey", std::move(journey)},
                {"journeySent", st.journeySent},
                {"sentDay", st.sentDay},
                {"sentToday", st.sentToday}};
    if (st.uploadID)
        doc["uploadID"] = *st.uploadID;
    return doc;
}

std::string compactText(const json& value) {
    // The replace handler writes U+FFFD for invalid UTF-8 where the default would throw; record()
    // stores its code as given, so such bytes can occur.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

State& loadLocked() {
    Shared& s = shared();
    if (s.cached)
        return *s.cached;
    // Set before reading, so a missing or undecodable file leaves an empty state and is not tried
    // again until the cache is reset.
    s.cached = State{};
    if (auto url = storeURL())
        if (auto text = platform::FileIO::read(*url))
            if (auto decoded = decodeState(*text))
                s.cached = std::move(*decoded);
    return *s.cached;
}

void saveLocked() {
    Shared& s = shared();
    s.saveQueued = false; // this save writes what a queued one would
    if (!s.cached)
        return;
    auto url = storeURL();
    if (!url)
        return;
    std::string text = compactText(encodeState(*s.cached));
    platform::Paths::makePrivateFolder(url->parent_path());
    platform::FileIO::writeAtomic(*url, text, 0600);
}

// Merges saves: changes made in blocks that run before the queued one are covered by its single
// write. If saveLocked() ran in between, the flag is already clear and the queued block writes
// nothing.
void saveSoonLocked() {
    Shared& s = shared();
    if (s.saveQueued)
        return;
    s.saveQueued = true;
    queue()->async([] {
        if (shared().saveQueued)
            saveLocked();
    });
}

// The first request wins while a timer is armed: after start() asks for 5 s, a record() one second
// later does not push the upload back to its own 45 s delay.
void scheduleLocked(double afterSeconds) {
    Shared& s = shared();
    if (s.scheduled)
        return;
    s.scheduled = true;
    s.timer = platform::Dispatch::oneShot(queue(), platform::seconds(afterSeconds), [] {
        // Cleared before the upload begins, so changes made during it can arm a new timer.
        shared().scheduled = false;
        // The timer is set on queue(), where uploadNow() must not be called, so the call moves to
        // a global queue.
        platform::Dispatch::global(platform::QoS::Utility)->async([] {
            uploadNow(platform::Dispatch::clock().wallNow());
        });
    });
}

} // namespace detail

using namespace detail;

void start(platform::WallTime now) {
    if (!Feedback::recordsEnabled)
        return;
    // Stamped here, so the time is that of the call and not of the later block.
    std::string ts = iso(now);
    queue()->async([ts] {
        State& st = loadLocked();
        if (!st.journey.count("opened")) {
            st.journey["opened"] = Stamp{ts, std::nullopt};
            saveSoonLocked();
        }
        // Asked for on every enabled start, even when opened was stamped in an earlier run, so
        // entries left in the file get an upload attempt too.
        scheduleLocked(5);
    });
}

void record(const std::string& event, const std::string& feature,
            const std::optional<std::string>& account, long long count, const std::string& code,
            platform::WallTime now) {
    if (!Feedback::recordsEnabled)
        return;
    Entry entry;
    entry.ts = iso(now);
    entry.event = sanitizeID(event);
    entry.feature = sanitizeID(feature);
    if (account)
        entry.account_kind = sanitizeID(*account);
    // Clamped to 1 through 10000: 0 or a negative count becomes 1, and 50000 becomes 10000.
    entry.count = static_cast<int>(std::clamp<long long>(count, 1, maxCount));
    entry.code = code;
    queue()->async([entry = std::move(entry)] {
        State& st = loadLocked();
        // A repeat adds to the existing entry, which keeps its first time and its place in the
        // list.
        auto same = std::find_if(st.pending.begin(), st.pending.end(),
                                 [&](const Entry& e) { return sameKind(e, entry); });
        if (same != st.pending.end()) {
            // Summed wide: a hand-edited file may hold any count.
            same->count = static_cast<int>(
                std::min<long long>(static_cast<long long>(same->count) + entry.count, maxCount));
        } else {
            st.pending.push_back(entry);
            // Drops the oldest entries from the front. Normally a list of 51 loses one, but a file
            // that held 60 loses 11 when a new kind is added.
            if (st.pending.size() > static_cast<size_t>(maxPending))
                st.pending.erase(st.pending.begin(), st.pending.end() - maxPending);
        }
        // A failure means the user tried something.
        if (!st.journey.count("first_action"))
            st.journey["first_action"] = Stamp{entry.ts, entry.feature};
        saveSoonLocked();
        scheduleLocked(debounce);
    });
}

void step(JourneyStep step, const std::optional<std::string>& feature, platform::WallTime now) {
    if (!Feedback::recordsEnabled)
        return;
    std::string name(rawValue(step));
    Stamp stamp{iso(now), feature ? std::optional(sanitizeID(*feature)) : std::nullopt};
    queue()->async([name, stamp] {
        State& st = loadLocked();
        // The first stamp stays, also across runs through the file; a repeat neither saves nor
        // schedules.
        if (st.journey.count(name))
            return;
        st.journey[name] = stamp;
        saveSoonLocked();
        scheduleLocked(debounce);
    });
}

State snapshot() {
    State copy;
    queue()->sync([&] { copy = loadLocked(); });
    return copy;
}

void resetForTests() {
    // Runs before gMutex is taken: queue() locks it itself, so holding it here would deadlock.
    queue()->sync([] {
        Shared& s = shared();
        s.cached.reset();
        s.scheduled = false;
        s.timer = platform::Timer();
        s.uploading = false;
        s.sessionBundle.reset();
        s.sessionBundleTried = false;
        s.saveQueued = false;
    });
    std::lock_guard lock(gMutex);
    gQueue.reset();
}

} // namespace FailureRecords
