// The act hook: one request at a time from a test driver, answered with a
// proof per permission against a fixture application, and a receipt.
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/VKSurvivalCore.h"
#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char *kActRequestName = "permission-act.json";
constexpr const char *kActReceiptName = "permission-act-receipt.json";
// A request is a few hundred bytes; anything bigger is not one.
constexpr std::uint64_t kActMaxRequestBytes = 64 * 1024;
// An environment block worth reading for the identifier.
constexpr std::uint64_t kActMaxEnvironBytes = 256 * 1024;

// State shared by the timer, the provers and the test setters, kept in one place so that
// resetForTesting can put it back. The two readers are the exception: a reset leaves them
// installed.
struct ActHookState {
    bool started = false;
    platform::Timer timer;
    // Scratch space for listenForKeys, which empties it on each way out after listening.
    std::vector<std::int64_t> keysSeen;
    // Holds the senses in use, not only test ones: senses() fills it with the desktop set when
    // nothing has been put here.
    std::optional<VKActHook::Senses> testSenses;
    std::function<VKActHook::FocusedField(long)> focusedFieldReader;
    std::function<std::optional<std::vector<VKActHook::TitledWindow>>()> windowTitlesReader;
};

// Built on the first call, so it does not depend on the order in which globals of other
// translation units are initialised.
ActHookState &actHookState() {
    static ActHookState state;
    return state;
}

double actWallSeconds() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

// The lowest process id of this user whose environment carries the
// identifier our launcher sets.
std::optional<long> actFixtureFromProc(const std::string &bundleID) {
    const auto pids = VKSurvivalCore::livePIDs();
    if (!pids)
        return std::nullopt;
    std::vector<int> sorted = *pids;
    std::sort(sorted.begin(), sorted.end());
    const std::string wanted = "VK_BUNDLE_ID=" + bundleID;
    for (const int pid : sorted) {
        const fs::path proc = fs::path("/proc") / std::to_string(pid);
        struct stat info {};
        // A process may exit between the listing and this call; the failed stat then just skips
        // it, as it does a process owned by another user.
        if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        const auto environ = platform::FileIO::read(proc / "environ", kActMaxEnvironBytes);
        if (!environ)
            continue;
        // The environ file is a run of NAME=value entries separated by NUL bytes, so it is cut at
        // NULs here rather than searched as one text.
        std::size_t begin = 0;
        while (begin < environ->size()) {
            std::size_t end = environ->find('\0', begin);
            // The last entry may lack its closing NUL; treating the end of the data as the
            // separator still lets it be compared.
            if (end == std::string::npos)
                end = environ->size();
            // The whole entry has to match, not just its start: when looking for
            // "VK_BUNDLE_ID=a.b", an entry "VK_BUNDLE_ID=a.b.c" is passed over.
            if (environ->compare(begin, end - begin, wanted) == 0)
                return pid;
            begin = end + 1;
        }
    }
    return std::nullopt;
}

// Key-down codes from every input device node that opens, for `seconds`.
bool actListenInputNodes(double seconds, std::vector<std::int64_t> &into) {
    std::vector<pollfd> nodes;
    std::error_code error;
    // The error_code overloads keep a missing or unreadable /dev/input from throwing; the loop
    // ends and the empty list is reported below.
    for (fs::directory_iterator it("/dev/input", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().rfind("event", 0) != 0)
            continue;
        // O_NONBLOCK matters to the read loop below, which drains a node until a read fails. On a
        // blocking descriptor that last read would wait for the next key and overrun the deadline.
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            nodes.push_back(pollfd{fd, POLLIN, 0});
    }
    // False means that not one node could be opened, which listenForKeys reports as a refusal.
    // Having listened and heard nothing is true with `into` unchanged.
    if (nodes.empty())
        return false;
    // The steady clock keeps the listening time right even if the wall clock is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The wait is worked out afresh on each pass, so traffic on the nodes does not extend the
        // total. The cast drops fractions: with 0.4 ms left the count is 0 and the loop ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // A timeout and an interrupting signal both land here and go back to the deadline check.
        if (::poll(nodes.data(), nodes.size(), static_cast<int>(left.count())) <= 0)
            continue;
        for (pollfd &node : nodes) {
            if (!(node.revents & POLLIN))
                continue;
            input_event event{};
            while (::read(node.fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
                // For EV_KEY a value of 1 is a press, 0 a release and 2 an autorepeat, so a key
                // held down adds its code once.
                if (event.type == EV_KEY && event.value == 1)
                    into.push_back(event.code);
            }
        }
    }
    for (const pollfd &node : nodes)
        ::close(node.fd);
    return true;
}

