#include "app/agent/AgentBridge.h"

#include "app/agent/AgentBridgeRequest.h"
#include "app/support/ProcessValues.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/net/LoopbackHeadServer.h"

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr const char *kBridgeQueueLabel = "qmr.agent.bridge";
constexpr const char *kBridgeFileName = "agent_bridge.json";
constexpr const char *kTestBridgePrefix = "quillmar-test-bridge-";
constexpr auto kBridgeReclaimInterval = std::chrono::seconds(60);
// A bridge file is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kBridgeFileMaxBytes = 64 * 1024;
// What the kernel appends to /proc/PID/exe once the program file was replaced.
constexpr std::string_view kBridgeDeletedSuffix = " (deleted)";

// Returns 64 lowercase hex digits for 32 random bytes, high half first: the byte 0xAF becomes
// "af". Hex keeps the token plain ASCII, so it needs no escaping in JSON.
std::string bridgeMakeToken() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device; // OpenSSL's generator failing is rare; the system's will do
        for (auto &b : bytes)
            b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// Drops the kernel's mark only at the very end: "/opt/quillmar (deleted)" gives "/opt/quillmar",
// and a path without it comes back unchanged. Without this, a copy still running after its program
// file was replaced would not match by name.
std::string bridgeWithoutDeletedMark(std::string path) {
    if (path.size() >= kBridgeDeletedSuffix.size() &&
        path.compare(path.size() - kBridgeDeletedSuffix.size(), kBridgeDeletedSuffix.size(),
                     kBridgeDeletedSuffix) == 0)
        path.resize(path.size() - kBridgeDeletedSuffix.size());
    return path;
}

// The last component of this program's file, as the live check compares it.
const std::string &bridgeOwnProgramName() {
    // Worked out once, on the first call, and kept for the life of the process. The mark is
    // stripped here just as isLiveQuillmar() strips it from the other process's path, so both
    // sides compare alike.
    static const std::string name = [] {
        std::string last = platform::Paths::lastPathComponent(
            bridgeWithoutDeletedMark(platform::Bundle::executablePath().string()));
        return last.empty() ? std::string("quillmar") : last;
    }();
    return name;
}

void bridgeLog(const std::string &line) {
    platform::SystemLog::write(line);
}

std::string bridgeEnv(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A child that runs /usr/bin/true to its end; its pid once reaped, or nothing.
std::optional<pid_t> bridgeReapedChildPid() {
    pid_t child = 0;
    char program[] = "/usr/bin/true";
    char *argv[] = {program, nullptr};
    if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0)
        return std::nullopt;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return child;
}

} // namespace

AgentBridge &AgentBridge::shared() {
    // Allocated and never deleted, so the destructor does not run for this instance at exit.
    // Removing the bridge file therefore depends on stop() being called.
    static AgentBridge *instance = new AgentBridge();
    return *instance;
}

// Only prepares state: no port is open and no file is written until start(). An empty token asks
// for a fresh random one, so each such instance has its own.
AgentBridge::AgentBridge(std::string token)
    : token_(token.empty() ? bridgeMakeToken() : std::move(token)),
      startedAt_(platform::isoStampUTC(platform::Dispatch::clock().wallNow())),
      netQueue_(platform::Dispatch::serial(kBridgeQueueLabel)) {}

// Ends the timer and the listener but leaves the bridge file alone; only stop() removes that.
AgentBridge::~AgentBridge() {
    reclaim_.cancel();
    if (listener_)
        listener_->stop();
}

std::size_t AgentBridge::openConnections() const { return listener_ ? listener_->openConnections() : 0; }

// --- lifecycle

void AgentBridge::start(AgentBridgeHost host) {
    // A second start() while the listener exists does nothing, and the host passed with it is
    // dropped.
    if (listener_)
        return;
    // Set before the listener starts, because a request can arrive as soon as the port is open and
    // its handler reads host_.
    host_ = std::move(host);
    auto listener = std::make_unique<platform::net::LoopbackHeadServer>(
        // The listener's one I/O thread reads, checks and answers; only the
        // routes' work goes to the main queue.
        [this](std::string head, std::shared_ptr<platform::net::HeadConnection> connection) {
            route(head, std::move(connection));
        },
        platform::net::HeadServerLimits{}, kBridgeQueueLabel);
    // On failure the local listener is destroyed and listener_ stays null, so no file is written,
    // no timer is armed, and a later start() can try again.
    if (!listener->start()) {
        bridgeLog("AgentBridge: could not create listener");
        return;
    }
    const std::uint16_t bound = listener->port();
    listener_ = std::move(listener);
    port_ = bound;
    // port_ is already set when this block is queued, so the first claim writes the real port.
    // Claims and timer ticks share this serial queue, which keeps two of them from running at
    // once.
    netQueue_->async([this] {
        listening_ = true;
        claimIfFree(true);
        armReclaim();
    });
}

