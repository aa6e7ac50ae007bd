/*
 * Supplies the default answers that reader addresses are built from, drawn from the configuration
 * and the application's services. Derived answers go through the other virtuals, so overriding
 * nightNow alone also changes resolvedScheme, pagesDarkNow and followsDesktop. Preferences are not
 * kept here: each question calls loadConfig again. One shared object in slot() serves all callers
 * until setReaderEnvironment replaces it.
 */
#include "app/review/core/ReaderEnvironment.h"

#include "app/accounts/pairing/PairCode.h"
#include "app/library/identity/QmrDocIdentity.h"
#include "app/settings/NightSettings.h"
#include "app/support/ConfigDocument.h"
#include "app/support/EngineLocators.h"
#include "app/support/LibrarySync.h"
#include "app/support/QmrTestLaunch.h"
#include "platform/Appearance.h"

namespace {

// A configuration string, or none when absent or of another type.
std::optional<std::string> cfgString(const std::string& key) {
    ConfigDict cfg = loadConfig();
    auto it = cfg.find(key);
    if (it == cfg.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// A configuration Boolean taken only as a JSON Boolean.
bool cfgStrictBool(const std::string& key, bool fallback) {
    ConfigDict cfg = loadConfig();
    auto it = cfg.find(key);
    return it != cfg.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::shared_ptr<ReaderEnvironment>& slot() {
    // Built on first use, so a call made during static initialisation also finds an environment.
    static std::shared_ptr<ReaderEnvironment> environment = std::make_shared<ReaderEnvironment>();
    return environment;
}

} // namespace

std::string ReaderEnvironment::readerPagePath() { return readerHTMLPath(); }

std::string ReaderEnvironment::resolvedScheme() {
    if (nightNow())
        return "dark";
    // A missing preference arrives as "auto" and follows the desktop, while an unknown text falls
    // through to light.
    std::string pref = appearancePref();
    if (pref == "dark")
        return "dark";
    if (pref == "auto")
        return effectiveIsDark() ? "dark" : "light";
    return "light";
}

bool ReaderEnvironment::readingThemeFollowsSystem() {
    auto value = cfgString("reading_theme_files");
    return !value || *value == "system";
}

bool ReaderEnvironment::effectiveIsDark() { return platform::appearance().isDark(); }

std::string ReaderEnvironment::appearancePref() { return cfgString("appearance").value_or("auto"); }

bool ReaderEnvironment::nightNow() { return NightSettings::nightNow(); }

bool ReaderEnvironment::nightPages() { return cfgStrictBool("night_pages", true); }

std::optional<std::string> ReaderEnvironment::documentId(const std::string& path) {
    return QmrDocIdentity::ensure(path);
}

std::string ReaderEnvironment::pairCode() { return PairCode::get(false); }

bool ReaderEnvironment::librarySyncOn() { return qmrLibrarySyncOn(); }

bool ReaderEnvironment::testLaunch() { return qmrTestLaunch(); }

bool ReaderEnvironment::pagesDarkNow() {
    // When reading follows the system, nightPages is not consulted: with night on and night_pages
    // false, the pages are still dark.
    if (readingThemeFollowsSystem())
        return resolvedScheme() == "dark";
    return nightNow() && nightPages();
}

bool ReaderEnvironment::followsDesktop() { return appearancePref() == "auto" && !nightNow(); }

ReaderEnvironment& readerEnvironment() { return *slot(); }

void setReaderEnvironment(std::shared_ptr<ReaderEnvironment> environment) {
    // The slot is never left null, since readerEnvironment dereferences it unchecked. Replacing
    // the object may destroy the old one, so don't keep a reference from readerEnvironment across
    // this call.
    slot() = environment ? std::move(environment) : std::make_shared<ReaderEnvironment>();
}
