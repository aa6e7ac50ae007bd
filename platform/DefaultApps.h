#pragma once
// Hands an address to the desktop's default application for it: a web
// address to the default browser, a file address to the application that
// opens files of its type. The address travels as one argument to the
// application the desktop chose; no shell ever reads it.
//
// The same layer answers which applications take a content type (the
// freedesktop MIME defaults and associations) and starts one of them with
// files, again as an argument vector built from its desktop entry.
//
// The GIO implementation lives in platform/gtk (GioDefaultApps); tests use
// qmtest::FakeDefaultApps. Main thread only; `done` runs on the main thread,
// later or at once, exactly once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class DefaultApps {
public:
    // Empty when the desktop took the address; else why it could not.
    using Done = std::function<void(std::optional<std::string> error)>;

    // The application the desktop opens a file's type with (this program's
    // own entries passed over): its name, and its icon as a PNG data URI
    // ("data:image/png;base64,…") when one can be drawn.
    struct AppForFile {
        std::string name;
        std::optional<std::string> iconDataURI;
    };

    // An installed application: its desktop id ("org.example.Sheets.desktop")
    // and the name a person sees.
    struct App {
        std::string id;
        std::string name;
        bool operator==(const App&) const = default;
    };

    // One desktop entry of an application, as a list of applications that
    // open a file needs it. Two entries with one desktop id are two copies of
    // one application (a packaged one and one installed for the user, say).
    struct AppEntry {
        std::string id;          // desktop id; empty when the entry has none
        std::string name;        // its (localized) Name; may be empty
        std::string file;        // the desktop file's path
        std::string version;     // the version it declares; empty when none
        std::string commandLine; // its Exec line
        std::int64_t modified = 0; // the desktop file's modification time (s); 0 unknown
        bool operator==(const AppEntry&) const = default;
    };

    virtual ~DefaultApps() = default;
    virtual void open(const std::string &uri, Done done) = 0;
    // None when no other application takes the type. Default: none.
    virtual std::optional<AppForFile> appForFile(const std::string &path) {
        (void)path;
        return std::nullopt;
    }

    // The content type of a file, guessed from its name ("text/csv"); empty
    // when the desktop has no guess. Default: empty.
    virtual std::string contentTypeFor(const std::string &path) {
        (void)path;
        return {};
    }
    // Whether the file's content type, as the desktop tells it from the name
    // and the first bytes, is one that can run: a program, a script (any
    // text can be one) or an application launcher. The execute bit is not
    // looked at. Default: every type can (nothing is known to be safe).
    virtual bool contentTypeCanRun(const std::string &path) {
        (void)path;
        return true;
    }
    // Whether the file's content type (name and first bytes) is one whose
    // application runs it rather than shows it, whatever its mode bits: a
    // Java archive, a Windows program or installer, a program of this
    // system, a launcher. Default: every type is (nothing is known to be safe).
    virtual bool contentTypeRunsWhenOpened(const std::string &path) {
        (void)path;
        return true;
    }
    // The application set as the default for a content type, this program's
    // own entries included (callers ask isThisApplication); none when nothing
    // is set. Default: none.
    virtual std::optional<App> defaultAppFor(const std::string &contentType) {
        (void)contentType;
        return std::nullopt;
    }
    // Makes this program's own desktop entry the default for a content type
    // (the user's MIME defaults). Empty when done; else why not. Default:
    // refused.
    virtual std::optional<std::string> setDefaultFor(const std::string &contentType) {
        (void)contentType;
        return std::string("this desktop cannot change its default applications here");
    }
    // Whether the desktop's MIME database knows the content type. Default:
    // every type is known.
    virtual bool knowsContentType(const std::string &contentType) {
        return !contentType.empty();
    }
    // Every application that declares it opens the content type, the default
    // first, each once. Default: none.
    virtual std::vector<App> appsFor(const std::string &contentType) {
        (void)contentType;
        return {};
    }
    // Every desktop entry that opens the file's type, in the desktop's order,
    // every copy of an application included (this program's own too).
    // Default: none.
    virtual std::vector<AppEntry> entriesFor(const std::string &path) {
        (void)path;
        return {};
    }
    // The entry the desktop opens the file's type with; none when nothing is
    // set. Default: none.
    virtual std::optional<AppEntry> defaultEntryFor(const std::string &path) {
        (void)path;
        return std::nullopt;
    }
    // An installed application's icon as a PNG data URI
    // ("data:image/png;base64,…"); none when it has none or it cannot be
    // drawn. Default: none.
    virtual std::optional<std::string> iconDataURIFor(const std::string &appId) {
        (void)appId;
        return std::nullopt;
    }
    // Starts the application with the files (as file addresses, in order).
    // `appId` is a desktop id, or the path of a desktop file (beginning with
    // "/") when one particular copy must start.
    // `done` hears why it could not be started; the application's own
    // failure to open a file is not observed. Default: refused.
    virtual void launch(const std::string &appId, const std::vector<std::string> &paths, Done done) {
        (void)appId;
        (void)paths;
        if (done) done(std::string("no application can be started here"));
    }
};

// Whether a desktop id names one of this program's own entries: the id is
// the bundle identifier with ".desktop", or begins with the identifier and a
// dot (the file-manager actions' entry and the like).
bool isThisApplication(const std::string &desktopId);

} // namespace platform
