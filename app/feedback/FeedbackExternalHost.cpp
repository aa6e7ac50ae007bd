/*
 * Speaks a line protocol with the owner process: input chunks are cut into lines, and each JSON
 * object may configure the kit, open the composer or answer a snapshot request. begin sets the
 * owner and the output before lines are handled, and end clears both. The state is one object used
 * on the main thread, so hooks that may be called elsewhere post their work there. A snapshot
 * request waits under its id until an answer or the timeout takes it out, whichever is first.
 */
#include "app/feedback/FeedbackExternalHost.h"

#include "app/feedback/FeedbackBannerLayout.h"
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackReporter.h"
#include "app/support/FeedbackSettings.h"
#include "platform/Dispatch.h"
#include "platform/ProcessTable.h"
#include "platform/crypto/Base64.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>

namespace FeedbackExternalHost {

namespace {

using Reply = std::function<void(std::optional<std::string>)>;

// Main thread only, so no lock.
struct HostState {
    // Also the sign that the mode is on: isHosting() is true exactly while this has a value.
    std::optional<long> owner;
    // The unfinished end of the input, kept until a later chunk brings its line feed.
    std::string buffer;
    long long nextID = 0;
    std::map<long long, Reply> waiting;
    LineWriter writer;
};

HostState &state() {
    static HostState s;
    return s;
}

void writeLine(const nlohmann::json &object) {
    std::string line;
    try {
        line = object.dump();
    } catch (const nlohmann::json::exception &) {
        return; // not serialisable (invalid UTF-8 in a log line): dropped
    }
    // A given writer gets the line without a line feed; only standard output has one added.
    if (state().writer) {
        state().writer(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Output to a pipe is buffered, so without the flush the owner could wait for a request that
    // has not left this process.
    std::fflush(stdout);
}

// An integer of the line, unsigned ones capped (they arrive as such when not negative).
long long integerOf(const nlohmann::json &value) {
    // Converted directly, 18446744073709551615 would become -1. Capped, it is LLONG_MAX, which
    // acceptableOwner turns down as too large.
    if (value.is_number_unsigned())
        return static_cast<long long>(
            std::min<unsigned long long>(value.get<unsigned long long>(), LLONG_MAX));
    return value.get<long long>();
}

void applyConfig(const nlohmann::json &config) {
    // A missing key or one of another type gives nullopt, which leaves the earlier setting as it
    // was.
    auto text = [&](const char *key) -> std::optional<std::string> {
        auto it = config.find(key);
        if (it == config.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    // Unlike the names below, an empty app key or ingest key is taken over; canSend() is then
    // false and reports stay in the outbox.
    if (auto v = text("appKey"))
        Feedback::appKey = *v;
    if (auto v = text("ingestKey"))
        Feedback::ingestKey = *v;
    if (auto v = text("productName"); v && !v->empty())
        Feedback::setProductName(*v);
    if (auto v = text("version"); v && !v->empty())
        Feedback::setVersion(*v);
    if (auto v = text("build"); v && !v->empty())
        Feedback::setBuild(*v);
    if (auto it = config.find("ownerPID"); it != config.end() && it->is_number_integer()) {
        const long long pid = integerOf(*it);
        // A process that is not acceptable changes nothing: the current owner stays.
        if (acceptableOwner(pid, static_cast<long>(::getppid())))
            state().owner = static_cast<long>(pid);
    }

    Feedback::snapshotProvider = [](Feedback::SnapshotReply reply) {
        // The provider may be called off the main thread; the requests live there.
        platform::Dispatch::main()->async([reply = std::move(reply)] { requestSnapshot(reply); });
    };
    FeedbackScreenshotWatcher &watcher = FeedbackReporter::shared().watcher();
    watcher.ownerPID = state().owner;
    watcher.onOwnerResigned = [] {
        FeedbackReporter::shared().dismiss("owner went to the background");
    };
    FeedbackReporter::activate();
    // Written last, so the owner hears "ready" only after the settings, the hooks and the reporter
    // are in place.
    writeLine({{"event", "ready"}});
}

void compose() {
    // The composer is looked up when the reply comes, which can be seconds later, and nothing
    // opens if there is none by then. Without a snapshot it still opens.
    requestSnapshot([](std::optional<std::string> bytes) {
        if (auto composer = FeedbackReporter::shared().composer())
            composer->present(FeedbackIntent::idea, std::move(bytes));
    });
}

// The reply still waiting for snapshot `id`, taken out; none once answered
// or timed out.
std::optional<Reply> takeWaiting(long long id) {
    // The entry is erased before its reply is called, so the answer and the timer cannot both call
    // it.
    auto &waiting = state().waiting;
    auto found = waiting.find(id);
    if (found == waiting.end())
        return std::nullopt;
    Reply reply = std::move(found->second);
    waiting.erase(found);
    return reply;
}

void answer(long long id, const nlohmann::json &object) {
    // Taken out before the snapshot is looked at, so an answer without a usable one also uses up
    // the request, and a second answer with the same id is ignored.
    std::optional<Reply> waiting = takeWaiting(id);
    if (!waiting)
        return;
    Reply reply = std::move(*waiting);
    std::optional<std::string> bytes;
    if (auto it = object.find("snapshot"); it != object.end() && it->is_string())
        bytes = platform::crypto::base64Decode(it->get<std::string>());
    reply(std::move(bytes));
}

} // namespace

void begin(long parentPID, LineWriter writer) {
    HostState &s = state();
    s.owner = parentPID;
    s.writer = std::move(writer);
    Feedback::logHandler = [](const std::string &line) {
        // Log lines may come from any thread; output is written on the main one.
        platform::Dispatch::main()->async([line] { writeLine({{"log", line}}); });
    };
}

void end() {
    HostState &s = state();
    s.owner.reset();
    s.buffer.clear();
    s.nextID = 0;
    // Replies still waiting are dropped without being called.
    s.waiting.clear();
    s.writer = nullptr;
    Feedback::logHandler.reset();
    Feedback::snapshotProvider.reset();
}

std::optional<long> ownerPID() {
    return state().owner;
}
bool isHosting() {
    return state().owner.has_value();
}

bool acceptableOwner(long long pid, long parentPID) {
    // The range is checked first because the id is narrowed to int below, where 4294967297 could
    // turn into 1. Process 1 is refused even when it is our parent.
    if (pid <= 1 || pid > INT_MAX)
        return false;
    if (pid == parentPID)
        return true;
    // A process whose user cannot be found is refused as well.
    auto owner = platform::ProcessTable::owner(static_cast<int>(pid));
    return owner && *owner == ::getuid();
}

void reopen() {
    auto composer = FeedbackReporter::shared().composer();
    if (composer && composer->isOpen())
        composer->present(FeedbackIntent::idea, std::nullopt);
    else
        compose();
}

std::optional<VKRect> frontWindowFrame(const std::vector<platform::ListedWindow> &windows,
                                       long ownerPID) {
    for (const platform::ListedWindow &w : windows) {
        // A window that is too small is passed over and the search goes on: with 200 × 100 in
        // front of 800 × 600, both the owner's, the second is returned.
        if (w.pid == ownerPID && w.layer == platform::WindowLayer::normal &&
            w.width >= FeedbackBannerLayout::minAnchorWidth &&
            w.height >= FeedbackBannerLayout::minAnchorHeight)
            return VKRect{w.x, w.y, w.width, w.height};
    }
    return std::nullopt;
}

bool input(std::string_view chunk) {
    if (chunk.empty())
        return false;
    std::string &buffer = state().buffer;
    buffer.append(chunk);
    // A chunk may hold part of a line or several: {"cmd": alone handles nothing, and "compose"}
    // with a line feed completes it.
    for (size_t lf; (lf = buffer.find('\n')) != std::string::npos;) {
        const std::string line = buffer.substr(0, lf);
        // The line is copied and cut from the buffer before it is handled, so the handler finds
        // only unread input there.
        buffer.erase(0, lf + 1);
        handleLine(line);
    }
    return true;
}

void handleLine(std::string_view line) {
    const auto object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return;
    // The three tests are independent, so one object can do all three; the settings come first so
    // that the composer opens with them.
    if (auto it = object.find("config"); it != object.end() && it->is_object())
        applyConfig(*it);
    if (auto it = object.find("cmd"); it != object.end() && it->is_string() && *it == "compose")
        compose();
    if (auto it = object.find("id"); it != object.end() && it->is_number_integer())
        answer(integerOf(*it), object);
}

void requestSnapshot(std::function<void(std::optional<std::string>)> reply) {
    HostState &s = state();
    const long long id = ++s.nextID;
    // Stored before the request is written, because a writer that answers at once must find it.
    s.waiting[id] = std::move(reply);
    writeLine({{"want", "snapshot"}, {"id", id}});
    // The timer is not cancelled by an answer; it then finds no entry and does nothing.
    platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                   platform::seconds(snapshotWaitSeconds), [id] {
                                       if (std::optional<Reply> late = takeWaiting(id))
                                           (*late)(std::nullopt);
                                   });
}

} // namespace FeedbackExternalHost
