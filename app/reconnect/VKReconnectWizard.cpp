/*
 * Drives one reconnect page through a single process-wide state. configure must run first: it
 * compares the device record with this computer, and presentIfMoved then starts a read of the rows
 * whose completion clears, shows or holds the page. Later desktop events go through wake, which
 * asks the pure table in next what to do and carries it out. Reads finish asynchronously, so
 * callbacks compare the model they captured with the current one and drop out when it was
 * replaced. finish reports the outcome and closes the window, and teardown writes the record and
 * returns the state to rest.
 */
#include "app/reconnect/VKReconnectWizard.h"

#include "platform/Dispatch.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace VKReconnectWizard {
namespace {

// The bound is strict wherever it is used: an ask 1.9 s old is fresh, one exactly 2.0 s old is
// not.
constexpr double kFreshAskSeconds = 2.0;
constexpr double kPollSeconds = 2.0;

// The first name goes out whenever the page is put in front, the second when a moved computer's
// first read needs no page, and the last two from finish.
constexpr const char *kEventShown = "reconnect_shown";
constexpr const char *kEventAllClear = "reconnect_all_clear";
constexpr const char *kEventDoneAllClear = "reconnect_done_all_clear";
constexpr const char *kEventDonePending = "reconnect_done_pending";

// The desktop's accent until configure sets the product's own.
VKColor rcSystemAccent(bool dark) {
    return dark ? VKColor{0.04, 0.52, 1.0, 1} : VKColor{0.0, 0.48, 1.0, 1};
}

// All of it is read and written without a lock, which holds only as long as every caller stays on
// the main queue.
struct WizardState {
    VKReconnectProduct product;
    VKAppearanceColor accent = rcSystemAccent;
    std::vector<VKReconnectItem> items;
    std::function<void(const std::string &)> onEvent;
    VKDeviceMove::Result pendingMove = VKDeviceMove::Result::sameDevice();
    std::optional<std::string> currentFingerprint;
    // Doubles as the identity of the current run: a late completion holding another model is
    // ignored.
    std::shared_ptr<VKReconnectModel> model;
    std::shared_ptr<VKReconnectWindowHost> window;
    VKReconnectPage page = VKReconnectPage::none;
    // Set when the person asks while the first read is still going, and read when that read ends.
    // A new launch read clears it.
    std::optional<platform::MonoTime> personAskedAt;
    bool launchCameUpQuiet = false;
    platform::Timer poll;
    // True from the building of a window until teardown; appBecameActive needs it before it wakes
    // or re-reads an existing page.
    bool activeObserver = false;
    bool wakeWatch = false;
    // The menu open during the wake watch, kept so that it can be dismissed before the page comes
    // forward; 0 when none.
    VKMenuToken trackingMenu = 0;

