/*
 * Shades a parent and passes activation on to another window. Gaining activation queues one idle
 * callback, which looks up the weak key target and makes it key. The destructor cancels that
 * callback and the signal handler first, because both carry a plain pointer to this object.
 */
#include "menukit/ui/VKDimWindow.h"

#include "menukit/ui/VKDialogBackdrop.h"
#include "platform/gtk/Windows.h"

namespace pg = platform::gtk;

VKDimWindow::VKDimWindow(GtkWindow* parent) {
    const VKColor& c = VKDialogBackdrop::kColor;
    window_ = pg::newOverlayWindow(parent, pg::Rgba{c.red, c.green, c.blue, c.opacity});
    // This reference keeps window_ a valid object until the destructor drops it, even if GTK
    // destroys the window earlier.
    g_object_ref_sink(window_);
    g_weak_ref_init(&keyTarget_, nullptr);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
}

VKDimWindow::~VKDimWindow() {
    if (handBack_) g_source_remove(handBack_);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_set_transient_for(window_, nullptr);
    gtk_window_destroy(window_);
    g_object_unref(window_);
    g_weak_ref_clear(&keyTarget_);
}

void VKDimWindow::setKeyTarget(GtkWindow* target) { g_weak_ref_set(&keyTarget_, target); }

GtkWindow* VKDimWindow::keyTarget() const {
    auto* t = static_cast<GtkWindow*>(g_weak_ref_get(const_cast<GWeakRef*>(&keyTarget_)));
    if (t) g_object_unref(t); // the caller gets a borrowed pointer
    return t;
}

void VKDimWindow::follow(GtkWindow* parent) {
    if (auto f = pg::frameOf(parent)) pg::setFrame(window_, *f);
    gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void VKDimWindow::onActive(GObject*, GParamSpec*, gpointer self) {
    auto* me = static_cast<VKDimWindow*>(self);
    // The signal also fires on losing activation, and a pending source already covers a second
    // gain.
    if (!gtk_window_is_active(me->window_) || me->handBack_) return;
    me->handBack_ = g_idle_add(
        +[](gpointer self) {
            auto* me = static_cast<VKDimWindow*>(self);
            // Cleared first, so the destructor does not remove a finished source.
            me->handBack_ = 0;
            if (auto* target = static_cast<GtkWindow*>(g_weak_ref_get(&me->keyTarget_))) {
                pg::makeKey(target);
                g_object_unref(target);
            }
            return G_SOURCE_REMOVE;
        },
        me);
}
