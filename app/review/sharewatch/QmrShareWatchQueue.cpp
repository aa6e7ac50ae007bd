// The share watch's timer, settle check, decision and queue of background runs.
#include "app/library/identity/DocIdentity.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/sharewatch/QmrBgShareRun.h"
#include "app/review/sharewatch/QmrShareWatch.h"
#include "app/review/sharewatch/QmrShareWatchState.h"
#include "app/review/sharewatch/ShareWatchHost.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/AsciiCase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace QmrShareWatch {

namespace {

// Finds changed files and sends them one at a time through hidden background runs. start() arms
// the timer; tick() compares the stamps on disk with the recorded ones and schedules watchSettle()
// for a changed file, which asks decide() and then records the version, queues the path or leaves
// it for a later tick. watchPump() takes paths off the queue and starts a run, and
// watchRunFinished() records the outcome and pumps again. A path leaves the queue before its run
// starts, so this check has to look at both places.
bool watchIsQueuedOrRunning(const std::string &key) {
    const State &s = state();
    if (std::find(s.queue.begin(), s.queue.end(), key) != s.queue.end())
        return true;
    return s.running && s.running->key() == key;
}

// The length check comes first because size() - 4 would wrap around for a shorter name. "A.PDF"
// counts, and so does a bare ".pdf".
bool watchEndsWithPdf(const std::string &path) {
    std::string lower = platform::asciiLower(path);
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".pdf") == 0;
}

// Declared ahead because the two call each other: pumping starts a run, and a finished run pumps.
void watchPump();

// The run's status: an integer from a JSON number, -1 when absent or not a
// number.
long long watchRunStatusOf(const nlohmann::json &result) {
    if (!result.is_object())
        return -1;
    auto it = result.find("status");
    if (it == result.end() || !it->is_number())
        return -1;
    if (it->is_number_integer())
        return it->get<long long>();
    // A fractional number is cut to its whole part, so 503.0 gives 503; NaN and infinity have no
    // integer value and give -1.
    double v = it->get<double>();
    return std::isfinite(v) ? static_cast<long long>(v) : -1;
}

// `stamp` is the version read just before the run started, not the file as it is now. A save made
// during the run therefore still differs from what is recorded, and a later tick finds it.
void watchRunFinished(const std::string &path, const Stamp &stamp,
                 const QmrBgShareRun::Outcome &outcome) {
    State &s = state();
    // Must come before watchPump() below, whose loop does nothing while a run is set.
    s.running.reset();
    const std::string name = nameOf(path);
    if (auto done = std::get_if<QmrBgShareRun::Done>(&outcome)) {
        const nlohmann::json &result = done->result;
        s.lastResult = result;
        auto okItem = result.is_object() ? result.find("ok") : result.end();
        const bool ok = result.is_object() && okItem != result.end() && okItem->is_boolean() &&
                        okItem->get<bool>();
        const long long status = watchRunStatusOf(result);
        // Tested before the status, so a result with "ok" true and no status counts as sent
        // although its status reads -1.
        if (ok) {
            Stats::record("share.bgsync_updated");
            setStamp(path, stamp, std::nullopt);
        } else if (result.is_object() &&
                   (result.contains("skipped") || result.value("unchanged", false) == true ||
                    result.value("baselined", false) == true)) {
            // Nothing needed sending: the version is recorded as it is.
            setStamp(path, stamp, std::nullopt);
        } else if (status <= 0 || status >= 500) {
            // No service reached (0), a server failure (500 and up) or an
            // answer nobody could read (-1): the version counts as recorded so
            // it is not sent over and over, and a change waits five minutes.
            setStamp(path, stamp, wallSeconds() + backoffSeconds);
        } else {
            // Statuses from 1 to 499 without "ok", such as 404: this version is not sent again,
            // and the next change may go at once, with no wait.
            setStamp(path, stamp, std::nullopt);
        }
        qmrReaderLog("share-watch: " + name + ": " + QmrBgShareRun::summary(result));
    } else {
        s.lastResult = nlohmann::json{{"timedOut", true}};
        // Without a stamp the unchanged file still counts as changed, so only the retry time holds
        // it back.
        setStamp(path, std::nullopt, wallSeconds() + backoffSeconds);
        qmrReaderLog("share-watch: " + name +
                     ": the hidden reader did not finish in time; trying again in 5 minutes");
    }
    // Last, once this outcome is stored, because the next run may end inside this call and set
    // lastResult itself.
    watchPump();
}

// Works through the queue from the front until a PDF run has started or nothing is left; files
// that are gone or not PDFs do not stop the loop.
void watchPump() {
    State &s = state();
    while (!s.running && !s.queue.empty()) {
        std::string path = s.queue.front();
        s.queue.erase(s.queue.begin());
        // Stamped afresh, since the file may have changed again while it waited behind another
        // run.
        std::optional<Stamp> stamp = stampOf(path);
        if (!stamp)
            continue; // gone: its entry waits for a tick
        const std::string name = nameOf(path);
        if (watchEndsWithPdf(path)) {
            Stats::record("share.bgsync_run");
            qmrReaderLog("share-watch: " + name +
                         " changed on disk with no window showing it; updating its link");
            Stamp sent = *stamp;
            auto run =
                QmrBgShareRun::create(path, [path, sent](const QmrBgShareRun::Outcome &outcome) {
                    watchRunFinished(path, sent, outcome);
                });
            // Set before start(): a run that ends inside start() clears it through
            // watchRunFinished(). Set afterwards, the finished run would stay here and block the
            // queue.
            s.running = run;
            run->start(); // may end at once, pumping again from its completion
            return;
        }
        setStamp(path, *stamp, std::nullopt);
        qmrReaderLog("share-watch: " + name +
                     " changed; not a PDF, so its link follows on the next open");
    }
}

