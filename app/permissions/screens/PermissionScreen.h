#pragma once
// The stepper's screen for one permission: what it is for and what it will
// not be used for, where in Settings to switch it on, the two ways a grant
// goes wrong (an old copy holds it; the switch is on but the grant does not
// work for this copy), and the action area under it: the primary button,
// the skip link, the status line with its wait line and "Quit and Reopen"
// link, the one-second waiting clock and the fresh-process check every third
// second. Rebuilt by the root view on every refresh; what outlives a rebuild
// is the PermissionScreenState the root view keeps for the step.
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/screens/VKScene.h"
#include "platform/Dispatch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The screen's own state for one step; made when the step shows, dropped
// when it leaves.
struct PermissionScreenState {
    bool didAskState = false;
    int waitedSeconds = 0;
    bool restarting = false;
    bool freshInFlight = false;
    // The drag guide's tile is under the pointer.
    bool hovering = false;
    // The one-second waiting clock; runs while the status line shows the
    // waiting text.
    platform::Timer waitTicker;
    // Called when anything here changed, so the root view draws again.
    std::function<void()> changed;
    // What a waiting-clock tick runs: the root view builds the screen from
    // its latest values and calls tick() on it.
    std::function<void()> onTick;
    // Checked by work that finishes after the screen left.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~PermissionScreenState() { *alive = false; }
};

struct PermissionScreen {
    static constexpr const char *quitAndReopenURL = "vk-wizard://quit-and-reopen";

    // Hooks the desktop layer installs; each does nothing until then.
    // Opens a link that is not the screen's own as the desktop opens it.
    static std::function<void(const std::string &)> &openExternalLink();
    // Shows a file selected in a file manager window.
    static std::function<void(const std::string &path)> &revealInFileManager();
    // The other names copies of this application are known under on this
    // computer (empty: none); `name` is the product's name.
    static std::function<std::vector<std::string>(const std::string &name)> &twinNames();
    // The names this copy itself is listed under; unset: the product's
    // display name and the executable's file name.
    static std::function<std::vector<std::string>()> &listedNames();

    VKResolvedBrand brand;
    bool isDark = true;
    VKWizardProduct product;
    VKPermission permission;
    int index = 0;
    int total = 1;
    bool isGranted = false;
    bool isTickedDead = false;
    bool forcedDidAsk = false;
    bool forcedRelaunched = false;
    bool forcedLegacyNotice = false;
    bool flattenForCapture = false;
    std::function<void()> onSkip;
    std::function<void()> onContinue;
    std::shared_ptr<PermissionScreenState> state;

    // ---- derived values ---------------------------------------------------
    bool asked() const;
    bool relaunchTried() const;
    bool relaunchPending() const;
    bool isWaiting() const;
    bool showsLegacyNotice() const;
    bool listsRows() const;
    std::optional<std::string> settingsRestartLine() const;
    // The introduction above the rows to tick; none when no rows are listed.
    std::optional<std::string> rowsIntroduction() const;
    bool showsStaleRowHint() const;
    bool showsDragGuide() const;
    // The size the dialog picture is drawn at for an image of pixelWidth ×
    // pixelHeight: 138 high, as wide as the image's proportions say (298.08
    // for an image without a positive height).
    static VKSize dialogImageSize(double pixelWidth, double pixelHeight);

    // ---- action area --------------------------------------------------------
    std::string primaryLabel() const;
    std::string primaryAccessibleName() const;
    std::string skipLabel() const;
    // The status line's text (runs: the link "Quit and Reopen" as a link run).
    VKSceneText statusLine() const;
    std::string waitLine() const;
    // The primary button's minimum label width: the widest of its labels in
    // the button font, rounded up, plus 26.
    double labelReserve() const;
    void primaryAction();
    // A link of the status line: "vk-wizard://quit-and-reopen" relaunches in
    // the foreground; any other opens as the desktop opens it.
    void openLink(const std::string &url);
    // One tick of the waiting clock (counts while asked, then checks).
    void tick();
    void checkFreshProcess();
    // The hooks of the screen's body.
    void grantedChanged(bool nowGranted);
    void disappeared();
    // Starts or stops the waiting clock to match what the status line shows.
    void syncWaitTicker();

    VKScene scene(double width, double height) const;
};
