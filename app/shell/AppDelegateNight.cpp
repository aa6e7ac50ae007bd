// The night schedule on the application's side: the mode, applying what the
// schedule says now, the flip timer, the check after a wake, the hand-over
// toast, resuming after a choice by hand and the page-dimming switch.
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewWC.h"
#include "app/settings/NightSettings.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/OpenSurface.h"
#include "platform/Dispatch.h"

namespace Dispatch = platform::Dispatch;

namespace {

const char *const kNightOnToast =
    "Night Mode is on: your schedule dimmed the app, not the desktop. Settings changes it.";
const char *const kNightOffToast =
    "Night Mode is off: your schedule brought the daylight look back.";

} // namespace

QmrNight::Config AppDelegate::nightCfg() {
    return NightSettings::nightCfg();
}

std::optional<std::string> AppDelegate::nightBaseNote() {
    return NightSettings::nightBaseNote();
}

void AppDelegate::setNightMode(const std::string &mode) {
    updateConfig([&](ConfigDict &config) {
        config["night_mode"] = mode;
        config["night_set_at"] = 0; // a new mode ends any choice by hand
        auto look = config.find("appearance");
        const bool dark =
            look != config.end() && look->is_string() && look->get<std::string>() == "dark";
        if (mode == "auto" && dark) {
            // Otherwise the schedule could never bring the day back.
            config["appearance"] = "auto";
            config["night_base_released"] = true;
        }
    });
    nightCfg(); // stores a place from the time zone when the schedule needs one
    services_->applyAppearance();
    applyNightNow();
    scheduleNightFlip();
    services_->reloadSettingsPanelIfOpen();
}

void AppDelegate::applyNightNow() {
    services_->applyAppearance();
    ReaderEnvironment &env = readerEnvironment();
    const std::string scheme = env.resolvedScheme();
    const bool dark = scheme == "dark";
    const std::string theme = "if(window.__setTheme){__setTheme('" + scheme +
                              "',false)}else{document.documentElement.dataset.theme='" + scheme +
                              "'}";
    bool pagesDark = dark;
    if (!env.readingThemeFollowsSystem()) {
        const QmrNight::Config config = nightCfg();
        pagesDark = QmrNight::isNightNow(config, Dispatch::clock().wallNow()) && config.pages;
    }
    const std::string pages = std::string("if(window.__qmrNightPages){__qmrNightPages(") +
                              (pagesDark ? "true" : "false") + ")}";
    for (const auto &wc : windows) {
        if (!wc || !wc->web || wc->isWebTab)
            continue; // outside pages keep their own look
        wc->web->evaluateJavaScript(theme);
        if (wc->isReader)
            wc->web->evaluateJavaScript(pages);
    }
    OpenSurface::recolour(windows, dark);
    services_->applyAppIcon();
    services_->rebuildMenu();
    announceNightHandover(dark);
}

void AppDelegate::scheduleNightFlip() {
    // The look the application launched with counts as announced, so the
    // schedule's first hand-over after launch is told like every later one.
    if (!lastNightAnnouncedScheme)
        lastNightAnnouncedScheme = readerEnvironment().resolvedScheme();
    nightTimer.cancel();
    nightTimer = platform::Timer();
    const QmrNight::Config config = nightCfg();
    // In mode "on" only the end of a choice by hand is a flip worth waking for.
    if (!(config.mode == "auto" || (config.mode == "on" && config.setAt > 0)))
        return;
    const auto next = QmrNight::nextFlip(config, Dispatch::clock().wallNow());
    if (!next)
        return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    nightTimer = Dispatch::oneShot(Dispatch::main(),
                                   nightFlipDelay(*next, Dispatch::clock().wallNow()), [weak] {
                                       if (auto self = weak.lock())
                                           self->nightFlipFired();
                                   });
}

platform::Duration AppDelegate::nightFlipDelay(QmrNight::Moment next, QmrNight::Moment now) {
    if (next <= now)
        return nightFlipRetry;
    return std::chrono::duration_cast<platform::Duration>(next - now);
}

void AppDelegate::nightFlipFired() {
    applyNightNow();
    scheduleNightFlip();
    auditReadersSoon("night schedule changed");
}

void AppDelegate::nightWakeCheck() {
    if (nightCfg().mode == "off") {
        // No schedule: the desktop may have changed its look while asleep.
        syncWebSurfacesToSystemSoon();
    } else {
        applyNightNow();
        scheduleNightFlip();
    }
    auditReadersSoon("woke from sleep");
}

void AppDelegate::announceNightHandover(bool dark) {
    const std::string scheme = dark ? "dark" : "light";
    if (nightCfg().mode != "off" && lastNightAnnouncedScheme &&
        *lastNightAnnouncedScheme != scheme) {
        const std::string script = std::string("if(window.__qmrToast){try{__qmrToast('") +
                                   (dark ? kNightOnToast : kNightOffToast) + "')}catch(e){}}";
        for (const auto &wc : windows)
            if (wc && wc->web)
                wc->web->evaluateJavaScript(script);
    }
    lastNightAnnouncedScheme = scheme;
}

void AppDelegate::resumeNightSchedule() {
    updateConfig([](ConfigDict &config) { config["night_set_at"] = 0; });
    applyNightNow();
    scheduleNightFlip();
    services_->reloadSettingsPanelIfOpen();
}

void AppDelegate::toggleNightPages() {
    updateConfig([](ConfigDict &config) {
        auto it = config.find("night_pages");
        const bool on = it == config.end() || !it->is_boolean() || it->get<bool>();
        config["night_pages"] = !on;
    });
    applyNightNow();
    services_->reloadSettingsPanelIfOpen();
}
