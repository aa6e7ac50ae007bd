// The connector entry in the desktop app's connector file: other members kept,
// unreadable files never written, the app quit before and started after every
// change; and the live environment against stub desktop entries whose script
// records its starts and rewrites the file when it is asked to quit.
#include "app/agent/MCPConnector.h"

#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"
#include "platform/testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so that stubs and decoys run with the test process's own environment.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be read comes back as the text "<missing>", so a comparison fails with a
// readable value instead of throwing. That text is not JSON, so parsing it does throw.
std::string readText(const fs::path &p) {
    return platform::FileIO::read(p).value_or("<missing>");
}

// The inner block closes the stream, which flushes the bytes before the mode is set. The explicit
// chmod makes the mode exact whatever the umask is; parent folders are created with the default
// mode.
void writeText(const fs::path &p, const std::string &text, unsigned mode = 0600) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(p.c_str(), mode);
}

// Returns 0 when the file cannot be examined. The mask drops the file type bits: a regular file's
// 0100640 becomes 0640.
unsigned modeOf(const fs::path &p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Files beside `file` whose names begin with its name and `suffix`.
std::vector<fs::path> siblings(const fs::path &file, const std::string &suffix) {
    std::vector<fs::path> found;
    // With an error code a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(file.parent_path(), ec)) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the start, so this is a prefix test:
        // "c.json.bak-1" is found for the file "c.json" and the suffix ".bak-".
        if (name.rfind(file.filename().string() + suffix, 0) == 0)
            found.push_back(entry.path());
    }
    return found;
}

// An environment of counters: the app is present and running as the test
// says, quits as the test says, and counts its starts.
class ConnectorTest : public ::testing::Test {
protected:
    // Only computes paths. Neither the "Claude" folder nor the file is created, so a test that
    // writes nothing runs with no connector file.
    void SetUp() override {
        dir = qmtest::makeScratchDir("connector");
        config = dir / "Claude" / "claude_desktop_config.json";
        server = (dir / "engine" / "mcp" / "server.py").string();
    }

    // Each call builds a new connector. The two paths are copied at that moment, so serverKnown
    // must be set before the call, while the callbacks read the fixture's fields when they run and
    // see later changes.
    MCPConnector connector() {
        MCPConnector::Env env;
        env.configPath = config.string();
        env.serverPath = serverKnown ? std::optional<std::string>(server) : std::nullopt;
        env.claudeAppPresent = [this] { return present; };
        env.claudeRunning = [this] { return running; };
        // Counts requests, not successes: a refused quit raises the count too and leaves the app
        // running.
        env.quitClaude = [this](double timeout) {
            ++quits;
            lastTimeout = timeout;
            if (quitsWhenAsked)
                running = false;
            return quitsWhenAsked;
        };
        // Marks the app as running before onStart, which stands for what the app does to the file
        // as it starts. A test uses it to change the file between the connector's write and its
        // read-back.
        env.relaunchClaude = [this] {
            ++starts;
            running = true;
            if (onStart)
                onStart();
        };
        return MCPConnector(std::move(env));
    }

    json fileJSON() { return json::parse(readText(config)); }
    // The one form that counts as current: this exact command and an array holding the server path
    // alone.
    json entry() { return json{{"command", "/usr/bin/python3"}, {"args", json::array({server})}}; }

    fs::path dir, config;
    std::string server;
    // The defaults describe an installed app that is not running and would quit if asked; a test
    // changes just the part it is about.
    bool serverKnown = true, present = true, running = false, quitsWhenAsked = true;
    int quits = 0, starts = 0;
    double lastTimeout = 0;
    // Left unset by most tests, so the start callback checks it before calling.
    std::function<void()> onStart;
};

TEST_F(ConnectorTest, OtherConnectorsAndMembersStayEqualThroughConnectAndDisconnect) {
    // The values are ones a careless rewrite would damage: a fraction, a null, a non-ASCII letter
    // and 12345678901234, which does not fit in 32 bits. The comparisons below are between parsed
    // values, so spacing may change but content may not.
    const json others = json::parse(R"({
        "globalShortcut": "Ctrl+Space",
        "nested": {"list": [1, 2.5, null, true, "ü"], "big": 12345678901234},
        "mcpServers": {"files": {"command": "npx", "args": ["-y", "fs", "/home/x"],
                                 "env": {"KEY": "secret"}}}
    })");
    // Mode 0640 differs from the 0600 a newly created connector file gets, so a mode that was
    // reset instead of kept would show.
    writeText(config, others.dump(4), 0640);
    running = true;

    auto connected = connector().connect();
    EXPECT_TRUE(connected.ok) << connected.message;
    EXPECT_TRUE(connected.verified);
    json after = fileJSON();
    EXPECT_EQ(after["mcpServers"]["quillmar"], entry());
    // Taking out our entry must give back exactly the starting value, which rules out both a lost
    // member and an added one.
    json withoutOurs = after;
    withoutOurs["mcpServers"].erase("quillmar");
    EXPECT_EQ(withoutOurs, others);
    // The third flag is the one the entry turns on; the same status taken with no file has it
    // false.
    EXPECT_EQ(connector().status(), (MCPConnector::Status{true, true, true, false, false, {}}));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(lastTimeout, 60);
    EXPECT_EQ(starts, 1);

    // The file's mode is kept by the new file and by its backup, which holds
    // the old bytes; no temporary file is left.
    EXPECT_EQ(modeOf(config), 0640u);
    auto backups = siblings(config, ".bak-");
    // Stops the test here if there is no backup, because the next checks index the first one.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(modeOf(backups[0]), 0640u);
    EXPECT_EQ(json::parse(readText(backups[0])), others);
    // The temporary name is the file's name, a dot, the process id and ".tmp", so this prefix
    // finds one that was left behind.
    EXPECT_TRUE(siblings(config, "." + std::to_string(::getpid())).empty());

    // The start after connect set the app running again, so disconnect has to quit it a second
    // time and both counts reach 2.
    auto disconnected = connector().disconnect();
    EXPECT_TRUE(disconnected.ok) << disconnected.message;
    EXPECT_EQ(disconnected.message, "Disconnected.");
    EXPECT_EQ(fileJSON(), others);
    EXPECT_EQ(modeOf(config), 0640u);
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(starts, 2);
}

