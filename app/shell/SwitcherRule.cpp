/*
 * Works out the activation policy afresh from the current window list after each observed event,
 * so no running count can drift away from the real windows. bind() has to come before start(),
 * since without an application the methods do nothing. The reopen gate below is independent of the
 * rule: an activation and a timer race for one shared record, and the first to arrive decides.
 */
#include "app/shell/SwitcherRule.h"

#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

#include <memory>

using platform::ActivationPolicy;
using platform::AppEvent;

SwitcherRule& SwitcherRule::shared() {
    static SwitcherRule rule;
    return rule;
}

void SwitcherRule::bind(platform::Application* app) {
    app_ = app;
    watching_ = false;
}

void SwitcherRule::start() {
    if (!app_) return;
    if (!watching_) {
        watching_ = true;
        // The window list is only settled after the notification has been
        // handled, so each one queues its own apply() rather than applying inline.
        for (AppEvent event : {AppEvent::windowBecameKey, AppEvent::windowBecameMain,
                               AppEvent::windowWillClose, AppEvent::windowMiniaturized,
                               AppEvent::windowDeminiaturized, AppEvent::windowOcclusionChanged,
                               AppEvent::appUnhidden}) {
            app_->observe(event, [] {
                // The queued block looks up the shared rule when it runs, so it acts on whichever
                // application is bound by then.
                platform::Dispatch::main()->async([] { SwitcherRule::shared().apply(); });
            });
        }
    }
    apply();
}

int SwitcherRule::openWindowCount() const {
    if (!app_) return 0;
    int count = 0;
    // Miniaturized windows count, so putting the last window away does not turn the application
    // into an accessory.
    for (const auto& w : app_->windows())
        if ((w.visible || w.miniaturized) && w.titled && !w.panel) ++count;
    return count;
}

void SwitcherRule::apply() {
    // While hidden the policy stays as it is; the appUnhidden observer from start() brings it up
    // to date later.
    if (!app_ || app_->isHidden()) return;
    ActivationPolicy wanted = ActivationPolicy::accessory;
    // allowRegular() has the last word: when it says no, neither forceRegular() nor an open window
    // gives the regular policy.
    if (allowRegular() && (forceRegular() || openWindowCount() > 0)) wanted = ActivationPolicy::regular;
    if (app_->activationPolicy() != wanted) app_->setActivationPolicy(wanted);
}

void SwitcherRule::raiseForWindow() {
    if (!app_) return;
    if (allowRegular() && app_->activationPolicy() != ActivationPolicy::regular)
        app_->setActivationPolicy(ActivationPolicy::regular);
}

namespace ReopenPersonGate {

namespace {
struct Once {
    bool settled = false;
    std::optional<platform::Application::ObserverToken> token;
};
} // namespace

void whenPerson(platform::Application& app, std::function<void()> action) {
    if (app.isActive()) {
        action();
        return;
    }
    // Observer and timer share this record. Both run on the main thread, so a plain flag is enough
    // to let one of them win.
    auto once = std::make_shared<Once>();
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    platform::Application* appPtr = &app;
    // The token is stored only after observe() returns, hence the check before it is used for
    // removal.
    once->token = app.observe(AppEvent::appBecameActive, [once, shared, appPtr] {
        if (once->settled) return;
        once->settled = true;
        if (once->token) appPtr->removeObserver(*once->token);
        (*shared)();
    });
    // An activation after 1.2 s runs the action, and the timer at 1.5 s then finds the record
    // settled. Without one the timer removes the observer, so a later activation opens nothing.
    // The application must outlive this timer, which holds it by plain pointer.
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(window),
                                   [once, appPtr] {
                                       if (once->settled) return;
                                       once->settled = true;
                                       if (once->token) appPtr->removeObserver(*once->token);
                                       platform::SystemLog::write(
                                           "Quillmar: background reopen, no window");
                                   });
}

} // namespace ReopenPersonGate
