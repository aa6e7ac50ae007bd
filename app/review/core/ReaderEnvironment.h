#pragma once
// What the reader road asks of the rest of the application: the colour scheme
// and night rules, the document id, the pair code, library sync, the reader
// page's path. Each is a virtual with a default; the subsystem that owns a
// service installs an override when it is built. Defaults that read the
// configuration document follow the configuration rules exactly; the ones
// marked "until ... is built" answer the neutral value.
//
// Main thread, like every reader load.
#include <memory>
#include <optional>
#include <string>

class ReaderEnvironment {
public:
    virtual ~ReaderEnvironment() = default;

    // The reader page: readerHTMLPath().
    virtual std::string readerPagePath();

    // "dark" or "light" for every page-facing surface: "dark" when night
    // applies now; otherwise the configuration's "appearance" ("dark" gives
    // dark, "auto" follows the desktop, anything else light).
    virtual std::string resolvedScheme();
    // The configuration string "reading_theme_files": true when absent, not a
    // string, or "system".
    virtual bool readingThemeFollowsSystem();
    // The application's effective appearance is dark (platform::appearance()).
    virtual bool effectiveIsDark();
    // The configuration string "appearance"; "auto" when absent or not a string.
    virtual std::string appearancePref();
    // Whether the night schedule applies now (NightSettings::nightNow: the
    // configuration's night settings at the dispatcher's present moment).
    virtual bool nightNow();
    // The night settings' pages switch: "night_pages", true unless set false.
    virtual bool nightPages();

    // The document id of a path (QmrDocIdentity::ensure: it may be written to
    // the file); none when the file has no id and cannot take one.
    virtual std::optional<std::string> documentId(const std::string& path);
    // This machine's saved pair code, never creating one; empty when none.
    virtual std::string pairCode();
    // The configuration switch "library_sync": true unless set to false.
    virtual bool librarySyncOn();
    // A harness launch (QMR_TEST set).
    virtual bool testLaunch();

    // The reader pages are dark now: when reading follows the system, when the
    // scheme is dark; otherwise when night applies and darkens pages.
    bool pagesDarkNow();
    // Pages are told to follow the desktop: "appearance" is "auto" and night
    // does not apply now.
    bool followsDesktop();
};

// The environment in use; the built-in defaults until one is installed.
ReaderEnvironment& readerEnvironment();
// Installs an environment (an owner subsystem at start-up; tests). Passing
// nothing restores the defaults.
void setReaderEnvironment(std::shared_ptr<ReaderEnvironment> environment);
