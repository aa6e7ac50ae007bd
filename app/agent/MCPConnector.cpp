/*
 * Adds and removes this program's server entry in the desktop chat app's JSON config, leaving the
 * other entries in place. mcpConnect and mcpDisconnect do the work on a background queue and come
 * back to the main queue to refresh the settings panel and report a failure. Both first ask a
 * running app to quit, because it would overwrite the file on its way out; then they read, back
 * up, edit and write the file, start the app and read the entry back to judge the result. A config
 * that gives a read or parse error is not written over. The app is reached through the hooks in
 * Env, whose live version finds it by its desktop entry and its processes in /proc.
 */
#include "app/agent/MCPConnector.h"

#include "app/notices/QuillmarNotice.h"
#include "app/support/EngineLocators.h"
#include "platform/DesktopEntryValue.h"
#include "platform/DefaultApps.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char *const kMcpServersKey = "mcpServers";
const char *const kMcpConfigEnv = "QMR_MCP_CLAUDE_CFG";
// Matched exactly, case included, against both the desktop id without its suffix and
// StartupWMClass.
const char *const kMcpDesktopName = "Claude";
constexpr platform::Duration kMcpQuitPoll = std::chrono::milliseconds(500);

// --- desktop entries

// The program of an Exec line: its first argument, with the line's quoting
// ("..." with \" \` \$ \\ inside) undone. Empty when there is none.
std::string mcpExecProgram(const std::string &exec) {
    // For the line "/opt/My App/run" --flag %U, with the path in quotes, this gives /opt/My
    // App/run; an unquoted line ends at the first blank. A quote that is never closed takes the
    // rest of the line.
    size_t i = exec.find_first_not_of(" \t");
    if (i == std::string::npos)
        return {};
    std::string program;
    if (exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            // The character after a backslash is taken as it stands, so an escaped quote does not
            // end the program. A backslash at the very end has nothing to escape and is kept.
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            program += exec[i];
        }
        return program;
    }
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i)
        program += exec[i];
    return program;
}

struct McpDesktopKeys {
    std::string exec;
    std::string wmClass;
    bool hidden = false;
};

// The keys of the "[Desktop Entry]" group this lookup reads; none when the
// file cannot be read or has no such group.
std::optional<McpDesktopKeys> mcpReadDesktopKeys(const fs::path &file) {
    auto bytes = platform::FileIO::read(file, 1 << 20);
    if (!bytes)
        return std::nullopt;
    std::istringstream in(*bytes);
    std::string line;
    bool inEntry = false, sawEntry = false;
    McpDesktopKeys keys;
    while (std::getline(in, line)) {
        // Without this, a file with CRLF line ends would fail the exact comparison with the group
        // header.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Each header ends the group before it. Action groups carry Exec lines of their own, and
        // those must not replace the main one.
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        if (!inEntry)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Blanks around the equals sign are dropped, so "Exec = app" reads as key "Exec" with
        // value "app".
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        std::string value = line.substr(eq + 1);
        size_t start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? std::string() : value.substr(start);
        // This undoes only the escapes of desktop file values; the quoting of the Exec line is a
        // second layer that mcpExecProgram undoes afterwards. When a key is repeated, the last one
        // wins.
        if (key == "Exec")
            keys.exec = platform::unescapeDesktopValue(value);
        else if (key == "StartupWMClass")
            keys.wmClass = platform::unescapeDesktopValue(value);
        else if (key == "Hidden")
            keys.hidden = value == "true";
    }
    if (!sawEntry)
        return std::nullopt;
    return keys;
}

// The "applications" folders in the desktop's order of precedence.
std::vector<fs::path> mcpApplicationFolders() {
    // The user's own folder comes first, so that find lets a user's entry shadow a system one with
    // the same id.
    std::vector<fs::path> folders{platform::Paths::dataHome() / "applications"};
    const char *dirs = std::getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset and gets the default list. Entries that are not absolute
    // paths are skipped below.
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::stringstream split(list);
    std::string dir;
    while (std::getline(split, dir, ':'))
        if (!dir.empty() && dir.front() == '/')
            folders.push_back(fs::path(dir) / "applications");
    return folders;
}

