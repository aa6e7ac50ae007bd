// The appearance the person chooses, the desktop's flips and the debounced
// audit of the open readers.
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/OpenSurface.h"
#include "app/shell/SystemAppearance.h"
#include "platform/Dispatch.h"

namespace Dispatch = platform::Dispatch;

// Stores the choice first, then lets the native look and the resolved scheme follow from it, so
// the script sent to the open pages carries the result of the new preference. A page that has
// __setTheme gets the scheme and whether to keep following; a page without it just gets data-theme
// set on its root element.
void AppDelegate::setAppearancePref(const std::string &pref) {
    updateConfig([&](ConfigDict &config) {
        config["appearance"] = pref;
        config["night_base_released"] = false;
    });
    stampManualAppearanceChoice();
    services_->applyAppearance();
    ReaderEnvironment &env = readerEnvironment();
    const std::string scheme = env.resolvedScheme();
    // Following is passed as true only for "auto" outside the night period. With "auto" at night
    // and a resolved scheme of dark, the page receives __setTheme('dark',false).
    const bool follows = pref == "auto" && !env.nightNow();
    // The choice replaces whatever the page remembered on its own.
    const std::string script = "try{localStorage.removeItem('zostrel-theme')}catch(e){}; "
                               "if(window.__setTheme){__setTheme('" +
                               scheme + "'," + (follows ? "true" : "false") +
                               ")}else{document.documentElement.dataset.theme='" + scheme + "'}";
    for (const auto &wc : windows)
        if (wc && wc->web && !wc->isWebTab)
            wc->web->evaluateJavaScript(script);
    OpenSurface::recolour(windows, scheme == "dark");
    services_->rebuildMenu();
}

// Leaves no stamp while the night mode is "off". Otherwise the time, in seconds, is stored before
// the flip is scheduled, so the scheduling can already find it in the config.
void AppDelegate::stampManualAppearanceChoice() {
    if (nightCfg().mode == "off")
        return;
    const double now = platform::secondsSince1970(Dispatch::clock().wallNow());
    updateConfig([&](ConfigDict &config) { config["night_set_at"] = now; });
    scheduleNightFlip();
}

// The preference is tested now and again when the delayed block runs, because the person may pick
// a fixed light or dark look in between.
void AppDelegate::syncWebSurfacesToSystemSoon() {
    // A fixed preference does not follow the desktop.
    if (readerEnvironment().appearancePref() != "auto")
        return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    Dispatch::asyncAfter(Dispatch::main(), SystemAppearance::syncAfterFlip, [weak] {
        auto self = weak.lock();
        if (self && readerEnvironment().appearancePref() == "auto")
            self->services().syncWebSurfacesToSystem();
    });
}

void AppDelegate::systemAppearanceChanged() {
    syncWebSurfacesToSystemSoon();
    auditReadersSoon("desktop appearance changed");
}

// A call from another queue posts itself to the main one and returns, so readerAuditWork is
// replaced only there. In a burst the last reason is the one the audit gets.
void AppDelegate::auditReadersSoon(const std::string &reason) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    if (!Dispatch::main()->isCurrent()) {
        Dispatch::main()->async([weak, reason] {
            if (auto self = weak.lock())
                self->auditReadersSoon(reason);
        });
        return;
    }
    // Replacing the pending audit cancels it: a burst gives one audit.
    readerAuditWork = Dispatch::oneShot(Dispatch::main(), auditDebounce, [weak, reason] {
        auto self = weak.lock();
        if (!self)
            return;
        self->readerAuditWork = platform::Timer();
        SystemAppearance::auditReaders(self->windows, reason);
    });
}