    std::function<std::unique_ptr<VKReconnectWindowHost>()> hostFactory;
    VKReconnectDesktop desktop;
    VKReconnectRenderer renderer;
};

// Built on first use. resetForTesting assigns into the same object, so references handed out
// earlier stay valid but then see the fresh values.
WizardState &rcState() {
    static WizardState state;
    return state;
}

platform::MonoTime rcNow() {
    return platform::Dispatch::clock().now();
}

double rcSecondsBetween(platform::MonoTime from, platform::MonoTime to) {
    return std::chrono::duration<double>(to - from).count();
}

bool rcAppIsActive() {
    const auto &desktop = rcState().desktop;
    return desktop.appIsActive ? desktop.appIsActive() : false;
}

// A host alone is not enough: its window may be gone already, so the host is asked too.
bool rcWindowExists() {
    const auto &window = rcState().window;
    return window && window->exists();
}

void rcOnMain(std::function<void()> job) {
    platform::Dispatch::main()->async(std::move(job));
}

std::map<std::string, std::string> rcStoredLabels() {
    if (auto stored = VKDeviceMove::load(rcState().product.slug))
        return stored->lastConnected;
    return {};
}

void rcStartWakeWatch() {
    rcState().wakeWatch = true;
}

void rcStopWakeWatch() {
    auto &s = rcState();
    s.wakeWatch = false;
    // menuEndedTracking ignores reports once the watch is off, so a token left here would go
    // stale.
    s.trackingMenu = 0;
}

void rcStartPoll() {
    auto &s = rcState();
    // wake and show may both start the poll for one page; the running timer is kept.
    if (s.poll.isActive())
        return;
    s.poll = platform::Dispatch::repeating(platform::Dispatch::main(),
                                           platform::seconds(kPollSeconds), [] {
                                               // The model is looked up at each tick, so the poll
                                               // follows a replaced model and does nothing without
                                               // one.
                                               if (auto model = rcState().model)
                                                   model->refresh();
                                           });
}

void rcBringForward(bool activate) {
    auto &s = rcState();
    // An application that is already active gives its window the focus even when the caller did
    // not ask for it.
    if (s.window)
        s.window->bringForward(activate || rcAppIsActive());
}

// Runs `step` once no menu of ours is tracking. A tracking menu is dismissed
// first (when the step still applies) and the step runs on the next turn of
// the main queue, after the menu has unwound.
void rcAfterMenuUnwinds(std::function<bool()> only, std::function<void()> step) {
    auto &s = rcState();
    if (s.trackingMenu == 0) {
        if (only())
            step();
        return;
    }
    // The token is taken out before the dismissal, so the close report that follows finds no match
    // and the same menu is not dismissed twice.
    VKMenuToken menu = std::exchange(s.trackingMenu, 0);
    if (only() && s.desktop.cancelMenu)
        s.desktop.cancelMenu(menu);
    // The condition is tested again on the later turn, because the page may have changed or closed
    // while the menu went away.
    rcOnMain([only = std::move(only), step = std::move(step)] {
        if (only())
            step();
    });
}

// Re-reads the current model once, then closes the page out when the read
// finds every row connected while the page is still up for that model.
void rcRefreshAfterWake() {
    rcOnMain([] {
        auto model = rcState().model;
        if (!model)
            return;
        model->refresh([model] {
            auto &s = rcState();
            // Comparing models keeps a slow read of an earlier page from closing a newer one.
            if (s.model == model && s.page == VKReconnectPage::shown && model->allConnected())
                finish();
        });
    });
}

// Settles the first read of a moved computer: clear silently, show, or hold.
void rcLaunchCompletion(const std::shared_ptr<VKReconnectModel> &model, bool userInitiated,
                        platform::MonoTime startedAt) {
    auto &s = rcState();
    // present may have put in a new model, or teardown dropped this one, while the rows were being
    // read.
    if (s.model != model)
        return;
    if (model->allConnected()) {
        record(model->lastConnected());
        send(kEventAllClear);
        // Only a launch read sets the checking page and the watch; a read the person started has
        // neither to undo.
        if (s.page == VKReconnectPage::checking) {
            s.page = VKReconnectPage::none;
            rcStopWakeWatch();
        }
        // The move is dealt with for this run: later calls of presentIfMoved only refresh the
        // record.
        s.pendingMove = VKDeviceMove::Result::sameDevice();
        return;
    }
    platform::MonoTime now = rcNow();
    if (userInitiated) {
        // Focus is asked for only when the answer comes quickly. A read of 0.5 s activates the
        // application; after 3 s the page comes up without taking the focus from another
        // application.
        show(model, true, rcSecondsBetween(startedAt, now) < kFreshAskSeconds);
        return;
    }
    std::optional<double> askedAgo;
    if (s.personAskedAt)
        askedAgo = rcSecondsBetween(*s.personAskedAt, now);
    auto decision =
        next(VKReconnectPage::checking,
             VKReconnectTrigger::launch(s.launchCameUpQuiet, rcAppIsActive(), askedAgo), false)
            .second;
    // The window is built now but not brought forward, so a later wake has something to show.
    if (!decision.isShow()) {
        show(model, false, std::nullopt);
        return;
    }
    bool focus = decision.focus;
    // Showing waits until the open menu is gone. The page stays at checking meanwhile, and both it
    // and the model are checked again before the show.
    if (s.trackingMenu != 0) {
        rcOnMain([model, focus] {
            rcAfterMenuUnwinds(
                [model] {
                    auto &st = rcState();
                    return st.model == model && st.page == VKReconnectPage::checking;
                },
                [model, focus] { show(model, true, focus); });
        });
        return;
    }
    show(model, true, focus);
}

// An ask made during the read outweighs a quiet launch: asked 1.2 s ago shows with focus, 5 s ago
// shows without asking for it. With no ask, the page is shown only if the application is active
// and did not come up quietly.
std::pair<VKReconnectPage, VKReconnectAction> rcLaunchRule(const VKReconnectTrigger &trigger) {
    using Action = VKReconnectAction;
    if (trigger.personAskedSecondsAgo)
        return {VKReconnectPage::shown,
                Action::show(*trigger.personAskedSecondsAgo < kFreshAskSeconds)};
    if (shouldFrontOnLaunch(trigger.cameUpQuiet, trigger.appIsActive))
        return {VKReconnectPage::shown, Action::show(true)};
    return {VKReconnectPage::held, Action::of(Action::Kind::hold)};
}

} // namespace

