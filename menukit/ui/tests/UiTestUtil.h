#pragma once
// Shared pieces of the kit's window tests.
#include "menukit/ui/VKDialogCard.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <gdk/gdkkeysyms.h>

namespace kittest {

using qmtest::gtk::pump;
using qmtest::gtk::pumpUntil;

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

// A rectangle of the screen as the display shows it, read once.
struct ScreenPixels {
    cairo_surface_t* image = nullptr;
    int left = 0, top = 0;

    ScreenPixels(int x, int y, int width, int height) : left(x), top(y) {
        struct Reader {
            std::string bytes;
            size_t at = 0;
        } reader{qmtest::gtk::screenPNG(x, y, width, height)};
        if (reader.bytes.empty()) return;
        image = cairo_image_surface_create_from_png_stream(
            +[](void* r, unsigned char* data, unsigned int length) {
                auto* me = static_cast<Reader*>(r);
                if (me->at + length > me->bytes.size()) return CAIRO_STATUS_READ_ERROR;
                std::copy_n(me->bytes.data() + me->at, length, data);
                me->at += length;
                return CAIRO_STATUS_SUCCESS;
            },
            &reader);
    }
    ~ScreenPixels() {
        if (image) cairo_surface_destroy(image);
    }
    ScreenPixels(const ScreenPixels&) = delete;
    ScreenPixels& operator=(const ScreenPixels&) = delete;
    // The colour at a root point, as 0xRRGGBB; none outside what was read.
    std::optional<uint32_t> at(double rootX, double rootY) const {
        if (!image) return std::nullopt;
        const int x = int(rootX) - left, y = int(rootY) - top;
        if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(image) ||
            y >= cairo_image_surface_get_height(image))
            return std::nullopt;
        const unsigned char* row =
            cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFFu;
    }
};

// The display answers `can` to whether it blends while this lives, and its own
// answer again afterwards.
struct Blending {
    explicit Blending(bool can) { platform::gtk::setBlendingForTesting(can); }
    ~Blending() { platform::gtk::setBlendingForTesting(std::nullopt); }
};

// Whether a screen colour is within 3 of `want` (0xRRGGBB) in each channel.
inline bool nearColour(std::optional<uint32_t> got, uint32_t want) {
    if (!got) return false;
    for (int shift : {0, 8, 16})
        if (std::abs(int((*got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 3) return false;
    return true;
}

} // namespace kittest
