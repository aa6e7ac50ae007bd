// The wizard window: presenting it with or without focus, deferring it until
// the application is brought forward, its size in each style, the close
// bookkeeping, and stepping aside for the settings window.
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/model/VKWizardWindowHost.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/VKWizardStyle.h"
#include "platform/Dispatch.h"

#include <algorithm>

namespace {

constexpr double kStepperWidth = 660;
constexpr double kWizardScreenMargin = 24;
constexpr double kStepAsideRetrySeconds = 0.1;
constexpr double kBroughtForwardSettle = 0.3;

// The content size of a style for `window` on a screen whose visible part is
// `visible`: the window's title bar comes off the height the content may take,
// so that the whole frame fits where the content alone would.
VKSize contentSizeFor(bool checklist, const VKWizardWindow &window,
                      const std::optional<VKRect> &visible) {
    // With no screen there is no room to take the title bar from, so the size falls back to
    // contentSize's own default height.
    if (!visible)
        return VKPermissionWizard::contentSize(checklist, visible);
    // The probe measures the title bar: if a content height of 100 gives a frame height of 128,
    // the chrome is 28 and comes off the room before the size is worked out.
    const VKRect probe{0, 0, 100, 100};
    const double chrome = std::max(0.0, window.frameForContentRect(probe).height - probe.height);
    VKRect room = *visible;
    room.height = std::max(0.0, room.height - chrome);
    return VKPermissionWizard::contentSize(checklist, room);
}

// `frame` moved the least that puts it inside `visible` (y grows upwards
// here; its top-left corner wins when it is the larger).
VKRect keptInside(VKRect frame, const VKRect &visible) {
    // The order of the clamps decides which edge wins. Taking minX last keeps the left edge
    // visible when the frame is too wide.
    frame.x = std::max(visible.minX(), std::min(frame.x, visible.maxX() - frame.width));
    // The bottom is lifted first and the top is capped last. With a visible range of 0 to 800, a
    // frame at y -50 and 400 high moves to 0, while one 900 high ends at -100, so its top stays at
    // 800 and its bottom runs over.
    frame.y = std::min(visible.maxY() - frame.height, std::max(frame.y, visible.minY()));
    return frame;
}

// Stands in when no real host is set. Its null window makes present() return before anything is
// stored. Token 0 is still a value, so a deferral registered here counts as pending until the host
// is replaced, though its callback never runs.
class HeadlessWizardWindowHost final : public VKWizardWindowHost {
public:
    std::unique_ptr<VKWizardWindow> makeWindow(const std::string &, double, double) override {
        return nullptr;
    }
    std::vector<VKPermissionDragHelper::Screen> screens() override { return {}; }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override { return std::nullopt; }
    ObserverToken observeBecameActive(std::function<void()>) override { return 0; }
    void removeObserver(ObserverToken) override {}
};

// `window` owns the open window and is empty otherwise. `closeObserved` is true from the moment a
// new window's close callback is installed until windowDidClose has done its bookkeeping.
// `broughtForwardToken` is set only while a deferred presentation waits.
struct WizardWindowState {
    std::shared_ptr<VKWizardWindowHost> host = makeHeadlessWizardWindowHost();
    std::unique_ptr<VKWizardWindow> window;
    bool closeObserved = false;
    std::optional<VKWizardWindowHost::ObserverToken> broughtForwardToken;
};

WizardWindowState &wizardWindowState() {
    // Built on first use, so the default host does not depend on the order in which static objects
    // are initialised.
    static WizardWindowState state;
    return state;
}

// The comparisons are strict, so rectangles that only share an edge do not intersect: spans 0 to
// 100 and 100 to 200 stand clear of each other. A rectangle without area intersects nothing.
bool wizardRectsIntersect(const VKRect &a, const VKRect &b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() &&
           b.minY() < a.maxY() && a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0;
}

std::optional<VKRect> wizardRectIntersection(const VKRect &a, const VKRect &b) {
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return VKRect{x0, y0, x1 - x0, y1 - y0};
}

} // namespace

