/*
 * Shows panels whose pages are HTML files written by a child process. Opening a kind that is
 * already visible only brings it forward; otherwise the script runs on a background queue, and its
 * result returns to the main queue, where it becomes a panel or is logged and deleted. The list of
 * panels belongs to the caller and is held by reference, so changes made here are seen there too.
 * The background step does not touch that list.
 */
#include "app/settings/panel/PanelOpener.h"

#include "app/support/ConfigDocument.h"
#include "app/support/ReaderLog.h"
#include "platform/Dispatch.h"
#include "platform/crypto/Digest.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The last non-empty line of a child's standard error, for the log.
std::string lastLine(const std::string &text) {
    // Trailing blanks are skipped first, then the line break before the remaining text is found.
    // For "a\nb\n\n", `end` is 2 and the break is at 1, so the result is "b". The cut at 300 bytes
    // bounds the log entry.
    auto end = text.find_last_not_of("\r\n \t");
    if (end == std::string::npos)
        return "";
    auto newline = text.find_last_of('\n', end);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    std::string line = text.substr(start, end + 1 - start);
    return line.size() > 300 ? line.substr(0, 300) : line;
}

} // namespace

PanelOpener::PanelOpener(std::vector<std::shared_ptr<PanelWC>> &panels, PanelOpenerHost host)
    : panels_(panels), host_(std::move(host)) {}

