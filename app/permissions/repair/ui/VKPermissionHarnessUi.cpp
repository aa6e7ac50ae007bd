/*
 * Connects the permission harness to GTK, cairo and X11. install() hands functions from here to
 * three users: the window capture gets the two PNG renderers, the act hook gets the readers for
 * focused fields and window titles, and the drag demo gets its idle clock and event loop. Both
 * renderers pass a painting closure to harnessRender, which owns the cairo surface and returns
 * encoded bytes or nothing. The readers copy platform results into the act hook's own types, so
 * that side needs no toolkit types.
 */
#include "app/permissions/repair/ui/VKPermissionHarnessUi.h"

#include "app/permissions/repair/VKDragDemo.h"
#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/ui/VKDragHelperFaces.h"
#include "app/permissions/screens/ui/VKScenePainter.h"
#include "platform/gtk/AtspiFocusedField.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/X11IdleTime.h"
#include "platform/gtk/X11WindowList.h"

#include <cairo.h>
#include <glib.h>

#include <cmath>

namespace {

// Device pixels per point of the pictures.
constexpr double kHarnessShotScale = 2;

// Cairo may deliver the PNG in several chunks, so each call appends. `closure` is the string
// harnessRender passes in, which has to outlive the write call.
cairo_status_t harnessAppendPNG(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Paints `paint` on a fresh surface of `width` × `height` points and encodes
// it; none when the surface or the encoding fails.
template <typename Paint>
std::optional<std::string> harnessRender(double width, double height, Paint &&paint) {
    // Rounding up keeps a part-covered last pixel: 100.3 points become 200.6 and then 201 pixels.
    const int pixelWidth = static_cast<int>(std::ceil(width * kHarnessShotScale));
    const int pixelHeight = static_cast<int>(std::ceil(height * kHarnessShotScale));
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return std::nullopt;
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    // Cairo reports failure through an error surface rather than a null pointer, so the status is
    // what has to be checked, and the surface is still destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t *cr = cairo_create(surface);
    // With the scale set here, `paint` works in points and needs no knowledge of the pixel size.
    cairo_scale(cr, kHarnessShotScale, kHarnessShotScale);
    paint(cr);
    cairo_destroy(cr);
    // Pending drawing has to reach the pixels before the encoder reads them.
    cairo_surface_flush(surface);
    std::string png;
    const cairo_status_t status =
        cairo_surface_write_to_png_stream(surface, harnessAppendPNG, &png);
    // Released ahead of the check so that the failing and the succeeding path both free it.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS || png.empty())
        return std::nullopt;
    return png;
}

// The desktop's window colours (Adwaita), behind a scene without a ground.
void harnessWindowGround(cairo_t *cr, bool dark, double width, double height) {
    if (dark)
        cairo_set_source_rgb(cr, 0x24 / 255.0, 0x24 / 255.0, 0x24 / 255.0);
    else
        cairo_set_source_rgb(cr, 0xfa / 255.0, 0xfa / 255.0, 0xfa / 255.0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
}

// Set only while the drag demo's runLoop is inside its GLib loop, null otherwise.
GMainLoop *harnessDemoLoop = nullptr;

VKActHook::FocusedField harnessFocusedField(long pid) {
    const platform::gtk::FocusedAccessible read = platform::gtk::focusedAccessibleOf(pid);
    VKActHook::FocusedField field;
    field.apiDisabled = read.busUnavailable;
    field.error = read.error;
    field.found = read.found;
    field.placeholder = read.placeholder;
    field.description = read.description;
    return field;
}

// The display's windows with their owners and titles; none when the display
// shows no list (not X11, or not readable).
std::optional<std::vector<VKActHook::TitledWindow>> harnessWindowTitles() {
    // Created on the first call and kept for later ones, so repeated polling reuses one list
    // object.
    static const auto windows = platform::gtk::makeX11WindowList();
    const auto listed = windows->frontToBack();
    if (listed.empty())
        return std::nullopt;
    std::vector<VKActHook::TitledWindow> titled;
    titled.reserve(listed.size());
    for (const platform::ListedWindow &window : listed)
        titled.push_back({window.pid, window.title});
    return titled;
}

} // namespace

namespace VKPermissionHarnessUi {

std::optional<std::string> scenePNG(const VKScene &scene, bool dark) {
    const double width = scene.size.width;
    const double height = scene.size.height;
    return harnessRender(width, height, [&](cairo_t *cr) {
        // The ground is painted first, so a scene that brings its own simply covers it.
        harnessWindowGround(cr, dark, width, height);
        VKScenePainter::paint(cr, scene);
    });
}

std::optional<std::string> cardPNG(const std::shared_ptr<VKDragHelperModel> &model, bool dark) {
    // The padding is taken out of the width but added to the height: with 20 points, 600 leaves a
    // card 560 wide, while 132 grows to 172.
    const double pad = VKPermissionWindowshot::cardPadding;
    const double width = VKPermissionDragHelper::maxWidth;
    const double height = VKPermissionDragHelper::panelHeight + 2 * pad;
    FaceState state;
    state.dark = dark;
    const platform::gtk::Painter face =
        dragHelperFacePainter(model, VKPermissionDragHelper::Style::card, state);
    return harnessRender(width, height, [&](cairo_t *cr) {
        // A grey level for all three channels; in 8 bits 0.25 comes out near 64 and 0.86 near 219.
        const double white = dark ? 0.25 : 0.86;
        cairo_set_source_rgb(cr, white, white, white);
        cairo_paint(cr);
        // The shift makes the card's corner the origin for the face painter, and the restore
        // undoes it.
        cairo_save(cr);
        cairo_translate(cr, pad, pad);
        face(cr, width - 2 * pad, VKPermissionDragHelper::panelHeight);
        cairo_restore(cr);
    });
}

void install() {
    VKPermissionWindowshot::setRenderer({scenePNG, cardPNG});
    VKActHook::setFocusedFieldReader(harnessFocusedField);
    VKActHook::setWindowTitlesReader(harnessWindowTitles);

    VKDragDemo::Seams &seams = VKDragDemo::seams();
    seams.idleSeconds = platform::gtk::x11IdleSeconds;
    // The drag helper's panel and its timers share the GLib loop.
    seams.runLoop = [] {
        // Remembers whether this call made the binding, so that only then is it undone after the
        // loop.
        const bool bound = platform::gtk::bindMainQueue();
        harnessDemoLoop = g_main_loop_new(nullptr, FALSE);
        // Blocks until the loop is quit; the pointer is cleared after the unref so that it does
        // not outlive the loop.
        g_main_loop_run(harnessDemoLoop);
        g_main_loop_unref(harnessDemoLoop);
        harnessDemoLoop = nullptr;
        if (bound)
            platform::gtk::unbindMainQueue();
    };
}

} // namespace VKPermissionHarnessUi