void AgentBridge::stop() {
    // The timer and the flag go first, on the queue the ticks use. Otherwise a tick could write
    // the file again after the removal below.
    netQueue_->sync([this] {
        reclaim_.cancel();
        listening_ = false;
    });
    if (listener_) {
        listener_->stop();
        listener_.reset();
    }
    netQueue_->sync([this] {
        // Removes the file only when it names this pid. A copy that was merely waiting leaves the
        // owner's file in place, and a missing or unreadable file gives no pid and is left too.
        if (bridgeFilePid() == static_cast<std::int32_t>(::getpid())) {
            std::error_code ignored;
            fs::remove(bridgeFilePath(), ignored);
        }
    });
}

void AgentBridge::armReclaim() {
    // Cancelling first means that arming twice still leaves one timer.
    reclaim_.cancel();
    reclaim_ = platform::Dispatch::repeating(netQueue_, kBridgeReclaimInterval, [this] {
        // Each tick runs the whole claim again, so a waiting copy takes over within about a minute
        // of the owner's end, and a file that was deleted meanwhile is written anew.
        if (listening_ && port_.load() != 0)
            claimIfFree(false);
    });
}

// --- the bridge file

std::string AgentBridge::resolvePath(const std::map<std::string, std::string> &env,
                                     std::int32_t pid) {
    // The environment comes in as a map so that the rule can be checked without touching the real
    // one. An empty QMR_BRIDGE_FILE counts as unset, and only the exact value "1" turns on
    // QMR_TEST: with pid 42 that gives "quillmar-test-bridge-42.json", a separate file for each
    // test process.
    if (auto named = env.find("QMR_BRIDGE_FILE"); named != env.end() && !named->second.empty())
        return platform::Paths::expandTilde(named->second);
    if (auto test = env.find("QMR_TEST"); test != env.end() && test->second == "1")
        return (platform::Paths::tempDir() / (kTestBridgePrefix + std::to_string(pid) + ".json"))
            .string();
    return (platform::Paths::supportDir() / kBridgeFileName).string();
}

std::string AgentBridge::bridgeFilePath() const {
    std::map<std::string, std::string> env;
    // Read afresh on each call, so a change of these variables in a running process moves the file
    // that later claims and stop() work on.
    for (const char *name : {"QMR_BRIDGE_FILE", "QMR_TEST"})
        if (const char *value = std::getenv(name))
            env[name] = value;
    return resolvePath(env, static_cast<std::int32_t>(::getpid()));
}

