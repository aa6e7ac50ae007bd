/*
 * Drives real GTK windows from inside the test process and reads back what they show. Synthetic
 * key, button and motion events go out through XTEST on GDK's own X connection, and the main loop
 * is then turned so that widgets have reacted before the helper returns; queueClickAt() leaves
 * that turn to its caller. Results come back as X properties, as pixels of the root window, or as
 * a widget rendered again by its own renderer. ensureGtk() has to run before the other helpers,
 * because GTK reads the environment variables it sets while starting.
 */
#include "platform/gtk/testing/GtkTestSupport.h"

#include "platform/Dispatch.h"
#include "platform/ThreadDispatcher.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/Windows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gdk/x11/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qmtest::gtk {

bool ensureGtk() {
    // No accessibility bus and no GL: under the virtual display starting
    // either costs a second or more per test process, and tests need neither.
    g_setenv("GTK_A11Y", "none", FALSE);
    // FALSE keeps a value the environment already has, so a run can still choose its own settings
    // from outside.
    g_setenv("GDK_DEBUG", "gl-disable", FALSE);
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    // The static runs gtk_init_check() at the first call only; later calls repeat that first
    // answer, a failure included.
    static bool ok = gtk_init_check();
    return ok;
}

bool bindRealMainQueue() {
    if (!dynamic_cast<platform::ThreadDispatcher*>(&platform::Dispatch::current()))
        platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
    return platform::gtk::bindMainQueue();
}

// The condition is tested before the deadline, so one that already holds gives true even with 0
// seconds. One that never holds turns this into a timed wait that keeps handling events.
bool pumpUntil(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The iteration does not block, since a blocking one could sleep past the deadline; the 2
        // ms sleep keeps an idle loop from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

void pump() {
    GdkDisplay* d = gdk_display_get_default();
    // Handlers that run in one round may send new requests to the server; the sync of the next
    // round brings in their answers. The sleeps alone make every call last at least 15 ms.
    for (int round = 0; round < 3; ++round) {
        if (d) gdk_display_sync(d);
        g_usleep(5000);
        // A running animation whose frames take longer to draw than the frame
        // clock allows always has one pending: the round ends after a while.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (g_main_context_iteration(nullptr, FALSE) && std::chrono::steady_clock::now() < end) {
        }
    }
}

// This drops GTK's own reference, so the pointer is dead afterwards unless the caller holds a
// reference.
void destroy(GtkWindow* window) {
    gtk_window_destroy(window);
    pump();
}

namespace {
// The connection belongs to GDK and must not be closed here. Null without a display or on another
// backend such as Wayland, which callers turn into false, 0 or an empty result.
Display* xdpy() {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d) ? gdk_x11_display_get_xdisplay(d) : nullptr;
}
} // namespace

bool canSynthesizeInput() {
    Display* dpy = xdpy();
    int ev, err, major, minor;
    return dpy && XTestQueryExtension(dpy, &ev, &err, &major, &minor);
}

// XTEST presses physical keys, not characters, so the keysym is first looked up in the current
// layout; one that no key produces gives false.
bool pressKey(unsigned keysym, bool shift) {
    Display* dpy = xdpy();
    if (!dpy) return false;
    KeyCode code = XKeysymToKeycode(dpy, keysym);
    KeyCode shiftCode = XKeysymToKeycode(dpy, XK_Shift_L);
    if (!code) return false;
    // Shift goes down first and up last, so that the key's press and release both fall inside it.
    // XTEST reads the last argument as a delay, and CurrentTime is 0: no wait.
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
    XSync(dpy, False);
    pump();
    return true;
}

bool pressControlKey(unsigned keysym) {
    Display* dpy = xdpy();
    if (!dpy) return false;
    KeyCode code = XKeysymToKeycode(dpy, keysym);
    KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    // Both keys are looked up before anything is sent, so a failure here leaves no key held down.
    if (!code || !control) return false;
    XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XSync(dpy, False);
    pump();
    return true;
}

