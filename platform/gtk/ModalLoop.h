#pragma once
// A nested main loop for application-modal work: run() blocks the caller on
// the main thread while GTK events and main-queue jobs keep being handled,
// until stop() is called (from inside the loop, typically by the handler of
// the user's answer). Main thread only.
#include <glib.h>

namespace platform::gtk {

class ModalLoop {
public:
    ModalLoop();
    ~ModalLoop();
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;

    // Blocks until stop(). A stop() that came before run() makes run() return at once.
    void run();
    void stop();
    bool running() const;

private:
    GMainLoop* loop_;
    bool stopped_ = false;
};

} // namespace platform::gtk
