// The capability drawings' canvas and its visibility tracking.
#include "app/permissions/screens/ui/FlowCanvas.h"

#include "app/permissions/screens/VKFlowClock.h"
#include "menukit/ui/VKDrawing.h"
#include "platform/gtk/Windows.h"

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The canvas widget carries its state under this key, so the public functions can find it again
// from the bare GtkWidget.
constexpr const char *kFlowCanvasKey = "qm-flow-canvas";

// One canvas's state, created by create() and owned by the drawing area, which frees it through
// flowCanvasFree(). The callbacks all receive this pointer. Zero in a source or handler id means
// that nothing is installed.
struct FlowCanvasState {
    GtkWidget *area = nullptr;
    FlowCanvas::Draw draw;
    guint tick = 0;
    // Zero makes the next tick draw at once, whatever time has passed.
    gint64 lastFrame = 0; // microseconds of the frame clock
    bool mapped = false;
    bool minimised = false;
    bool obscured = false;
    // A reference is held from flowCanvasWatch() to flowCanvasUnwatch(), so the handler can still
    // be disconnected if the window drops its surface first.
    GdkSurface *surface = nullptr;
    gulong stateHandler = 0;
    Display *xdisplay = nullptr;
    Window xid = 0;
    guint coverPoll = 0;
    gulong animationsHandler = 0;

    // The three flags come from different sources: map signals, the surface state and the X11
    // poll. Whoever changes one must call flowCanvasUpdate() for the tick to follow.
    bool onScreen() const { return mapped && !minimised && !obscured; }
};

// Gives null for a null canvas and for a widget that create() did not make, which the public
// queries answer with false.
FlowCanvasState *flowCanvasState(GtkWidget *canvas) {
    return canvas
               ? static_cast<FlowCanvasState *>(g_object_get_data(G_OBJECT(canvas), kFlowCanvasKey))
               : nullptr;
}

gboolean flowCanvasTick(GtkWidget *area, GdkFrameClock *clock, gpointer data) {
    auto *state = static_cast<FlowCanvasState *>(data);
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    // About 30 frames a second: a frame once 1/30 s has nearly passed (2 ms
    // of slack, so that a 60 Hz clock draws every other frame rather than
    // every third).
    constexpr gint64 interval = 1000000 / FlowCanvas::framesPerSecond - 2000;
    // The interval comes to 33333 - 2000 = 31333 microseconds. On a 60 Hz clock the first tick
    // after a draw is 16667 later and is skipped; the second, at about 33333, draws.
    if (state->lastFrame == 0 || now - state->lastFrame >= interval) {
        state->lastFrame = now;
        gtk_widget_queue_draw(area);
    }
    return G_SOURCE_CONTINUE;
}

// Brings the tick in line with the flags and the motion setting. Calling it again without a change
// neither adds a second tick nor restarts the running one, so any handler may call it freely.
void flowCanvasUpdate(FlowCanvasState *state) {
    const bool run = state->onScreen() && !platform::gtk::prefersReducedMotion();
    if (run && !state->tick) {
        // Forgets the frame time from before the pause, so the first tick draws without waiting
        // out an interval.
        state->lastFrame = 0;
        state->tick = gtk_widget_add_tick_callback(state->area, flowCanvasTick, state, nullptr);
    } else if (!run && state->tick) {
        gtk_widget_remove_tick_callback(state->area, state->tick);
        state->tick = 0;
    }
    // Also needed when no tick runs: after animations are turned off, this one redraw replaces the
    // last moving frame with the still one.
    gtk_widget_queue_draw(state->area);
}