TEST_F(ConnectorTest, ArrayTopLevelIsNeverWrittenAndTheQuitAppStartsAgain) {
    // Valid JSON that even contains an mcpServers member, but inside an array. Parsing succeeds,
    // so only the check of the top level can refuse it.
    const std::string bytes = R"([{"mcpServers": {"files": {}}}])";
    writeText(config, bytes);
    running = true;

    auto status = connector().status();
    EXPECT_TRUE(status.configUnreadable);
    // With an unreadable file nothing is known about the entry, so it is reported neither as
    // registered nor as stale.
    EXPECT_FALSE(status.registered || status.staleEntry);
    EXPECT_EQ(status.error,
              "Claude Desktop's connector file is unreadable: top level is not a JSON object");

    auto outcome = connector().connect();
    EXPECT_FALSE(outcome.ok || outcome.verified);
    EXPECT_EQ(
        outcome.message,
        "Claude Desktop's connector file could not be read, so every other connector in it is "
        "invisible right now. Writing would delete them. Fix or remove " +
            config.string() + ", then try again.");
    // Connect has already quit the app when it finds the file unreadable, so its refusal must
    // still go through the start. Disconnect, further down, leaves this count at 1.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(starts, 1) << "the app that was quit is started again";
    EXPECT_EQ(readText(config), bytes);
    EXPECT_TRUE(siblings(config, ".bak-").empty());

    // Disconnect refuses before touching the app.
    auto refused = connector().disconnect();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(
        refused.message,
        "Claude Desktop's connector file could not be read, so we cannot safely edit it without "
        "risking your other connectors. Check " +
            config.string() + " by hand.");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(readText(config), bytes);
}

TEST_F(ConnectorTest, UnreadableFilesShowTheirReason) {
    struct Case {
        std::string bytes;
        std::string reasonStart;
    };
    // Covers text that does not parse and text that parses to a plain string, which has no members
    // to edit.
    for (const Case &c : {Case{"{\"mcpServers\": ", "not valid JSON"}, Case{"", "not valid JSON"},
                          Case{"\"text\"", "top level is not a JSON object"}}) {
        writeText(config, c.bytes);
        auto status = connector().status();
        EXPECT_TRUE(status.configUnreadable) << c.bytes;
        ASSERT_TRUE(status.error) << c.bytes;
        // Compares just the beginning, since the parser's own detail may follow the reason.
        EXPECT_EQ(status.error->rfind(
                      "Claude Desktop's connector file is unreadable: " + c.reasonStart, 0),
                  0u)
            << *status.error;
        EXPECT_FALSE(connector().connect().ok);
        EXPECT_EQ(readText(config), c.bytes);
    }
}

TEST_F(ConnectorTest, NoFileWritesOnlyTheEntryInANewPrivateFolder) {
    // A missing file is an ordinary state, not an unreadable one: no flag for it and no error
    // text.
    auto status = connector().status();
    EXPECT_EQ(status, (MCPConnector::Status{true, true, false, false, false, {}}));

    auto outcome = connector().connect();
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(
        outcome.message,
        "Connected. Open a new chat in Claude Desktop: Quillmar's document tools (search, read "
        "pages, open and turn pages, preview and run page changes) are available.");
    EXPECT_EQ(fileJSON(), (json{{"mcpServers", {{"quillmar", entry()}}}}));
    // The connector made both the folder and the file here, so these are its own modes: readable
    // by the owner alone.
    EXPECT_EQ(modeOf(config), 0600u);
    EXPECT_EQ(modeOf(config.parent_path()), 0700u);
    EXPECT_TRUE(siblings(config, ".bak-").empty()) << "nothing to back up";
    EXPECT_EQ(quits, 0) << "an app that does not run is not quit";
    EXPECT_EQ(starts, 1) << "but it is started after the write";
}

