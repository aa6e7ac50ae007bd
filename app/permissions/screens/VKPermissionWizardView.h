#pragma once
// The wizard window's root: which screen shows (the style's overview, a
// permission's own screen, the done screen), the latest reading of every
// permission and checklist step, the row waiting in Settings and where the
// rows are, the footer with its "Back" link, the ground, the least window
// size; it polls the probes once a second (faster while a row waits in
// Settings) and writes the permission record when a reading changes. Plain
// C++: the toolkit hosts it (screens/ui) by painting scene() and laying
// controls over it, and calls back when the view appears, disappears and
// when the appearance changes. Main thread only.
#include "app/permissions/model/VKChecklistStep.h"
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/model/VKWizardWindowHost.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKScene.h"
#include "app/permissions/screens/VKWizardStyle.h"
#include "platform/Dispatch.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct PermissionScreen;
struct PermissionScreenState;

class VKPermissionWizardView {
public:
    // ---- sizes ---------------------------------------------------------

    // The content width of the wizard window in the checklist style.
    static constexpr double checklistWidth = 580;
    // The least content height in the stepper style and of every screen but
    // the checklist (which takes its own height instead).
    static constexpr double minHeight = 560;
    // The least content width of every screen but the checklist.
    static constexpr double stepperWidth = 620;

    // One row (70) and the space under it (14); the rest of the screen.
    static constexpr double checklistRowHeight = 84;
    static constexpr double checklistFixedHeight = 262;

    // The content height the checklist needs: max(rows, 1) × 84 + 262, plus
    // the subtitle's extra height (none without a subtitle), plus each
    // benefit's extra height (growRows read for each one).
    static double checklistHeight(int rows, const std::optional<std::string> &subtitle,
                                  const std::vector<std::string> &benefits);

    // The height the subtitle adds beyond one line: the text in the 13-point
    // UI font within 508 points, less the one line "Xg", rounded up, never
    // below 0.
    static double checklistSubtitleExtra(const std::string &subtitle);

    // ---- construction ----------------------------------------------------

    struct Config {
        VKWizardBrand brand;
        VKWizardProduct product;
        std::vector<VKPermission> permissions;
        std::function<void()> onClose;
        // Capture overrides.
        std::optional<int> initialStep;
        std::optional<std::map<std::string, bool>> forcedGrants;
        bool forcedDidAsk = false;
        std::optional<std::set<std::string>> forcedTickedDead;
        bool forcedRelaunched = false;
        bool forcedLegacyNotice = false;
        bool flattenForCapture = false;
        VKWizardStyle style = VKWizardStyles::current();
        std::optional<std::string> forcedInSettings;
    };
    explicit VKPermissionWizardView(Config config);
    ~VKPermissionWizardView();
    VKPermissionWizardView(const VKPermissionWizardView &) = delete;
    VKPermissionWizardView &operator=(const VKPermissionWizardView &) = delete;

    // ---- what the host calls -------------------------------------------

    // The view is on screen: takes the initial step and the in-Settings id,
    // refreshes once, starts the one-second ticker and listens for the
    // application becoming active and for the checklist demo's notice.
    void appear();
    // Off screen: stops the ticker, the wait poll and the listeners, and
    // runs the permission screen's disappear hook.
    void disappear();
    // The appearance; the scene follows it.
    void setDark(bool dark);
    bool isDark() const;

    // The whole content at `width` × `height`: the screen for the step, the
    // footer bar when the footer rule says so, the ground. It also collects
    // the checklist rows' frames (rowFrames).
    VKScene scene(double width, double height);
    // The least content size of the screen showing now.
    VKSize minimumSize() const;

    // Called whenever what scene() gives has changed; `animated` when the
    // change should move with the view's spring (the person did not ask for
    // reduced motion, and the Part's animation applies).
    std::function<void(bool animated)> onChange;

    // ---- state (read by tests and the host) -----------------------------

    enum class Screen { checklist, summary, done, permission };
    Screen screen() const;
    int step() const { return step_; }
    const std::map<std::string, bool> &granted() const { return granted_; }
    const std::map<std::string, bool> &tickedDead() const { return tickedDead_; }
    const std::optional<std::string> &inSettingsID() const { return inSettingsID_; }
    const VKChecklistRowFrames::Value &rowFrames() const { return rowFrames_; }
    bool sawListenDeny() const { return sawListenDeny_; }
    const Config &config() const { return config_; }
    // The permission screen's state for the step showing now; null on the
    // other screens.
    PermissionScreenState *permissionState() const { return permissionState_.get(); }

    // The footer rule and the "Back" link.
    bool showsFooter() const;
    bool showsBack() const;
    void back();
    // The step after a permission's own screen.
    void advance();
    // The first permission not yet read as granted; the count when none.
    int firstOutstanding() const;

    // ---- polling and row actions ------------------------------------------

    // Reads every probe (and, in the checklist style, every step's check),
    // keeps the readings, writes the record on a change, sends a row that came
    // on home, and relaunches once in the background for an Accessibility
    // grant only a fresh process can see.
    void refresh();
    // A permission row's action in the checklist.
    void checklistAct(const VKPermission &permission);
    // The checklist's act for any row id (permission or step).
    void act(const std::string &id);
    // The application became active: the return-from-Settings check, then
    // refresh().
    void becameActive();

    // The in-process notice the checklist demo posts with a permission id.
    static constexpr const char *demoNotice = "VKChecklistDemoAct";
    static void postDemoAct(const std::string &permissionID);

private:
    void setStep(int step);
    void setInSettings(std::optional<std::string> id, bool animated);
    void changed(bool animated);
    void restartWaitPoll();
    std::optional<std::string> paneToOpen(const VKPermission &permission) const;
    // The permission screen for the step showing now, built as scene() builds it.
    PermissionScreen permissionScreen();
    VKResolvedBrand resolvedBrand() const;
    std::optional<std::size_t> permissionIndex(const std::string &id) const;
    // Trust is on and only the input devices are missing for a permission on
    // the Accessibility pane.
    bool onlyListenMissing(const VKPermission &permission) const;
    // Hides the drag companion when it shows for `id`.
    static void hideCompanion(const std::string &id);
    void demoAct(const std::string &permissionID);
    // The wait clock of the permission screen runs only while it should.
    void syncPermissionTicker();
    // A fresh state for the permission screen of the step showing now (none
    // on the other screens).
    void makePermissionState();

    Config config_;
    bool dark_ = true;
    int step_ = -1;
    std::map<std::string, bool> granted_;
    std::map<std::string, bool> tickedDead_;
    std::optional<std::string> inSettingsID_;
    VKChecklistRowFrames::Value rowFrames_;
    bool sawListenDeny_ = false;
    bool appeared_ = false;
    std::shared_ptr<PermissionScreenState> permissionState_;
    platform::Timer ticker_;
    platform::Timer waitPoll_;
    platform::Timer returnCheck_;
    std::optional<VKWizardWindowHost::ObserverToken> activeToken_;
    std::uint64_t demoToken_ = 0;
    // Checked by callbacks that may outlive the view.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