std::optional<nlohmann::json> AgentBridge::readBridgeFile() const {
    auto bytes = platform::FileIO::read(bridgeFilePath(), kBridgeFileMaxBytes);
    if (!bytes)
        return std::nullopt;
    // Parsing with exceptions off gives a discarded value for broken text. Arrays and bare values
    // are refused as well, since callers look up keys. A damaged file thus reads as having no
    // owner, and the next claim replaces it.
    auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::optional<std::int32_t> AgentBridge::bridgeFilePid() const {
    const auto file = readBridgeFile();
    if (!file)
        return std::nullopt;
    const auto pid = file->find("pid");
    if (pid == file->end())
        return std::nullopt;
    // The unsigned test has to come first, because is_number_integer() is true for unsigned values
    // too. The range is checked before narrowing: 4294967297 would otherwise turn into pid 1. Text
    // such as "12" and fractions such as 12.0 give nothing.
    if (pid->is_number_unsigned()) {
        const auto value = pid->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT32_MAX))
            return static_cast<std::int32_t>(value);
    } else if (pid->is_number_integer()) {
        const auto value = pid->get<std::int64_t>();
        if (value >= INT32_MIN && value <= INT32_MAX)
            return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

bool AgentBridge::isLiveQuillmar(std::int32_t pid) {
    // 0 and negative numbers name process groups, never one copy.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only asks whether the pid exists. EPERM means that it exists
    // but belongs to someone else, so the check goes on.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::array<char, 4096> buffer{};
    // readlink() adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink((proc + "/exe").c_str(), buffer.data(), buffer.size() - 1);
    if (length < 1) {
        // Another user's process hides its program; one of our own whose
        // program cannot be read (just exiting) is given the benefit.
        struct stat info {};
        return ::stat(proc.c_str(), &info) == 0 && info.st_uid == ::geteuid();
    }
    const std::string program = bridgeWithoutDeletedMark(std::string(buffer.data(), length));
    // Comparing names guards against reused pids: if the old owner's number now belongs to a
    // shell, the names differ and the file can be taken. Only the last component counts, so a copy
    // installed in another folder is still recognised.
    return platform::Paths::lastPathComponent(program) == bridgeOwnProgramName();
}

bool AgentBridge::shouldReclaim(std::optional<std::int32_t> owner, std::int32_t me,
                                const std::function<bool(std::int32_t)> &alive) {
    // Pure decision, with the liveness test passed in so that it can be replaced. No owner means
    // write, our own pid means leave it, and `alive` is asked only about a different pid.
    if (!owner)
        return true;
    if (*owner == me)
        return false;
    return !alive(*owner);
}

void AgentBridge::claimIfFree(bool atStart) {
    const auto me = static_cast<std::int32_t>(::getpid());
    std::optional<std::int32_t> owner = bridgeFilePid();
    if (owner && *owner == me) {
        // A file naming this pid that carries another token was left by an
        // earlier process that had the same pid and did not stop cleanly: it
        // names a dead server, so it counts as no owner at all.
        const auto file = readBridgeFile();
        // The file is read a second time here and may have gone or changed since the pid was read.
        // A missing file or a token that is not text ends in owner.reset(), just like a foreign
        // token, and the file is then written anew.
        const nlohmann::json token = file ? file->value("token", nlohmann::json()) : nullptr;
        if (!token.is_string() || !AgentBridgeRequest::sameToken(token.get<std::string>(), token_))
            owner.reset();
    }
    if (shouldReclaim(owner, me, &AgentBridge::isLiveQuillmar)) {
        // The message needs both a successful write and a previous owner. Claiming an absent file,
        // or one left under our own pid, passes without it.
        if (writeBridgeFile(port_.load()) && owner)
            bridgeLog("AgentBridge: took the bridge file from pid " + std::to_string(*owner) +
                      ", which is no longer running");
        return;
    }
    // Timer ticks pass false, so waiting is logged once rather than every minute. Dereferencing
    // owner is valid here, because shouldReclaim() returns true whenever there is none.
    if (atStart && !waitingLogged_) {
        waitingLogged_ = true;
        bridgeLog("AgentBridge: Quillmar pid " + std::to_string(*owner) +
                  " holds the bridge file; this copy waits for it");
    }
}

bool AgentBridge::writeBridgeFile(std::uint16_t port) {
    const nlohmann::json record = {
        {"app", kBrand.name},
        {"build", platform::Bundle::buildNumber()},
        {"pid", static_cast<std::int32_t>(::getpid())},
        {"port", port},
        {"started", startedAt_},
        {"token", token_},
        {"version", platform::Bundle::shortVersion()},
    };
    std::string bytes;
    try {
        // dump() throws when a string is not valid UTF-8. That is turned into a plain false before
        // anything on disk is touched.
        bytes = record.dump(2) + "\n";
    } catch (const nlohmann::json::exception &) {
        return false;
    }

    const fs::path path = bridgeFilePath();
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::exists(folder, ec))
        platform::Paths::makePrivateFolder(folder); // a failure shows in the write below

    // The temporary name is this process's own; made exclusively and never
    // through a link, so nothing planted there receives the token.
    const std::string temporary = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    bool written = false;
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // fchmod() sets exactly 0600 whatever the umask took away. The data is synced before the
        // rename, so the final name does not point at contents still waiting to be written.
        written =
            ::fchmod(fd, 0600) == 0 && platform::FileIO::writeAll(fd, bytes).ok && ::fsync(fd) == 0;
        // close() stands on the left so that it runs even after a failed write; its own error also
        // prevents the rename.
        written = ::close(fd) == 0 && written;
        written = written && ::rename(temporary.c_str(), path.c_str()) == 0;
    }
    // A leftover temporary file of the same name makes the exclusive open fail. Removing it here
    // lets the next timer tick succeed.
    if (!written) {
        ::unlink(temporary.c_str());
        bridgeLog("AgentBridge: could not write " + path.string());
        return false;
    }
    bridgeLog("AgentBridge: listening on 127.0.0.1:" + std::to_string(port));
    return true;
}

