#pragma once
// The connector entry that points the Claude desktop app at the engine's
// connector server (the engine folder's "mcp/server.py", run by python3): the
// member "quillmar" of "mcpServers" in the app's connector file
// "$XDG_CONFIG_HOME/Claude/claude_desktop_config.json". MCPConnector writes
// and removes that entry and reports its state for the Settings panel.
//
// The app owns its connector file and rewrites it when it quits, so every
// change quits the app first (when it runs), edits the file with a backup and
// an atomic replace, reads it back, and starts the app again. Every other
// member of the file stays equal in value; a file that cannot be read as a
// JSON object is never written, so other connectors cannot be lost.
//
// The connector keeps no state: each call reads the environment and the file
// afresh. status() reads one file (main thread is fine); connect() and
// disconnect() block for up to a minute while the app quits, so they run off
// the main thread (mcpConnect/mcpDisconnect below do that).
#include "app/notices/VKNoticeContent.h"
#include "platform/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {
class DefaultApps;
}

class MCPConnector {
public:
    // The entry's name under "mcpServers", and its command.
    static constexpr const char *serverKey = "quillmar";
    static constexpr const char *pythonPath = "/usr/bin/python3";
    // How long connect() and disconnect() let the app take to quit.
    static constexpr double kQuitTimeoutSeconds = 60;

    // The Claude desktop app as this computer installs it: a desktop entry
    // whose id is "Claude" or whose StartupWMClass is "Claude", found in the
    // "applications" folders of $XDG_DATA_HOME and then $XDG_DATA_DIRS (the
    // first one wins, as the desktop's own lookup does).
    struct DesktopApp {
        std::string entryFile; // the desktop file's path
        // The program of its Exec line: as written, then found on PATH and
        // with its links resolved (empty when it cannot be found).
        std::string program;
        std::string resolvedProgram;
        std::string canonicalProgram;
        // The program is a script ("#!"), which runs as its interpreter's
        // first argument.
        bool script = false;

        // None when no such entry is installed (entries marked Hidden count
        // as removed).
        static std::optional<DesktopApp> find();
        // The processes of this user (this one left out) whose executable
        // (/proc/PID/exe, " (deleted)" dropped) is the program's real file,
        // or, for a script, whose interpreter runs that file. A process whose
        // first argument merely names the program is not one of them. Zombies
        // have no executable and do not count; none at all when the program
        // cannot be found.
        std::vector<int> runningPids() const;
        // TERM to every running process, then a look every 0.5 s until none
        // runs (true) or `timeoutSeconds` have passed on `now` (false unless
        // the last look finds none).
        bool quit(double timeoutSeconds, const std::function<platform::MonoTime()> &now,
                  const std::function<void(platform::Duration)> &sleep) const;
    };

    // Everything the connector touches outside itself.
    struct Env {
        std::string configPath;
        // The connector server; none when this build has no script.
        std::optional<std::string> serverPath;
        std::function<bool()> claudeAppPresent;
        std::function<bool()> claudeRunning;
        // Asks the app to quit; true when it is gone within the time-out.
        std::function<bool(double timeoutSeconds)> quitClaude;
        // Starts the app; does not wait for it.
        std::function<void()> relaunchClaude;

        // What the live environment reaches beyond the file system and /proc.
        struct Hooks {
            // Starts the app from its desktop file (the path); empty: the app
            // is not started. launchThrough() gives the desktop's launcher.
            std::function<void(const std::string &desktopFile)> launch;
            // The quit poll's clock and pause; empty: the steady clock and a
            // real sleep of the calling thread.
            std::function<platform::MonoTime()> now;
            std::function<void(platform::Duration)> sleep;
        };
        // The connector file at QMR_MCP_CLAUDE_CFG when that is set (even to
        // the empty text, taken as written), else configHome()/Claude/
        // claude_desktop_config.json; the server from resolveServerPath(); the
        // app from DesktopApp, looked up again on every call.
        static Env live(Hooks hooks = {});
        // The engine folder's "mcp/server.py" by the engine locators' rule
        // (the agent-skill copy when present and trusted, else the bundled
        // engine's), when a file exists there.
        static std::optional<std::string> resolveServerPath();
        // Starts a desktop file through the desktop's launcher on the main
        // queue (any thread may call the result).
        static std::function<void(const std::string &)>
        launchThrough(std::shared_ptr<platform::DefaultApps> desktop);
    };

