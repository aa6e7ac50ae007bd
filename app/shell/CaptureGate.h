#pragma once
// The capture gate: the screenshot launch modes render our own windows and
// painters into PNG files, and they run only when the capture service
// (scripts/capture) started this launch on the capture machine, for a run that
// is still live, with nobody at the machine or watching it over VNC. The gate
// answers yes, or no with a one-line reason; it never ends the process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace CaptureGate {

using Env = std::map<std::string, std::string>;

// The exit status of a refused capture launch.
inline constexpr int refusalExit = 9;
// Seconds without user input before a capture may run; also handed to the
// presence tool.
inline constexpr int graceSeconds = 30;
// The oldest a run marker's presence check may be, in seconds.
inline constexpr double preflightMaxAge = 120.0;
// The presence tool: an executable under ".local/bin/" in the login home. It
// exits 0 when nobody has used the machine for the grace period given in
// `presenceGraceVariable`, with another status otherwise.
inline constexpr const char* presenceToolName = "quillmar-presence";
inline constexpr const char* presenceGraceVariable = "QUILLMAR_PRESENCE_GRACE_SECONDS";
// The refusal when a VNC viewer may be watching.
extern const char* const watchedWhy;

struct Answer {
    bool ok = false;
    std::string why; // empty when ok
};

// The machine a build tree names: "capture-machine.json" in the resources,
// written when the tree is configured. An installed copy carries none and so
// refuses every gated mode.
struct Machine {
    std::string name;
    std::set<std::string> models;
    std::set<std::string> uuids;
};

// The gate, in order: started by the capture service, on the capture
// machine, for a live run; an off-screen job passes at once; otherwise nobody
// may be at or watching the machine.
Answer check();

bool isCaptureMachine();
// The machine named by the resources (read once), or by `file` when given.
const Machine& captureMachine();
Machine readMachine(const std::filesystem::path& file);
// The machine id ("/etc/machine-id") as an upper-case 8-4-4-4-12 UUID text;
// nothing when the text is not 32 hexadecimal digits.
std::optional<std::string> uuidFromMachineId(const std::string& text);
std::optional<std::string> platformUUID();

// The run exists, has not finished and its runner still holds the screen.
bool liveRun(const std::string& runId);
// Running inside a Flatpak sandbox ("/.flatpak-info" exists).
bool sandboxed();
std::filesystem::path runDir(const std::string& runId);
std::filesystem::path lockFile();
// The login home: the password entry's home when a redirected home
// (CFFIXED_USER_HOME) is set outside a sandbox, else $HOME.
std::filesystem::path loginHome(const Env& env);
Env processEnv();

// Whether request.json marks this run's job as off screen: the job's entry in
// the manifest must hold "offscreen" as a JSON true (a number does not count).
bool offscreenRun(const std::optional<std::string>& request);
// Nobody at or watching the machine; `runId` is needed inside a sandbox.
Answer unattended(const std::optional<std::string>& runId);
// The sandboxed way on its inputs: the run marker, the time, the idle time
// and a watched check asked only when the rest passes.
Answer unattendedSandboxed(const std::optional<std::string>& marker, double now,
                           std::optional<double> idle, const std::function<bool()>& watched);
// A reason to refuse unless the runner's presence check is from -5 s to 120 s old.
std::optional<std::string> preflightRefusal(const std::optional<std::string>& marker, double now);
// Seconds since the last user input on the display; nothing when unreadable.
std::optional<double> idleSeconds();
// Whether a VNC viewer is connected (netstat -ant, under a time limit).
bool screenSharingWatching();
// The decision on one netstat result: watched unless it exited normally with
// 0, looks like a listing and shows no established connection on port 5900.
bool screenSharingVerdict(int status, bool normalExit, const std::string& text);
// The lock rule: "<run id> <pid>" (blanks or line feeds), the run id first,
// a pid above 1 that `alive` accepts.
bool runnerHolds(const std::string& runId, const std::optional<std::string>& lockText,
                 const std::function<bool(int32_t)>& alive);
// kill(pid, 0) succeeds, or fails with EPERM (alive, another user's).
bool pidAlive(int32_t pid);

// What the gate reads besides files and the environment. The window layer
// supplies the idle reader; tests replace the rest.
struct Seams {
    std::optional<bool> sandboxed;                  // none: ask the system
    std::optional<std::filesystem::path> lock;      // read instead of the service's lock file
    std::optional<std::filesystem::path> machine;   // read instead of the resources' machine file
    std::filesystem::path netstat = "/bin/netstat"; // run with "-ant"
    std::chrono::milliseconds toolLimit{10000};     // presence tool and netstat; longer refuses
    std::function<std::optional<double>()> idle;    // seconds since the last input
};
Seams seams();
void setSeams(Seams seams);

} // namespace CaptureGate