// ---- state ---------------------------------------------------------------

VKReconnectProduct &product() {
    return rcState().product;
}
VKAppearanceColor &accent() {
    return rcState().accent;
}
std::vector<VKReconnectItem> &items() {
    return rcState().items;
}
std::function<void(const std::string &)> &onEvent() {
    return rcState().onEvent;
}

void send(const std::string &event) {
    if (auto &hook = rcState().onEvent)
        hook(event);
}

VKDeviceMove::Result pendingMove() {
    return rcState().pendingMove;
}
std::optional<std::string> currentFingerprint() {
    return rcState().currentFingerprint;
}
std::shared_ptr<VKReconnectModel> model() {
    return rcState().model;
}
VKReconnectPage page() {
    return rcState().page;
}
bool &launchCameUpQuiet() {
    return rcState().launchCameUpQuiet;
}
bool wakeWatchInstalled() {
    return rcState().wakeWatch;
}
bool pollRunning() {
    return rcState().poll.isActive();
}
VKMenuToken trackingMenu() {
    return rcState().trackingMenu;
}

void *window() {
    const auto &window = rcState().window;
    return window ? window->nativeWindow() : nullptr;
}

// ---- wiring ----------------------------------------------------------------

void setWindowHostFactory(std::function<std::unique_ptr<VKReconnectWindowHost>()> factory) {
    rcState().hostFactory = std::move(factory);
}
void setDesktop(VKReconnectDesktop desktop) {
    rcState().desktop = std::move(desktop);
}
const VKReconnectDesktop &desktop() {
    return rcState().desktop;
}
void setRenderer(VKReconnectRenderer renderer) {
    rcState().renderer = std::move(renderer);
}
const VKReconnectRenderer &renderer() {
    return rcState().renderer;
}

// ---- entry points ------------------------------------------------------------

void configure(VKReconnectProduct product, VKAppearanceColor accent,
               std::vector<VKReconnectItem> items) {
    auto &s = rcState();
    s.product = std::move(product);
    s.accent = accent ? std::move(accent) : VKAppearanceColor(rcSystemAccent);
    s.items = std::move(items);
    // Without a device ID no move can be told, so this counts as the same device, and the missing
    // fingerprint keeps record from writing.
    auto raw = VKDeviceMove::rawDeviceID();
    if (!raw) {
        s.pendingMove = VKDeviceMove::Result::sameDevice();
        s.currentFingerprint.reset();
        return;
    }
    s.currentFingerprint = VKDeviceMove::fingerprint(*raw, s.product.slug);
    s.pendingMove =
        VKDeviceMove::classify(VKDeviceMove::load(s.product.slug), *s.currentFingerprint);
    // The record is written at once so that the next launch has something to compare with. It
    // needs the fingerprint set above. The result stays firstRun, so presentIfMoved shows nothing
    // in this run.
    if (s.pendingMove.kind == VKDeviceMove::Result::Kind::firstRun)
        record({});
}

