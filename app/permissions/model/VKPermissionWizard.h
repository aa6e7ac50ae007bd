#pragma once
// The permission kit's controller: static members only, no instances. This
// header holds the configured catalogue, the command-line question and
// permission-check mode, the skip marks and decision line, the text helpers
// and the fresh-process second opinion.
#include "app/permissions/model/VKChecklistStep.h"
#include "app/permissions/model/VKPermission.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VKPermissionWizard {
public:
    VKPermissionWizard() = delete;

    // The configured catalogue.
    static const VKWizardProduct &product();
    static const std::optional<VKWizardBrand> &brand();
    static const std::vector<VKPermission> &configuredPermissions();
    // Stores product, brand and permissions (each probe passed through the
    // forced-window switch). The launch decision's configure builds on it.
    static void setCatalogue(VKWizardProduct product, std::optional<VKWizardBrand> brand,
                             std::vector<VKPermission> permissions);
    // Tests: back to the initial catalogue and hooks.
    static void resetForTesting();

    static std::optional<std::string> permissionID(const std::string &pane);

    // Command-line questions and tool runs.
    static inline const std::string permissionCheckFlag = "--permission-check";
    static std::vector<std::string> toolRunBuildFolders;
    static bool isCLIQuestion();
    static bool isCLIQuestion(const std::vector<std::string> &arguments);
    // The bundle path here is the executable's path.
    static bool isToolRun(const std::vector<std::string> &arguments, const std::string &bundlePath);
    static bool isToolRun();
    // The process's arguments as the launch saw them (set by the entry;
    // tests set their own).
    static void setArguments(std::vector<std::string> arguments);
    static const std::vector<std::string> &arguments();
    // Prints the one JSON line; 0, or 2 with nothing configured.
    static int runPermissionCheckCLI();
    // "--permission-lint" ["--selftest"].
    static int runLintCLI(const std::vector<std::string> &arguments);

    // Skip marks ("VKPermissionWizard.skipped.<slug>" in vkStore).
    static std::set<std::string> skippedIDs();
    static void markSkipped(const std::string &id);
    static void clearSkipped(const std::string &id);
    static void skipOutstanding(const std::map<std::string, bool> &granted);
    static void recordStateChanged();

    // Every decision of the kit: the system log, onDecision, the decision log.
    static std::function<void(const std::string &)> onDecision;
    // The reason line of the prior-record reading, for the decision log (set
    // by configure).
    static std::string priorRecordReason;
    static void emitDecision(const std::string &line);
    static std::map<std::string, bool> readings();

    static std::vector<std::string> permissionTitles(const std::set<std::string> &ids);
    // The path a person follows in the file chooser to find the program
    // (`bundlePath` is the executable's path).
    static std::string pickerPath(const std::string &bundlePath, const std::string &home);
    static std::optional<std::string> plusLine(const VKPermission &permission, const std::string &bundlePath);

    // A fresh copy's second opinion.
    using FreshAnswer = std::optional<std::map<std::string, bool>>;
    static std::function<FreshAnswer()> freshProcessGrants;
    static std::function<bool()> restartThisProcess;
    // Runs `executable` (this program when empty) with "--permission-check".
    // Blocks up to the time-out: never on the main thread.
    static FreshAnswer askFreshChild(double timeout = 4, const std::filesystem::path &executable = {});
    // The verdict of the child's output: its last line that begins with "{".
    static FreshAnswer parseFreshOutput(const std::string &output);
    static bool canAskFresh(const std::string &pane);
    static std::optional<std::string> accessibilityID();
    static bool canAskFreshForAccessibility();
    // The completion runs once, later, on the main queue.
    static void askFresh(const std::string &pane, std::function<void(std::optional<bool>)> completion);
    static void askFreshAboutAccessibility(std::function<void(std::optional<bool>)> completion);

    // The checklist. The part of a pane link that names the page whose
    // permissions are switched on there, not dragged into a list: "login-items",
    // the page name of VKPermissionProbes::Pane::loginItems() (the link minus
    // its "vk-settings:" scheme).
    static const std::string &switchOnlyPaneID();
    // The host's extra steps, in the order registered; none at start.
    // Main thread only, like the rest of the wizard.
    static const std::vector<VKChecklistStep> &checklistSteps();
    static void setChecklistSteps(std::vector<VKChecklistStep> steps);
    // Whether the checklist row of a permission with this pane link opens a
    // screen of its own instead of staying on the checklist: never for a
    // permission added by hand, never for a pane the drag helper serves,
    // otherwise exactly when the link names the switch-only page.
    static bool checklistNeedsOwnScreen(const std::string &openURL, bool requiresManualDrag);
};

// Which panes the drag helper docks beside.
namespace VKDragCompanion {
const std::set<std::string> &dragCapablePanes();
bool isDragCapable(const VKPermission &permission);
} // namespace VKDragCompanion