// --- requests

void AgentBridge::route(const std::string &head,
                        std::shared_ptr<platform::net::HeadConnection> connection) {
    // Runs on the listener's thread. Malformed heads and wrong tokens are answered right here and
    // put no work on the main queue.
    auto request = AgentBridgeRequest::parse(head, token_);
    switch (request.outcome) {
    case AgentBridgeRequest::Outcome::badRequest:
        connection->respond(
            AgentBridgeRequest::answer(400, AgentBridgeRequest::failure("bad request")));
        return;
    case AgentBridgeRequest::Outcome::unauthorized:
        connection->respond(
            AgentBridgeRequest::answer(401, AgentBridgeRequest::failure("bad or missing token")));
        return;
    case AgentBridgeRequest::Outcome::accepted:
        break;
    }
    // The connection writes its answer on the listener's thread, whichever
    // thread replies.
    AgentReply reply = [connection](nlohmann::json body) {
        connection->respond(AgentBridgeRequest::answer(200, body));
    };
    // Copies the path, and must stay ahead of the async call below, which moves request.path away.
    std::function<void()> notFound = [connection, path = request.path] {
        connection->respond(
            AgentBridgeRequest::answer(404, AgentBridgeRequest::failure("unknown endpoint " + path)));
    };
    platform::Dispatch::main()->async(
        [this, path = std::move(request.path), query = std::move(request.query),
         reply = std::move(reply),
         notFound = std::move(notFound)] { dispatch(path, query, reply, notFound); });
}

void AgentBridge::dispatch(const std::string &path, const AgentQuery &query, AgentReply reply,
                           const std::function<void()> &notFound) {
    using Handler = void (*)(const AgentBridgeHost &, const AgentQuery &, AgentReply);
    // Handlers are plain function pointers of one shape; the small lambdas adapt those that take
    // fewer arguments. Paths match exactly, so "/open/" is unknown.
    static const std::map<std::string, Handler> kRoutes = {
        {"/windows", [](const AgentBridgeHost &host, const AgentQuery &,
                        AgentReply r) { handleWindows(host, std::move(r)); }},
        {"/open", &AgentBridge::handleOpen},
        {"/goto", &AgentBridge::handleGoto},
        {"/annotations", &AgentBridge::handleAnnotations},
        {"/signassist", &AgentBridge::handleSignAssist},
        {"/setsignstops", &AgentBridge::handleSetSignStops},
        {"/stagesignature", &AgentBridge::handleStageSignature},
        {"/pagecmd", [](const AgentBridgeHost &, const AgentQuery &q,
                        AgentReply r) { handlePageCmd(q, std::move(r)); }},
        {"/combineimages", [](const AgentBridgeHost &, const AgentQuery &q,
                              AgentReply r) { handleCombineImages(q, std::move(r)); }},
    };
    // Checked on the main queue just before the work, since quitting may begin after the request
    // was accepted. A host without appAlive counts as shutting down. The answer is still a 200,
    // with the failure in its body.
    if (!host_.appAlive || !host_.appAlive()) {
        reply(AgentBridgeRequest::failure("app is shutting down"));
        return;
    }
    if (path == "/status") {
        reply(statusBody(host_));
        return;
    }
    if (auto route = kRoutes.find(path); route != kRoutes.end()) {
        route->second(host_, query, std::move(reply));
        return;
    }
    notFound();
}