// Answers true when a move is being handled, even if no page is visible yet, and false on a first
// run or the same device.
bool presentIfMoved(bool userInitiated) {
    auto &s = rcState();
    switch (s.pendingMove.kind) {
    case VKDeviceMove::Result::Kind::firstRun:
        return false;
    case VKDeviceMove::Result::Kind::sameDevice:
        rcOnMain([] { touch(); });
        return false;
    case VKDeviceMove::Result::Kind::moved:
        break;
    }

    // A run in progress is not started twice. A person's request brings a shown page forward,
    // wakes a held one, or is noted while the read is still going.
    if (s.model && (s.page == VKReconnectPage::checking || s.page == VKReconnectPage::held ||
                    s.page == VKReconnectPage::shown)) {
        if (userInitiated) {
            if (s.page == VKReconnectPage::shown)
                present(true);
            else
                wake(VKReconnectTrigger::of(VKReconnectTrigger::Kind::personOpenedMenu));
        }
        return true;
    }

    // The stored labels still come from the record made on the earlier computer, because nothing
    // overwrites it before this run ends.
    auto model = std::make_shared<VKReconnectModel>(s.product, s.items, s.pendingMove.from,
                                                    rcStoredLabels());
    s.model = model;
    // Taken before the job is queued, so the freshness test also counts the time spent waiting in
    // the queue.
    platform::MonoTime startedAt = rcNow();
    if (!userInitiated) {
        s.page = VKReconnectPage::checking;
        s.personAskedAt.reset();
        rcStartWakeWatch();
    }
    rcOnMain([model, userInitiated, startedAt] {
        model->refresh([model, userInitiated, startedAt] {
            rcLaunchCompletion(model, userInitiated, startedAt);
        });
    });
    return true;
}

void present(bool fromPersonClick) {
    auto &s = rcState();
    bool activate = activatesOnPresent(fromPersonClick, rcAppIsActive());
    std::shared_ptr<VKReconnectModel> model;
    // show does not rebuild an existing window, so the model that window was built with has to be
    // kept. A new model carries no earlier computer and makes a pending launch read drop its
    // result.
    if (rcWindowExists() && s.model) {
        model = s.model;
    } else {
        model =
            std::make_shared<VKReconnectModel>(s.product, s.items, std::nullopt, rcStoredLabels());
        s.model = model;
    }
    // The page comes up before the rows are read, so a slow check does not delay the window.
    show(model, true, activate);
    rcOnMain([model] { model->refresh(); });
}

bool showHeldIfAny() {
    // True only when a held page really came forward. During checking the same call just notes the
    // ask and answers false.
    return wake(VKReconnectTrigger::of(VKReconnectTrigger::Kind::personOpenedMenu)).isShow();
}

// ---- what the toolkit side reports ----------------------------------------

void appBecameActive() {
    auto &s = rcState();
    // During the first read, activation counts as an ask, which lets the launch rule show a page
    // it might have held.
    if (s.wakeWatch && s.page == VKReconnectPage::checking)
        wake(VKReconnectTrigger::of(VKReconnectTrigger::Kind::appBecameActive));
    if (s.activeObserver && rcWindowExists()) {
        auto action = wake(VKReconnectTrigger::of(VKReconnectTrigger::Kind::appBecameActive));
        // With the page up, coming back re-reads the rows without waiting for the poll. After a
        // close-out the model is gone and there is nothing to read.
        if (action.kind != VKReconnectAction::Kind::closeOut) {
            rcOnMain([] {
                if (auto model = rcState().model)
                    model->refresh();
            });
        }
    }
}

void menuBeganTracking(VKMenuToken menu) {
    auto &s = rcState();
    if (!s.wakeWatch)
        return;
    if (s.page != VKReconnectPage::checking && s.page != VKReconnectPage::held)
        return;
    // Stored before anything is woken: while checking, the menu stays open and the launch
    // completion uses this token to dismiss it later.
    s.trackingMenu = menu;
    const auto opened = VKReconnectTrigger::of(VKReconnectTrigger::Kind::personOpenedMenu);
    if (s.page == VKReconnectPage::checking) {
        wake(opened);
    } else if (menu != 0) {
        // A held page has to wait for the menu to unwind. If the menu closes by itself before this
        // turn, the token is 0 and the wake runs directly.
        rcOnMain([opened] {
            rcAfterMenuUnwinds([] { return rcState().page == VKReconnectPage::held; },
                               [opened] { wake(opened); });
        });
    } else {
        wake(opened);
    }
}

void menuEndedTracking(VKMenuToken menu) {
    auto &s = rcState();
    // Only the remembered menu clears the token, so a late close report from an earlier menu does
    // not hide a newer one.
    if (s.wakeWatch && menu != 0 && menu == s.trackingMenu)
        s.trackingMenu = 0;
}