// Every desktop file under a folder with its desktop id ("sub/a.desktop" is
// "sub-a.desktop"), in name order.
std::vector<std::pair<std::string, fs::path>> mcpDesktopFiles(const fs::path &folder) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    // A folder that does not exist sets ec, the loop does not start and the result is empty.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path &p = it->path();
        if (p.extension() != ".desktop" || !it->is_regular_file(ec))
            continue;
        std::string id = p.lexically_relative(folder).string();
        for (char &c : id)
            if (c == '/')
                c = '-';
        found.emplace_back(id, p);
    }
    // Directory order is unspecified; sorting makes find settle on the same entry each time when
    // several would match.
    std::sort(found.begin(), found.end());
    return found;
}

// --- processes

std::string mcpReadLink(const std::string &path) {
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 1)
        return {};
    std::string target(buffer, static_cast<size_t>(n));
    // Linux adds this suffix to a process's exe link once the file has been removed or replaced,
    // as an update does. Cutting it off lets a process started before the update still match the
    // program's path.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    return target;
}

// The first `count` entries of a process's argument list.
std::vector<std::string> mcpLeadingArgs(const std::string &procDir, size_t count) {
    auto bytes = platform::FileIO::read(procDir + "/cmdline", 1 << 16);
    std::vector<std::string> args;
    if (!bytes)
        return args;
    size_t at = 0;
    // The kernel ends each argument with a zero byte. An empty argument is kept as an empty
    // string, so that later arguments keep their positions for runningPids.
    while (args.size() < count && at < bytes->size()) {
        size_t end = bytes->find('\0', at);
        if (end == std::string::npos)
            end = bytes->size();
        args.push_back(bytes->substr(at, end - at));
        at = end + 1;
    }
    return args;
}

// --- files

std::string mcpBackupStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
    return text;
}

// Writes a new file with exactly `mode`; never replaces one. False on any
// failure, with the partial file removed.
bool mcpWriteNewWithMode(const fs::path &path, const std::string &bytes, mode_t mode) {
    // O_EXCL makes an existing name a failure, and the unlink below is reached only after this
    // call created the file, so it cannot remove someone else's.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to open is narrowed by the umask; fchmod is not, which is how the file gets
    // exactly `mode`. It is set before any content is written.
    bool ok =
        ::fchmod(fd, mode) == 0 && platform::FileIO::writeAll(fd, bytes).ok && ::fsync(fd) == 0;
    // close stands first so that it runs even after an earlier failure; its own error counts as
    // well.
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

// The description of a parse failure, without the library's prefix.
std::string mcpParseReason(const json::parse_error &e) {
    // Only the position is passed on. The library's own text also quotes what it last read, which
    // here would be a piece of the user's config.
    return "not valid JSON (at byte " + std::to_string(e.byte) + ")";
}

std::function<platform::MonoTime()> mcpNowOr(std::function<platform::MonoTime()> now) {
    if (now)
        return now;
    // A steady clock, so a change of the system time cannot shorten or stretch the wait in quit.
    return [] { return std::chrono::steady_clock::now(); };
}

std::function<void(platform::Duration)> mcpSleepOr(std::function<void(platform::Duration)> sleep) {
    if (sleep)
        return sleep;
    return [](platform::Duration d) { std::this_thread::sleep_for(d); };
}

// Quitting the app polls with sleeps in between, which would freeze the interface if it ran on the
// main queue. The host is copied into both jobs, as they outlive the call.
void mcpRunAction(MCPActionHost host, bool connecting) {
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([host, connecting] {
        MCPConnector connector = host.makeConnector
                                     ? host.makeConnector()
                                     : MCPConnector(MCPConnector::Env::live(host.liveHooks));
        MCPConnector::Outcome outcome = connecting ? connector.connect() : connector.disconnect();
        platform::Dispatch::main()->async([host, connecting, outcome] {
            // A host without an appAlive hook counts as gone, and the outcome is then dropped
            // without a reload or a notice.
            if (!host.appAlive || !host.appAlive())
                return;
            if (host.reloadSettingsPanelIfOpen)
                host.reloadSettingsPanelIfOpen();
            // Success shows no notice; the reloaded settings panel is the only sign of it here.
            if (outcome.ok || !host.showNotice)
                return;
            const std::string title =
                connecting ? kMCPConnectFailedTitle : kMCPDisconnectFailedTitle;
            host.showNotice(title, outcome.message, QuillmarNotice::tone(title), kMCPNoticeId);
        });
    });
}

} // namespace

// --- the desktop app

