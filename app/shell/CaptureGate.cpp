/*
 * Decides whether this process may capture the screen, and gives a reason with each refusal. check
 * goes from the cheapest proof to the costliest: the run id in the environment, the machine's
 * identity, the run's files and lock, and last whether someone is present or watching. Inputs that
 * are missing, malformed or unreadable count against the capture. Inside a sandbox, presence comes
 * from the run's request file and an idle reader; outside, from an installed tool. The seams,
 * shared behind a mutex, replace parts of these sources.
 */
#include "app/shell/CaptureGate.h"

#include "app/support/QmrTiming.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Process.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <pwd.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace CaptureGate {

const char* const watchedWhy =
    "a VNC screen-sharing session is watching this computer, or netstat could not be read";

namespace {

// Guards gSeams. Readers get a copy from seams(), so they use it without holding the lock and do
// not see later changes.
std::mutex gSeamsMutex;
Seams gSeams;

std::optional<std::string> envValue(const Env& env, const std::string& name) {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
}

double nowUnix() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The id becomes a folder name in runDir, so a slash, ".." or a leading dot or dash must not get
// through. "run-7.a" passes; "a..b" and ".x" do not.
bool validRunId(const std::string& id) {
    if (id.empty() || id.find("..") != std::string::npos) return false;
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(id.front())) return false;
    for (char c : id)
        if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
    return true;
}

std::optional<std::string> readRequest(const std::string& runId) {
    if (!validRunId(runId)) return std::nullopt;
    return platform::FileIO::read(runDir(runId) / "request.json");
}

std::string machineName() {
    const std::string& name = captureMachine().name;
    return name.empty() ? "capture machine (this copy names none)" : "capture machine \"" + name + "\"";
}

} // namespace

Seams seams() {
    std::lock_guard lock(gSeamsMutex);
    return gSeams;
}

void setSeams(Seams seams) {
    std::lock_guard lock(gSeamsMutex);
    gSeams = std::move(seams);
}

Env processEnv() {
    Env env;
    // The split is at the first "=", so "A=b=c" gives the name "A" and the value "b=c". Entries
    // without one are skipped.
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

Answer check() {
    Env env = processEnv();
    auto run = envValue(env, "DROVIX_CAPTURE_RUN");
    if (!run || run->empty())
        return {false, "not started by the capture service (run: scripts/capture <mode> <arguments>)"};
    if (!isCaptureMachine()) return {false, "this computer is not the " + machineName() + "; capture runs only there"};
    if (!liveRun(*run))
        return {false, "DROVIX_CAPTURE_RUN names no live capture service run on this computer (start one with "
                       "scripts/capture)"};
    // An offscreen job needs no presence check, but only outside a sandbox. In a sandbox the same
    // request goes through unattended like the others.
    if (!sandboxed() && offscreenRun(readRequest(*run))) return {true, ""};
    return unattended(*run);
}

// A missing or malformed file gives an empty Machine. Its sets match no computer, so
// isCaptureMachine then refuses.
Machine readMachine(const fs::path& file) {
    Machine machine;
    auto text = platform::FileIO::read(file);
    if (!text) return machine;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) return machine;
    if (auto it = json.find("name"); it != json.end() && it->is_string()) machine.name = it->get<std::string>();
    auto texts = [&](const char* key, std::set<std::string>& into) {
        auto it = json.find(key);
        if (it == json.end() || !it->is_array()) return;
        for (const auto& v : *it)
            if (v.is_string()) into.insert(v.get<std::string>());
    };
    texts("models", machine.models);
    texts("uuids", machine.uuids);
    return machine;
}

// The resource file is read once per process. With a seam, each call reads again into the same
// object, so a reference obtained earlier changes with it.
const Machine& captureMachine() {
    static const Machine fromResources = readMachine(platform::Bundle::resourcesDir() / "capture-machine.json");
    static Machine fromSeam;
    auto seam = seams().machine;
    if (!seam) return fromResources;
    fromSeam = readMachine(*seam); // tests only, on one thread
    return fromSeam;
}