// Binds each sense to its desktop source. The lambdas look the readers up when called, so a reader
// installed after senses() has cached this set still takes effect.
VKActHook::Senses actDesktopSenses() {
    VKActHook::Senses senses;
    senses.fixturePID = actFixtureFromProc;
    senses.accessibilityTrusted = [] { return VKPermissionProbes::accessibility(); };
    senses.focusedField = [](long pid) {
        const auto &reader = actHookState().focusedFieldReader;
        return reader ? reader(pid) : VKActHook::FocusedField{};
    };
    senses.screenCaptureAllowed = [] { return VKPermissionProbes::screenRecording(); };
    // No reader gives nullopt, which readTitle reports as "no window list"; an empty list instead
    // means that the fixture has no window.
    senses.windowTitles = []() -> std::optional<std::vector<VKActHook::TitledWindow>> {
        const auto &reader = actHookState().windowTitlesReader;
        if (!reader)
            return std::nullopt;
        return reader();
    };
    senses.listenAllowed = [] { return VKPermissionProbes::canCreateListenOnlyEventTap(); };
    senses.listenKeys = actListenInputNodes;
    senses.processListReadable = [] { return VKSurvivalCore::livePIDs().has_value(); };
    // Takes its own process listing, separate from the one processListReadable checked, so it can
    // still come back empty when that check passed.
    senses.servingExtension = []() -> std::optional<VKSurvivalCore::ServingProcess> {
        const auto pids = VKSurvivalCore::livePIDs();
        if (!pids)
            return std::nullopt;
        const std::string root = platform::Bundle::root().string();
        return VKSurvivalCore::findServingExtension(root, VKSurvivalCore::ownExtensionHashes(root),
                                                    *pids);
    };
    return senses;
}

// All or nothing: for integers, [30, 48] gives both values, while [30, "x"] gives nullopt rather
// than a shortened list. An empty array gives an empty vector, not nullopt.
template <typename Value>
std::optional<std::vector<Value>> actArrayOf(const nlohmann::json &object, const char *key,
                                             bool (nlohmann::json::*isType)() const noexcept) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return std::nullopt;
    std::vector<Value> values;
    for (const nlohmann::json &element : *it) {
        if (!(element.*isType)())
            return std::nullopt;
        values.push_back(element.get<Value>());
    }
    return values;
}

} // namespace