std::shared_ptr<VKWizardWindowHost> makeHeadlessWizardWindowHost() {
    return std::make_shared<HeadlessWizardWindowHost>();
}

void VKPermissionWizard::setWindowHost(std::shared_ptr<VKWizardWindowHost> host) {
    WizardWindowState &state = wizardWindowState();
    // A presentation waiting on the old host's activation would never be
    // decided by the new one, and would keep a new deferral from registering.
    if (state.broughtForwardToken) {
        // The token belongs to the host that issued it, so it must be handed back before
        // `state.host` is replaced.
        state.host->removeObserver(*state.broughtForwardToken);
        state.broughtForwardToken.reset();
    }
    // A null host becomes the headless one, which keeps windowHost() free to dereference the
    // pointer unchecked. A window that is already open stays held.
    state.host = host ? std::move(host) : makeHeadlessWizardWindowHost();
}

VKWizardWindowHost &VKPermissionWizard::windowHost() {
    return *wizardWindowState().host;
}

// The pointer is borrowed. It is null when no window is held and must not be kept across a close,
// because windowDidClose gives the window up.
VKWizardWindow *VKPermissionWizard::window() {
    return wizardWindowState().window.get();
}

// The checklist takes the smaller of the height its rows need and the height available: on a
// visible height of 600, a list needing 700 gets 576. It has no lower limit, unlike the stepper
// style.
VKSize VKPermissionWizard::contentSize(bool checklist, const std::optional<VKRect> &visibleFrame) {
    const double available =
        (visibleFrame ? visibleFrame->height : contentHeight) - kWizardScreenMargin;
    if (checklist) {
        const auto &permissions = configuredPermissions();
        const auto &steps = checklistSteps();
        int optional = 0;
        std::vector<std::string> benefits;
        for (const VKPermission &permission : permissions) {
            if (permission.isOptional)
                ++optional;
            benefits.push_back(permission.benefit);
        }
        // Steps are appended after the permissions, so `benefits` has exactly as many entries as
        // the row count passed to checklistHeight.
        for (const VKChecklistStep &step : steps)
            benefits.push_back(step.benefit);
        const std::string subtitle = ChecklistScreen::subtitleText(
            product(), int(permissions.size()), optional, !steps.empty());
        const double needed = VKPermissionWizardView::checklistHeight(
            int(permissions.size() + steps.size()), subtitle, benefits);
        return {VKPermissionWizardView::checklistWidth, std::min(available, needed)};
    }
    // On a short screen the floor wins over the screen.
    return {kStepperWidth,
            std::max(VKPermissionWizardView::minHeight, std::min(available, contentHeight))};
}

// Reuses the held window when there is one, otherwise makes, sizes, centres and shows a new one.
// Nothing happens without a brand, and the identity repair check runs on every other call, even
// one that only shows the existing window again.
void VKPermissionWizard::present(bool activate) {
    if (!brand())
        return;
    VKLegacyIdentityRepair::runIfNeeded(product(), configuredPermissions());
    WizardWindowState &state = wizardWindowState();
    if (state.window) {
        show(*state.window, activate);
        return;
    }
    const auto screen = state.host->mainScreen();
    const VKSize size =
        contentSize(VKWizardStyles::current() == VKWizardStyle::checklist,
                    screen ? std::optional<VKRect>(screen->visibleFrame) : std::nullopt);
    std::unique_ptr<VKWizardWindow> made =
        state.host->makeWindow(product().name + " Permissions", size.width, size.height);
    if (!made)
        return;
    if (screen) {
        // The title bar can only be measured once a window exists, so the size is worked out a
        // second time. With 600 visible and 28 of chrome, a content height limited by the screen
        // drops from 576 to 548.
        const VKSize fitted = contentSizeFor(VKWizardStyles::current() == VKWizardStyle::checklist,
                                             *made, screen->visibleFrame);
        if (fitted.height != size.height)
            made->setFrame(made->frameForContentRect({0, 0, fitted.width, fitted.height}), false);
    }
    // Centring must follow the resize, because the rectangle given there starts at 0, 0 and
    // carries no real position.
    made->center();
    made->setOnWillClose([] { windowDidClose(); });
    // Set before the window is shown, so windowDidClose passes its guard even while the window is
    // held only by `made`.
    state.closeObserved = true;
    show(*made, activate);
    state.window = std::move(made);
}