std::string desktopWindowName(GtkWindow* window) {
    Display* dpy = xdpy();
    GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
    if (!dpy || !surface || !GDK_IS_X11_SURFACE(surface)) return {};
    Atom name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length counts 32-bit units, so 4096 reads at most 16384 bytes. A property of another
    // type still returns Success, only without its data, hence the checks of type and format.
    if (XGetWindowProperty(dpy, gdk_x11_surface_get_xid(surface), name, 0, 4096, False, utf8, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == utf8 && format == 8)
        out.assign(reinterpret_cast<const char*>(data), count);
    // Xlib can hand over a buffer even when the checks above fail, so it is freed outside them.
    if (data) XFree(data);
    return out;
}

bool isX11Display() { return xdpy() != nullptr; }

unsigned long x11InputFocus() {
    Display* dpy = xdpy();
    if (!dpy) return 0;
    Window w = 0;
    int revert = 0;
    // The server may also answer None (0) or PointerRoot (1) instead of a window's id.
    XGetInputFocus(dpy, &w, &revert);
    return w;
}

bool x11SetInputFocus(unsigned long window) {
    Display* dpy = xdpy();
    if (!dpy || !window) return false;
    // The window must be viewable by now: X refuses an unmapped one with an error event, not
    // through the value returned here.
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XSync(dpy, False);
    return true;
}

unsigned long x11WindowId(GtkWindow* window) {
    GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
    return xdpy() && surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

bool typeText(const std::string& ascii) {
    Display* dpy = xdpy();
    if (!dpy) return false;
    for (char c : ascii) {
        // A capital is sent as its small letter with Shift: "A" becomes keysym "a" and upper is
        // true.
        bool upper = c >= 'A' && c <= 'Z';
        unsigned sym = c == ' ' ? XK_space : unsigned((unsigned char)(upper ? c - 'A' + 'a' : c));
        // Printable ASCII is its own keysym. Signs such as "?" or "!" sit on
        // the shifted level of their key: pressed bare, that key types "/" or "1".
        KeyCode code = XKeysymToKeycode(dpy, sym);
        // On a US layout "?" is found on the key whose bare level gives "/" and whose shifted
        // level gives "?", so Shift is held; "/" matches the bare level and goes without.
        bool shifted = upper || (code && XkbKeycodeToKeysym(dpy, code, 0, 0) != sym &&
                                 XkbKeycodeToKeysym(dpy, code, 0, 1) == sym);
        // A character without a key ends the typing, but those before it have already been
        // delivered.
        if (!pressKey(sym, shifted)) return false;
    }
    return true;
}

bool clickAt(double rootX, double rootY) {
    return clickWith(rootX, rootY, 1);
}

bool doubleClickAt(double rootX, double rootY) {
    if (!movePointer(rootX, rootY)) return false;
    Display* dpy = xdpy();
    for (int click = 0; click < 2; ++click) {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    }
    // One sync after both clicks: a pump() between them would let this process delay the second.
    XSync(dpy, False);
    pump();
    return true;
}

bool movePointer(double rootX, double rootY) {
    Display* dpy = xdpy();
    if (!dpy) return false;
    // Screen -1 means the one the pointer is on; fractions of a coordinate are cut off.
    XTestFakeMotionEvent(dpy, -1, int(rootX), int(rootY), CurrentTime);
    XSync(dpy, False);
    pump();
    return true;
}

bool clickWith(double rootX, double rootY, unsigned button, unsigned modifierKeysym) {
    Display* dpy = xdpy();
    if (!dpy) return false;
    KeyCode modifier = modifierKeysym ? XKeysymToKeycode(dpy, modifierKeysym) : 0;
    // Keysym 0 asks for no modifier, while a keysym without a key is a failure.
    if (modifierKeysym && !modifier) return false;
    XTestFakeMotionEvent(dpy, -1, int(rootX), int(rootY), CurrentTime);
    if (modifier) XTestFakeKeyEvent(dpy, modifier, True, CurrentTime);
    XSync(dpy, False);
    // The motion is handled before the press, so the widget under the pointer has seen it arrive.
    pump();
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    if (modifier) XTestFakeKeyEvent(dpy, modifier, False, CurrentTime);
    XSync(dpy, False);
    pump();
    return true;
}

bool queueClickAt(double rootX, double rootY) {
    Display* dpy = xdpy();
    if (!dpy) return false;
    XTestFakeMotionEvent(dpy, -1, int(rootX), int(rootY), CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    // False keeps the events already received in Xlib's queue, where the click waits for the next
    // turn of the main loop.
    XSync(dpy, False);
    return true;
}

bool pressButton(unsigned button, bool down) {
    Display* dpy = xdpy();
    if (!dpy) return false;
    XTestFakeButtonEvent(dpy, button, down ? True : False, CurrentTime);
    XSync(dpy, False);
    pump();
    return true;
}

bool dragThrough(const std::vector<std::pair<double, double>>& points) {
    if (points.empty() || !movePointer(points[0].first, points[0].second)) return false;
    pumpUntil([] { return false; }, 0.05);
    bool ok = pressButton(1, true);
    for (size_t i = 1; i < points.size(); ++i) {
        // A failed move does not return early: the button is down, and the release after the loop
        // has to be sent.
        ok &= movePointer(points[i].first, points[i].second);
        pumpUntil([] { return false; }, 0.03);
    }
    ok &= pressButton(1, false);
    pumpUntil([] { return false; }, 0.1);
    return ok;
}

bool rootPoint(GtkWidget* widget, double x, double y, double* rootX, double* rootY) {
    GtkRoot* root = gtk_widget_get_root(widget);
    if (!root || !GTK_IS_WINDOW(root)) return false;
    graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y)), out;
    // The point goes from the widget's coordinates to the window's, and the frame's origin is
    // added: (30, 45) in a window at (100, 200) gives (130, 245).
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(root), &in, &out)) return false;
    auto frame = platform::gtk::frameOf(GTK_WINDOW(root));
    if (!frame) return false;
    *rootX = frame->x + out.x;
    *rootY = frame->y + out.y;
    return true;
}