// Without a surface, or with one that is not a top-level, the canvas counts as not minimised.
void flowCanvasReadState(FlowCanvasState *state) {
    state->minimised =
        state->surface && GDK_IS_TOPLEVEL(state->surface) &&
        (gdk_toplevel_get_state(GDK_TOPLEVEL(state->surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

void flowCanvasOnState(GObject *, GParamSpec *, gpointer data) {
    auto *state = static_cast<FlowCanvasState *>(data);
    flowCanvasReadState(state);
    flowCanvasUpdate(state);
}

// The parts of `rect` that `cover` leaves free (up to four rectangles).
std::vector<XRectangle> flowCanvasSubtract(const XRectangle &rect, const XRectangle &cover) {
    const int left = rect.x, top = rect.y, right = rect.x + rect.width,
              bottom = rect.y + rect.height;
    // The cover is clipped to the rectangle first, so the strips below can never reach outside it.
    const int coverLeft = std::max(left, int(cover.x)), coverTop = std::max(top, int(cover.y));
    const int coverRight = std::min(right, cover.x + int(cover.width));
    const int coverBottom = std::min(bottom, cover.y + int(cover.height));
    // Rectangles that merely touch along an edge do not overlap, and the original comes back
    // whole.
    if (coverLeft >= coverRight || coverTop >= coverBottom)
        return {rect};
    std::vector<XRectangle> free;
    auto add = [&](int x, int y, int r, int b) {
        if (r > x && b > y)
            free.push_back(
                XRectangle{short(x), short(y), (unsigned short)(r - x), (unsigned short)(b - y)});
    };
    // The top and bottom strips take the full width, the side strips just the height between them,
    // so no pieces overlap. For a 100 by 100 rectangle at (0, 0) and a 40 by 50 cover at (20, 30),
    // they are 100x30, 100x20, 20x50 and 40x50: 8000 of 10000, the cover's 2000 gone.
    add(left, top, right, coverTop);
    add(left, coverBottom, right, bottom);
    add(left, coverTop, coverLeft, coverBottom);
    add(coverRight, coverTop, right, coverBottom);
    return free;
}

// Whether the top-level window holding `xid` is wholly hidden under the
// viewable windows stacked above it. The server's own visibility events do
// not tell: windows with an alpha channel, as the toolkit makes them, are
// drawn off screen and always count as unobscured.
bool flowCanvasCovered(Display *display, Window xid) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Climbs to the ancestor directly below the root. A window manager may have put the window
    // inside a frame, and stacking against other applications' windows is decided among the root's
    // children.
    Window top = xid;
    while (XQueryTree(display, top, &root, &parent, &children, &count)) {
        if (children)
            XFree(children);
        children = nullptr;
        if (parent == root || parent == 0)
            break;
        top = parent;
    }
    XWindowAttributes own;
    // A window that cannot be read, or is not viewable, is reported as not covered; hiding by
    // unmapping is tracked by the map signals instead.
    if (!XGetWindowAttributes(display, top, &own) || own.map_state != IsViewable)
        return false;
    std::vector<XRectangle> free = {
        XRectangle{short(own.x), short(own.y), (unsigned short)(own.width + 2 * own.border_width),
                   (unsigned short)(own.height + 2 * own.border_width)}};
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return false;
    bool above = false;
    // XQueryTree lists children from bottom to top, so everything after our own entry lies above
    // it. Each such window is cut out of what is still free, and the loop ends early once nothing
    // is left.
    for (unsigned i = 0; i < count && !free.empty(); ++i) {
        if (children[i] == top) {
            above = true;
            continue;
        }
        XWindowAttributes other;
        // Windows that are unmapped, vanished or input-only hide nothing.
        if (!above || !XGetWindowAttributes(display, children[i], &other) ||
            other.map_state != IsViewable || other.c_class != InputOutput)
            continue;
        const XRectangle cover{short(other.x), short(other.y),
                               (unsigned short)(other.width + 2 * other.border_width),
                               (unsigned short)(other.height + 2 * other.border_width)};
        std::vector<XRectangle> left;
        for (const auto &piece : free)
            for (const auto &rest : flowCanvasSubtract(piece, cover))
                left.push_back(rest);
        free = std::move(left);
    }
    if (children)
        XFree(children);
    // If our window was missing from the list, nothing was subtracted and the answer is false.
    return above && free.empty();
}

// Runs from the timeout that flowCanvasWatch() sets after storing the surface and X ids;
// flowCanvasUnwatch() removes it before they are cleared for good, so they are valid here.
gboolean flowCanvasPollCover(gpointer data) {
    auto *state = static_cast<FlowCanvasState *>(data);
    // Windows above may go away while they are read: their errors are
    // expected and ignored.
    GdkDisplay *display = gdk_surface_get_display(state->surface);
    gdk_x11_display_error_trap_push(display);
    const bool covered = flowCanvasCovered(state->xdisplay, state->xid);
    gdk_x11_display_error_trap_pop_ignored(display);
    // Updating on a change alone spares a redraw every half second.
    if (covered != state->obscured) {
        state->obscured = covered;
        flowCanvasUpdate(state);
    }
    return G_SOURCE_CONTINUE;
}

void flowCanvasOnAnimations(GObject *, GParamSpec *, gpointer data) {
    flowCanvasUpdate(static_cast<FlowCanvasState *>(data));
}

// Undoes flowCanvasWatch() and may be called when nothing is watched. The handler must go before
// the reference, since the disconnect needs a live surface. The flags return to false so that an
// old window's state does not carry over to the next mapping.
void flowCanvasUnwatch(FlowCanvasState *state) {
    if (state->surface && state->stateHandler)
        g_signal_handler_disconnect(state->surface, state->stateHandler);
    if (state->surface)
        g_object_unref(state->surface);
    state->surface = nullptr;
    state->stateHandler = 0;
    if (state->coverPoll)
        g_source_remove(state->coverPoll);
    state->coverPoll = 0;
    state->xdisplay = nullptr;
    state->xid = 0;
    state->minimised = false;
    state->obscured = false;
}

// Expects an unwatched state: a second call would overwrite the held reference and ids. Without a
// surface it leaves everything unset.
void flowCanvasWatch(FlowCanvasState *state) {
    GtkNative *native = gtk_widget_get_native(state->area);
    GdkSurface *surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface)
        return;
    state->surface = GDK_SURFACE(g_object_ref(surface));
    if (GDK_IS_TOPLEVEL(surface))
        state->stateHandler =
            g_signal_connect(surface, "notify::state", G_CALLBACK(flowCanvasOnState), state);
    flowCanvasReadState(state);
    // On X11 the windows stacked above tell whether it is wholly covered,
    // checked every half second while mapped; other backends do not say, and
    // there only minimising stops the tick.
    GdkDisplay *display = gdk_surface_get_display(surface);
    if (GDK_IS_X11_DISPLAY(display) && GDK_IS_X11_SURFACE(surface)) {
        state->xdisplay = gdk_x11_display_get_xdisplay(display);
        state->xid = gdk_x11_surface_get_xid(surface);
        gdk_x11_display_error_trap_push(display);
        // Read once right away, so a canvas mapped under another window does not animate until the
        // first poll.
        state->obscured = flowCanvasCovered(state->xdisplay, state->xid);
        gdk_x11_display_error_trap_pop_ignored(display);
        state->coverPoll = g_timeout_add(500, flowCanvasPollCover, state);
    }
}

void flowCanvasOnMap(GtkWidget *, gpointer data) {
    auto *state = static_cast<FlowCanvasState *>(data);
    state->mapped = true;
    // The canvas may be mapped again in another window, so the surface is looked up afresh on
    // every mapping.
    flowCanvasUnwatch(state);
    flowCanvasWatch(state);
    flowCanvasUpdate(state);
}

void flowCanvasOnUnmap(GtkWidget *, gpointer data) {
    auto *state = static_cast<FlowCanvasState *>(data);
    state->mapped = false;
    flowCanvasUnwatch(state);
    // With mapped already false, this stops the tick, although the unwatch has just cleared the
    // other two flags.
    flowCanvasUpdate(state);
}

void flowCanvasDrawFunc(GtkDrawingArea *, cairo_t *cr, int width, int height, gpointer data) {
    auto *state = static_cast<FlowCanvasState *>(data);
    if (state->draw)
        state->draw(cr, width, height, FlowCanvas::currentTime());
}

void flowCanvasFree(gpointer data) {
    auto *state = static_cast<FlowCanvasState *>(data);
    flowCanvasUnwatch(state);
    // The settings object outlives the canvas, so a handler left on it would be called with the
    // deleted state.
    if (state->animationsHandler)
        if (GtkSettings *settings = gtk_settings_get_default())
            g_signal_handler_disconnect(settings, state->animationsHandler);
    delete state;
}

} // namespace

namespace FlowCanvas {

GtkWidget *create(Draw draw) {
    GtkWidget *area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, -1, canvasHeight);
    gtk_widget_set_hexpand(area, TRUE);
    gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
    auto *state = new FlowCanvasState;
    state->area = area;
    state->draw = std::move(draw);
    // From here the widget owns the state, which is why the draw function below gets no destroy
    // notify of its own.
    g_object_set_data_full(G_OBJECT(area), kFlowCanvasKey, state, flowCanvasFree);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), flowCanvasDrawFunc, state, nullptr);
    g_signal_connect(area, "map", G_CALLBACK(flowCanvasOnMap), state);
    g_signal_connect(area, "unmap", G_CALLBACK(flowCanvasOnUnmap), state);
    if (GtkSettings *settings = gtk_settings_get_default())
        state->animationsHandler = g_signal_connect(settings, "notify::gtk-enable-animations",
                                                    G_CALLBACK(flowCanvasOnAnimations), state);
    // As with any new GTK widget, the reference is floating and the container that takes the
    // canvas sinks it.
    return area;
}

