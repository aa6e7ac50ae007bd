// One changed setting: stored, then carried to where it shows.
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "platform/Dispatch.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

const std::set<std::string>& switchKeys() {
    static const std::set<std::string> keys = {
        "ignore_archive_folders", "menu_bar_icon",      "auto_refresh", "pageops_confirm",
        "reader_statusbar",       "reader_zoom_with_window", "edit_fidelity_warn", "night_pages",
        "library_sync",           "remember_closed_tabs"};
    return keys;
}

// A whole decimal number with an optional sign, nothing around it.
std::optional<long long> decimal(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    long long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::int64_t storedStamp(const ConfigDict& config) {
    auto it = config.find("share_changed_doc_at");
    if (it == config.end() || !it->is_number()) return 0;
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() > std::uint64_t(largest) ? largest : it->get<std::int64_t>();
    if (it->is_number_integer()) return it->get<std::int64_t>();
    double d = it->get<double>();
    if (!std::isfinite(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

bool isTrue(const std::string& value) { return value == "1" || value == "true"; }

} // namespace

void AppDelegate::storeConfigValue(ConfigDict& config, const std::string& key, const std::string& value,
                                   std::optional<std::int64_t> at, std::int64_t nowMs) {
    if (key == "max_depth") {
        if (auto n = decimal(value)) config[key] = *n == -1 ? nlohmann::json(nullptr) : nlohmann::json(*n);
    } else if (switchKeys().count(key)) {
        config[key] = isTrue(value);
    } else if (key == "share_changed_doc") {
        config[key] = value == "new" ? "new" : "update";
    } else {
        config[key] = value;
    }
    if (key != "share_changed_doc") return;
    const std::int64_t stored = storedStamp(config);
    std::int64_t stamp;
    if (at && stored < *at && *at <= nowMs + 60000) {
        stamp = *at;
    } else {
        // A stamp already at the largest value stays where it is.
        std::int64_t next = stored == std::numeric_limits<std::int64_t>::max() ? stored : stored + 1;
        stamp = std::max(nowMs, next);
    }
    config["share_changed_doc_at"] = stamp;
}

void AppDelegate::toggleTheme() {
    applyConfig("appearance", readerEnvironment().resolvedScheme() == "dark" ? "light" : "dark");
}

void AppDelegate::applyConfig(const std::string& key, const std::string& value, std::optional<std::int64_t> at) {
    auto now = platform::Dispatch::clock().wallNow();
    std::int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    updateConfig([&](ConfigDict& config) { storeConfigValue(config, key, value, at, nowMs); });
    services_->rebuildMenu();

    auto toReaderPages = [this](const std::string& script) {
        for (const auto& wc : windows)
            if (wc && wc->isReader && wc->web) wc->web->evaluateJavaScript(script);
    };
    if (key == "share_changed_doc") {
        services_->broadcastShareChanged();
        services_->evaluateInPanels("settings", std::string("window.qmrShareChanged&&qmrShareChanged('") +
                                                    (value == "new" ? "new" : "update") + "')");
    } else if (key == "menu_bar_icon") {
        services_->updateMenuBar();
    } else if (key == "remember_closed_tabs") {
        services_->saveClosedTabs(closedTabs);
        lastOpenTabsJSON.clear(); // so that the next write is not skipped as unchanged
        services_->writeOpenTabs(false, false);
    } else if (key == "appearance") {
        services_->applyAppearance();
    } else if (key == "night_mode") {
        services_->setNightMode(value);
    } else if (key.rfind("night_", 0) == 0) {
        // A changed schedule setting ends a manual override.
        if (key != "night_set_at") updateConfig([](ConfigDict& config) { config["night_set_at"] = 0; });
        services_->applyNightNow();
        services_->scheduleNightFlip();
        services_->reloadSettingsPanelIfOpen();
    } else if (key == "reading_theme_files") {
        toReaderPages(std::string("if(window.__qmrPTMode){__qmrPTMode('") +
                      (value == "perfile" ? "perfile" : "system") + "')}");
        services_->applyNightNow();
    } else if (key == "reader_statusbar") {
        toReaderPages(std::string("if(window.qmrStatusBar){qmrStatusBar(") + (isTrue(value) ? "true" : "false") +
                      ")}");
    } else if (key == "reader_zoom_with_window") {
        toReaderPages(std::string("if(window.qmrZoomWithWin){qmrZoomWithWin(") +
                      (isTrue(value) ? "true" : "false") + ")}");
    } else if (key == "tts_voice") {
        for (const auto& wc : windows)
            if (wc) wc->speakVoice.reset();
    }
}