bool screenCenter(GtkWidget* widget, double* rootX, double* rootY) {
    Display* dpy = xdpy();
    // Inside a popover the nearest native is the popover itself, so the sums below use its surface
    // and not the window's.
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!dpy || !surface || !GDK_IS_X11_SURFACE(surface)) return false;
    graphene_point_t in = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(widget)) / 2,
                                              float(gtk_widget_get_height(widget)) / 2);
    graphene_point_t out;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out)) return false;
    double sx = 0, sy = 0;
    // The transform is the offset of the native's origin within its surface, such as the width of
    // a client-side shadow. With the surface at (100, 50), an offset of (12, 12) and a middle of
    // (40, 15), the result is (152, 77).
    gtk_native_get_surface_transform(native, &sx, &sy);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy, gdk_x11_surface_get_xid(surface), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    *rootX = x + sx + out.x;
    *rootY = y + sy + out.y;
    return true;
}

GtkWidget* findShownLabel(GtkWidget* root, const std::string& text) {
    if (!root) return nullptr;
    // GTK gives the text without markup and mnemonic underscores, and the match is exact.
    if (GTK_IS_LABEL(root) && gtk_widget_get_mapped(root) && text == gtk_label_get_text(GTK_LABEL(root)))
        return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* hit = findShownLabel(c, text)) return hit;
    return nullptr;
}

ScreenPixels::ScreenPixels(int x, int y, int width, int height) {
    Display* dpy = xdpy();
    if (!dpy) return;
    XWindowAttributes screen;
    XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &screen);
    // XGetImage fails for a rectangle that leaves the screen, so it is cut first. An x of -10 with
    // width 50 becomes x 0 with width 40; on a screen 1280 wide, x 1260 with width 50 keeps 20.
    if (x < 0) width += x, x = 0;
    if (y < 0) height += y, y = 0;
    width = std::min(width, screen.width - x);
    height = std::min(height, screen.height - y);
    if (width <= 0 || height <= 0) return;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(width), unsigned(height),
                              AllPlanes, ZPixmap);
    if (!image) return;
    // The fields are set only once the image is there; on each earlier return they stay 0 and
    // empty() holds.
    left_ = x, top_ = y, width_ = width, height_ = height;
    pixels_.resize(size_t(width) * size_t(height));
    // Pixels are stored row by row; the mask drops whatever the server keeps above the 24 colour
    // bits.
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            pixels_[size_t(row) * size_t(width) + size_t(col)] =
                uint32_t(XGetPixel(image, col, row)) & 0xFFFFFFu;
    XDestroyImage(image);
}

