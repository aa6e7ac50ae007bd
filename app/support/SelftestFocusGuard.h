#pragma once
// The self-test focus guard: command-line launch modes run on developer and
// build machines while someone may be typing elsewhere, and none may take the
// keyboard focus. When the build asks for it (VK_SELFTEST_FOCUS_GUARD=1), a
// "--" launch arms the guard: the window layer's calls that would activate the
// application or another one are stopped before they happen, and any sign
// that the application became active or a non-activating panel took the keys
// trips it — by default one "FOCUS GRAB: …" line and exit status 97. The guard
// sits at the activation hook point as its veto, beside the activation trace.
#include <functional>
#include <string>
#include <vector>

namespace SelftestFocusGuard {

inline constexpr int exitCode = 97;

// VK_SELFTEST_FOCUS_GUARD equals "1" exactly.
bool requested();
// The brand's name, else "the app".
std::string product();
// The armed launch's arguments after argument 0, joined by blanks.
std::string detail();
bool armed();

using TripAction = std::function<void(const std::string& message)>;
// What a trip does; the default writes the "FOCUS GRAB: " line and exits 97.
void setOnTrip(TripAction action);
TripAction onTrip();
void trip(const std::string& message);

// Arms when requested and an argument after argument 0 begins with "--".
void armIfRequested(const std::vector<std::string>& args);
// Arms with `detail` (disarming first). Trips at once when the application
// is already active.
void arm(const std::string& detail);
void disarm();

// The "--selftest-focus-guard" runner: eleven checks, one line each, and a
// closing line; 0 when all passed, else 1.
int selftest(const std::function<void(const std::string&)>& print = {});

// The "--selftest-focus-guard-decoy" action: tries a real activation through
// `activate` (true when it went through; by default only the hook point is
// asked). An armed guard trips (97); otherwise it says so and exits 1.
[[noreturn]] void decoy(const std::function<bool()>& activate = {});

} // namespace SelftestFocusGuard