    struct Status {
        bool serverBundled = false;
        bool claudeAppPresent = false;
        bool registered = false; // an entry exists and is current
        bool staleEntry = false; // an entry exists and is not current
        bool configUnreadable = false;
        std::optional<std::string> error;
        bool operator==(const Status &) const = default;
    };

    struct Outcome {
        bool ok = false;
        bool verified = false; // the file was read back and shows the new state
        std::string message;
    };

    // The connector file exists but is not a readable JSON object.
    struct ConfigError {
        std::string reason;
    };

    explicit MCPConnector(Env env = Env::live());

    // Never fails: an unreadable file shows as `configUnreadable`.
    Status status() const;
    // Blocking (the app may take up to a minute to quit); off the main thread.
    Outcome connect() const;
    Outcome disconnect() const;

    // --- the steps the operations share
    // The file as a JSON object; no file gives the empty object.
    std::variant<nlohmann::json, ConfigError> readConfig() const;
    // Copies an existing file to "<path>.bak-yyyy-MM-dd-HHmmss" (local time)
    // with the file's mode; never replaces a file and never fails the caller.
    void backupConfig() const;
    // Creates the folder (0700 when missing), writes "<path>.<pid>.tmp"
    // (the replaced file's mode, 0600 for a new file) and renames it over the
    // file. The reason when anything failed; the old file is then unchanged.
    std::optional<std::string> writeConfig(const nlohmann::json &config) const;
    // Backs the file up, then writes `config` with its "mcpServers" object
    // (a fresh one when missing or not an object) changed by `edit`; the
    // write's error, if any.
    std::optional<std::string> writeServers(nlohmann::json config,
                                            const std::function<void(nlohmann::json &)> &edit) const;
    // "mcpServers"."quillmar" when both are objects; none otherwise.
    std::variant<std::optional<nlohmann::json>, ConfigError> registeredEntry() const;
    bool isCurrent(const std::optional<nlohmann::json> &entry) const;
    // {"command": "/usr/bin/python3", "args": [serverPath]}.
    nlohmann::json entryFor(const std::string &serverPath) const;

    Env env;
};

// The Settings panel's "mcpconnect" and "mcpdisconnect" actions: what they need
// of the application, filled in by the shell.
struct MCPActionHost {
    // Whether the application delegate is still there (asked on the main queue).
    std::function<bool()> appAlive;
    std::function<void()> reloadSettingsPanelIfOpen;
    // A notice card: title, body, tone and id (QuillmarNotice::show).
    std::function<void(const std::string &title, const std::string &body, VKNoticeTone tone,
                       const std::string &id)>
        showNotice;
    // The connector an action runs; empty: the live environment with `liveHooks`.
    std::function<MCPConnector()> makeConnector;
    MCPConnector::Env::Hooks liveHooks;
};

// Notice titles and id of the panel actions.
inline constexpr const char *kMCPConnectFailedTitle = "Couldn't connect to Claude Desktop";
inline constexpr const char *kMCPDisconnectFailedTitle = "Couldn't disconnect";
inline constexpr const char *kMCPNoticeId = "mcp";

// Runs connect() (or disconnect()) on the user-initiated global queue and
// returns at once. Back on the main queue, while the application is still
// there: reloads a visible Settings panel, and for an outcome that is not ok
// shows the notice with the outcome's message, the tone the title calls for
// and the id "mcp" (a newer one replaces an older one). Success shows no
// notice: the reloaded panel shows the state.
void mcpConnect(MCPActionHost host);
void mcpDisconnect(MCPActionHost host);
