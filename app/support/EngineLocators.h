#pragma once
// Where the engine folder's files are. Two places can hold them: the
// agent-skill copy "~/.claude/skills/_quillmar_use_bundled_engine" and the
// engine in the bundle's resources ("<resources>/engine"); the two use
// different layouts. Each locator prefers the agent-skill copy when its file
// exists there and is trustworthy (see below); otherwise it returns the
// bundle's path without checking that the file exists, so a missing file
// shows up when the caller starts or loads it. Every call asks the file
// system again; any thread.
//
// Trust: the agent-skill copy is outside the bundle and its scripts run as the
// user, so it is used only when the file and every folder above it up to the
// skill folder are owned by the user and not writable by group or others.
// When it is refused, the bundled copy is used and the reader log says why
// (once per file and reason in a process).
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

std::string engineLauncher();      // launch.sh, the launcher of review runs
std::string panelPy();             // panels.py, the settings and help pages
std::string mcpServerPy();         // mcp/server.py, the connector server
std::string ostrelGenPy();         // ostrel_gen.py, the review generator
std::string quillmarDiffPy();      // quillmar_diff.py, multi-document comparison
std::string readerHTMLPath();      // the reader page
std::string gridHTMLPath();        // the grid view of delimited tables
std::string timelineHTMLPath();    // the draft timeline
std::string groupWriterHTMLPath(); // the hidden group-writer page
std::string organizeHTMLPath();    // the organize tool page
std::string batesHTMLPath();       // the Bates numbering tool page
std::string historyHTMLPath();     // the history page template
// The redact tool page, always the bundle's: the agent-skill copy is not
// consulted for a page that rewrites documents.
std::string redactHTMLPath();

// The trust rule above for any file of the agent-skill copy: empty when
// `file` and every folder above it up to `root` (inclusive) are owned by this
// user and not writable by group or others; else the reason.
std::string whyUntrusted(const std::filesystem::path &root, const std::filesystem::path &file);

// The folder of the scripts that have no locator of their own: the folder
// holding the launcher, so they come from the same place as the launcher.
std::string engineFolder();

// The language-model tool: QMR_FM_BIN when set, else "qmr-fm" in the
// application's bin folder (beside the quillmar executable). Not checked.
std::string qmrFmPath();

// A launched engine run: the launcher's process id, which is also the id of
// the process group it leads, and whether the child has already ended (set by
// the reaper thread). Once `ended` is true the id may belong to someone else.
struct EngineProcess {
    int pid = 0;
    std::shared_ptr<std::atomic<bool>> ended;

    // Sends `signal` to the run's whole process group (the launcher and the
    // generator it execs, with any helpers they started), unless the run has
    // ended. Answers whether a signal was sent.
    bool signalGroup(int signal) const;
};

// Starts "/bin/bash <engineLauncher()> args..." as the leader of a new
// process group and returns at once. The child inherits the environment,
// working folder and standard streams; it is not waited for (a reaper thread
// collects its exit so no zombie is left). None when it could not start.
// Callers put paths from outside after a "--", which the launcher takes as the
// end of its options.
std::optional<EngineProcess> shellEngine(const std::vector<std::string> &args);