// Turns 32 hex digits into upper-case groups of 8, 4, 4, 4 and 12:
// "0123456789abcdef0123456789abcdef" becomes "01234567-89AB-CDEF-0123-456789ABCDEF". The
// identifiers in the machine file must be written the same way, as they are compared as plain
// text.
std::optional<std::string> uuidFromMachineId(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (c == '\n' || c == ' ' || c == '\t' || c == '\r') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (hex.size() != 32) return std::nullopt;
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::optional<std::string> platformUUID() {
    // The second file is tried when the first is unreadable and also when its text is not a valid
    // id.
    for (const char* source : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (auto text = platform::FileIO::read(source))
            if (auto uuid = uuidFromMachineId(*text)) return uuid;
    return std::nullopt;
}

bool isCaptureMachine() {
    const Machine& machine = captureMachine();
    if (!machine.models.count(QmrTiming::model())) return false;
    auto uuid = platformUUID();
    return uuid && machine.uuids.count(*uuid);
}

bool sandboxed() {
    if (auto forced = seams().sandboxed) return *forced;
    std::error_code ec;
    return fs::exists("/.flatpak-info", ec);
}

fs::path runDir(const std::string& runId) {
    return loginHome(processEnv()) / ".drovix-capture" / "runs" / runId;
}

fs::path lockFile() {
    if (auto lock = seams().lock) return *lock;
    return loginHome(processEnv()) / ".drovix-capture" / "gui.lock";
}

// When the home is redirected outside a sandbox, the account's own home from the password database
// is preferred, so run folders and the lock are not looked for under the redirected one. Otherwise
// HOME comes first, then the database, then "/".
fs::path loginHome(const Env& env) {
    auto redirected = envValue(env, "CFFIXED_USER_HOME");
    if (!sandboxed() && redirected && !redirected->empty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
            return fs::path(entry->pw_dir);
    }
    if (auto home = envValue(env, "HOME"); home && !home->empty()) return fs::path(*home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return fs::path(entry->pw_dir);
    return fs::path("/");
}

// A run is live from the time its request exists until its result is written. Outside a sandbox
// the lock must also name this run and a living process.
bool liveRun(const std::string& runId) {
    if (!validRunId(runId)) return false;
    std::error_code ec;
    fs::path dir = runDir(runId);
    if (!fs::is_regular_file(dir / "request.json", ec)) return false;
    if (fs::exists(dir / "result.json", ec)) return false;
    if (sandboxed()) return true;
    return runnerHolds(runId, platform::FileIO::read(lockFile()), pidAlive);
}

// The lock text holds the run id and a process id, such as "run-7 4321"; further words are
// ignored.
bool runnerHolds(const std::string& runId, const std::optional<std::string>& lockText,
                 const std::function<bool(int32_t)>& alive) {
    if (!lockText) return false;
    std::istringstream pieces(*lockText);
    std::string id, pidText;
    if (!(pieces >> id >> pidText)) return false;
    if (id != runId) return false;
    int32_t pid = 0;
    auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    // The whole word must be a number, so "12x" fails. Values up to 1 are refused because kill
    // gives zero and negative numbers a group meaning, and 1 is the init process.
    if (error != std::errc() || end != pidText.data() + pidText.size() || pid <= 1) return false;
    return alive(pid);
}

bool pidAlive(int32_t pid) {
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to someone else.
    if (::kill(pid, 0) == 0) return true;
    return errno == EPERM;
}

// The request's job must name an entry in manifest.jobs whose offscreen is the boolean true. Any
// gap or wrong type gives false, which leads to the stricter presence check.
bool offscreenRun(const std::optional<std::string>& request) {
    if (!request) return false;
    auto json = nlohmann::json::parse(*request, nullptr, false);
    if (!json.is_object()) return false;
    auto job = json.find("job");
    auto manifest = json.find("manifest");
    if (job == json.end() || !job->is_string() || manifest == json.end() || !manifest->is_object()) return false;
    auto jobs = manifest->find("jobs");
    if (jobs == manifest->end() || !jobs->is_object()) return false;
    auto entry = jobs->find(job->get<std::string>());
    if (entry == jobs->end() || !entry->is_object()) return false;
    auto offscreen = entry->find("offscreen");
    return offscreen != entry->end() && offscreen->is_boolean() && offscreen->get<bool>();
}

std::optional<std::string> preflightRefusal(const std::optional<std::string>& marker, double now) {
    const std::string none = "the run marker carries no runner presence check, so a manual hold cannot be ruled out";
    if (!marker) return none;
    auto json = nlohmann::json::parse(*marker, nullptr, false);
    if (!json.is_object()) return none;
    auto at = json.find("preflight_unix");
    if (at == json.end() || !at->is_number()) return none;
    double age = now - at->get<double>();
    // A stamp up to five seconds in the future is accepted, which allows for small clock
    // differences; one ten seconds ahead is refused.
    if (age >= -5 && age <= preflightMaxAge) return std::nullopt;
    return "the runner's presence check is " + std::to_string(static_cast<long long>(age)) + "s old (limit " +
           std::to_string(static_cast<int>(preflightMaxAge)) + "s), so a manual hold cannot be ruled out";
}

Answer unattendedSandboxed(const std::optional<std::string>& marker, double now, std::optional<double> idle,
                           const std::function<bool()>& watched) {
    if (auto why = preflightRefusal(marker, now)) return {false, *why};
    if (!idle) return {false, "the idle timer could not be read, so presence cannot be read"};
    // The screen-sharing test runs only after the idle time has passed, so it is not started when
    // the answer is already no.
    if (*idle >= graceSeconds) {
        if (watched()) return {false, watchedWhy};
        return {true, ""};
    }
    return {false, "someone is at this computer (input " + std::to_string(static_cast<long long>(*idle)) +
                       "s ago, under " + std::to_string(graceSeconds) + "s; sandboxed idle read)"};
}

Answer unattended(const std::optional<std::string>& runId) {
    if (sandboxed()) {
        if (!runId) return {false, "a sandboxed gate needs its run to read the runner's presence check"};
        return unattendedSandboxed(readRequest(*runId), nowUnix(), idleSeconds(), screenSharingWatching);
    }
    fs::path tool = loginHome(processEnv()) / ".local" / "bin" / presenceToolName;
    std::error_code ec;
    if (!fs::is_regular_file(tool, ec) || ::access(tool.c_str(), X_OK) != 0)
        return {false, std::string(presenceToolName) + " is not installed, so presence cannot be read"};
    platform::ProcessSpec spec;
    spec.argv = {tool.string()};
    // The tool is given the same grace period that the sandboxed path compares with the idle time,
    // so both paths use one threshold.
    spec.setEnv[presenceGraceVariable] = std::to_string(graceSeconds);
    spec.timeout = seams().toolLimit;
    spec.killGrace = std::chrono::milliseconds(200);
    spec.onStderr = [](std::string_view) {};
    auto result = platform::Process::run(spec);
    if (!result.started) return {false, std::string(presenceToolName) + " failed (" + result.startError + ")"};
    if (result.timedOut)
        return {false, std::string(presenceToolName) + " did not answer within " +
                           std::to_string(seams().toolLimit.count()) + " ms, so presence cannot be read"};
    // Only a normal exit with status 0 means nobody is present. Another status or death by a
    // signal is taken as presence.
    if (!result.exitedNormally() || result.exitCode != 0) {
        std::string status = result.exitedNormally() ? std::to_string(result.exitCode)
                                                     : "signal " + std::to_string(result.termSignal);
        return {false, "someone is at this computer (" + std::string(presenceToolName) + " exit " + status + ")"};
    }
    if (screenSharingWatching()) return {false, watchedWhy};
    return {true, ""};
}

std::optional<double> idleSeconds() {
    auto reader = seams().idle;
    if (!reader) return std::nullopt;
    return reader();
}

bool screenSharingWatching() {
    Seams s = seams();
    platform::ProcessSpec spec;
    spec.argv = {s.netstat.string(), "-ant"};
    spec.timeout = s.toolLimit;
    spec.killGrace = std::chrono::milliseconds(200);
    spec.onStderr = [](std::string_view) {};
    auto result = platform::Process::run(spec);
    // A netstat that does not start or answer in time counts as watching, because the listing
    // cannot rule it out.
    if (!result.started || result.timedOut) return true;
    return screenSharingVerdict(result.exitCode, result.exitedNormally(), result.out);
}

bool screenSharingVerdict(int status, bool normalExit, const std::string& text) {
    if (!normalExit || status != 0) return true;
    // Both headings must be there to show that this is the expected listing. Without them, finding
    // no match would prove nothing.
    if (text.find("Active Internet connections") == std::string::npos) return true;
    if (text.find("Foreign Address") == std::string::npos) return true;
    // Port 5900 must be followed by another address and then the state, so it is matched in the
    // local column. A connection from here to port 5900 elsewhere has the state right after it and
    // does not match.
    static const std::regex established(R"([.:]5900[ \t]+\S+[ \t]+ESTABLISHED)");
    // Line by line: the pattern never spans a line, and a long listing stays cheap.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, established)) return true;
    return false;
}

} // namespace CaptureGate