// Runs settleSeconds after the tick that saw `seen`. The entry is looked up again because it may
// have left the list or been given a new stamp in between.
void watchSettle(const std::string &key, const Stamp &seen) {
    const List &list = load();
    auto it = list.find(key);
    if (it == list.end())
        return;
    const Entry e = it->second;
    const Decision d =
        decide(e.stamp, seen, stampOf(key), openInReader(key), e.retryAfter, wallSeconds());
    switch (d) {
    case Decision::unchanged:
    case Decision::missing:
    case Decision::settling:
    case Decision::backingOff:
        // Nothing is recorded, so a file that is still being written or still has to wait is
        // looked at again by a later tick.
        return;
    case Decision::openInReader:
        setStamp(key, seen, std::nullopt);
        qmrReaderLog("share-watch: " + nameOf(key) +
                     " changed and is open in a reader; its refresh keeps the link current");
        return;
    case Decision::sync:
        // Asked again because the tick's own check is settleSeconds old; a second push would run
        // the same file twice.
        if (watchIsQueuedOrRunning(key))
            return;
        state().queue.push_back(key);
        watchPump();
        return;
    }
}

} // namespace

const char *decisionName(Decision decision) {
    switch (decision) {
    case Decision::unchanged:
        return "unchanged";
    case Decision::missing:
        return "missing";
    case Decision::settling:
        return "settling";
    case Decision::openInReader:
        return "openInReader";
    case Decision::backingOff:
        return "backingOff";
    case Decision::sync:
        return "sync";
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return "?";
}

// The order of the tests matters: the retry time is checked before settling and before the open
// window, so a file that is backing off gets that answer even while a reader shows it. No recorded
// stamp means changed.
Decision decide(const std::optional<Stamp> &was, const std::optional<Stamp> &now,
                const std::optional<Stamp> &settled, bool openInReader,
                std::optional<double> retryAfter, double clock) {
    if (!now)
        return Decision::missing;
    if (was && *was == *now)
        return Decision::unchanged;
    // After a timeout at 1000 the retry time is 1300: a check at 1299 backs off, one at 1300 goes
    // on.
    if (retryAfter && clock < *retryAfter)
        return Decision::backingOff;
    // A file that vanished during the wait has no settled stamp and falls through to settling,
    // like one whose stamp changed again.
    if (settled && *settled == *now)
        return openInReader ? Decision::openInReader : Decision::sync;
    return Decision::settling;
}

bool openInReader(const std::string &path) {
    const ConfigDict config = loadConfig();
    // Only a real boolean false counts as off; an absent item or one of another type leaves the
    // windows counted.
    if (auto it = config.find("auto_refresh");
        it != config.end() && it->is_boolean() && !it->get<bool>())
        return false;
    const ShareWatchHost &host = shareWatchHost();
    if (!host.windows)
        return false;
    const std::string key = DocIdentity::norm(path);
    for (const auto &wc : host.windows()) {
        // Only the first source path is compared, and both sides are normalised so that two
        // spellings of one file match.
        if (wc && wc->isReader && !wc->sourcePaths.empty() &&
            DocIdentity::norm(wc->sourcePaths.front()) == key)
            return true;
    }
    return false;
}

void start() {
    State &s = state();
    if (s.armed)
        return;
    // Returning here leaves `armed` false, so a later start() reads the variable again.
    const char *off = std::getenv("QMR_NO_SHARE_WATCH");
    if (off && std::string(off) == "1")
        return;
    s.armed = true;
    auto main = platform::Dispatch::main();
    platform::Dispatch::asyncAfter(main, platform::seconds(firstTickSeconds), [] { tick(); });
    // Never stopped: it lives as long as the process.
    s.timer = platform::Dispatch::repeating(main, platform::seconds(tickSeconds), [] { tick(); });
}

void tick() {
    const List list = load();
    if (list.empty())
        return;
    const double now = wallSeconds();
    std::vector<std::string> expired;
    for (const auto &[key, e] : list) {
        if (watchIsQueuedOrRunning(key))
            continue;
        if (auto current = stampOf(key)) {
            // The stamp seen now travels with the delayed call, so the later look compares against
            // this moment rather than a newer one.
            if (!e.stamp || *e.stamp != *current) {
                Stamp seen = *current;
                platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                               platform::seconds(settleSeconds),
                                               [key, seen] { watchSettle(key, seen); });
            }
        } else if (now - e.at > missingKeepSeconds) {
            expired.push_back(key);
        }
        // A missing file younger than that may be in the middle of a replace,
        // or come back: it waits.
    }
    // Removed together after the loop, with one save for all of them.
    if (!expired.empty()) {
        List updated = load();
        for (const auto &key : expired)
            updated.erase(key);
        save(std::move(updated));
    }
}

const std::optional<nlohmann::json> &lastResult() {
    return state().lastResult;
}
void clearLastResult() {
    state().lastResult.reset();
}
// The live queue, which changes as runs start; the running path is not in it.
const std::vector<std::string> &queued() {
    return state().queue;
}
std::optional<std::string> runningKey() {
    const State &s = state();
    if (!s.running)
        return std::nullopt;
    return s.running->key();
}

// Clears the state field by field, so a field added there needs its own line here. The memo is
// dropped without being saved.
void resetForTests() {
    State &s = state();
    s.timer.cancel();
    s.timer = platform::Timer();
    s.armed = false;
    s.queue.clear();
    s.running.reset();
    s.lastResult.reset();
    s.memo.reset();
    s.overridePath.reset();
    s.probeSeedJS.reset();
}

} // namespace QmrShareWatch