TEST_F(ConnectorTest, StaleEntryIsReportedAndReplaced) {
    struct Case {
        json entry;
        bool current;
    };
    // Each false case differs from the current entry in one way: another script path, a bare
    // command name, an extra argument, args as a string instead of an array, or no command. The
    // last case is the exact entry.
    const std::vector<Case> cases{
        {json{{"command", "/usr/bin/python3"}, {"args", {"/old/place/server.py"}}}, false},
        {json{{"command", "python3"}, {"args", {server}}}, false},
        {json{{"command", "/usr/bin/python3"}, {"args", {server, "--debug"}}}, false},
        {json{{"command", "/usr/bin/python3"}, {"args", server}}, false},
        {json{{"args", {server}}}, false},
        {json{{"command", "/usr/bin/python3"}, {"args", {server}}}, true},
    };
    for (const Case &c : cases) {
        writeText(config, json{{"mcpServers", {{"quillmar", c.entry}}}}.dump());
        auto status = connector().status();
        // For an entry that is present the two flags are opposites: any difference makes it stale,
        // and only an exact match makes it registered.
        EXPECT_EQ(status.registered, c.current) << c.entry;
        EXPECT_EQ(status.staleEntry, !c.current) << c.entry;
    }
    // The loop ended with the current entry in the file, so a stale one is put back for connect to
    // replace.
    writeText(config, json{{"mcpServers", {{"quillmar", cases[0].entry}}}}.dump());
    ASSERT_TRUE(connector().connect().ok);
    EXPECT_EQ(fileJSON()["mcpServers"]["quillmar"], entry());
    EXPECT_TRUE(connector().status().registered);

    // Without a server script no entry is current, and connect refuses.
    serverKnown = false;
    // The file still holds the entry that was current just above. With no known server path there
    // is nothing it could match, so it turns stale without any change to the file.
    EXPECT_TRUE(connector().status().staleEntry);
    EXPECT_FALSE(connector().status().serverBundled);
}

TEST_F(ConnectorTest, DisconnectWithoutEntryLeavesAppAndFileAlone) {
    const std::string bytes = R"({"mcpServers": {"files": {"command": "x"}}})";
    writeText(config, bytes);
    // The app runs, so a needless quit would be counted.
    running = true;
    auto outcome = connector().disconnect();
    EXPECT_TRUE(outcome.ok && outcome.verified);
    EXPECT_EQ(outcome.message, "Already disconnected.");
    // Neither counter can go below zero, so a sum of 0 means neither a quit nor a start.
    EXPECT_EQ(quits + starts, 0);
    EXPECT_EQ(readText(config), bytes);
    EXPECT_TRUE(siblings(config, ".bak-").empty());

    // A missing file is treated like one without the entry, and disconnect must not create it.
    fs::remove(config);
    EXPECT_EQ(connector().disconnect().message, "Already disconnected.");
    EXPECT_FALSE(fs::exists(config));
}

TEST_F(ConnectorTest, RefusedQuitLeavesTheFileUnchanged) {
    const std::string withEntry =
        json{{"mcpServers", {{"quillmar", entry()}, {"files", {}}}}}.dump();
    const std::string without = json{{"mcpServers", {{"files", {}}}}}.dump();
    running = true;
    quitsWhenAsked = false;

    // Each action gets a file it would have to change: connect one without the entry, disconnect
    // one with it. Otherwise disconnect would answer "Already disconnected." and never ask the app
    // to quit.
    writeText(config, without);
    auto connect = connector().connect();
    EXPECT_FALSE(connect.ok || connect.verified);
    EXPECT_EQ(connect.message,
              "Could not quit Claude Desktop. It owns its connector file and would overwrite this "
              "change on its next quit. Quit it yourself and try again.");
    EXPECT_EQ(readText(config), without);

    writeText(config, withEntry);
    auto disconnect = connector().disconnect();
    EXPECT_FALSE(disconnect.ok);
    EXPECT_EQ(
        disconnect.message,
        "Could not quit Claude Desktop to remove the connector. Quit it yourself and try again.");
    EXPECT_EQ(readText(config), withEntry);

    // Both actions asked once and were refused. As the app never stopped, a start would be wrong.
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(starts, 0) << "an app that would not quit is not started";
    EXPECT_TRUE(siblings(config, ".bak-").empty());
}

TEST_F(ConnectorTest, ConnectRefusesWithoutServerOrApp) {
    serverKnown = false;
    EXPECT_EQ(connector().connect().message,
              "This build is missing the connector. Update Quillmar and try again.");
    // Restored so that the absent app is the only reason left to refuse.
    serverKnown = true;
    present = false;
    EXPECT_EQ(connector().connect().message, "Claude Desktop is not installed on this computer.");
    // Both refusals come before any effect: no file is created and the app is not touched.
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(quits + starts, 0);
}