namespace VKActHook {

fs::path requestURL() {
    return VKForcedWindowSwitch::dir() / kActRequestName;
}

fs::path receiptURL() {
    return VKForcedWindowSwitch::dir() / kActReceiptName;
}

// Fails only when the bytes are not a JSON object. A field that is missing or of the wrong type
// keeps its default, and poll leaves judging the fields to actHookAllowed.
std::optional<Request> parseRequest(const std::string &bytes) {
    const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    Request request;
    if (auto it = json.find("nonce"); it != json.end() && it->is_string())
        request.nonce = it->get<std::string>();
    if (auto it = json.find("marker"); it != json.end() && it->is_string())
        request.marker = it->get<std::string>();
    if (auto it = json.find("fixture"); it != json.end() && it->is_string())
        request.fixture = it->get<std::string>();
    if (auto it = json.find("expires"); it != json.end() && it->is_number())
        request.expires = it->get<double>();
    if (auto ids = actArrayOf<std::string>(json, "ids", &nlohmann::json::is_string))
        request.ids = std::move(*ids);
    // A code written as 30.0 is a float to the JSON library and makes the whole list unusable,
    // unlike "expires", which accepts either kind of number.
    if (auto codes =
            actArrayOf<std::int64_t>(json, "expect_keycodes", &nlohmann::json::is_number_integer))
        request.expectKeycodes = std::move(*codes);
    return request;
}

// The "by" key appears only when a caller names who refused, "macos" or "gate"; errors and
// successes go without it.
Result result(const std::string &word, const std::string &why,
              const std::optional<std::string> &by) {
    Result record{{"result", word}, {"why", why}};
    if (by)
        record["by"] = *by;
    return record;
}

// Nullopt means go ahead. The system's answer is tested before the gate's, so when both say no the
// refusal is put down to "macos". The gate is asked with true because the real permission is known
// to be granted by then.
std::optional<Result> refusal(const std::string &id, bool real, const std::string &api) {
    if (!real)
        return result("refused", api + " false", "macos");
    if (!VKForcedWindowSwitch::reading(true, id))
        return result("refused", "the gate reads " + id + " off", "gate");
    return std::nullopt;
}

// The expected codes must arrive in order and without gaps: for {30, 48}, seeing {46, 30, 48}
// counts and {30, 46, 48} does not. The empty case is ruled out first because std::search finds an
// empty run at the start of whatever it is given.
bool keyRunArrived(const std::vector<std::int64_t> &expect, const std::vector<std::int64_t> &seen) {
    if (expect.empty() || seen.size() < expect.size())
        return false;
    return std::search(seen.begin(), seen.end(), expect.begin(), expect.end()) != seen.end();
}

// The reference points into the shared state, so it must not be kept across resetForTesting or
// setSensesForTesting.
Senses &senses() {
    ActHookState &state = actHookState();
    if (!state.testSenses)
        state.testSenses = actDesktopSenses();
    return *state.testSenses;
}

void setFocusedFieldReader(std::function<FocusedField(long pid)> reader) {
    actHookState().focusedFieldReader = std::move(reader);
}

void setWindowTitlesReader(std::function<std::optional<std::vector<TitledWindow>>()> reader) {
    actHookState().windowTitlesReader = std::move(reader);
}

// Replaces the whole set. A sense left empty is not filled in from the desktop one; the provers
// treat it as a denied permission or a missing answer.
void setSensesForTesting(Senses replacement) {
    actHookState().testSenses = std::move(replacement);
}

Result readFixtureSecret(long pid, const std::string &id) {
    const Senses &live = senses();
    if (auto refused = refusal(id, live.accessibilityTrusted && live.accessibilityTrusted(),
                               "AXIsProcessTrusted"))
        return *refused;
    const FocusedField field = live.focusedField ? live.focusedField(pid) : FocusedField{};
    // Tested before the general error so that a denial by the system is recorded as a refusal and
    // not as a failed reading.
    if (field.apiDisabled)
        return result("refused", "AX reports the API disabled for this process", "macos");
    if (field.error != 0 || !field.found)
        return result("error", "no focused element (" + std::to_string(field.error) + ")");
    // The description stands in only when the placeholder is empty.
    const std::string &text = field.placeholder.empty() ? field.description : field.placeholder;
    if (text.empty())
        return result("error", "the fixture's field showed no placeholder to read");
    Result acted = result("acted", "read the fixture's field through Accessibility");
    acted["read"] = text;
    return acted;
}

Result readTitle(long pid, const std::string &marker, const std::string &id) {
    const Senses &live = senses();
    if (auto refused = refusal(id, live.screenCaptureAllowed && live.screenCaptureAllowed(),
                               "CGPreflightScreenCaptureAccess"))
        return *refused;
    const auto windows = live.windowTitles ? live.windowTitles() : std::nullopt;
    if (!windows)
        return result("error", "no window list");
    bool anyWindow = false;
    bool carriesMarker = false;
    for (const TitledWindow &window : *windows) {
        // A marker in some other program's title proves nothing, so only the fixture's own windows
        // count.
        if (window.pid != pid)
            continue;
        anyWindow = true;
        if (!window.title.empty() && window.title.find(marker) != std::string::npos)
            carriesMarker = true;
    }
    if (!anyWindow)
        return result("error", "the fixture has no window on screen");
    if (carriesMarker)
        return result("acted", "the title carries the marker");
    return result("refused", "the fixture's window title is hidden from this process", "macos");
}

// Blocks its caller for about listenSeconds when the desktop sense is in use, and the timer runs
// poll on the main queue.
Result listenForKeys(const std::vector<std::int64_t> &expect, const std::string &id) {
    const Senses &live = senses();
    if (auto refused =
            refusal(id, live.listenAllowed && live.listenAllowed(), "CGPreflightListenEventAccess"))
        return *refused;
    // Settled before listening, so a request with nothing to compare costs no wait and records no
    // keys.
    if (expect.empty())
        return result("not-measured", "no expected key sequence in the request");
    // The codes seen stay in memory, and only for the length of this proof.
    std::vector<std::int64_t> &keysSeen = actHookState().keysSeen;
    keysSeen.clear();
    if (!live.listenKeys || !live.listenKeys(listenSeconds, keysSeen)) {
        keysSeen.clear();
        return result("refused", "the listen tap was not created", "macos");
    }
    const bool arrived = keyRunArrived(expect, keysSeen);
    keysSeen.clear();
    // clear() keeps the buffer allocated; this asks for it to be given back too.
    keysSeen.shrink_to_fit();
    return arrived ? result("acted", "the expected key sequence arrived")
                   : result("error", "the expected key sequence did not arrive");
}

Result finderExtensionRunning(const std::string &id) {
    const Senses &live = senses();
    // Asked first because a missing serving process is read below as a refusal; an unreadable list
    // would otherwise look like an extension that is not running.
    if (!live.processListReadable || !live.processListReadable())
        return result("error", "the process list could not be read");
    const auto serving = live.servingExtension ? live.servingExtension() : std::nullopt;
    // A missing value is turned into a refusal here, so `serving` holds a process from this point
    // on.
    if (auto refused = refusal(id, serving.has_value(), "a running extension from this build"))
        return *refused;
    const std::string pid = std::to_string(serving->pid);
    if (serving->serves == VKSurvivalCore::Serves::path)
        return result("acted", "The file manager runs this build's extension (pid " + pid + ")");
    return result("acted", "The file manager runs this build's extension code from a copy moved "
                           "aside (pid " + pid + ", same code hash)");
}

// The id goes on to the gate as the request spelled it, so the accepted spellings share a proof
// but not necessarily a gate reading. An unknown id gets "not-measured" instead of being dropped.
Result prove(const std::string &id, long pid, const Request &request) {
    if (id == "accessibility")
        return readFixtureSecret(pid, id);
    if (id == "screen" || id == "screen-recording" || id == "screenRecording")
        return readTitle(pid, request.marker, id);
    if (id == "input" || id == "input-monitoring" || id == "inputMonitoring")
        return listenForKeys(request.expectKeycodes, id);
    if (id == "findersync" || id == "finder-extension")
        return finderExtensionRunning(id);
    return result("not-measured", "no action defined for " + id);
}

void startIfTestMac() {
    ActHookState &state = actHookState();
    if (state.started || !VKForcedWindowSwitch::isVM() || VKPermissionWizard::isCLIQuestion())
        return;
    state.started = true;
    // Inside this namespace the plain name is VKActHook::poll; the system call of that name is
    // written ::poll above.
    state.timer = platform::Dispatch::repeating(platform::Dispatch::main(),
                                                platform::seconds(pollSeconds), [] { poll(); });
}

bool started() {
    return actHookState().started;
}

// Cancels the timer before clearing `started`, so a later startIfTestMac does not leave two timers
// running. Dropping the senses makes the next senses() call build the desktop set again.
void resetForTesting() {
    ActHookState &state = actHookState();
    state.timer.cancel();
    state.started = false;
    state.keysSeen.clear();
    state.testSenses.reset();
}

void poll() {
    // Off a test machine no file is read, let alone deleted.
    if (!VKForcedWindowSwitch::isVM())
        return;
    const fs::path requestPath = requestURL();
    if (!VKForcedWindowSwitch::trusted(requestPath))
        return;
    const auto bytes = platform::FileIO::read(requestPath, kActMaxRequestBytes);
    if (!bytes)
        return;
    // A file that does not parse is left in place and looked at again on the next tick.
    const auto request = parseRequest(*bytes);
    if (!request)
        return;
    // From here on the request is used up, answered or not.
    std::error_code ignored;
    fs::remove(requestPath, ignored);

    // The receipt below dereferences the nonce, so this check has to keep turning down requests
    // that carry none.
    if (!VKSurvivalCore::actHookAllowed(
            VKForcedWindowSwitch::hwModel(), request->fixture, request->nonce, requestPath.string(),
            platform::Bundle::root().string(), request->expires, actWallSeconds()))
        return;
    const Senses &live = senses();
    const auto pid = live.fixturePID ? live.fixturePID(request->fixture) : std::nullopt;
    // With no fixture running there is no receipt, although the request is already gone.
    if (!pid)
        return;

    // Made an object explicitly so that a request without ids yields {} and not null. An id listed
    // twice is proved twice, and the later result replaces the earlier.
    nlohmann::json results = nlohmann::json::object();
    for (const std::string &id : request->ids)
        results[id] = prove(id, *pid, *request);
    // The "pid" here is this process's own, not the fixture's.
    const nlohmann::json receipt = {{"at", platform::isoStampUTC(actWallSeconds())},
                                    {"marker", request->marker},
                                    {"nonce", *request->nonce},
                                    {"pid", static_cast<long>(::getpid())},
                                    {"results", results}};
    // A receipt path that is a link or another user's file is left alone.
    const fs::path receiptPath = receiptURL();
    struct stat info {};
    // lstat looks at the link itself where stat would follow it. When nothing is there yet, the
    // whole block is skipped and the receipt is simply created.
    if (::lstat(receiptPath.c_str(), &info) == 0) {
        if (!VKForcedWindowSwitch::trusted(receiptPath))
            return;
        // The new receipt keeps the old one's mode: make that private first.
        const int fd = ::open(receiptPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // O_NOFOLLOW makes the open fail if a link has taken the file's place since the lstat, and
        // fchmod then acts on the opened file rather than on the name.
        if (fd < 0)
            return;
        const bool private_ = ::fchmod(fd, platform::Paths::kPrivateFileMode) == 0;
        ::close(fd);
        if (!private_)
            return;
    }
    (void)platform::FileIO::writeAtomic(receiptPath, receipt.dump(),
                                        platform::Paths::kPrivateFileMode);
}

} // namespace VKActHook