std::optional<MCPConnector::DesktopApp> MCPConnector::DesktopApp::find() {
    std::set<std::string> seen;
    for (const fs::path &folder : mcpApplicationFolders()) {
        for (const auto &[id, file] : mcpDesktopFiles(folder)) {
            // An id found earlier shadows the same id further down.
            if (!seen.insert(id).second)
                continue;
            auto keys = mcpReadDesktopKeys(file);
            // The id is already in `seen` at this point, so a hidden entry in the user's folder
            // also hides the system entry with the same id.
            if (!keys || keys->hidden)
                continue;
            bool named =
                id == std::string(kMcpDesktopName) + ".desktop" || keys->wmClass == kMcpDesktopName;
            if (!named)
                continue;
            DesktopApp app;
            app.entryFile = file.string();
            app.program = mcpExecProgram(keys->exec);
            // An entry without a usable Exec line is passed over and the search goes on, even
            // though its name matched.
            if (app.program.empty())
                continue;
            // An absolute program is taken as given; a bare name is looked up by Process::which.
            fs::path resolved = app.program.front() == '/' ? fs::path(app.program)
                                                           : platform::Process::which(app.program);
            app.resolvedProgram = resolved.string();
            std::error_code ec;
            if (!resolved.empty()) {
                // Links are resolved to the form /proc gives for a process's exe, which
                // runningPids compares with. If this fails, canonicalProgram stays empty and
                // runningPids finds no process.
                fs::path canonical = fs::canonical(resolved, ec);
                if (!ec)
                    app.canonicalProgram = canonical.string();
                // For a script, a process's exe is the interpreter and not this file, so
                // runningPids has to look at the arguments as well.
                app.script = platform::FileIO::readPart(resolved, 0, 2) == std::string("#!");
            }
            return app;
        }
    }
    return std::nullopt;
}

std::vector<int> MCPConnector::DesktopApp::runningPids() const {
    std::vector<int> pids;
    // Only the program's real file tells its processes apart: any process may
    // name itself anything in its first argument, and one that merely bears
    // the program's name must never be asked to quit.
    if (canonicalProgram.empty())
        return pids;

    const uid_t me = ::getuid();
    const int self = ::getpid();
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // Of the entries in /proc, only the ones whose names are all digits are processes.
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        int pid = std::atoi(name.c_str());
        // quit signals every pid in this list, so this process must not be in it.
        if (pid == self)
            continue;
        // Only the user's own processes count. A process that ended since the folder was listed
        // fails the stat and is skipped.
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me)
            continue;
        const std::string dir = it->path().string();
        // The kernel gives the executable with its links resolved.
        const std::string exe = mcpReadLink(dir + "/exe");
        if (exe.empty())
            continue;
        bool match = exe == canonicalProgram;
        if (!match && script) {
            // A script runs as its interpreter's first argument (the second
            // when the "#!" line gives the interpreter an option), named as
            // the launcher named it: resolved against the process's folder.
            auto args = mcpLeadingArgs(dir, 3);
            // For "/bin/sh /opt/app/run" the script is argument 1. For "/bin/bash -e /opt/app/run"
            // argument 1 is an option, so argument 2 is used; that is why three arguments are
            // read.
            size_t at = args.size() > 2 && !args[1].empty() && args[1][0] == '-' ? 2 : 1;
            if (args.size() > at && !args[at].empty()) {
                fs::path named = args[at];
                const std::string cwd = named.is_relative() ? mcpReadLink(dir + "/cwd") : "";
                // If the working folder cannot be read, a relative name cannot be resolved, and
                // the empty path makes the process no match.
                if (named.is_relative())
                    named = cwd.empty() ? fs::path() : fs::path(cwd) / named;
                std::error_code cec;
                fs::path real = named.empty() ? fs::path() : fs::canonical(named, cec);
                match = !cec && !real.empty() && real == fs::path(canonicalProgram);
            }
        }
        if (match)
            pids.push_back(pid);
    }
    return pids;
}

// Sends SIGTERM once and never forces the process to end. Each poll lists the processes afresh, so
// one that starts during the wait also holds up a true result, though it gets no signal.
bool MCPConnector::DesktopApp::quit(double timeoutSeconds,
                                    const std::function<platform::MonoTime()> &now,
                                    const std::function<void(platform::Duration)> &sleep) const {
    for (int pid : runningPids())
        ::kill(pid, SIGTERM);
    const platform::MonoTime deadline = now() + platform::seconds(timeoutSeconds);
    while (now() < deadline) {
        if (runningPids().empty())
            return true;
        sleep(kMcpQuitPoll);
    }
    // A last look, for a process that ended during the final sleep; without it that exit would be
    // reported as a timeout.
    return runningPids().empty();
}