void VKPermissionWizard::show(VKWizardWindow &window, bool activate) {
    if (activate)
        window.makeKeyAndOrderFront();
    else
        window.orderFrontWithoutActivating();
}

// At most one deferral waits at a time, and later calls return while it does. The callback works
// once: it unregisters itself and then hands over to decide().
void VKPermissionWizard::presentWhenBroughtForward() {
    WizardWindowState &state = wizardWindowState();
    if (state.broughtForwardToken)
        return;
    state.broughtForwardToken = state.host->observeBecameActive([] {
        WizardWindowState &current = wizardWindowState();
        // A callback that still arrives after the token was cleared, for example by setWindowHost,
        // must not decide anything.
        if (!current.broughtForwardToken)
            return;
        current.host->removeObserver(*current.broughtForwardToken);
        // Cleared before decide() runs, so that a new deferral could be registered from there.
        current.broughtForwardToken.reset();
        decide(kBroughtForwardSettle, false);
    });
}

bool VKPermissionWizard::broughtForwardPending() {
    return wizardWindowState().broughtForwardToken.has_value();
}

void VKPermissionWizard::close() {
    // Closing runs the will-close callback, which does the bookkeeping; the
    // direct call below then finds nothing held and does nothing.
    if (VKWizardWindow *open = window())
        open->close();
    // With no window open, this call still clears the companion's permission and hides the drag
    // helper.
    windowDidClose();
}

// The drag companion is put away on every call. The part after the guard runs once per window,
// because it empties both fields the guard looks at.
void VKPermissionWizard::windowDidClose() {
    VKDragCompanion::shared().permissionID.reset();
    VKPermissionDragHelper::shared().hide();
    WizardWindowState &state = wizardWindowState();
    if (!state.window && !state.closeObserved)
        return;
    VKPermissionState::write(configuredPermissions(), skippedIDs());
    // The window object may be the one whose close is running: it is let go
    // on the next turn of the main queue rather than inside its own callback.
    std::shared_ptr<VKWizardWindow> closing(std::move(state.window));
    if (closing) {
        // Dropping the callback keeps the outgoing window from reporting another close, which
        // could otherwise be charged to a window opened since.
        closing->setOnWillClose({});
        // The block has no work to do. Its captured copy is what keeps the window alive until the
        // main queue reaches it.
        platform::Dispatch::main()->async([closing] {});
    }
    state.closeObserved = false;
}

// Resizes the open window for a style while holding its top-left corner. As y grows upwards, the
// new origin is the old top minus the new height: content at y 200 and 500 high has its top at
// 700, so a height of 600 starts at 100.
void VKPermissionWizard::fitWindow(bool checklist) {
    VKWizardWindow *open = window();
    if (!open)
        return;
    const auto screen = open->screen();
    const auto visible = screen ? std::optional<VKRect>(screen->visibleFrame) : std::nullopt;
    const VKSize size = contentSizeFor(checklist, *open, visible);
    const VKRect content = open->contentRect();
    const VKRect resized{content.minX(), content.maxY() - size.height, size.width, size.height};
    VKRect frame = open->frameForContentRect(resized);
    // A taller screen of the guide keeps its top-left corner unless that
    // would push its bottom off the screen: then it moves up just enough.
    if (visible)
        frame = keptInside(frame, *visible);
    open->setFrame(frame, !windowHost().reduceMotion());
}

// Turns a rectangle measured from the top into one measured from the bottom. In a view 500 high, y
// 20 with height 30 becomes 500 - 50 = 450. For a flipped view it is returned unchanged.
VKRect VKPermissionWizard::localRect(const VKRect &rect, double height, bool flipped) {
    if (flipped)
        return rect;
    return {rect.x, height - rect.maxY(), rect.width, rect.height};
}

