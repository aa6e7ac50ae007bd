/*
 * Drives the permission wizard from one number, step_: below zero is the front page, 0 to n-1 are
 * the permissions and n is the closing page. scene() turns that number into a drawable page plus
 * the footer with Back, and the buttons' handlers lead back into setStep(), which swaps the
 * per-page state and reports the change. appear() starts the timer and the observers, and
 * disappear() or the destructor stops them. Handlers may outlive the view, so they hold a weak
 * reference to alive_ and test it before touching the view.
 */
#include "app/permissions/screens/VKPermissionWizardView.h"

#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/VKWizardWindowHost.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/DoneScreen.h"
#include "app/permissions/screens/PermissionScreen.h"
#include "app/permissions/screens/SummaryScreen.h"
#include "app/permissions/screens/VKTextMeasure.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace {

// The footer bar: 28 points either side, 14 above and below its 12-point row.
constexpr double kWizardFooterSide = 28;
// Counted twice in the footer's height, together with the measured height of the Back text.
constexpr double kWizardFooterPad = 14;
constexpr double kWizardFooterFont = 12;
constexpr double kWizardDividerOpacity = 0.5;

// Views that listen for the checklist demo's notice, by token.
std::map<std::uint64_t, VKPermissionWizardView *> &wizardDemoListeners() {
    // Holds plain pointers, so a view has to take itself out before it dies; both disappear() and
    // the destructor do so.
    static std::map<std::uint64_t, VKPermissionWizardView *> listeners;
    return listeners;
}
// Raised before use, so the first token is 1 and 0 can stand for not registered.
std::uint64_t wizardNextDemoToken = 0;

VKSceneText wizardBackText(const VKColor &color) {
    VKSceneText text;
    text.runs.push_back(VKTextRun{"Back", std::nullopt, std::nullopt, true, std::nullopt});
    text.font = VKFont{kWizardFooterFont};
    text.color = color;
    // One line only, so the measured size is also the size drawn and the size that can be clicked.
    text.wraps = false;
    return text;
}

} // namespace

// Stores the configuration and nothing more; no timer or observer runs until appear().
VKPermissionWizardView::VKPermissionWizardView(Config config) : config_(std::move(config)) {}

VKPermissionWizardView::~VKPermissionWizardView() {
    *alive_ = false;
    // The flag above is cleared first because a caller that has locked the weak pointer can keep
    // the flag itself alive, and then its value is what says the view is gone.
    ticker_.cancel();
    waitPoll_.cancel();
    returnCheck_.cancel();
    if (activeToken_)
        VKPermissionWizard::windowHost().removeObserver(*activeToken_);
    // Left in the map, the pointer to this view would dangle and the next demo notice would follow
    // it.
    if (demoToken_)
        wizardDemoListeners().erase(demoToken_);
}

// ---- lifecycle -------------------------------------------------------------

void VKPermissionWizardView::appear() {
    // A second call would start another timer and overwrite the observer tokens, leaving the first
    // observers with no way to be removed.
    if (appeared_)
        return;
    appeared_ = true;
    if (config_.initialStep && *config_.initialStep != step_) {
        // The first step is taken as it is: the window already has its size.
        step_ = *config_.initialStep;
        // Needed because step_ was set directly, without setStep(), which normally creates the
        // state for a permission page.
        makePermissionState();
    }
    if (config_.forcedInSettings)
        inSettingsID_ = config_.forcedInSettings;
    // Run once right away, since the timer below first fires after a second.
    refresh();

    // Weak on purpose: the handlers must not keep the flag alive, only find out whether the view
    // still exists.
    std::weak_ptr<bool> alive = alive_;
    ticker_ = platform::Dispatch::repeating(platform::Dispatch::main(), platform::seconds(1),
                                            [this, alive] {
                                                if (auto live = alive.lock(); live && *live)
                                                    refresh();
                                            });
    activeToken_ = VKPermissionWizard::windowHost().observeBecameActive([this, alive] {
        if (auto live = alive.lock(); live && *live)
            becameActive();
    });
    demoToken_ = ++wizardNextDemoToken;
    // Stored under its token so that postDemoAct() can tell whether this view is still registered.
    wizardDemoListeners()[demoToken_] = this;
    restartWaitPoll();
    changed(false);
}

// Undoes appear() and does nothing when the view is not showing. The tokens are cleared as they
// are given back, so the destructor does not remove them a second time.
void VKPermissionWizardView::disappear() {
    if (!appeared_)
        return;
    appeared_ = false;
    ticker_.cancel();
    waitPoll_.cancel();
    returnCheck_.cancel();
    if (activeToken_) {
        VKPermissionWizard::windowHost().removeObserver(*activeToken_);
        activeToken_.reset();
    }
    if (demoToken_) {
        wizardDemoListeners().erase(demoToken_);
        demoToken_ = 0;
    }
    // Tells the page that it is gone but keeps its state object and step_.
    if (permissionState_)
        permissionScreen().disappeared();
}