bool mouseDown(std::optional<int> windowLevel, bool onStatusButton, bool commandDown) {
    auto &s = rcState();
    if (!s.wakeWatch)
        return false;
    if (!isMenuBarItemClick(windowLevel, s.desktop.statusWindowLevel, onStatusButton, commandDown))
        return false;
    // The click is consumed only when it brings the page up. During checking, or when the held
    // rows turn out connected, it answers false and the menu opens as usual.
    return wake(VKReconnectTrigger::of(VKReconnectTrigger::Kind::personOpenedMenu)).isShow();
}

// ---- policy ------------------------------------------------------------------

std::pair<VKReconnectPage, VKReconnectAction>
next(VKReconnectPage page, const VKReconnectTrigger &trigger, bool allConnected) {
    using Page = VKReconnectPage;
    using Kind = VKReconnectTrigger::Kind;
    using Action = VKReconnectAction;
    const auto nothing = Action::of(Action::Kind::nothing);
    const auto closeOut = Action::of(Action::Kind::closeOut);

    // Closing wins from whatever page is current, so it is settled before the table.
    if (trigger.kind == Kind::closed)
        return {Page::closed, nothing};
    switch (page) {
    case Page::none:
    case Page::checking:
        switch (trigger.kind) {
        case Kind::launch:
            return rcLaunchRule(trigger);
        case Kind::appBecameActive:
        case Kind::personOpenedMenu:
            // An ask during the read changes no page; it is timed, and the decision waits until
            // the rows are known.
            if (page == Page::checking)
                return {Page::checking, Action::of(Action::Kind::noteAsk)};
            return {Page::none, nothing};
        default:
            return {page, nothing};
        }
    case Page::held:
        if (trigger.kind == Kind::appBecameActive || trigger.kind == Kind::personOpenedMenu) {
            // Rows may have been connected since the page was held; it is then closed out without
            // being shown.
            if (allConnected)
                return {Page::closed, closeOut};
            return {Page::shown, Action::show(true)};
        }
        return {Page::held, nothing};
    case Page::shown:
        // Connected rows alone do not end a visible page here; only the read made after a wake
        // does.
        if (trigger.kind == Kind::wokeRowsRead && allConnected)
            return {Page::closed, closeOut};
        return {Page::shown, nothing};
    case Page::closed:
        // No trigger leads out of closed. A new run starts when presentIfMoved or show sets the
        // page directly.
        return {Page::closed, nothing};
    }
    return {page, nothing};
}

bool shouldFrontOnLaunch(bool cameUpQuiet, bool appIsActive) {
    return appIsActive && !cameUpQuiet;
}

bool activatesOnPresent(bool fromPersonClick, bool appIsActive) {
    return fromPersonClick || appIsActive;
}

bool clickIsFresh(double askedAt, double now) {
    return now - askedAt < kFreshAskSeconds;
}

bool showWaitsForMenu(bool menuTracking, const VKReconnectAction &action) {
    return menuTracking && action.isShow();
}

bool isMenuBarItemClick(std::optional<int> windowLevel, int statusLevel, bool onStatusButton,
                        bool commandDown) {
    // A click without a window has no level and fails. With the default level 25, only a click at
    // level 25 on the status button without Command passes.
    return windowLevel && *windowLevel == statusLevel && onStatusButton && !commandDown;
}

// ---- working operations --------------------------------------------------

VKReconnectAction wake(const VKReconnectTrigger &trigger) {
    auto &s = rcState();
    bool allConnected = s.model ? s.model->allConnected() : false;
    auto [newPage, action] = next(s.page, trigger, allConnected);
    // With no window to bring forward, the wake is dropped before the page is changed, so a held
    // page stays held.
    if (action.isShow() && !rcWindowExists())
        return VKReconnectAction::of(VKReconnectAction::Kind::nothing);
    // Stored before the effects run, because finish moves the page on to closed and the event hook
    // may read it.
    s.page = newPage;
    switch (action.kind) {
    case VKReconnectAction::Kind::nothing:
    case VKReconnectAction::Kind::hold:
        break;
    case VKReconnectAction::Kind::closeOut:
        rcStopWakeWatch();
        finish();
        break;
    case VKReconnectAction::Kind::noteAsk:
        // A second ask during the same read replaces the first, so freshness counts from the
        // latest one.
        s.personAskedAt = rcNow();
        break;
    case VKReconnectAction::Kind::show:
        rcStopWakeWatch();
        send(kEventShown);
        // The window is checked again because the event hook just called is the application's code
        // and may have closed it.
        if (rcWindowExists()) {
            rcStartPoll();
            rcBringForward(action.focus);
        }
        rcRefreshAfterWake();
        break;
    }
    return action;
}

