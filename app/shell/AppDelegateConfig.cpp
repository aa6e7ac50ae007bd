// One changed setting: stored, then carried to where it shows.
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ConfigValues.h"
#include "platform/Dispatch.h"

// Starts from the scheme on show and not from the stored preference: under "auto" with a dark look
// it stores "light". The result is a fixed choice, so toggling leaves "auto".
void AppDelegate::toggleTheme() {
    setAppearancePref(readerEnvironment().resolvedScheme() == "dark" ? "light" : "dark");
}

// The value is stored before any branch runs, so the services called below work from the new
// setting. At most one branch matches; a key without a branch is only stored, and the menu is
// rebuilt for it as for the others.
void AppDelegate::applyConfig(const std::string& key, const std::string& value, std::optional<std::int64_t> at) {
    auto now = platform::Dispatch::clock().wallNow();
    std::int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    updateConfig([&](ConfigDict& config) { storeConfigValue(config, key, value, at, nowMs); });
    services_->rebuildMenu();

    // Reaches reader windows that have a web view. The scripts passed to it test for their page
    // function first, so a page that lacks the function ignores them.
    auto toReaderPages = [this](const std::string& script) {
        for (const auto& wc : windows)
            if (wc && wc->isReader && wc->web) wc->web->evaluateJavaScript(script);
    };
    if (key == "share_changed_doc") {
        services_->broadcastChanged();
        // The value is mapped to one of two fixed words and not pasted into the script: "new"
        // stays "new", and whatever else comes in becomes "update".
        services_->evaluateInPanels("settings", std::string("window.qmrShareChanged&&qmrShareChanged('") +
                                                    (value == "new" ? "new" : "update") + "')");
    } else if (key == "menu_bar_icon") {
        services_->updateMenuBar();
    } else if (key == "remember_closed_tabs") {
        services_->saveClosedTabs(closedTabs);
        lastOpenTabsJSON.clear(); // so that the next write is not skipped as unchanged
        services_->writeOpenTabs(false, false);
    } else if (key == "appearance") {
        // The native look, then every open page and the review background:
        // nothing may wait for the application to come forward again.
        services_->applyAppearance();
        services_->syncWebSurfacesToSystem();
    } else if (key == "night_mode") {
        // This key is tested before the "night_" prefix below, which would match it too and treat
        // it as a schedule setting.
        services_->setNightMode(value);
    } else if (key.rfind("night_", 0) == 0) {
        // A changed schedule setting ends a manual override.
        if (key != "night_set_at") updateConfig([](ConfigDict& config) { config["night_set_at"] = 0; });
        // Runs after night_set_at has been cleared, so the look and the next flip are worked out
        // without the old override. When night_set_at is itself the changed key, its stored value
        // is kept.
        services_->applyNightNow();
        services_->scheduleNightFlip();
        services_->reloadSettingsPanelIfOpen();
    } else if (key == "reading_theme_files") {
        toReaderPages(std::string("if(window.__qmrPTMode){__qmrPTMode('") +
                      (value == "perfile" ? "perfile" : "system") + "')}");
        services_->applyNightNow();
    } else if (key == "reader_statusbar") {
        toReaderPages(std::string("if(window.qmrStatusBar){qmrStatusBar(") + (isSwitchOn(value) ? "true" : "false") +
                      ")}");
    } else if (key == "reader_zoom_with_window") {
        toReaderPages(std::string("if(window.qmrZoomWithWin){qmrZoomWithWin(") +
                      (isSwitchOn(value) ? "true" : "false") + ")}");
    } else if (key == "tts_voice") {
        // Drops the voice held by every window, reader or not.
        for (const auto& wc : windows)
            if (wc) wc->speakVoice.reset();
    }
}