void VKPermissionWizardView::setDark(bool dark) {
    // An unchanged value reports nothing, which avoids a needless redraw.
    if (dark_ == dark)
        return;
    dark_ = dark;
    changed(false);
}

bool VKPermissionWizardView::isDark() const {
    return dark_;
}

// Animation needs both the caller's wish and a system that does not ask for reduced motion. With
// no onChange set the call has no effect.
void VKPermissionWizardView::changed(bool animated) {
    if (onChange)
        onChange(animated && !VKPermissionWizard::windowHost().reduceMotion());
}

// ---- screens ---------------------------------------------------------------

VKPermissionWizardView::Screen VKPermissionWizardView::screen() const {
    // With three permissions, -1 is the front page, 0 to 2 are permission pages and 3 is done.
    // With an empty list step 0 is already done, so no permission page is ever chosen without a
    // permission behind it.
    if (config_.style == VKWizardStyle::checklist && step_ < 0)
        return Screen::checklist;
    if (step_ < 0)
        return Screen::summary;
    if (step_ >= static_cast<int>(config_.permissions.size()))
        return Screen::done;
    return Screen::permission;
}

VKResolvedBrand VKPermissionWizardView::resolvedBrand() const {
    // Built anew on each call, so it follows dark_ without anything to invalidate.
    return VKResolvedBrand(config_.brand, dark_);
}

// The first match wins if an id occurs twice; an unknown id gives an empty result.
std::optional<std::size_t> VKPermissionWizardView::permissionIndex(const std::string &id) const {
    for (std::size_t i = 0; i < config_.permissions.size(); ++i)
        if (config_.permissions[i].id == id)
            return i;
    return std::nullopt;
}

// Builds a fresh, short-lived page object on each call. What has to last between calls sits in the
// shared permissionState_, so calling tick() or disappeared() on a temporary still reaches the
// right state. step_ must name a permission: at() throws for any other value, including a negative
// one, which turns into a huge index.
PermissionScreen VKPermissionWizardView::permissionScreen() {
    const VKPermission &permission = config_.permissions.at(static_cast<std::size_t>(step_));
    PermissionScreen screen{resolvedBrand(), dark_, config_.product, permission};
    screen.index = step_;
    screen.total = static_cast<int>(config_.permissions.size());
    // Looked up with find() so that an unknown id counts as not granted and no entry is added to
    // the map.
    const auto grantedAt = granted_.find(permission.id);
    screen.isGranted = grantedAt != granted_.end() && grantedAt->second;
    const auto deadAt = tickedDead_.find(permission.id);
    screen.isTickedDead = deadAt != tickedDead_.end() && deadAt->second;
    screen.forcedDidAsk = config_.forcedDidAsk;
    screen.forcedRelaunched = config_.forcedRelaunched;
    screen.forcedLegacyNotice = config_.forcedLegacyNotice;
    screen.flattenForCapture = config_.flattenForCapture;
    VKPermissionWizardView *self = this;
    std::weak_ptr<bool> alive = alive_;
    // Copied because the skip handler can run long after this page object and the local reference
    // are gone.
    const std::string id = permission.id;
    screen.onSkip = [self, alive, id] {
        if (auto live = alive.lock(); !live || !*live)
            return;
        // The skip is recorded before the page changes, while this handler still stands for the
        // permission that was shown.
        VKPermissionWizard::markSkipped(id);
        self->advance();
    };
    screen.onContinue = [self, alive] {
        if (auto live = alive.lock(); live && *live)
            self->advance();
    };
    screen.state = permissionState_;
    return screen;
}

void VKPermissionWizardView::syncPermissionTicker() {
    // Both tests are needed, because permissionScreen() throws when step_ is not on a permission.
    if (permissionState_ && screen() == Screen::permission)
        permissionScreen().syncWaitTicker();
}

// Drops the old state first and leaves the pointer empty on other pages, so a non-empty pointer
// means that a permission page is in use.
void VKPermissionWizardView::makePermissionState() {
    permissionState_.reset();
    if (screen() != Screen::permission)
        return;
    permissionState_ = std::make_shared<PermissionScreenState>();
    std::weak_ptr<bool> alive = alive_;
    permissionState_->changed = [this, alive] {
        if (auto live = alive.lock(); live && *live)
            changed(false);
    };
    // The handler reads the member instead of capturing the state, since a state holding a shared
    // pointer to itself would never be freed. The extra test covers a tick that arrives after the
    // wizard has moved to a page without state.
    permissionState_->onTick = [this, alive] {
        if (auto live = alive.lock(); live && *live && permissionState_)
            permissionScreen().tick();
    };
}