// --- the environment

MCPConnector::Env MCPConnector::Env::live(Hooks hooks) {
    Env env;
    // When the variable is set, its value is used as it is, in place of the default path.
    if (const char *named = std::getenv(kMcpConfigEnv))
        env.configPath = named;
    else
        env.configPath =
            (platform::Paths::configHome() / "Claude" / "claude_desktop_config.json").string();
    env.serverPath = resolveServerPath();
    // Each hook looks the app up again when it is called, so an install or removal is noticed
    // later on. configPath and serverPath, by contrast, are fixed when the Env is made.
    env.claudeAppPresent = [] { return DesktopApp::find().has_value(); };
    env.claudeRunning = [] {
        auto app = DesktopApp::find();
        return app && !app->runningPids().empty();
    };
    auto now = mcpNowOr(hooks.now);
    auto sleep = mcpSleepOr(hooks.sleep);
    env.quitClaude = [now, sleep](double timeoutSeconds) {
        auto app = DesktopApp::find();
        // An app that is not found has nothing to quit, so this reports success and the caller may
        // go on to write.
        return !app || app->quit(timeoutSeconds, now, sleep);
    };
    env.relaunchClaude = [launch = hooks.launch] {
        auto app = DesktopApp::find();
        if (app && launch)
            launch(app->entryFile);
    };
    return env;
}

// None unless the path names a regular file; connect then refuses and status reports serverBundled
// as false.
std::optional<std::string> MCPConnector::Env::resolveServerPath() {
    std::string path = mcpServerPy();
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec))
        return std::nullopt;
    return path;
}

std::function<void(const std::string &)>
MCPConnector::Env::launchThrough(std::shared_ptr<platform::DefaultApps> desktop) {
    // The callback holds a share of the desktop object, so it stays alive until the job on the
    // main queue has used it. The launch result is ignored, so a failed start does not change the
    // outcome of connect or disconnect.
    return [desktop](const std::string &desktopFile) {
        if (!desktop)
            return;
        platform::Dispatch::main()->async([desktop, desktopFile] {
            desktop->launch(desktopFile, {}, [](std::optional<std::string>) {});
        });
    };
}

// --- the connector

MCPConnector::MCPConnector(Env env) : env(std::move(env)) {}

// A missing file reads as an empty object, so a first connect can create it; a file that is there
// but cannot be read or parsed is an error. Callers must keep the two apart, since writing after
// an error would drop the other entries.
std::variant<json, MCPConnector::ConfigError> MCPConnector::readConfig() const {
    std::error_code ec;
    // The link itself is checked, not its target: a dangling link counts as present, and the read
    // below then fails instead of passing for an empty config.
    if (!fs::exists(fs::symlink_status(env.configPath, ec)) || env.configPath.empty())
        return json::object();
    auto read = platform::FileIO::readFile(env.configPath, 16 << 20);
    if (!read.bytes)
        return ConfigError{read.error};
    try {
        json parsed = json::parse(*read.bytes);
        if (!parsed.is_object())
            return ConfigError{"top level is not a JSON object"};
        return parsed;
    } catch (const json::parse_error &e) {
        return ConfigError{mcpParseReason(e)};
    } catch (const json::exception &e) {
        return ConfigError{e.what()};
    }
}

// A missing file or anything but a regular file is skipped, and a failed copy is not reported, so
// writeConfig goes ahead either way.
void MCPConnector::backupConfig() const {
    struct stat st {};
    if (env.configPath.empty() || ::stat(env.configPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    auto bytes = platform::FileIO::read(env.configPath);
    if (!bytes)
        return;
    // The copy takes over the permission bits of the config, so it is no more widely readable than
    // the original. Two backups within the same second share a name, and the first one is kept.
    mcpWriteNewWithMode(env.configPath + ".bak-" + mcpBackupStamp(), *bytes, st.st_mode & 07777);
}

std::optional<std::string> MCPConnector::writeConfig(const json &config) const {
    fs::path file(env.configPath);
    fs::path folder = file.parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec) &&
        !platform::Paths::makePrivateFolder(folder))
        return "could not create the folder " + folder.string();
    std::string bytes;
    try {
        // dump throws when a string is not valid UTF-8. That is caught before the file is touched.
        bytes = config.dump(2) + "\n";
    } catch (const json::exception &e) {
        return std::string(e.what());
    }
    platform::FileIO::AtomicOptions options;
    options.newFileMode = platform::Paths::kPrivateFileMode;
    // The process id in the name keeps two running copies of the program from writing to the same
    // temporary file.
    options.tempName = file.filename().string() + "." + std::to_string(::getpid()) + ".tmp";
    auto written = platform::FileIO::writeAtomic(file, bytes, options);
    if (!written.ok)
        return written.error;
    return std::nullopt;
}

