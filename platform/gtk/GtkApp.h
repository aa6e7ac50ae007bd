#pragma once
// The application object: a GtkApplication whose main loop also runs the
// Dispatch main queue. One per process, made and run on the main thread.
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace platform::gtk {

class GtkApp {
public:
    // `appId` is the bundle identifier (a valid D-Bus name).
    explicit GtkApp(const std::string& appId);
    ~GtkApp();
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    GtkApplication* handle() const { return app_; }
    // Called once the application is registered and its loop runs.
    void onActivate(std::function<void()> handler) { activate_ = std::move(handler); }
    // Keeps the loop running with no window open (the application stays alive
    // after its last window closes); balanced by release().
    void hold();
    void release();
    // Binds the main queue, runs the loop until quit, unbinds; returns the exit status.
    int run(int argc, char** argv);
    void quit();

private:
    GtkApplication* app_ = nullptr;
    std::function<void()> activate_;
};

} // namespace platform::gtk