TEST_F(ConnectorTest, FailedWriteKeepsTheOldFileAndStartsTheAppAgain) {
    const std::string bytes = R"({"mcpServers": {}})";
    writeText(config, bytes);
    // Someone holds the temporary name: the exclusive create fails the write.
    fs::path temp = config.string() + "." + std::to_string(::getpid()) + ".tmp";
    // The same name the connector builds for this process, so its create finds the file already
    // there.
    writeText(temp, "held");
    running = true;
    auto outcome = connector().connect();
    EXPECT_FALSE(outcome.ok);
    // The system's reason follows the colon, so only the fixed part is compared.
    EXPECT_EQ(outcome.message.rfind("Could not write " + config.string() + ": ", 0), 0u)
        << outcome.message;
    EXPECT_EQ(readText(config), bytes);
    // The connector must not remove or overwrite a temporary file it did not create.
    EXPECT_EQ(readText(temp), "held");
    // The app was quit before the write failed, so it has to be started even though nothing
    // changed.
    EXPECT_EQ(starts, 1);
}

TEST_F(ConnectorTest, ReadBackThatDisagreesIsNotOk) {
    writeText(config, R"({"mcpServers": {"quillmar": {"command": "x"}}})");
    // The app, started after the write, puts back what it had (connect) or
    // leaves a file that cannot be read (disconnect).
    onStart = [this] { writeText(config, R"({"mcpServers": {}})"); };
    // The app is not running, but connect starts it after the write all the same, and that start
    // runs onStart before the file is read back. The read-back then finds no entry.
    auto connect = connector().connect();
    EXPECT_FALSE(connect.ok || connect.verified);
    EXPECT_EQ(connect.message,
              "Wrote the entry but re-reading the file did not show it as expected. Check " +
                  config.string() + " by hand.");

    // Disconnect acts only when there is an entry, so one is written before each of the two
    // disconnects.
    writeText(config, json{{"mcpServers", {{"quillmar", entry()}}}}.dump());
    onStart = [this] { writeText(config, "{ broken"); };
    auto unreadable = connector().disconnect();
    EXPECT_FALSE(unreadable.ok || unreadable.verified);
    EXPECT_EQ(unreadable.message, "Removed the entry but could not read the file back. Check " +
                                      config.string() + " by hand.");

    writeText(config, json{{"mcpServers", {{"quillmar", entry()}}}}.dump());
    // The app puts the entry back as it starts, so the file is readable but still shows what was
    // removed.
    onStart = [this] { writeText(config, json{{"mcpServers", {{"quillmar", entry()}}}}.dump()); };
    auto still = connector().disconnect();
    EXPECT_FALSE(still.ok);
    EXPECT_EQ(still.message, "Removed the entry but re-reading the file still shows one. Check " +
                                 config.string() + " by hand.");
}

// --- the live environment

TEST(ConnectorLiveEnv, ConfigPathFollowsTheVariableAsWritten) {
    {
        // With the variable unset the path falls back to the user's configuration folder.
        qmtest::ScopedEnv unset("QMR_MCP_CLAUDE_CFG", std::nullopt);
        EXPECT_EQ(
            MCPConnector::Env::live().configPath,
            (platform::Paths::configHome() / "Claude" / "claude_desktop_config.json").string());
    }
    {
        fs::path redirected = qmtest::makeScratchDir("redirect") / "c.json";
        qmtest::ScopedEnv set("QMR_MCP_CLAUDE_CFG", redirected.string());
        MCPConnector::Env env = MCPConnector::Env::live();
        EXPECT_EQ(env.configPath, redirected.string());
        // Only the path comes from the live environment here. The app is declared present and not
        // running, and its start does nothing, so connect writes the redirected file without
        // touching a real desktop app.
        env.serverPath = "/engine/mcp/server.py";
        env.claudeAppPresent = [] { return true; };
        env.claudeRunning = [] { return false; };
        env.relaunchClaude = [] {};
        ASSERT_TRUE(MCPConnector(env).connect().ok);
        EXPECT_TRUE(fs::exists(redirected));
    }
    {
        qmtest::ScopedEnv empty("QMR_MCP_CLAUDE_CFG", "");
        EXPECT_EQ(MCPConnector::Env::live().configPath, "");
    }
}

TEST(ConnectorLiveEnv, ServerPathPrefersATrustedSkillCopy) {
    fs::path resources = qmtest::makeScratchDir("resources");
    fs::path bundled = resources / "engine" / "mcp" / "server.py";
    fs::path skillRoot = platform::Paths::home() / ".claude/skills/_quillmar_use_bundled_engine";
    fs::path skill = skillRoot / "app" / "mcp" / "server.py";
    platform::Bundle::setResourcesDirForTesting(resources);

    // Neither copy exists yet, so there is no path at all.
    EXPECT_EQ(MCPConnector::Env::resolveServerPath(), std::nullopt);
    writeText(bundled, "# bundled\n");
    EXPECT_EQ(MCPConnector::Env::resolveServerPath(), bundled.string());
    writeText(skill, "# skill\n");
    // Gives every folder from the script's own up to and including the skill root mode 0700:
    // "mcp", "app", then the root. They were created under the umask, so without this the result
    // could depend on the machine's settings.
    for (fs::path p = skill.parent_path();; p = p.parent_path()) {
        ::chmod(p.c_str(), 0700);
        // Tested after the chmod, so the root itself is included before the loop ends.
        if (p == skillRoot)
            break;
    }
    EXPECT_EQ(MCPConnector::Env::resolveServerPath(), skill.string());
    // A copy others may change is not trusted.
    ::chmod(skill.c_str(), 0666);
    // The skill file is still there, but mode 0666 lets group and others write it, so the choice
    // falls back to the bundled script.
    EXPECT_EQ(MCPConnector::Env::resolveServerPath(), bundled.string());

    // The skill copy and the resources setting lie outside this test's scratch folder and would
    // carry over into later tests.
    fs::remove_all(platform::Paths::home() / ".claude");
    platform::Bundle::setResourcesDirForTesting({});
}