// The order matters. permissionScreen() reads step_, so the old page must be told it is leaving
// before the number changes: going from 1 to 2, disappeared() runs for permission 1. The new state
// is made after the change, because makePermissionState() reads step_ too.
void VKPermissionWizardView::setStep(int step) {
    if (step == step_)
        return;
    if (permissionState_) {
        permissionScreen().disappeared();
        permissionState_.reset();
    }
    step_ = step;
    makePermissionState();
    // The checklist and its permission pages use different window sizes, so each move asks for a
    // fit; true means the front page.
    if (config_.style == VKWizardStyle::checklist)
        VKPermissionWizard::fitWindow(step < 0);
    syncPermissionTicker();
    changed(false);
}

// ---- navigation ------------------------------------------------------------

bool VKPermissionWizardView::showsFooter() const {
    const int count = static_cast<int>(config_.permissions.size());
    if (config_.style == VKWizardStyle::checklist)
        return step_ >= 0 && step_ < count;
    return step_ >= 0 && (step_ > 0 || count >= 2);
}

bool VKPermissionWizardView::showsBack() const {
    const int count = static_cast<int>(config_.permissions.size());
    if (config_.style == VKWizardStyle::checklist)
        return step_ >= 0 && step_ < count;
    // The upper limit includes count, so Back also works from the stepper's closing page.
    return step_ >= 1 && step_ <= count;
}

void VKPermissionWizardView::back() {
    // Tested again here, so a call that comes when Back is not on offer changes nothing.
    if (!showsBack())
        return;
    // The checklist returns to its list from any permission; the stepper goes back one page, for
    // example from the closing page at 3 to the permission at 2.
    setStep(config_.style == VKWizardStyle::checklist ? -1 : step_ - 1);
}

// A permission opened from the checklist leads back to the list, not to the next permission. The
// stepper stops at count, and another call there does nothing because setStep() ignores an
// unchanged step.
void VKPermissionWizardView::advance() {
    if (config_.style == VKWizardStyle::checklist) {
        setStep(-1);
        return;
    }
    const int count = static_cast<int>(config_.permissions.size());
    setStep(std::min(step_ + 1, count));
}

// A permission with no entry in granted_ counts as outstanding. If all are granted the result is
// the list size, which is the closing page's step, so Start then goes straight there.
int VKPermissionWizardView::firstOutstanding() const {
    for (std::size_t i = 0; i < config_.permissions.size(); ++i) {
        const auto at = granted_.find(config_.permissions[i].id);
        if (at == granted_.end() || !at->second)
            return static_cast<int>(i);
    }
    return static_cast<int>(config_.permissions.size());
}

// ---- layout ----------------------------------------------------------------

VKSize VKPermissionWizardView::minimumSize() const {
    if (screen() != Screen::checklist)
        return {stepperWidth, minHeight};
    // These extra steps get rows of their own below the permissions and so add to the height.
    const auto &steps = VKPermissionWizard::checklistSteps();
    const int optional = static_cast<int>(
        std::count_if(config_.permissions.begin(), config_.permissions.end(),
                      [](const VKPermission &permission) { return permission.isOptional; }));
    const std::string subtitle = ChecklistScreen::subtitleText(
        config_.product, static_cast<int>(config_.permissions.size()), optional, !steps.empty());
    // One text per row, permissions first and then the extra steps. Three permissions and one step
    // give four texts, matching the row count worked out below.
    std::vector<std::string> benefits;
    for (const auto &permission : config_.permissions)
        benefits.push_back(permission.benefit);
    for (const auto &step : steps)
        benefits.push_back(step.benefit);
    const int rows = static_cast<int>(config_.permissions.size() + steps.size());
    return {checklistWidth, checklistHeight(rows, subtitle, benefits)};
}