// Three outcomes: a ConfigError when the file cannot be read, an empty optional when it has no
// entry, and the entry itself. A servers value or an entry that is not an object counts as no
// entry, so {"mcpServers": []} gives the empty optional.
std::variant<std::optional<json>, MCPConnector::ConfigError> MCPConnector::registeredEntry() const {
    auto read = readConfig();
    if (auto *failed = std::get_if<ConfigError>(&read))
        return *failed;
    const json &config = std::get<json>(read);
    auto servers = config.find(kMcpServersKey);
    if (servers == config.end() || !servers->is_object())
        return std::optional<json>();
    auto entry = servers->find(serverKey);
    if (entry == servers->end() || !entry->is_object())
        return std::optional<json>();
    return std::optional<json>(*entry);
}

// The args must be exactly one element, the present server path. An entry left by a copy installed
// elsewhere is therefore not current; further keys in the entry, such as env, are not looked at.
bool MCPConnector::isCurrent(const std::optional<json> &entry) const {
    if (!entry || !env.serverPath)
        return false;
    auto command = entry->find("command");
    auto args = entry->find("args");
    if (command == entry->end() || args == entry->end())
        return false;
    return *command == json(pythonPath) && *args == json::array({*env.serverPath});
}

// Must stay in step with isCurrent: connect writes this entry and then tests it with that method,
// so a change here alone would turn every connect into a failure.
json MCPConnector::entryFor(const std::string &serverPath) const {
    return json{{"command", pythonPath}, {"args", json::array({serverPath})}};
}

MCPConnector::Status MCPConnector::status() const {
    Status status;
    status.serverBundled = env.serverPath.has_value();
    status.claudeAppPresent = env.claudeAppPresent && env.claudeAppPresent();
    auto entry = registeredEntry();
    if (auto *failed = std::get_if<ConfigError>(&entry)) {
        status.configUnreadable = true;
        status.error = "Claude Desktop's connector file is unreadable: " + failed->reason;
        return status;
    }
    const auto &found = std::get<std::optional<json>>(entry);
    status.registered = isCurrent(found);
    // An entry that is present but not current. With no server path isCurrent is false, so any
    // entry found then counts as stale.
    status.staleEntry = found.has_value() && !status.registered;
    return status;
}

namespace {

MCPConnector::Outcome mcpFailure(std::string message) {
    return {false, false, std::move(message)};
}

} // namespace

// The edit sees only the servers object; the other top-level keys go back as they were read. The
// backup is made first, while the old file is still in place.
std::optional<std::string> MCPConnector::writeServers(json config,
                                                     const std::function<void(json &)> &edit) const {
    backupConfig();
    // A servers value that is missing or not an object is replaced by an empty object before the
    // edit.
    json servers = config.contains(kMcpServersKey) && config[kMcpServersKey].is_object()
                       ? config[kMcpServersKey]
                       : json::object();
    edit(servers);
    config[kMcpServersKey] = std::move(servers);
    return writeConfig(config);
}