// A desktop entry in the test's data folder whose program is a shell script.
struct StubApp {
    // The script appends one line, its process id, to the starts file each time it runs, so the
    // line count is the number of starts.
    fs::path entry, script, starts;
};

// `onTerm`: what the script does when asked to quit ("" ignores the request).
StubApp installStub(const std::string &entryName, const std::string &entryKeys,
                    const fs::path &config, const std::string &onTerm) {
    StubApp stub;
    fs::path home = qmtest::makeScratchDir("stubapp");
    stub.script = home / "claude-stub";
    stub.starts = home / "starts";
    // The action is placed between single quotes, so it must not contain one. Variables in it are
    // expanded when the trap runs, not when it is set.
    std::string trap = onTerm.empty() ? "trap '' TERM\n" : "trap '" + onTerm + "' TERM\n";
    // The script reads the file into "saved" first, as the state an app would hold in memory, then
    // sets the trap, then records its start. The loop lasts about 30 seconds (600 times 0.05). Its
    // sleeps are short because a shell runs a trap only after the current command ends, so a
    // request is answered within about 50 ms.
    writeText(stub.script,
              "#!/bin/sh\n"
              "CFG='" +
                  config.string() +
                  "'\n"
                  "saved=$(cat \"$CFG\" 2>/dev/null)\n" +
                  trap +
                  // Written once the trap is set: a request that comes sooner
                  // would end the stub instead of reaching its trap.
                  "echo $$ >> '" +
                  stub.starts.string() + "'\n" +
                  // A stub left behind by a failed test ends by itself.
                  "n=0; while [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n",
              0700);
    // The name may contain a subfolder, as in "vendor/claude-desktop.desktop"; writeText creates
    // it.
    stub.entry = platform::Paths::dataHome() / "applications" / entryName;
    writeText(stub.entry,
              "[Desktop Entry]\nType=Application\nName=Stub\n" + entryKeys + "Exec=\"" +
                  stub.script.string() + "\" %U\n",
              0644);
    return stub;
}

