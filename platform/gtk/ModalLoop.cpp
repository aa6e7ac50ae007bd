/*
 * Wraps a GLib main loop on the default context that blocks in run() until stop().
 */
#include "platform/gtk/ModalLoop.h"

#include <glib.h>

namespace platform::gtk {

ModalLoop::ModalLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

ModalLoop::~ModalLoop() {
    if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
    g_main_loop_unref(loop_);
}

void ModalLoop::run() {
    // A stop() that came before run() still counts; otherwise the loop would wait for a quit
    // already past. stopped_ is not reset here.
    if (stopped_) return;
    g_main_loop_run(loop_);
}

void ModalLoop::stop() {
    stopped_ = true;
    if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

bool ModalLoop::running() const { return g_main_loop_is_running(loop_); }

} // namespace platform::gtk