void show(const std::shared_ptr<VKReconnectModel> &model, bool front,
          std::optional<bool> activate) {
    auto &s = rcState();
    // Goes out for each request to come in front, including one for a window that is already up.
    if (front)
        send(kEventShown);
    // Without an explicit wish, the page takes the focus only if the application has it already.
    bool effective = activate.value_or(rcAppIsActive());

    if (!rcWindowExists()) {
        std::shared_ptr<VKReconnectWindowHost> host;
        if (s.hostFactory)
            host = s.hostFactory();
        if (host) {
            // The callbacks hold a plain pointer, since a shared one would let the host keep
            // itself alive. It is only compared, so a host that is no longer current, or not yet
            // stored while building, has no effect.
            VKReconnectWindowHost *built = host.get();
            host->build(
                model, s.accent,
                [built] {
                    if (rcState().window.get() == built)
                        finish();
                },
                [built] {
                    if (rcState().window.get() == built)
                        teardown();
                });
            s.window = std::move(host);
            s.activeObserver = true;
        }
    } else if (!front) {
        // A request to hold does not push back a window that exists; its page stays as it was.
        return;
    }

    if (front) {
        s.page = VKReconnectPage::shown;
        rcStopWakeWatch();
        rcStartPoll();
        rcBringForward(effective);
    } else {
        s.page = VKReconnectPage::held;
        rcStartWakeWatch();
    }
}

void finish() {
    auto &s = rcState();
    // Chosen before the close, since teardown drops the model. No model counts as pending.
    send(s.model && s.model->allConnected() ? kEventDoneAllClear : kEventDonePending);
    // The local copy keeps the host alive while its close callback runs teardown, which empties
    // the shared pointer.
    if (auto window = s.window)
        window->close();
    // Covers a close that ran no callback. A second pass finds no model and no window, so the
    // record is not written twice.
    teardown();
}

void teardown() {
    auto &s = rcState();
    // The labels have to be saved before the model is released at the end.
    if (s.model)
        record(s.model->lastConnected());
    // Once the page has ended, the move does not bring it up again in this run.
    s.pendingMove = VKDeviceMove::Result::sameDevice();
    s.page = VKReconnectPage::closed;
    rcStopWakeWatch();
    s.poll.cancel();
    s.activeObserver = false;
    if (auto retired = std::exchange(s.window, nullptr)) {
        // The host may be inside its own close callback: let it go on the next turn.
        rcOnMain([retired] {});
    }
    s.model.reset();
}

void touch() {
    auto &s = rcState();
    auto model =
        std::make_shared<VKReconnectModel>(s.product, s.items, std::nullopt, rcStoredLabels());
    // This model is not made the current one, so no page or poll sees it; the completion's capture
    // keeps it until the labels are recorded.
    model->refresh([model] { record(model->lastConnected()); });
}

void record(const std::map<std::string, std::string> &lastConnected) {
    auto &s = rcState();
    if (!s.currentFingerprint)
        return;
    // New labels are laid over the stored ones, so rows not connected now keep their last label.
    // Stored a=Old and b=Allowed with a=New gives a=New and b=Allowed.
    std::map<std::string, std::string> merged = rcStoredLabels();
    for (const auto &[key, label] : lastConnected)
        merged[key] = label;
    VKDeviceMove::Record written;
    written.fingerprint = *s.currentFingerprint;
    written.deviceName = VKDeviceMove::deviceName();
    // The record outlives the process, so it uses wall time and not the monotonic clock, cut to
    // whole seconds: 100.8 is stored as 100.
    written.lastSeen =
        std::floor(platform::secondsSince1970(platform::Dispatch::clock().wallNow()));
    written.lastConnected = std::move(merged);
    VKDeviceMove::save(written, s.product.slug);
}

void resetForTesting() {
    // Jobs already queued find no current model afterwards, so those that compare or look it up do
    // nothing.
    rcState() = WizardState{};
}

} // namespace VKReconnectWizard