MCPConnector::Outcome MCPConnector::connect() const {
    // This check and the next come before the app is asked to quit, so these refusals leave it
    // running and the file untouched.
    if (!env.serverPath)
        return mcpFailure("This build is missing the connector. Update Quillmar and try again.");
    if (!env.claudeAppPresent || !env.claudeAppPresent())
        return mcpFailure("Claude Desktop is not installed on this computer.");
    const bool wasRunning = env.claudeRunning && env.claudeRunning();
    // A missing quit hook counts as a failed quit. The file is not written while the app may still
    // be running.
    if (wasRunning && !(env.quitClaude && env.quitClaude(kQuitTimeoutSeconds)))
        return mcpFailure(
            "Could not quit Claude Desktop. It owns its connector file and would "
            "overwrite this change on its next quit. Quit it yourself and try again.");
    // For the failure paths after the quit: the app is started again only if it was running
    // before. After a successful write it is started in either case.
    auto relaunchIfQuit = [&] {
        if (wasRunning && env.relaunchClaude)
            env.relaunchClaude();
    };
    // Read only after the quit, because the app may write the file as it closes and an earlier
    // copy could undo that.
    auto read = readConfig();
    if (std::holds_alternative<ConfigError>(read)) {
        relaunchIfQuit();
        return mcpFailure("Claude Desktop's connector file could not be read, so every other "
                          "connector in it is invisible right now. Writing would delete them. "
                          "Fix or remove " +
                          env.configPath + ", then try again.");
    }
    if (auto error = writeServers(std::get<json>(std::move(read)), [&](json &servers) {
            servers[serverKey] = entryFor(*env.serverPath);
        })) {
        relaunchIfQuit();
        return mcpFailure("Could not write " + env.configPath + ": " + *error);
    }
    if (env.relaunchClaude)
        env.relaunchClaude();
    // Success is judged by what the file now holds, not by the write having returned. A read error
    // leaves the pointer null and ends in the failure message too.
    auto after = registeredEntry();
    const auto *entry = std::get_if<std::optional<json>>(&after);
    if (entry && isCurrent(*entry))
        return {true, true,
                "Connected. Open a new chat in Claude Desktop: Quillmar's document tools (search, "
                "read pages, open and turn pages, preview and run page changes) are available."};
    return mcpFailure(
        "Wrote the entry but re-reading the file did not show it as expected. Check " +
        env.configPath + " by hand.");
}

// Needs neither the server file nor an installed app, unlike connect, so an entry can still be
// removed after the app is gone.
MCPConnector::Outcome MCPConnector::disconnect() const {
    auto before = registeredEntry();
    if (std::holds_alternative<ConfigError>(before))
        return mcpFailure("Claude Desktop's connector file could not be read, so we cannot safely "
                          "edit it without risking your other connectors. Check " +
                          env.configPath + " by hand.");
    // Checked before anything is quit: with nothing to remove, the app and the file are left
    // alone. A stale entry counts as present and is removed.
    if (!std::get<std::optional<json>>(before))
        return {true, true, "Already disconnected."};
    const bool wasRunning = env.claudeRunning && env.claudeRunning();
    if (wasRunning && !(env.quitClaude && env.quitClaude(kQuitTimeoutSeconds)))
        return mcpFailure("Could not quit Claude Desktop to remove the connector. Quit it yourself "
                          "and try again.");
    auto relaunchIfQuit = [&] {
        if (wasRunning && env.relaunchClaude)
            env.relaunchClaude();
    };
    // Read a second time because the app may have changed the file while quitting; the copy behind
    // `before` could be out of date.
    auto read = readConfig();
    if (std::holds_alternative<ConfigError>(read)) {
        relaunchIfQuit();
        return mcpFailure("Claude Desktop's connector file could not be read. Writing would delete "
                          "your other connectors. Check " +
                          env.configPath + " by hand.");
    }
    // erase does nothing if the key has vanished in the meantime. After the last entry is removed,
    // an empty servers object stays in the file.
    if (auto error = writeServers(std::get<json>(std::move(read)),
                                  [&](json &servers) { servers.erase(serverKey); })) {
        relaunchIfQuit();
        return mcpFailure("Could not write " + env.configPath + ": " + *error);
    }
    if (env.relaunchClaude)
        env.relaunchClaude();
    auto after = registeredEntry();
    if (std::holds_alternative<ConfigError>(after))
        return mcpFailure("Removed the entry but could not read the file back. Check " +
                          env.configPath + " by hand.");
    // Any entry left under the key is a failure, current or not, whereas connect asks for an exact
    // match.
    if (std::get<std::optional<json>>(after))
        return mcpFailure("Removed the entry but re-reading the file still shows one. Check " +
                          env.configPath + " by hand.");
    return {true, true, "Disconnected."};
}

// Returns at once; the result reaches the host's hooks later on the main queue. mcpDisconnect
// works the same way.
void mcpConnect(MCPActionHost host) {
    mcpRunAction(std::move(host), true);
}

void mcpDisconnect(MCPActionHost host) {
    mcpRunAction(std::move(host), false);
}