VKScene VKPermissionWizardView::scene(double width, double height) {
    const VKResolvedBrand brand = resolvedBrand();
    VKScene scene;
    scene.size = {width, height};
    scene.ground = brand.ground;
    // The top colour is passed on only along with a ground colour.
    if (brand.ground)
        scene.groundTop = brand.groundTop;

    const bool footer = showsFooter();
    const VKSceneText backText = wizardBackText(brand.inkMuted);
    // Measured once and used for the footer height, the label and the clickable frame, so the
    // three cannot drift apart.
    const VKSize backSize = VKTextMeasures::current().size(backText, -1);
    const double footerHeight = footer ? kWizardFooterPad * 2 + backSize.height : 0;
    // Kept from going negative in a very low window: a height of 30 with a footer of 43 gives 0.
    const double contentHeight = std::max(0.0, height - footerHeight);

    std::weak_ptr<bool> alive = alive_;
    // Wraps a button's job so that it runs only while the view exists. The test is made at the
    // press, not here, because the scene may be held longer than the view.
    auto guarded = [this, alive](std::function<void()> job) {
        return [alive, job = std::move(job)] {
            if (auto live = alive.lock(); live && *live)
                job();
        };
    };

    switch (screen()) {
    case Screen::checklist: {
        ChecklistScreen checklist{brand,
                                  config_.product,
                                  config_.permissions,
                                  VKPermissionWizard::checklistSteps(),
                                  granted_,
                                  tickedDead_,
                                  inSettingsID_,
                                  {},
                                  {},
                                  {}};
        // Takes the row's id, so it cannot use guarded(), which wraps jobs without arguments, and
        // repeats the test itself.
        checklist.act = [this, alive](const std::string &id) {
            if (auto live = alive.lock(); live && *live)
                act(id);
        };
        checklist.skip = guarded([this] {
            // granted_ is read at the press, so a permission granted after the scene was built is
            // counted. onClose comes last, and nothing of the view is used after it.
            VKPermissionWizard::skipOutstanding(granted_);
            if (config_.onClose)
                config_.onClose();
        });
        checklist.finish = guarded([this] {
            VKPermissionWizard::finishOutstanding(granted_);
            if (config_.onClose)
                config_.onClose();
        });
        VKChecklistRowFrames::Value frames;
        // Fills in the row frames while laying out the page; they are then kept so that they match
        // the scene just built.
        scene.append(checklist.scene(width, contentHeight, &frames), 0, 0);
        rowFrames_ = std::move(frames);
        break;
    }
    case Screen::summary: {
        SummaryScreen summary{brand, config_.product, config_.permissions, granted_, {}, {}};
        // The target is worked out when Start is pressed, so permissions granted while the summary
        // was open are passed over.
        summary.start = guarded([this] { setStep(firstOutstanding()); });
        summary.notNow = guarded([this] {
            VKPermissionWizard::skipOutstanding(granted_);
            if (config_.onClose)
                config_.onClose();
        });
        scene.append(summary.scene(width, contentHeight), 0, 0);
        break;
    }
    case Screen::done: {
        DoneScreen done{brand, config_.product, granted_, config_.permissions, {}};
        done.close = guarded([this] {
            VKPermissionWizard::finishOutstanding(granted_);
            if (config_.onClose)
                config_.onClose();
        });
        scene.append(done.scene(width, contentHeight), 0, 0);
        break;
    }
    case Screen::permission: {
        PermissionScreen permission = permissionScreen();
        scene.append(permission.scene(width, contentHeight), 0, 0);
        // Building this page also brings its ticker in line, so scene() has an effect beyond the
        // value it returns.
        permission.syncWaitTicker();
        break;
    }
    }

    if (footer) {
        VKSceneItem divider;
        divider.kind = VKSceneItem::Kind::line;
        divider.tag = "footer-divider";
        divider.frame = {0, contentHeight, width, 1};
        divider.color = brand.inkMuted;
        divider.lineWidth = 1;
        // On the stepper's first page the divider and the Back label are still added, but fully
        // transparent, so the footer keeps its items and its height.
        const bool hidden = config_.style == VKWizardStyle::stepper && step_ == 0;
        divider.opacity = hidden ? 0 : kWizardDividerOpacity;
        scene.add(std::move(divider));

        const bool live = showsBack();
        const double y = contentHeight + kWizardFooterPad;
        VKSceneItem label = VKScenes::text(backText, kWizardFooterSide, y, backSize.width);
        label.tag = "back";
        label.opacity = live ? 1 : 0;
        scene.add(std::move(label));

        // The label only draws; this control with the same frame takes the click. When Back is not
        // on offer it is disabled and has no action.
        VKSceneControl control;
        control.role = VKSceneControl::Role::link;
        control.id = "back";
        control.label = "Back";
        control.frame = {kWizardFooterSide, y, backSize.width, backSize.height};
        control.enabled = live;
        if (live)
            control.action = guarded([this] { back(); });
        scene.add(std::move(control));
    }
    return scene;
}

// ---- the demo notice -------------------------------------------------------

void VKPermissionWizardView::postDemoAct(const std::string &permissionID) {
    // A copy, because a view's reaction may add or remove listeners, which could break a loop over
    // the map itself.
    const auto listeners = wizardDemoListeners();
    for (const auto &[token, view] : listeners)
        if (wizardDemoListeners().count(token))
            view->demoAct(permissionID);
}

// The notice goes to each registered view, so those in the stepper style and those without this
// permission have to ignore it.
void VKPermissionWizardView::demoAct(const std::string &permissionID) {
    if (config_.style != VKWizardStyle::checklist)
        return;
    if (const auto index = permissionIndex(permissionID))
        checklistAct(config_.permissions[*index]);
}