// A file that does not exist yet counts as 0 lines, so a test can poll before the stub has written
// anything.
int lineCount(const fs::path &p) {
    std::ifstream in(p);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// Starts a desktop file's program as the desktop would and reaps it when it ends.
void spawnEntryProgram(const std::string &desktopFile) {
    // Uses the same lookup as the connector and checks that it picks the expected entry, so the
    // process started is the one the connector will look for. The ASSERT macros return from this
    // function only, not from the calling test.
    auto app = MCPConnector::DesktopApp::find();
    ASSERT_TRUE(app);
    ASSERT_EQ(app->entryFile, desktopFile);
    std::vector<char *> argv{app->program.data(), nullptr};
    // Its streams are not the test's, so ctest never waits on a stub.
    posix_spawn_file_actions_t streams;
    ::posix_spawn_file_actions_init(&streams);
    for (int fd : {0, 1, 2})
        ::posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the entry must name its program by path. It returns the
    // error number itself instead of setting errno.
    int failed = ::posix_spawn(&pid, app->program.c_str(), &streams, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&streams);
    ASSERT_EQ(failed, 0);
    // Without a wait, an ended stub would stay in the process table as a zombie. The thread is
    // detached because the test does not know when the stub will end.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Polls up to 500 times at 10 ms, about 5 seconds, and returns as soon as the condition holds. The
// last call covers a change during the final pause.
bool waitFor(const std::function<bool()> &condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Runs the real lookup, process search and quit against stub processes; only the launcher, the
// clock and the two paths are replaced.
class ConnectorLiveAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder is shared between tests, and an entry left there would be found in place
        // of this test's stub.
        fs::remove_all(platform::Paths::dataHome() / "applications");
        config = qmtest::makeScratchDir("liveconfig") / "claude_desktop_config.json";
        server = qmtest::makeScratchDir("liveserver") / "server.py";
        writeText(server, "# server\n");
    }
    void TearDown() override {
        // The lookup needs the desktop entry to find the processes, so the kill comes before the
        // folder is removed. SIGKILL is needed because a stub may ignore SIGTERM.
        if (auto app = MCPConnector::DesktopApp::find()) {
            EXPECT_TRUE(waitFor([&] {
                auto pids = app->runningPids();
                for (int pid : pids)
                    ::kill(pid, SIGKILL);
                // The list was taken before the kills, so this is true only in a round that found
                // no process left.
                return pids.empty();
            })) << "a stub outlived its test";
        }
        fs::remove_all(platform::Paths::dataHome() / "applications");
    }

    // The live environment with the stub launcher and a poll whose clock moves
    // half a second for every 20 ms of real pause.
    MCPConnector liveConnector() {
        MCPConnector::Env::Hooks hooks;
        // Counts the starts made by the connector; a stub that a test spawns directly is not
        // included.
        hooks.launch = [this](const std::string &file) {
            ++launches;
            spawnEntryProgram(file);
        };
        hooks.now = [this] { return fakeNow; };
        // Moves the fake clock by the full pause asked for but really waits 20 ms, which still
        // gives the stub time to react. A 60 second timeout polled every half second takes 120
        // rounds, about 2.4 real seconds.
        hooks.sleep = [this](platform::Duration d) {
            fakeNow += d;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        // The hooks capture the fixture, so the connector must not be used after the test ends.
        MCPConnector::Env env = MCPConnector::Env::live(hooks);
        env.configPath = config.string();
        env.serverPath = server.string();
        return MCPConnector(std::move(env));
    }

    // Points the system data folders at a scratch folder, so a desktop app installed on the
    // machine is not found. As a member it is set before SetUp and restored after TearDown, whose
    // lookup still depends on it.
    qmtest::ScopedEnv dataDirs{"XDG_DATA_DIRS", qmtest::makeScratchDir("datadirs").string()};
    fs::path config, server;
    platform::MonoTime fakeNow{};
    int launches = 0;
};

TEST_F(ConnectorLiveAppTest, FindsTheEntryByIdOrWindowClassOnly) {
    EXPECT_FALSE(MCPConnector::DesktopApp::find());
    EXPECT_FALSE(liveConnector().status().claudeAppPresent);

    // Two entries that must be passed over: one with another window class, one with the right
    // class but marked hidden.
    installStub("other.desktop", "StartupWMClass=Other\n", config, "exit 0");
    installStub("hidden.desktop", "StartupWMClass=Claude\nHidden=true\n", config, "exit 0");
    EXPECT_FALSE(MCPConnector::DesktopApp::find());

    StubApp byClass =
        installStub("vendor/claude-desktop.desktop", "StartupWMClass=Claude\n", config, "exit 0");
    auto found = MCPConnector::DesktopApp::find();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entryFile, byClass.entry.string());
    EXPECT_EQ(found->program, byClass.script.string()) << "quotes and the field code are dropped";
    EXPECT_TRUE(found->script);
    // Installing a stub only writes its files; nothing has been started.
    EXPECT_TRUE(found->runningPids().empty());
    EXPECT_TRUE(liveConnector().status().claudeAppPresent);

    // Removed so that the next lookup has to succeed by file name alone, since the new entry has
    // no window class.
    fs::remove(byClass.entry);
    StubApp byId = installStub("Claude.desktop", "", config, "exit 0");
    found = MCPConnector::DesktopApp::find();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entryFile, byId.entry.string());
}

TEST_F(ConnectorLiveAppTest, RunningAppIsQuitBeforeTheWriteAndStartedAfter) {
    const json before = json::parse(R"({"mcpServers": {"files": {"command": "npx"}}})");
    writeText(config, before.dump(2));
    // The app writes back what it read at its start when it quits, a moment
    // after the request, as the real one rewrites its file on quit.
    StubApp stub = installStub("claude.desktop", "StartupWMClass=Claude\n", config,
                               "sleep 0.2; printf \"%s\" \"$saved\" > \"$CFG\"; exit 0");
    spawnEntryProgram(stub.entry.string());
    auto app = MCPConnector::DesktopApp::find();
    ASSERT_TRUE(app);
    // The stub writes this line after setting its trap, so from here on a quit request reaches the
    // trap.
    ASSERT_TRUE(waitFor([&] { return lineCount(stub.starts) == 1; }));
    EXPECT_FALSE(app->runningPids().empty());

    // The order is proved by the result: the stub writes its saved text 0.2 seconds after the
    // request, so an entry written before it ended would be overwritten and missing below.
    auto outcome = liveConnector().connect();
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_TRUE(outcome.verified);
    json after = json::parse(readText(config));
    EXPECT_EQ(after["mcpServers"]["files"], before["mcpServers"]["files"]);
    EXPECT_EQ(after["mcpServers"]["quillmar"]["args"], json::array({server.string()}));
    // The first start was made by the test itself, so the launcher was used once while the starts
    // file reaches two lines.
    EXPECT_EQ(launches, 1);
    // The launcher returns before the new stub has recorded its start, so this has to be waited
    // for.
    EXPECT_TRUE(waitFor([&] { return lineCount(stub.starts) == 2; }))
        << "started again after the write";
    EXPECT_TRUE(waitFor([&] { return !app->runningPids().empty(); }));
    EXPECT_TRUE(liveConnector().status().registered);
}