nlohmann::json AgentBridge::statusBody(const AgentBridgeHost &host) const {
    // Stays JSON null when the host lacks the function or no document qualifies, so the key is
    // present either way.
    nlohmann::json current = nullptr;
    if (host.currentDocPath)
        if (auto doc = host.currentDocPath())
            current = *doc;
    return {
        {"ok", true},
        {"app", kBrand.name},
        {"version", platform::Bundle::shortVersion()},
        {"build", platform::Bundle::buildNumber()},
        {"pid", static_cast<std::int32_t>(::getpid())},
        {"windows", liveWindows(host).size()},
        {"current_document", current},
    };
}

// --- "--selftest-bridge-owner"

bool AgentBridge::selftestOwnership() {
    bool allPassed = true;
    auto check = [&allPassed](bool passed, const std::string &text) {
        std::printf("%s %s\n", passed ? "ok  " : "FAIL", text.c_str());
        allPassed = allPassed && passed;
    };
    const auto me = static_cast<std::int32_t>(::getpid());
    // Picks a number that cannot be this process's pid: 12345, or 12346 when 12345 is our own.
    const std::int32_t other = me == 12345 ? 12346 : 12345;
    const auto never = [](std::int32_t) { return false; };
    const auto always = [](std::int32_t) { return true; };

    check(shouldReclaim(other, me, never),
          "decoy: the file names a copy that is no longer running -> write ours");
    check(shouldReclaim(std::nullopt, me, always), "decoy: no file -> write ours");
    check(!shouldReclaim(other, me, always),
          "control: the file names another copy that is running -> leave it");
    check(!shouldReclaim(me, me, never), "control: the file names this process -> leave it");

    const std::string shared = resolvePath({}, 42);
    check(resolvePath({{"QMR_BRIDGE_FILE", "/x/b.json"}, {"QMR_TEST", "1"}}, 42) == "/x/b.json",
          "path: a named file wins over everything");
    const std::string testPath = resolvePath({{"QMR_TEST", "1"}}, 42);
    const std::string testName = std::string(kTestBridgePrefix) + "42.json";
    check(testPath.size() >= testName.size() &&
              testPath.compare(testPath.size() - testName.size(), testName.size(), testName) == 0 &&
              testPath != shared,
          "path: a test copy with no named file never uses the shared file");
    check(shared == (platform::Paths::supportDir() / kBridgeFileName).string(),
          "path: an ordinary launch uses the shared file");

    check(isLiveQuillmar(me), "live: this process is a running Quillmar");
    if (auto exited = bridgeReapedChildPid()) {
        check(!isLiveQuillmar(*exited), "live: a process that has exited is not");
    } else {
        // A half that could not run counts as a failure, so a passing result means that everything
        // was measured.
        std::printf("FAIL could not start /usr/bin/true, so the exited-process half was NOT "
                    "MEASURED\n");
        allPassed = false;
    }

    const std::string named = bridgeEnv("QMR_BRIDGE_FILE");
    if (named.empty()) {
        std::printf("FAIL QMR_BRIDGE_FILE was not set, so the file half was NOT MEASURED\n");
        allPassed = false;
    } else {
        const fs::path path = platform::Paths::expandTilde(named);
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        const std::string foreign = nlohmann::json{{"pid", other}}.dump();
        const bool planted = platform::FileIO::writeAtomic(path, foreign, 0600).ok;
        {
            // Never started, so it has no listener; stop() still runs its file check and must
            // spare the planted pid.
            AgentBridge fresh;
            fresh.stop();
        }
        check(planted && fs::exists(path, ec),
              "stop(): a file naming another pid is left in place");

        AgentBridge writer;
        // Set by hand in place of a listener: this part tests the file, and no port is opened.
        writer.port_ = 4321;
        const bool wrote = writer.writeBridgeFile(4321);
        struct stat info {};
        const bool privateMode = ::stat(path.c_str(), &info) == 0 && (info.st_mode & 07777) == 0600;
        bool noTemporary = true;
        for (const auto &entry : platform::FileIO::sortedEntries(path.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
                noTemporary = false;
        }
        check(wrote && privateMode && noTemporary && writer.bridgeFilePid() == me,
              "write: the file names this process, is readable by its owner only, and leaves no "
              "temporary file");
        writer.stop();
        // fs::exists() also returns false when it fails, so the error code must be clear too
        // before the file counts as removed.
        check(!fs::exists(path, ec) && !ec, "stop(): a file naming this process is removed");
    }

    std::fflush(stdout);
    return allPassed;
}
