#pragma once
// The reconnect page's controller: at launch it tells a move from the device
// record, reads every row once and then clears silently, shows the page, or
// holds it until the person shows attention (opens one of the application's
// menus, clicks its status item, brings it forward). While the page is up it
// re-reads the rows every 2 s; when the page ends it writes the device record.
// "Check Connections…" opens the same page on request. Main queue only.
//
// The toolkit side hands in the window host (builds and moves the page's
// window) and the still renderer, and forwards the desktop's events: the
// application becoming active, a menu of ours opening or closing, a click on
// the status item.
#include "app/reconnect/VKDeviceMove.h"
#include "app/reconnect/VKReconnectContrast.h"
#include "app/reconnect/VKReconnectModel.h"
#include "app/reconnect/VKReconnectPlaceholder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class VKReconnectPage { none, checking, held, shown, closed };

struct VKReconnectTrigger {
    enum class Kind { launch, appBecameActive, personOpenedMenu, closed, wokeRowsRead };
    Kind kind = Kind::launch;
    // launch only:
    bool cameUpQuiet = false;
    bool appIsActive = false;
    std::optional<double> personAskedSecondsAgo;

    static VKReconnectTrigger launch(bool cameUpQuiet, bool appIsActive,
                                     std::optional<double> personAskedSecondsAgo) {
        return {Kind::launch, cameUpQuiet, appIsActive, personAskedSecondsAgo};
    }
    static VKReconnectTrigger of(Kind kind) { return {kind, false, false, std::nullopt}; }
    friend bool operator==(const VKReconnectTrigger &, const VKReconnectTrigger &) = default;
};

struct VKReconnectAction {
    enum class Kind { show, nothing, hold, closeOut, noteAsk };
    Kind kind = Kind::nothing;
    bool focus = false; // show only
    static VKReconnectAction show(bool focus) { return {Kind::show, focus}; }
    static VKReconnectAction of(Kind kind) { return {kind, false}; }
    bool isShow() const { return kind == Kind::show; }
    friend bool operator==(const VKReconnectAction &, const VKReconnectAction &) = default;
};

// An opaque handle of one menu of the application (a menu bar popover, the
// status item's menu); 0 is none.
using VKMenuToken = std::uintptr_t;

// The page's window, built and moved by the toolkit side.
class VKReconnectWindowHost {
public:
    virtual ~VKReconnectWindowHost() = default;
    // Builds the window (not shown) for the model: titled, closable, sized to
    // the page, centred. `onDone` is the Done button; `onWillClose` runs when
    // the window closes by any means (Done included).
    virtual void build(std::shared_ptr<VKReconnectModel> model, VKAppearanceColor accent,
                       std::function<void()> onDone, std::function<void()> onWillClose) = 0;
    virtual bool exists() const = 0;
    // With activate: key, in front, the application activated; else in front
    // without taking the focus.
    virtual void bringForward(bool activate) = 0;
    // Closes the window if there is one (its will-close runs).
    virtual void close() = 0;
    // An opaque handle for the window's toolkit object (anchors the sign-in).
    virtual void *nativeWindow() const = 0;
};

// The desktop as the controller reads it.
struct VKReconnectDesktop {
    std::function<bool()> appIsActive;
    // Dismisses a menu that is open (without animation).
    std::function<void(VKMenuToken)> cancelMenu;
    // The status item's window level, for isMenuBarItemClick.
    int statusWindowLevel = 25;
};

// A still image of the page or of a drawn button.
struct VKReconnectStill {
    std::string png;
    std::vector<std::uint8_t> rgba; // straight RGBA, 4 bytes a pixel, rows packed
    int pixelWidth = 0;
    int pixelHeight = 0;
    double pointWidth = 0;
    double pointHeight = 0;
    VKBitmapView bitmap() const {
        return {rgba.data(), pixelWidth, pixelHeight, pixelWidth * 4, 4, 8, false};
    }
};