TEST_F(ConnectorLiveAppTest, AppIgnoringTheQuitRequestLeavesTheFileUnchanged) {
    const std::string bytes = R"({"mcpServers": {"files": {"command": "npx"}}})";
    writeText(config, bytes);
    StubApp stub = installStub("claude.desktop", "StartupWMClass=Claude\n", config, "");
    spawnEntryProgram(stub.entry.string());
    auto app = MCPConnector::DesktopApp::find();
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitFor([&] { return lineCount(stub.starts) == 1; }));
    ASSERT_FALSE(app->runningPids().empty());

    auto outcome = liveConnector().connect();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message.rfind("Could not quit Claude Desktop. It owns its connector file", 0),
              0u)
        << outcome.message;
    // The fake clock began at zero, so its value is the time the connector believes it waited.
    EXPECT_GE(fakeNow - platform::MonoTime{}, platform::seconds(60))
        << "the whole minute was waited";
    EXPECT_EQ(readText(config), bytes);
    EXPECT_TRUE(siblings(config, ".bak-").empty());
    // The app never stopped, so nothing is launched and the starts file keeps its single line.
    EXPECT_EQ(launches, 0);
    EXPECT_EQ(lineCount(stub.starts), 1);
    EXPECT_FALSE(app->runningPids().empty()) << "the stub still runs";
}

// A child started with its own first argument, reaped by a watcher that keeps
// its wait status (-1 while it runs).
struct Child {
    pid_t pid = 0;
    // Shared with the watcher thread, which is detached and may outlive this object.
    std::shared_ptr<std::atomic<int>> status = std::make_shared<std::atomic<int>>(-1);
    bool running() const { return status->load() == -1; }
};

// Runs `file` but gives it `argv0` as its own name, so the command line and the real executable
// can disagree. The default argument makes sleep last 30 seconds, so a forgotten child ends by
// itself.
Child spawnNamed(const fs::path &file, const std::string &argv0,
                 std::vector<std::string> rest = {"30"}) {
    Child child;
    std::vector<std::string> words{argv0};
    words.insert(words.end(), rest.begin(), rest.end());
    std::vector<char *> argv;
    // Pointers are taken by reference and only once the list is complete; a loop copy or a later
    // insertion would leave them dangling.
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t streams;
    ::posix_spawn_file_actions_init(&streams);
    for (int fd : {0, 1, 2})
        ::posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", O_RDWR, 0);
    int failed = ::posix_spawn(&child.pid, file.c_str(), &streams, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&streams);
    EXPECT_EQ(failed, 0) << file;
    // Copies the process id and the shared status, because the function returns while the thread
    // is still waiting.
    std::thread([pid = child.pid, status = child.status] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        // Keeps the raw wait status, so a test can tell later which signal ended the child.
        status->store(st);
    }).detach();
    return child;
}

TEST_F(ConnectorLiveAppTest, OnlyTheProgramsRealExecutableIsAskedToQuit) {
    // A program found on PATH by its bare name: a copy of sleep, so that its
    // real file differs from every other sleep.
    fs::path bin = qmtest::makeScratchDir("realbin");
    fs::path real = bin / "claude-bin";
    fs::copy_file("/bin/sleep", real);
    ::chmod(real.c_str(), 0755);
    const char *path = std::getenv("PATH");
    // The folder goes first on PATH, so the bare name finds the copy. The usual folders stay
    // behind it, with a default if PATH was not set.
    qmtest::ScopedEnv searchPath("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    writeText(
        platform::Paths::dataHome() / "applications" / "claude.desktop",
        "[Desktop Entry]\nType=Application\nName=Stub\nStartupWMClass=Claude\nExec=claude-bin %U\n",
        0644);
    auto app = MCPConnector::DesktopApp::find();
    ASSERT_TRUE(app);
    // The program stays as the entry writes it, without the field code and not yet resolved to a
    // path.
    ASSERT_EQ(app->program, "claude-bin");
    ASSERT_FALSE(app->script);

    // Namesakes: another executable whose first argument is the program as
    // written, or as found on PATH.
    std::vector<Child> decoys{spawnNamed("/bin/sleep", "claude-bin"),
                              spawnNamed("/bin/sleep", real.string())};
    // Shares its first argument with the first decoy; only the executable behind it differs.
    Child theApp = spawnNamed(real, "claude-bin");
    // Requires exactly this one process, so a decoy in the list fails the test. It polls because
    // the new process may take a moment to show its final executable.
    ASSERT_TRUE(waitFor([&] { return app->runningPids() == std::vector<int>{theApp.pid}; }))
        << app->runningPids().size() << " processes taken for the app";

    // Allows 5 seconds on the fake clock, with real pauses of 20 ms between checks.
    EXPECT_TRUE(app->quit(
        5, [this] { return fakeNow; },
        [this](platform::Duration d) {
            fakeNow += d;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }));
    // quit can return slightly before the watcher thread has stored the status.
    ASSERT_TRUE(waitFor([&] { return !theApp.running(); }));
    // The app was ended by the polite request itself; a forced kill would show SIGKILL here.
    EXPECT_TRUE(WIFSIGNALED(theApp.status->load()) && WTERMSIG(theApp.status->load()) == SIGTERM);
    for (const Child &decoy : decoys) {
        EXPECT_TRUE(decoy.running()) << "a namesake was signalled";
        ::kill(decoy.pid, SIGKILL);
    }

    // A script runs as its interpreter's argument; a process whose first
    // argument names the script is not it.
    StubApp stub = installStub("claude.desktop", "StartupWMClass=Claude\n", config, "exit 0");
    app = MCPConnector::DesktopApp::find();
    ASSERT_TRUE(app && app->script);
    // The earlier decoys have been killed by now, so the list can be reused.
    decoys = {spawnNamed("/bin/sleep", stub.script.string())};
    spawnEntryProgram(stub.entry.string());
    ASSERT_TRUE(waitFor([&] { return lineCount(stub.starts) == 1; }));
    // The stub's shell forks for each sleep of its loop, and a fork shows the
    // same command line until it runs sleep: only the stub itself (the pid it
    // wrote) must be among the answers, and no namesake.
    const int stubPid = std::stoi(readText(stub.starts));
    auto pids = app->runningPids();
    EXPECT_NE(std::find(pids.begin(), pids.end(), stubPid), pids.end());
    for (const Child &decoy : decoys)
        EXPECT_EQ(std::find(pids.begin(), pids.end(), decoy.pid), pids.end()) << "a namesake of the script was taken";
    EXPECT_TRUE(app->quit(
        5, [this] { return fakeNow; },
        [this](platform::Duration d) {
            fakeNow += d;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }));
    for (const Child &decoy : decoys) {
        EXPECT_TRUE(decoy.running()) << "a namesake of the script was signalled";
        ::kill(decoy.pid, SIGKILL);
    }
}

