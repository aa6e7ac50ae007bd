#pragma once
// Failure records: a small, privacy-minded record of where users get stuck and
// how far they get, kept per feature in records.json and handed in batches to
// the account service. No free text is kept: ids are forced into a short
// alphabet and reasons are reduced to short codes.
//
// Callers normally go through the Feedback facade (app/feedback); this
// namespace holds the state, the file, the upload scheduler, the upload and
// the diagnostics bundle, and reads the kit's settings (FeedbackSettings.h).
// Every read and write of the state happens on queue(); the public operations
// hand their work to it and return at once.
#include "app/support/FailureRecordsState.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

enum class JourneyStep { opened, signed_in, first_action, first_success };

std::string_view rawValue(JourneyStep step);
std::optional<JourneyStep> journeyStep(std::string_view raw);

namespace FailureRecords {

// A platform error as the records see it: a domain and an integer code.
struct ErrorInfo {
    std::string domain;
    long long code = 0;
    ErrorInfo(std::string d, long long c) : domain(std::move(d)), code(c) {}
    // The category's name is the domain ("system.2" for ENOENT).
    ErrorInfo(const std::error_code& ec) : domain(ec.category().name()), code(ec.value()) {}
};

// Delay of an upload asked for after a change, in seconds.
extern std::atomic<double> debounce;
constexpr int maxPending = 50;
constexpr int maxUploadsPerDay = 12;
constexpr int maxCount = 10000;
// The alphabet of reason codes.
constexpr std::string_view allowedCode =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.:/-";

// The serial queue "com.lumevaro.notedock.records" that owns the state. Made on
// first use with the dispatcher installed then.
platform::QueueRef queue();

// records.json: <data home>/<bundle identifier>/NoteDock/records.json. Absent
// when no data folder can be named; the state then lives in memory for the run.
std::optional<std::filesystem::path> storeURL();
void setStoreURL(std::optional<std::filesystem::path> url);
// The default location for a bundle identifier and product key: the first
// folder is the identifier, else the key, else "app".
std::optional<std::filesystem::path> defaultStoreURL(const std::string& bundleIdentifier,
                                                     const std::string& appKey);

// The account service's upload address ("/api/app/struggle" on its origin).
// The batch carries the account token, so it is sent only to an https address
// (or plain http on the loopback interface, which tests use).
std::string hubEndpoint();
void setHubEndpoint(std::string url);
// The feedback host's "/diagnostics" address for the built-in bundle upload.
std::string diagnosticsEndpoint();
void setDiagnosticsEndpoint(std::string url);

// Records the step opened once and asks for an upload 5 s later. Nothing when
// Feedback::recordsEnabled is false.
void start(platform::WallTime now);
// Adds one failure entry (ids sanitized, count clamped; code stored as given).
void record(const std::string& event, const std::string& feature,
            const std::optional<std::string>& account, long long count, const std::string& code,
            platform::WallTime now);
// Stamps a journey step once, with an optional feature.
void step(JourneyStep step, const std::optional<std::string>& feature, platform::WallTime now);

// Reason text to reason code: "unspecified" for text with white space, else
// the characters of allowedCode in order, cut to 60; "none" when nothing is left.
std::string sanitize(std::string_view reason);
// An optional error to a reason code: "none" without one, else sanitize of
// "<domain>.<code>".
std::string code(const std::optional<ErrorInfo>& error);
// A valid id (^[a-z][a-z0-9_]{0,39}$) unchanged, "other" for anything else.
std::string sanitizeID(std::string_view id);
// ISO 8601 UTC to whole seconds: yyyy-MM-ddTHH:mm:ssZ.
std::string iso(platform::WallTime t);

// A copy of the state (loaded if needed). Waits on queue(); never call it there.
State snapshot();
// Waits on queue(), then forgets the cached state, the armed timer, the upload
// claim and the run's bundle; the file is not touched. Tests call it after
// installing their dispatcher: the queue is made anew on the next use.
void resetForTests();

// --- Upload ---------------------------------------------------------------

// One upload attempt with `now` as the current time. Calls done(true) when the
// account service accepted the batch (2xx), done(false) in every other case.
// Runs its steps as a chain of callbacks: short synchronous steps on queue(),
// the token, the bundle and the request awaited off it. Never call it on queue().
void uploadNow(platform::WallTime now, std::function<void(bool)> done = {});

// The batch body: schema, upload id, version, build, device facts, events (at
// most the first 50), journey steps, the bundle code when present and the
// counters that pass the counter rule.
nlohmann::json payload(const std::vector<Entry>& events,
                       const std::vector<std::pair<std::string, Stamp>>& journey,
                       const std::string& uploadID, const std::optional<std::string>& bundleID,
                       const std::map<std::string, long long>& counts);

// An event object of a batch or bundle body.
nlohmann::json eventObject(const Entry& entry);
// Counters with a value of 0 or more and a name matching ^[a-z_]{1,40}$.
std::map<std::string, long long> filteredCounts(const std::map<std::string, long long>& counts);
// A build number read as a base-10 integer with an optional sign; 0 otherwise.
long long buildNumber(std::string_view build);

// --- Diagnostics bundle ---------------------------------------------------

// Asks for a diagnostics bundle and calls done with its code, or nothing.
// With Feedback::diagnosticsUploader set, the hook is asked and given 20 s from
// the moment its call returns; otherwise the failure bundle is posted to
// diagnosticsEndpoint() with a 20 s time-out. done is called exactly once, on
// whatever thread the answer arrives.
void diagnosticsBundle(const std::string& reason, const std::vector<Entry>& events,
                       std::function<void(std::optional<std::string>)> done);

// The failure bundle body of the built-in upload.
nlohmann::json bundleBody(const std::string& reason, const std::vector<Entry>& events);

// Lets exactly one of several racing parties win.
class Once {
public:
    // True for the first caller only.
    bool claim();

private:
    std::mutex lock_;
    bool done_ = false;
};

// Device facts carried by the batch and the bundle; read on every use.
namespace Device {
// The operating system's name and version from os-release ("Debian GNU/Linux 12").
std::string os();
// SIMULATOR_MODEL_IDENTIFIER when set, else the machine's DMI product name.
std::string model();
// {"ram_gb", "chip" (when any), "model" (when any)}.
nlohmann::json hardware();
// "linux".
std::string platform();

// The pieces, apart for tests.
std::string osFromRelease(std::string_view osRelease);
std::string chipFromCpuinfo(std::string_view cpuinfo);
nlohmann::json hardwareFrom(unsigned long long memoryBytes, std::string_view chip,
                            std::string_view model);
} // namespace Device

} // namespace FailureRecords