// The still renderer of the toolkit side (scale 2).
struct VKReconnectRenderer {
    // The page for the model, drawn buttons, the appearance forced, on white
    // 0.98 (light) or 0.16 (dark).
    std::function<std::optional<VKReconnectStill>(const VKReconnectModel &, const VKAppearanceColor &accent,
                                                  bool dark)>
        page;
    // A drawn button padded 20 points on every side over white.
    std::function<std::optional<VKReconnectStill>(const std::string &title, const VKColor &fill,
                                                  const VKColor &label, double minWidth)>
        drawnButton;
    // The desktop's own button ("Allow", suggested style) rendered the same
    // way; none when no display is open.
    std::function<std::optional<VKReconnectStill>(const std::string &title)> systemButton;
    // Runs the main loop for up to `seconds` (the windowshot's wait for reads).
    std::function<void(double seconds)> spin;
};

namespace VKReconnectWizard {

// ---- state ---------------------------------------------------------------
VKReconnectProduct &product();
VKAppearanceColor &accent();
std::vector<VKReconnectItem> &items();
std::function<void(const std::string &)> &onEvent();
// Sends one event through onEvent when set.
void send(const std::string &event);
VKDeviceMove::Result pendingMove();
std::optional<std::string> currentFingerprint();
std::shared_ptr<VKReconnectModel> model();
VKReconnectPage page();
// Set by a host whose launch came up quiet; the application never sets it.
bool &launchCameUpQuiet();
// Whether the wake watch listens (checking after a moved launch, or held).
bool wakeWatchInstalled();
bool pollRunning();
VKMenuToken trackingMenu();
// The page's window for the sign-in's anchor; nullptr without one.
void *window();

// ---- wiring (the toolkit side, at start) ----------------------------------
void setWindowHostFactory(std::function<std::unique_ptr<VKReconnectWindowHost>()> factory);
void setDesktop(VKReconnectDesktop desktop);
const VKReconnectDesktop &desktop();
void setRenderer(VKReconnectRenderer renderer);
const VKReconnectRenderer &renderer();

// ---- entry points ------------------------------------------------------------
void configure(VKReconnectProduct product, VKAppearanceColor accent, std::vector<VKReconnectItem> items);
bool presentIfMoved(bool userInitiated);
void present(bool fromPersonClick);
bool showHeldIfAny();

// ---- what the toolkit side reports ----------------------------------------
void appBecameActive();
void menuBeganTracking(VKMenuToken menu);
void menuEndedTracking(VKMenuToken menu);
// A left or right click; answers true when it is consumed (the status item's
// menu then does not open). windowLevel: the clicked window's level, none
// without a window.
bool mouseDown(std::optional<int> windowLevel, bool onStatusButton, bool commandDown);

// ---- policy (pure) -----------------------------------------------------------
std::pair<VKReconnectPage, VKReconnectAction> next(VKReconnectPage page, const VKReconnectTrigger &trigger,
                                                   bool allConnected);
bool shouldFrontOnLaunch(bool cameUpQuiet, bool appIsActive);
bool activatesOnPresent(bool fromPersonClick, bool appIsActive);
bool clickIsFresh(double askedAt, double now); // seconds on one clock
bool showWaitsForMenu(bool menuTracking, const VKReconnectAction &action);
bool isMenuBarItemClick(std::optional<int> windowLevel, int statusLevel, bool onStatusButton,
                        bool commandDown);

// ---- working operations --------------------------------------------------
VKReconnectAction wake(const VKReconnectTrigger &trigger);
void show(const std::shared_ptr<VKReconnectModel> &model, bool front, std::optional<bool> activate);
void finish();
void teardown();
void touch();
void record(const std::map<std::string, std::string> &lastConnected);

// ---- the windowshot ------------------------------------------------------------
// The kit's fixture rows (all required; fixes do nothing).
std::vector<VKReconnectItem> fixtureItems();
// Renders the page light and dark into reconnect-light.png and
// reconnect-dark.png under outDir; 0 when both were rendered, checked and
// written, else 1. Rows absent: the kit's fixture; movedFrom absent: a
// fixture computer name.
int runWindowshotCLI(const std::string &outDir, std::optional<std::vector<VKReconnectItem>> items,
                     std::optional<std::string> movedFrom);

// Tests: back to the start state (hooks and wiring included).
void resetForTesting();

} // namespace VKReconnectWizard
