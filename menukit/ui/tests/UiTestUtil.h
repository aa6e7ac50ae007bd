#pragma once
// Shared pieces of the kit's window tests.
#include "menukit/ui/VKDialogCard.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>

namespace kittest {

using qmtest::gtk::nearColour;
using qmtest::gtk::pump;
using qmtest::gtk::pumpUntil;
using qmtest::gtk::ScreenPixels;

// An ordinary window at a known frame, shown and key.
inline GtkWindow* parentWindow(const platform::gtk::Rect& frame) {
    GtkWindow* w = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(w, FALSE);
    platform::gtk::setFrame(w, frame);
    platform::gtk::makeKey(w);
    pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); });
    pumpUntil([&] { return platform::gtk::isKey(w); });
    pump();
    return w;
}

inline VKDialogCard* cardIn(GtkWindow* panel) {
    return panel ? VKDialogCard::from(gtk_window_get_child(panel)) : nullptr;
}

// Clicks the middle of one of the card's buttons.
inline bool clickButton(VKDialogCard* card, VKDialogCardModel::Slot slot) {
    auto f = card->buttonFrameInView(slot);
    double x, y;
    if (!f || !qmtest::gtk::rootPoint(card->canvas(), f->midX(), f->midY(), &x, &y)) return false;
    return qmtest::gtk::clickAt(x, y);
}

// The display answers `can` to whether it blends while this lives, and its own
// answer again afterwards.
struct Blending {
    explicit Blending(bool can) { platform::gtk::setBlendingForTesting(can); }
    ~Blending() { platform::gtk::setBlendingForTesting(std::nullopt); }
};

} // namespace kittest