// --- the panel actions

TEST(ConnectorActions, FailureShowsTheMcpNoticeAndSuccessOnlyReloads) {
    // Queued work runs only when the test asks for it, so the state before and after can be
    // checked apart.
    auto dispatcher = qmtest::ManualDispatcher::install();
    fs::path config = qmtest::makeScratchDir("actions") / "c.json";
    struct Seen {
        int reloads = 0;
        std::vector<std::string> notices;
    };
    // Runs one panel action to the end and returns what the host saw. `quits` decides whether the
    // app gives in to the quit request, `alive` whether our own app still exists when the result
    // arrives.
    auto run = [&](void (*action)(MCPActionHost), bool quits, bool alive) {
        // Shared because the callbacks are moved into the action and may be held by queued work.
        auto seen = std::make_shared<Seen>();
        MCPActionHost host;
        host.appAlive = [alive] { return alive; };
        host.reloadSettingsPanelIfOpen = [seen] { ++seen->reloads; };
        host.showNotice = [seen](const std::string &title, const std::string &body,
                                 VKNoticeTone tone, const std::string &id) {
            // Joins title, body, tone and id into one string, so a single comparison checks all
            // four.
            seen->notices.push_back(title + "|" + body + "|" +
                                    (tone == VKNoticeTone::negative ? "negative" : "other") + "|" +
                                    id);
        };
        host.makeConnector = [config, quits] {
            MCPConnector::Env env;
            env.configPath = config.string();
            env.serverPath = "/engine/mcp/server.py";
            env.claudeAppPresent = [] { return true; };
            // The app counts as running throughout, so `quits` alone decides whether an action
            // succeeds.
            env.claudeRunning = [] { return true; };
            env.quitClaude = [quits](double) { return quits; };
            env.relaunchClaude = [] {};
            return MCPConnector(std::move(env));
        };
        action(std::move(host));
        EXPECT_EQ(seen->reloads, 0) << "nothing happens before the queues run";
        dispatcher->runUntilIdle();
        return *seen;
    };

    Seen failed = run(&mcpConnect, false, true);
    EXPECT_EQ(failed.reloads, 1);
    ASSERT_EQ(failed.notices.size(), 1u);
    EXPECT_EQ(
        failed.notices[0],
        "Couldn't connect to Claude Desktop|Could not quit Claude Desktop. It owns its connector "
        "file and would overwrite this change on its next quit. Quit it yourself and try "
        "again.|negative|mcp");

    // This run really writes the entry, and the disconnect below depends on it: without an entry
    // it would report success and show no notice.
    Seen connected = run(&mcpConnect, true, true);
    EXPECT_EQ(connected.reloads, 1);
    EXPECT_TRUE(connected.notices.empty());

    Seen refused = run(&mcpDisconnect, false, true);
    ASSERT_EQ(refused.notices.size(), 1u);
    // Takes the text before the first separator, which is the title.
    EXPECT_EQ(refused.notices[0].substr(0, refused.notices[0].find('|')), "Couldn't disconnect");

    // The connect fails as in the first run, but our app is gone, so neither the reload nor the
    // notice may happen.
    Seen gone = run(&mcpConnect, false, false);
    EXPECT_EQ(gone.reloads, 0);
    EXPECT_TRUE(gone.notices.empty());
}

} // namespace
