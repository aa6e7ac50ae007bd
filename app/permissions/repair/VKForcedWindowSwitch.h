#pragma once
// The live forced-window switch around every probe of the configured
// catalogue. Off a test machine (no machine reports the model that arms it)
// it returns the real reading and touches no file.
#include "app/permissions/model/VKSurvivalCore.h"
#include "platform/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace VKForcedWindowSwitch {

// Computed once from hwModel().
bool isVM();
const std::string &hwModel();
// Tests: the model the switch reads instead of the machine's ("" restores).
void setHardwareModelForTesting(const std::string &model);

// Names the product folder before configure; empty by default.
extern std::string slugBeforeConfigure;
// The folder of the marker files.
std::filesystem::path dir();
// dir() + "permission-test-window.json" / "permission-test-window.claim".
std::filesystem::path markerURL();
std::filesystem::path claimURL();
// The last marker read (none when the file gave none) and when it was read;
// none before the first reading on a test machine.
struct Cache {
    std::optional<VKSurvivalCore::ForcedWindow> marker;
    platform::MonoTime readAt{};
};
std::optional<Cache> cache();
// A regular file (not a link) owned by this user.
bool trusted(const std::filesystem::path &file);

bool reading(bool real, const std::string &id);

} // namespace VKForcedWindowSwitch

// The act hook: on a test machine a test driver asks, through a request file
// beside the permission record, for proof that each permission works against
// one of its fixture applications; the hook answers in a receipt file.
namespace VKActHook {

inline constexpr double pollSeconds = 2;
// How long the key proof listens.
inline constexpr double listenSeconds = 8;

// dir() + "permission-act.json" / "permission-act-receipt.json".
std::filesystem::path requestURL();
std::filesystem::path receiptURL();

// One request. A key of the wrong type counts as absent; so does an "ids" or
// "expect_keycodes" array with one element of another type.
struct Request {
    std::optional<std::string> nonce;
    std::string marker;
    std::string fixture;
    std::optional<double> expires;
    std::vector<std::string> ids;
    std::vector<std::int64_t> expectKeycodes;
};
// None when the bytes are not a JSON object.
std::optional<Request> parseRequest(const std::string &bytes);

// A proof's answer: "result", "why", and "by" on refusals, "read" on a
// successful Accessibility proof.
using Result = std::map<std::string, std::string>;
Result result(const std::string &word, const std::string &why,
              const std::optional<std::string> &by = std::nullopt);
// A refusal by the system (real is false) or by the forced-window switch
// (it reads the id off); none when the proof may go on.
std::optional<Result> refusal(const std::string &id, bool real, const std::string &api);
// Whether `expect` occurs in `seen` as a contiguous run, in order.
bool keyRunArrived(const std::vector<std::int64_t> &expect, const std::vector<std::int64_t> &seen);

// What the fixture's focused element answered over the accessibility bus.
struct FocusedField {
    bool apiDisabled = false;  // the bus refused this process
    int error = 0;             // another failure's code; 0 when none was given
    bool found = false;        // an element came back
    std::string placeholder;   // its placeholder text
    std::string description;   // its description
};
struct TitledWindow {
    long pid = 0;
    std::string title;  // "" when the window has none
};
// The live readings the proofs make. Each unset member answers as the
// system does when the reading cannot be made.
struct Senses {
    // The first running application with this identifier (VK_BUNDLE_ID in the
    // environment of a process of this user).
    std::function<std::optional<long>(const std::string &bundleID)> fixturePID;
    std::function<bool()> accessibilityTrusted;
    std::function<FocusedField(long pid)> focusedField;
    std::function<bool()> screenCaptureAllowed;
    // The on-screen windows with their titles; none when the list cannot be read.
    std::function<std::optional<std::vector<TitledWindow>>()> windowTitles;
    std::function<bool()> listenAllowed;
    // Appends each key-down code to `into` for `seconds`; false when the
    // devices could not be opened.
    std::function<bool(double seconds, std::vector<std::int64_t> &into)> listenKeys;
    // The running helper of this build; none when none runs.
    std::function<std::optional<VKSurvivalCore::ServingProcess>()> servingExtension;
    // Whether the process list could be read.
    std::function<bool()> processListReadable;
};
// The process's readings (the desktop's by default). The desktop layer
// installs the focused-field and window-title readers it owns.
Senses &senses();
void setFocusedFieldReader(std::function<FocusedField(long pid)> reader);
void setWindowTitlesReader(std::function<std::optional<std::vector<TitledWindow>>()> reader);
// Tests: replace every reading; resetForTesting() restores the desktop's.
void setSensesForTesting(Senses senses);

// The proofs.
Result readFixtureSecret(long pid, const std::string &id);
Result readTitle(long pid, const std::string &marker, const std::string &id);
Result listenForKeys(const std::vector<std::int64_t> &expect, const std::string &id);
Result finderExtensionRunning(const std::string &id);
// The proof an id names, run against the fixture.
Result prove(const std::string &id, long pid, const Request &request);

// On a test machine only, not for a command-line question: polls every 2 s.
void startIfTestMac();
bool started();
// One poll: at most one request, used up once read; a receipt only when the
// request passed the gate and the fixture runs.
void poll();
// Tests: stops the timer, lets startIfTestMac start again, restores the senses.
void resetForTesting();

} // namespace VKActHook