// Letters alone cannot close a quoted string, which lets openPanel place the name inside a script
// without escaping. An empty name passes as well, so shownTab tests for that separately.
bool PanelOpener::isPlainTab(const std::string &tab) {
    return std::all_of(tab.begin(), tab.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::shared_ptr<PanelWC> PanelOpener::visiblePanel(const std::string &kind) const {
    for (const auto &panel : panels_)
        if (panel && panel->kind == kind && panel->isVisible())
            return panel;
    return nullptr;
}

void PanelOpener::prune() {
    // Dropping an entry gives up this list's share in the panel, so hidden panels are not kept
    // alive from here.
    std::erase_if(panels_, [](const std::shared_ptr<PanelWC> &p) { return !p || !p->isVisible(); });
}

void PanelOpener::closePanels(const std::string &kind) {
    // Works on a copy because closing a panel may change panels_ during the loop; the copy also
    // keeps each panel alive until its close returns.
    auto list = panels_;
    for (const auto &panel : list)
        if (panel && panel->kind == kind)
            panel->performClose();
    std::erase_if(panels_,
                  [&](const std::shared_ptr<PanelWC> &p) { return !p || p->kind == kind; });
}

void PanelOpener::reloadSettingsIfOpen() {
    auto panel = visiblePanel("settings");
    if (!panel)
        return;
    // The tab is read while the panel is still open. Closing then has to come before opening,
    // because openPanel would otherwise find the visible panel and merely bring it forward with
    // its old page.
    const std::optional<std::string> tab = shownTab(*panel);
    closePanels("settings");
    openPanel("settings", {}, tab);
}

std::optional<std::string> PanelOpener::shownTab(const PanelWC &panel) {
    if (!panel.web)
        return std::nullopt;
    const std::string address = panel.web->url();
    // The last "#" counts: an address ending in "#general" gives "general", while "#tab2" gives
    // nothing because of the digit.
    const auto hash = address.rfind('#');
    if (hash == std::string::npos)
        return std::nullopt;
    std::string tab = address.substr(hash + 1);
    if (tab.empty() || !isPlainTab(tab))
        return std::nullopt;
    return tab;
}

void PanelOpener::evaluateInPanels(const std::string &kind, const std::string &script) {
    for (const auto &panel : panels_)
        if (panel && panel->kind == kind && panel->isVisible() && panel->web)
            panel->web->evaluateJavaScript(script);
}

std::vector<std::string> PanelOpener::scriptArguments(const std::string &kind,
                                                      const std::string &output,
                                                      const std::vector<std::string> &extra) const {
    // The script, kind and output file come first by position and the named options follow. Extra
    // arguments go last, after the settings pairs. openPanel puts the interpreter in front of them
    // all.
    std::vector<std::string> args = {host_.scriptPath ? host_.scriptPath() : std::string(),
                                     kind,
                                     output,
                                     "--version",
                                     host_.version,
                                     "--app",
                                     host_.productName,
                                     "--category",
                                     host_.category};
    if (kind == "settings" && host_.settingsArguments) {
        auto pairs = host_.settingsArguments();
        args.insert(args.end(), pairs.begin(), pairs.end());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

void PanelOpener::openPanel(const std::string &kind, const std::vector<std::string> &extra,
                            const std::optional<std::string> &tab) {
    // For a visible panel `extra` is not used, since no new page is written; a tab is switched
    // inside the existing page.
    if (auto panel = visiblePanel(kind)) {
        if (tab && isPlainTab(*tab) && panel->web)
            panel->web->evaluateJavaScript("showTab('" + *tab + "')");
        panel->makeKeyAndOrderFront();
        return;
    }
    std::error_code ec;
    fs::create_directories(host_.workingFolder, ec);
    // Saving the loaded configuration creates the file, so it is there before the settings script
    // starts.
    if (kind == "settings" && !host_.configPath.empty() && !fs::exists(host_.configPath, ec))
        saveConfig(loadConfig());
    // The random part gives each run its own file, so overlapping runs do not overwrite each
    // other's page.
    const std::string output = (fs::path(host_.workingFolder) /
                                (".panel-" + kind + "-" + platform::crypto::randomUUID() + ".html"))
                                   .string();
    platform::ProcessSpec spec;
    spec.argv = scriptArguments(kind, output, extra);
    spec.argv.insert(spec.argv.begin(), host_.python);

    auto run = host_.run ? host_.run
                         : [](const platform::ProcessSpec &s) { return platform::Process::run(s); };
    // The blocks hold a plain `this`, so the main-queue step tests this token before using any
    // member. That works as long as the opener is destroyed on the main thread, where nothing can
    // come between the test and the call.
    std::weak_ptr<bool> alive = alive_;
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([this, alive, run, spec, kind, output, tab] {
            auto result = run(spec);
            platform::Dispatch::main()->async([this, alive, kind, output, tab, result] {
                if (alive.expired())
                    return;
                finished(kind, output, tab, result);
            });
        });
}

void PanelOpener::finished(const std::string &kind, const std::string &output,
                           const std::optional<std::string> &tab,
                           const platform::ProcessResult &result) {
    std::error_code ec;
    // An unset appAlive counts as alive. When the application is gone, the page is deleted and
    // nothing is logged.
    if (host_.appAlive && !host_.appAlive()) {
        fs::remove(output, ec);
        return;
    }
    // A run that reports success but leaves no regular file is a failure too. The status names a
    // failed start first, then a signal, then the exit code; a partly written file is removed.
    if (!result.succeeded() || !fs::is_regular_file(output, ec)) {
        std::string status = !result.started     ? "not started (" + result.startError + ")"
                             : result.termSignal ? "signal " + std::to_string(result.termSignal)
                                                 : "exit " + std::to_string(result.exitCode);
        qmrReaderLog("panel: the " + kind + " page was not written: " + status +
                     (result.err.empty() ? "" : ": " + lastLine(result.err)));
        fs::remove(output, ec);
        return;
    }
    // The page may carry status of connections: readable by this user only.
    fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    // Hidden panels are dropped before the new one is added, so the list does not grow with each
    // reopening.
    prune();
    auto panel = PanelWC::make(kind, output, tab, host_.environment);
    if (!panel) {
        fs::remove(output, ec);
        return;
    }
    // From here on the shared list keeps the panel alive, and visiblePanel can find it for the
    // next request.
    panels_.push_back(panel);
}