bool isTicking(GtkWidget *canvas) {
    const FlowCanvasState *state = flowCanvasState(canvas);
    return state && state->tick != 0;
}

bool isOnScreen(GtkWidget *canvas) {
    const FlowCanvasState *state = flowCanvasState(canvas);
    return state && state->onScreen();
}

// The motion setting is read at each call, so a change takes effect with the next frame drawn.
double currentTime() {
    return VKFlowClock::time(platform::gtk::prefersReducedMotion());
}

platform::gtk::Painter frame(Draw draw, double t) {
    // The drawing and the time are captured by value, so the painter may outlive the caller and
    // gives the same `t` each time it is run.
    return [draw = std::move(draw), t](cairo_t *cr, double width, double height) {
        draw(cr, width, height, t);
    };
}

} // namespace FlowCanvas

void drawArrowHead(cairo_t *cr, double tipX, double y, const VKColor &color) {
    cairo_save(cr);
    // cairo_save() does not cover the path: without this, a path left by the caller would be
    // stroked too. The caller's path is therefore lost, so stroke it before drawing the arrowhead.
    cairo_new_path(cr);
    cairo_move_to(cr, tipX - 13, y - 6);
    cairo_line_to(cr, tipX, y);
    cairo_line_to(cr, tipX - 13, y + 6);
    VKDrawing::setSource(cr, color);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Changes the context without saving it: width, cap and dash stay set for later strokes until the
// caller restores them.
void setMarchingDash(cairo_t *cr, double t) {
    static const double dashes[] = {VKFlowClock::dashOn, VKFlowClock::dashOff};
    cairo_set_line_width(cr, VKFlowClock::dashWidth);
    // Round caps lengthen every dash by half the line width at both ends, so the visible gap is
    // one dashWidth shorter than dashOff.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_dash(cr, dashes, 2, VKFlowClock::dashPhase(t));
}