std::optional<uint32_t> ScreenPixels::at(double rootX, double rootY) const {
    const int x = int(rootX) - left_, y = int(rootY) - top_;
    if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return std::nullopt;
    return pixels_[size_t(y) * size_t(width_) + size_t(x)];
}

bool nearColour(std::optional<uint32_t> got, uint32_t want, int tolerance) {
    if (!got) return false;
    // Channels are compared one by one: against 0x202020 with tolerance 3, 0x232020 passes and
    // 0x242020 does not.
    for (int shift : {0, 8, 16})
        if (std::abs(int((*got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

std::vector<std::string> cornersNotShowing(double x, double y, double width, double height,
                                           uint32_t colour) {
    // One capture serves all four corners, so they show the same moment.
    const ScreenPixels screen{int(x), int(y), int(width), int(height)};
    std::vector<std::string> wrong;
    // The last pixel of a 200 by 100 frame is at 199, 99.
    const double right = width - 1, bottom = height - 1;
    for (auto [dx, dy] : {std::pair{0.0, 0.0}, {right, 0.0}, {0.0, bottom}, {right, bottom}}) {
        const std::optional<uint32_t> seen = screen.at(x + dx, y + dy);
        if (nearColour(seen, colour)) continue;
        char line[64];
        // A corner that could not be read is listed too, as 0x000000, just like a black one.
        std::snprintf(line, sizeof line, "%g, %g: 0x%06x", dx, dy, unsigned(seen.value_or(0)));
        wrong.emplace_back(line);
    }
    return wrong;
}

std::string screenPNG(int x, int y, int width, int height) {
    // Only what lies on the screen can be read.
    const ScreenPixels pixels(x, y, width, height);
    if (pixels.empty()) return {};
    const int w = pixels.width(), h = pixels.height();
    // RGB24 keeps each pixel in a native 32-bit word with the top byte unused, so 0xRRGGBB values
    // go in unchanged.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // at() takes root coordinates, hence left() and top(), which may differ from x and y after
    // cutting. The loops stay inside what was read, so the optional has a value.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            reinterpret_cast<uint32_t*>(data + row * stride)[col] =
                *pixels.at(pixels.left() + col, pixels.top() + row);
    cairo_surface_mark_dirty(surface);
    std::string png;
    // Cairo delivers the PNG in pieces, and the callback appends each to the string passed as its
    // closure.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* bytes, unsigned int n) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

std::optional<std::string> widgetPng(GtkWidget* widget) {
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    int w = widget ? gtk_widget_get_width(widget) : 0, h = widget ? gtk_widget_get_height(widget) : 0;
    if (!renderer || w <= 0 || h <= 0) return std::nullopt;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, w, h);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) return std::nullopt;
    graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
    // The texture covers just the widget's own box; drawing that reaches outside it is cut off.
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
    gsk_render_node_unref(node);
    if (!texture) return std::nullopt;
    GBytes* bytes = gdk_texture_save_to_png_bytes(texture);
    g_object_unref(texture);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The bytes belong to the GBytes object, so they are copied before it is released.
    std::string png(data, size);
    g_bytes_unref(bytes);
    return png;
}

std::vector<GtkWindow*> shownWindowsTitled(const std::string& title) {
    std::vector<GtkWindow*> found;
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        // The model returns a new reference for each item, dropped below; the pointers handed to
        // the caller are therefore borrowed.
        auto* w = GTK_WINDOW(g_list_model_get_item(list, i));
        const char* t = gtk_window_get_title(w);
        if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(w))) found.push_back(w);
        g_object_unref(w);
    }
    return found;
}

// TRUE replaces a backend set from outside, unlike in ensureGtk(). GIO picks its default backend
// once, so a later call changes nothing.
void useDesktopSettingsInMemory() { g_setenv("GSETTINGS_BACKEND", "memory", TRUE); }

// The schema must be installed: g_settings_new() aborts the process otherwise.
void setDesktopColorScheme(const std::string& scheme) {
    // Kept for the process: the memory backend forgets values with their last reader.
    static GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_string(desktop, "color-scheme", scheme.c_str());
}

} // namespace qmtest::gtk
