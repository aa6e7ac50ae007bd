#pragma once
// The application object of the normal launch, over GtkApplication on the
// GLib main loop (which also runs the main queue). This header is free of
// toolkit types so the program entry can use it.
//
// One instance per session: a second launch hands its files (or, with none,
// a reopen) to the running instance over D-Bus and exits. The application
// stays alive with no window until it is asked to terminate (the window
// commands' quit, the status item, or SIGTERM/SIGINT).
//
// Window conventions the window commands read (object data on a GtkWindow):
// "qm-panel" marks a panel, "qm-closes-itself" a window whose kind supplies
// its own close command, "qm-sheet" a modal window attached to its transient
// parent as a sheet; a GtkButton with "qm-escape-button" is the window's
// Escape-key button. A window with a close command (Windows.h) closes through
// it when the window commands close it.
#include "platform/Application.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::gtk {

class ShellApplication : public platform::Application {
public:
    // `appId` is the bundle identifier (a valid D-Bus name).
    static std::unique_ptr<ShellApplication> create(const std::string& appId);

    // The delegate receives the lifecycle; it must outlive run().
    virtual void setDelegate(platform::ApplicationDelegate* delegate) = 0;
    // Runs the application. In the first instance: launches (the delegate's
    // will/did-finish-launching), opens `files`, runs the loop until
    // terminated and answers 0. In a later instance: hands `files` (or a
    // reopen) to the first one and answers at once, 0 when delivered.
    virtual int run(const std::string& programName, const std::vector<std::string>& files) = 0;
    // True when run() found another instance and handed over to it.
    virtual bool handedOver() const = 0;
    // An application action ("app.<name>", also reachable over D-Bus, e.g.
    // `gapplication action <id> <name>`) that runs `handler` on the main
    // thread, with its keyboard shortcuts (such as "<Control>o"; none is
    // fine). A later action of the same name replaces it.
    virtual void addAction(const std::string& name, const std::vector<std::string>& accels,
                           std::function<void()> handler) = 0;
    // Sounds the display's bell.
    virtual void beep() = 0;
};

} // namespace platform::gtk