// Flips the rectangle within the content area, then adds the content's screen origin. The result
// holds only until the window next moves or resizes.
std::optional<VKRect> VKPermissionWizard::screenRect(const VKRect &viewRect) {
    VKWizardWindow *open = window();
    if (!open)
        return std::nullopt;
    const VKRect content = open->contentRect();
    const VKRect local = localRect(viewRect, content.height, false);
    return VKRect{content.x + local.x, content.y + local.y, local.width, local.height};
}

std::optional<VKDragPicture> VKPermissionWizard::snapshot(const VKRect &viewRect) {
    VKWizardWindow *open = window();
    if (!open)
        return std::nullopt;
    const VKRect content = open->contentRect();
    // Clipped in the view's own coordinates, so a rectangle partly outside yields a smaller
    // picture and one wholly outside yields none.
    const auto inside =
        wizardRectIntersection(viewRect, VKRect{0, 0, content.width, content.height});
    if (!inside)
        return std::nullopt;
    return open->snapshot(*inside);
}

// Tries the left of the settings window, then the right. An empty result means stay put, either
// because the two do not overlap or because neither side has room.
std::optional<VKRect> VKPermissionWizard::sideBySide(const VKRect &wizard, const VKRect &settings,
                                                     const VKRect &visible, double gap) {
    // A window that already stands clear of the settings window stays.
    if (!wizardRectsIntersect(wizard, settings))
        return std::nullopt;
    // Lines up the tops, limited to the visible area: settings top 900, visible top 875 and a
    // wizard 500 high give y 375. A wizard that is too tall keeps its bottom at the visible
    // bottom.
    const double y =
        std::max(visible.minY(), std::min(visible.maxY(), settings.maxY()) - wizard.height);
    // With a gap of 20 and a wizard 660 wide, settings starting at 700 leave left at 20, which
    // fits a screen starting at 0. Settings starting at 500 would give -180, so the right side is
    // tried.
    const double left = settings.minX() - gap - wizard.width;
    if (visible.minX() <= left)
        return VKRect{left, y, wizard.width, wizard.height};
    const double right = settings.maxX() + gap;
    if (right + wizard.width <= visible.maxX())
        return VKRect{right, y, wizard.width, wizard.height};
    return std::nullopt;
}

// `tries` counts the retries left, so a call with 5 looks up to six times, 0.1 seconds apart. The
// window is fetched afresh each time, so closing the wizard ends the retries.
void VKPermissionWizard::stepAsideForSettings(int tries) {
    VKWizardWindow *open = window();
    if (!open)
        return;
    const auto found = VKPermissionDragHelper::settingsWindowFrame();
    if (!found) {
        if (tries >= 1)
            platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                           platform::seconds(kStepAsideRetrySeconds),
                                           [tries] { stepAsideForSettings(tries - 1); });
        return;
    }
    const VKRect settings = VKPermissionDragHelper::appKitRect(*found);
    std::optional<VKRect> visible;
    // The first screen in the host's order that the settings window touches is used, even if more
    // of it lies on another.
    for (const auto &screen : windowHost().screens()) {
        if (wizardRectsIntersect(screen.frame, settings)) {
            visible = screen.visibleFrame;
            break;
        }
    }
    // When the settings window lies on none of the listed screens, the wizard's own screen sets
    // the limits.
    if (!visible) {
        const auto own = open->screen();
        if (!own)
            return;
        visible = own->visibleFrame;
    }
    if (const auto placed = sideBySide(open->frame(), settings, *visible))
        open->setFrame(*placed, !windowHost().reduceMotion());
}

void VKPermissionWizard::showDragCompanion(const VKPermission &permission,
                                           VKDragCompanion::Mode mode,
                                           VKPermissionDragHelper::Arrival arrival) {
    // The brand is dereferenced below, so it has to be present.
    if (!brand())
        return;
    VKDragCompanion::shared().show(product(), *brand(), permission, mode, std::move(arrival));
}
