#pragma once
// Opens the application's panels: reuses a visible one of the kind, else runs
// the panel script to write a fresh page into the working folder and shows it
// in a new PanelWC. Keeps the list of live panels (the application delegate's
// `panels`). Main thread only; the script runs on a user-initiated queue.
//
// A script that cannot start, fails or writes no page opens nothing; the
// reader log gets its exit status and the last line it wrote to standard
// error. Nothing is shown to the person.
#include "app/settings/panel/PanelWC.h"
#include "platform/Process.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct PanelOpenerHost {
    PanelEnvironment environment;
    std::string workingFolder; // where the pages are written
    std::string configPath;    // created for "settings" when missing
    std::function<std::string()> scriptPath;
    std::string python = "/usr/bin/python3";
    std::string version;
    std::string productName;
    std::string category;
    // The fifteen flag and value pairs of the Settings page, in their order;
    // asked on the main thread each time a Settings page is written.
    std::function<std::vector<std::string>()> settingsArguments;
    // Runs the script to its end (off the main thread). Empty: Process::run.
    std::function<platform::ProcessResult(const platform::ProcessSpec &)> run;
    // Whether the application is still there when the run ends.
    std::function<bool()> appAlive;
};

class PanelOpener {
public:
    PanelOpener(std::vector<std::shared_ptr<PanelWC>> &panels, PanelOpenerHost host);

    // Fronts a visible panel of `kind` (calling the page's showTab when the
    // tab is letters only, or empty), or writes and opens a new one. `extra`
    // follows the standard arguments on the script's command line.
    void openPanel(const std::string &kind, const std::vector<std::string> &extra,
                   const std::optional<std::string> &tab);
    // The script's arguments after the interpreter: script, kind, output,
    // "--version", "--app", "--category", the Settings pairs ("settings"
    // only), then `extra`.
    std::vector<std::string> scriptArguments(const std::string &kind, const std::string &output,
                                             const std::vector<std::string> &extra) const;
    // The first visible panel of `kind`, or null.
    std::shared_ptr<PanelWC> visiblePanel(const std::string &kind) const;
    // Closes every panel of `kind` and drops it from the list.
    void closePanels(const std::string &kind);
    // Drops the panels whose window is closed or not visible.
    void prune();
    // Closes a visible Settings panel and opens a fresh one at the tab the
    // old one showed; nothing when none is visible.
    void reloadSettingsIfOpen();
    // The tab a panel's page shows, as its address's fragment names it
    // ("…/page.html#connections"); nothing when it names none or not a plain one.
    static std::optional<std::string> shownTab(const PanelWC &panel);
    // Runs `script` in every visible panel of `kind`.
    void evaluateInPanels(const std::string &kind, const std::string &script);
    // True when `tab` may go into the page's showTab call.
    static bool isPlainTab(const std::string &tab);

private:
    void finished(const std::string &kind, const std::string &output,
                  const std::optional<std::string> &tab, const platform::ProcessResult &result);

    std::vector<std::shared_ptr<PanelWC>> &panels_;
    PanelOpenerHost host_;
    // A run that ends after the opener is gone opens nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
