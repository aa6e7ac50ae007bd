#pragma once
// Hands an address to the desktop's default application for it: a web
// address to the default browser, a file address to the application that
// opens files of its type. The address travels as one argument to the
// application the desktop chose; no shell ever reads it.
//
// The GIO implementation lives in platform/gtk (GioDefaultApps); tests use
// qmtest::FakeDefaultApps. Main thread only; `done` runs on the main thread,
// later or at once, exactly once.
#include <functional>
#include <optional>
#include <string>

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

    virtual ~DefaultApps() = default;
    virtual void open(const std::string &uri, Done done) = 0;
    // None when no other application takes the type. Default: none.
    virtual std::optional<AppForFile> appForFile(const std::string &path) {
        (void)path;
        return std::nullopt;
    }
};

} // namespace platform
