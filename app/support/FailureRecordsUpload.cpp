// Handing the failure records to the account service in batches.
#include "app/support/FailureRecords.h"
#include "app/support/FailureRecordsShared.h"
#include "app/support/FeedbackSettings.h"
#include "platform/crypto/Digest.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

using json = nlohmann::json;

namespace FailureRecords {
using namespace detail;

namespace {

// A copy of what one attempt sends. It is taken on the queue and then used off it, so the stored
// state may change while the request is on its way; finishLocked reconciles the two.
struct Batch {
    std::vector<Entry> events;
    std::vector<std::pair<std::string, Stamp>> steps;
    std::string uploadID;
};


// The account token goes only to an https origin, or to plain http on the
// loopback interface.
bool mayCarryToken(const std::string& url) {
    std::string scheme = platform::http::schemeOf(url);
    return scheme == "https" || (scheme == "http" && platform::http::isLoopbackUrl(url));
}

// Copies the pending events and the unsent journey steps, or gives nothing when the day's limit is
// reached or there is nothing to send. Pending entries are not removed here; that waits for the
// service's answer.
std::optional<Batch> takeBatchLocked(platform::WallTime now) {
    State& st = loadLocked();
    std::string ts = iso(now);
    // Reaching this point means an account token exists.
    if (!st.journey.count("signed_in"))
        st.journey["signed_in"] = Stamp{ts, std::nullopt};
    // The first ten characters of the timestamp serve as the day. Any day other than the stored
    // one, earlier or later, starts the count again.
    std::string today = ts.substr(0, 10);
    if (st.sentDay != today) {
        st.sentDay = today;
        st.sentToday = 0;
    }
    Batch batch;
    for (const auto& [name, stamp] : st.journey) // a map: sorted by name
        if (std::find(st.journeySent.begin(), st.journeySent.end(), name) == st.journeySent.end())
            batch.steps.emplace_back(name, stamp);
    // Saved on this path too, since the sign-in stamp or the day may just have changed. Entries
    // held back by the limit stay pending.
    if (st.sentToday >= maxUploadsPerDay || (st.pending.empty() && batch.steps.empty())) {
        saveLocked();
        return std::nullopt;
    }
    // An id left by an undelivered attempt is used again. It is saved before the request leaves,
    // so a restart keeps it as well.
    if (!st.uploadID)
        st.uploadID = platform::crypto::randomUUID();
    saveLocked();
    size_t n = std::min(st.pending.size(), static_cast<size_t>(maxPending));
    batch.events.assign(st.pending.begin(), st.pending.begin() + static_cast<std::ptrdiff_t>(n));
    batch.uploadID = *st.uploadID;
    return batch;
}

// Settles a batch by its status. With 2xx, 400 or 413 the batch leaves the store, though just 2xx
// returns true; with any other status, such as 503, the stored state is untouched.
bool finishLocked(long status, const std::vector<Entry>& sent,
                  const std::vector<std::string>& steps) {
    const bool delivered = status >= 200 && status <= 299;
    if (!delivered && status != 400 && status != 413) {
        // Kept: the next attempt carries the same upload id.
        Feedback::log("records: hub answered " + std::to_string(status) + ", kept for later");
        // The hook is posted to the main queue and so does not run inside this queue job.
        if (status == 401)
            if (auto refused = Feedback::accountTokenRefused.get())
                platform::Dispatch::main()->async(std::move(refused));
        return false;
    }
    State& st = loadLocked();
    // Entries are found by kind, not by position, because pending may have changed since the copy.
    // If 3 occurrences were sent and the entry now counts 5, it stays with 2; if it still counts
    // 3, it is removed.
    for (const Entry& e : sent) {
        auto it = std::find_if(st.pending.begin(), st.pending.end(),
                               [&](const Entry& p) { return sameKind(p, e); });
        if (it == st.pending.end())
            continue;
        // Occurrences added while the batch was on its way stay pending.
        if (e.count >= it->count)
            st.pending.erase(it);
        else
            it->count -= e.count;
    }
    // Sorting before unique is required, as unique drops adjacent duplicates only; it also keeps
    // the list in its ascending order.
    st.journeySent.insert(st.journeySent.end(), steps.begin(), steps.end());
    std::sort(st.journeySent.begin(), st.journeySent.end());
    st.journeySent.erase(std::unique(st.journeySent.begin(), st.journeySent.end()),
                         st.journeySent.end());
    // The next batch gets a fresh id. A refused batch counts towards the day's limit just as a
    // delivered one does.
    st.uploadID.reset();
    st.sentToday += 1;
    saveLocked();
    if (!delivered)
        Feedback::log("records: hub refused (" + std::to_string(status) + "), batch dropped");
    if (!st.pending.empty())
        scheduleLocked(debounce);
    return delivered;
}

// Runs the once-per-run bundle step for a batch and hands on the run's bundle
// code (or nothing).
void withSessionBundle(const Batch& batch, std::function<void(std::optional<std::string>)> then) {
    // The code is read on the queue, but the continuation runs after that job has ended, so it may
    // enter the queue itself.
    auto readCode = [then = std::move(then)] {
        std::optional<std::string> code;
        queue()->sync([&] { code = shared().sessionBundle; });
        then(std::move(code));
    };
    // A batch with journey steps alone does not use up the run's one attempt, yet it still carries
    // a code obtained earlier.
    if (batch.events.empty())
        return readCode();
    bool ask = false;
    // Marked before the attempt: a bundle is asked for at most once per run.
    queue()->sync([&] {
        if (!shared().sessionBundleTried)
            shared().sessionBundleTried = ask = true;
    });
    if (!ask)
        return readCode();
    // The events are known not to be empty here, so front() is valid. A first event with feature
    // "export" gives the reason "failure:export".
    diagnosticsBundle("failure:" + batch.events.front().feature, batch.events,
                      [readCode](std::optional<std::string> code) {
                          // When no code comes back this stays empty while the tried mark remains,
                          // so later batches of the run carry no bundle code either.
                          queue()->sync([&] { shared().sessionBundle = std::move(code); });
                          readCode();
                      });
}

} // namespace

// A missing account kind is written as an explicit null, unlike the optional fields of payload,
// which are left out.
json eventObject(const Entry& e) {
    return {{"ts", e.ts},
            {"event", e.event},
            {"feature", e.feature},
            {"account_kind", e.account_kind ? json(*e.account_kind) : json(nullptr)},
            {"count", e.count},
            {"code", e.code}};
}

// Keeps counters named with 1 to 40 lowercase ASCII letters or underscores and a value of 0 or
// more: "files_ok" passes, "Files2" does not. The empty name needs its own test because all_of is
// true for an empty range.
std::map<std::string, long long> filteredCounts(const std::map<std::string, long long>& counts) {
    std::map<std::string, long long> kept;
    for (const auto& [name, value] : counts) {
        bool nameOk = !name.empty() && name.size() <= 40 &&
                      std::all_of(name.begin(), name.end(),
                                  [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
        if (nameOk && value >= 0)
            kept.emplace(name, value);
    }
    return kept;
}

// Reads a whole decimal number with one optional sign, and gives 0 for anything else: "+42" gives
// 42, "-4" gives -4, "42b" and "+-4" give 0. The plus is removed by hand because from_chars does
// not accept one.
long long buildNumber(std::string_view build) {
    const bool plus = !build.empty() && build.front() == '+';
    if (plus)
        build.remove_prefix(1);
    if (build.empty() || build.front() == '+' || (plus && build.front() == '-'))
        return 0;
    long long value = 0;
    auto [end, ec] = std::from_chars(build.data(), build.data() + build.size(), value, 10);
    // Text left over after the digits, or a value too large for long long, ends as 0.
    if (ec != std::errc() || end != build.data() + build.size())
        return 0;
    return value;
}

namespace detail {

// The hook is copied out of its setting and then called on the caller's thread.
Feedback::Counts currentCounts() {
    auto hook = Feedback::recordCounts.get();
    return hook ? hook() : Feedback::Counts{};
}

json reportBody(const std::string& schema, const std::vector<Entry>& events,
                const std::map<std::string, long long>& counts) {
    // Made an array at the start so that a body without events holds [] and not null.
    json eventList = json::array();
    for (size_t i = 0; i < events.size() && i < static_cast<size_t>(maxPending); ++i)
        eventList.push_back(eventObject(events[i]));
    json body = {{"schema", schema},
                 {"version", Feedback::version()},
                 {"build", buildNumber(Feedback::build())},
                 {"os", Device::os()},
                 {"hw", Device::hardware()},
                 {"signed_in", true},
                 {"tracks_success", Feedback::tracksSuccess.load()},
                 {"events", std::move(eventList)}};
    // The key is absent when no counter passes the filter.
    if (auto kept = filteredCounts(counts); !kept.empty())
        body["counts"] = kept;
    return body;
}

} // namespace detail

// Adds the batch's own fields to the shared body. A step's feature and the bundle code appear just
// when they are present.
json payload(const std::vector<Entry>& events,
             const std::vector<std::pair<std::string, Stamp>>& journey, const std::string& uploadID,
             const std::optional<std::string>& bundleID,
             const std::map<std::string, long long>& counts) {
    json body = reportBody("lumevaro.struggle.v1", events, counts);
    json steps = json::array();
    for (const auto& [name, stamp] : journey) {
        json o = {{"step", name}, {"ts", stamp.ts}};
        if (stamp.feature)
            o["feature"] = *stamp.feature;
        steps.push_back(std::move(o));
    }
    body["upload_id"] = uploadID;
    body["journey"] = std::move(steps);
    if (bundleID)
        body["bundle_id"] = *bundleID;
    return body;
}

// Runs one attempt as a chain of callbacks: claim, address check, token, batch, bundle, request,
// settlement. A second call during an attempt is answered false at once, and done gets true just
// for a 2xx answer.
void uploadNow(platform::WallTime now, std::function<void(bool)> done) {
    auto answer = [done = std::move(done)](bool ok) {
        if (done)
            done(ok);
    };
    if (!Feedback::recordsEnabled)
        return answer(false);
    bool claimed = false;
    // Test and set share one queue job, so two callers cannot both take the claim.
    queue()->sync([&] {
        if (!shared().uploading)
            shared().uploading = claimed = true;
    });
    if (!claimed)
        return answer(false);
    // Every way out from here clears the claim first.
    auto end = [answer](bool ok) {
        // Cleared before the answer goes out, so that done can start another upload straight away.
        queue()->sync([] { shared().uploading = false; });
        answer(ok);
    };

    // Read once and carried along, so the address that was checked is the one the token is sent
    // to.
    const std::string endpoint = hubEndpoint();
    if (!mayCarryToken(endpoint)) {
        Feedback::log("records: the account service address is not https, nothing sent");
        return end(false);
    }
    Feedback::currentAccountToken([now, end, endpoint](std::optional<std::string> token) {
        if (!token)
            return end(false);
        std::optional<Batch> taken;
        queue()->sync([&] { taken = takeBatchLocked(now); });
        if (!taken)
            return end(false);
        // Shared because several callbacks need the same batch until the response arrives.
        auto batch = std::make_shared<Batch>(std::move(*taken));
        withSessionBundle(*batch, [batch, end, endpoint,
                                   token = *token](std::optional<std::string> bundleID) {
            Feedback::Counts counts = currentCounts();
            std::string body = compactText(
                payload(batch->events, batch->steps, batch->uploadID, bundleID, counts));
            platform::http::Request request;
            request.method = "POST";
            request.url = endpoint;
            request.timeout = platform::seconds(20);
            request.headers = {platform::http::jsonContentType(),
                               {"Authorization", "Bearer " + token}};
            request.body = std::move(body);
            Feedback::send(std::move(request), [batch, end](platform::http::Response response) {
                // Without an answer nothing in the store changes: entries and upload id stay, and
                // the day's count does not grow.
                if (!response.ok) {
                    Feedback::log("records: offline, " + std::to_string(batch->events.size()) +
                                  " kept");
                    return end(false);
                }
                std::vector<std::string> stepNames;
                for (const auto& s : batch->steps)
                    stepNames.push_back(s.first);
                bool delivered = false;
                // finishLocked needs the queue, while end enters the queue on its own and
                // therefore runs after this job.
                queue()->sync(
                    [&] { delivered = finishLocked(response.status, batch->events, stepNames); });
                end(delivered);
            });
        });
    });
}

} // namespace FailureRecords
