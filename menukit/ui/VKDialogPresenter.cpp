/*
 * Ties a dialog to a presented flag and to an anchor widget, whose window becomes the dialog's
 * parent. Setting the flag shows the dialog through the host if the anchor is mapped; otherwise
 * the anchor's map signal does it later. An answer comes back through the host, clears the flag
 * and goes on to the caller.
 */
#include "menukit/ui/VKDialogPresenter.h"

#include "platform/gtk/Windows.h"

namespace pg = platform::gtk;

VKDialogPresenter::VKDialogPresenter(GtkWidget* anchor, VKDialogContent content,
                                     std::function<void(VKDialogResult)> onResult,
                                     VKMenuStyle style)
    : content_(std::move(content)), onResult_(std::move(onResult)), style_(std::move(style)),
      host_(VKDialogHost::make()) {
    g_weak_ref_init(&anchor_, anchor);
    mapHandler_ = g_signal_connect(anchor, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                       auto* me = static_cast<VKDialogPresenter*>(self);
                                       // Mapping the anchor again while the dialog is up does not
                                       // replace it.
                                       if (me->presented_ && !me->host_->showing()) me->show();
                                   }),
                                   this);
}

VKDialogPresenter::~VKDialogPresenter() {
    *alive_ = false;
    if (auto* anchor = static_cast<GtkWidget*>(g_weak_ref_get(&anchor_))) {
        // The handler carries a raw pointer to this presenter, so it must go if the anchor lives
        // on.
        g_signal_handler_disconnect(anchor, mapHandler_);
        g_object_unref(anchor);
    }
    g_weak_ref_clear(&anchor_);
}

void VKDialogPresenter::setPresented(bool presented) {
    if (presented == presented_) return;
    presented_ = presented;
    if (!presented) {
        // The host drops its callback on closing, so nothing is reported.
        host_->close();
        return;
    }
    auto* anchor = static_cast<GtkWidget*>(g_weak_ref_get(&anchor_));
    if (!anchor) return;
    bool mapped = gtk_widget_get_mapped(anchor);
    g_object_unref(anchor);
    if (mapped) show(); // otherwise when the anchor is first mapped
}

void VKDialogPresenter::show() {
    GtkWindow* parent = nullptr;
    if (auto* anchor = static_cast<GtkWidget*>(g_weak_ref_get(&anchor_))) {
        GtkRoot* root = gtk_widget_get_root(anchor);
        // An anchor outside any window leaves the parent null, and the dialog is placed on a
        // screen area instead.
        if (root && GTK_IS_WINDOW(root)) parent = GTK_WINDOW(root);
        g_object_unref(anchor);
    }
    VKColorScheme scheme = pg::appearanceOf(parent) == pg::Appearance::dark ? VKColorScheme::dark
                                                                             : VKColorScheme::light;
    std::weak_ptr<bool> alive = alive_;
    host_->show(content_, style_, scheme, parent, [this, alive](VKDialogResult result) {
        if (alive.expired()) return;
        // Cleared before the callback, so that a callback setting the flag again is not ignored as
        // no change.
        presented_ = false;
        if (onResult_) onResult_(std::move(result));
    });
}
