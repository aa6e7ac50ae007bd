/*
 * Puts the drag helper's panels on a GTK display and answers the helper's questions about windows,
 * processes and screens. A host object makes the panels and reads the desktop through sources that
 * can be handed in or are created on first use; without a display, panel making falls back to a
 * headless host. Panels keep their frames with the origin at the bottom left of the first monitor
 * and flip them to the y-down root when placed. A panel must be realized before its window hints
 * are set and before it is placed, which its own methods see to. Actions that would drop a panel
 * from inside its event handling are put off to the main loop's next turn.
 */
#include "app/permissions/screens/ui/GtkDragHelperHost.h"

#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/VKDragHelperPanel.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "app/permissions/screens/ui/VKDragHelperFaces.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/X11FrontApps.h"
#include "platform/gtk/X11KeepAbove.h"
#include "platform/gtk/X11WindowList.h"
#include "platform/privacy/PrivacySystem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <unistd.h>

// Xlib's macros (None, Status, Bool) go last.
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

namespace {

// Marks a window as a drag panel, so that returnToApp() can pass over it when it looks for an
// application window.
constexpr const char *kDragPanelKey = "qm-drag-helper-panel";

// Tries to start GTK if no display is open yet. gtk_init_check() reports failure where gtk_init()
// would end the process, so a session without a display gets false.
bool dragHostHasDisplay() {
    if (gdk_display_get_default())
        return true;
    return gtk_init_check() && gdk_display_get_default();
}

bool dragHostOnX11() {
    GdkDisplay *display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

bool dragHostScreenReader() {
    return platform::privacy::system().accessibilityEnabled();
}

// A plain change of type: the y axis still points down, and callers do the flip.
VKRect dragHostRect(const GdkRectangle &r) {
    return {double(r.x), double(r.y), double(r.width), double(r.height)};
}

// The monitors in the display's order, each as (geometry, work area) in
// root coordinates (y down).
std::vector<std::pair<VKRect, VKRect>> dragHostMonitors() {
    std::vector<std::pair<VKRect, VKRect>> out;
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return out;
    GListModel *monitors = gdk_display_get_monitors(display);
    for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; ++i) {
        // An item can be gone while the display is still settling.
        auto *monitor = static_cast<GdkMonitor *>(g_list_model_get_item(monitors, i));
        if (!monitor)
            continue;
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        // The whole monitor stands in for the work area wherever the backend gives none or gives
        // an empty one.
        GdkRectangle work = geometry;
        if (GDK_IS_X11_MONITOR(monitor))
            gdk_x11_monitor_get_workarea(monitor, &work);
        if (work.width <= 0 || work.height <= 0)
            work = geometry;
        out.emplace_back(dragHostRect(geometry), dragHostRect(work));
        // g_list_model_get_item() returns a reference of its own, which must be dropped on each
        // pass.
        g_object_unref(monitor);
    }
    return out;
}

// The height the screen coordinates flip against: the first monitor's.
double dragHostPrimaryHeight() {
    const auto monitors = dragHostMonitors();
    // Zero without monitors; a frame's top edge then becomes minus its maxY().
    return monitors.empty() ? 0 : monitors.front().first.height;
}

// One panel window. Frames are kept in screen coordinates (origin bottom
// left) and placed in root coordinates.
class GtkDragPanel final : public VKDragHelperPanelWindow {
public:
    // Builds the window and its face without realizing or showing either. The model may be null,
    // as in freshPanelTakesKey(): the panel then has no face and gives no picture.
    GtkDragPanel(std::shared_ptr<VKDragHelperModel> model, VKPermissionDragHelper::Style style,
                 std::string title, std::function<void()> back)
        : model_(std::move(model)), style_(style), title_(std::move(title)) {
        const VKSize size = VKDragHelperFaces::defaultSize(style_);
        frame_ = {0, 0, size.width, size.height};
        window_ = platform::gtk::newPanelWindow(int(size.width), int(size.height));
        // The panel holds its own reference, so `window_` stays a valid pointer until the
        // destructor even if the toolkit lets go of the window earlier.
        g_object_ref_sink(window_);
        g_object_set_data(G_OBJECT(window_), kDragPanelKey, this);
        gtk_window_set_title(window_, title_.c_str());
        gtk_accessible_update_property(GTK_ACCESSIBLE(window_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       title_.c_str(), -1);
        if (model_) {
            if (model_->skin().alwaysDark)
                platform::gtk::setAppearance(window_, platform::gtk::Appearance::dark);
            face_ = newDragHelperFace(model_, style_, std::move(back));
            gtk_window_set_child(window_, face_);
        }
        events_ = gtk_event_controller_legacy_new();
        // In the capture phase the panel sees an event before the face's widgets do, so the focus
        // is asked for before a button acts on the click.
        gtk_event_controller_set_propagation_phase(events_, GTK_PHASE_CAPTURE);
        g_signal_connect(events_, "event", G_CALLBACK(onEvent), this);
        gtk_widget_add_controller(GTK_WIDGET(window_), events_);
    }

    // The fade timer and the event handler both hold `this`, so they go first. The controller
    // belongs to the window and must be disconnected while the window still exists; the panel's
    // own reference is dropped last.
    ~GtkDragPanel() override {
        stopFade();
        g_signal_handlers_disconnect_by_data(events_, this);
        g_object_set_data(G_OBJECT(window_), kDragPanelKey, nullptr);
        gtk_window_destroy(window_);
        g_object_unref(window_);
    }

    GtkDragPanel(const GtkDragPanel &) = delete;
    GtkDragPanel &operator=(const GtkDragPanel &) = delete;

    VKRect frame() const override { return frame_; }

    void setFrame(const VKRect &frame) override {
        // Kept exactly as given, so frame() returns the caller's values and not the rounded ones
        // passed to the face.
        frame_ = frame;
        ensureRealized();
        if (face_)
            gtk_widget_set_size_request(face_, int(std::lround(frame.width)),
                                        int(std::lround(frame.height)));
        // The top edge in root coordinates is the first monitor's height less the frame's upper
        // edge. With a height of 1080 and a frame at y 100, 200 high, maxY is 300 and the top is
        // 780.
        const double top = dragHostPrimaryHeight() - frame.maxY();
        platform::gtk::setFrame(window_,
                                platform::gtk::Rect{frame.x, top, frame.width, frame.height});
        gtk_widget_queue_draw(GTK_WIDGET(window_));
    }

    bool isVisible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

    void orderOut() override {
        // A fade left running would go on changing the opacity of a hidden window.
        stopFade();
        gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
    }

    // Shows and raises the panel without asking for the keyboard focus; that happens in onEvent(),
    // once a click or key is aimed at it.
    void orderFrontWithoutActivating() override {
        // The hints set on realizing must be in place before the window is mapped.
        ensureRealized();
        platform::gtk::setKeepAbove(platform::WindowId(window_), true);
        if (!isVisible()) {
            gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
            setFrame(frame_); // where it was placed, also after the mapping
        }
        platform::gtk::raise(window_);
    }

    double alpha() const override { return alpha_; }

    void setAlpha(double alpha) override {
        // Otherwise the next step of a running fade would overwrite the value set here.
        stopFade();
        applyAlpha(alpha);
    }

    // Starts from the current opacity, so a fade that interrupts another goes on from where that
    // one had got to, without a jump. A zero or negative duration, or reduced motion, sets the end
    // value at once; this also keeps fadeStep() from dividing by zero.
    void animateAlpha(double to, double seconds) override {
        stopFade();
        if (seconds <= 0 || platform::gtk::prefersReducedMotion()) {
            applyAlpha(to);
            return;
        }
        fadeFrom_ = alpha_;
        fadeTo_ = to;
        fadeSeconds_ = seconds;
        fadeStart_ = g_get_monotonic_time();
        // About 60 steps a second. The steps go by elapsed time, so a late one does not lengthen
        // the fade.
        fadeSource_ = g_timeout_add(16, &GtkDragPanel::fadeStep, this);
    }

    // Hides the window but keeps it: the destructor destroys it, so the other methods may still be
    // called after this.
    void close() override {
        stopFade();
        gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
    }

    // Paints the face anew into an image instead of reading the window, so it works for a panel
    // that was never shown. Gives nothing without a model or when cairo cannot make or encode the
    // image.
    std::optional<VKDragPicture> picture() override {
        if (!model_)
            return std::nullopt;
        // A frame without a width or height falls back to the style's default for that side.
        const double width =
            frame_.width > 0 ? frame_.width : VKDragHelperFaces::defaultSize(style_).width;
        const double height =
            frame_.height > 0 ? frame_.height : VKDragHelperFaces::defaultSize(style_).height;
        FaceState state;
        state.dark = VKDragHelperFaces::isDark(style_, model_->skin(),
                                               platform::gtk::appearanceOf(window_) ==
                                                   platform::gtk::Appearance::dark);
        state.reduceMotion = platform::gtk::prefersReducedMotion();
        const auto painter = dragHelperFacePainter(model_, style_, state);
        // Two pixels to the point: a 300 by 80 face becomes a 600 by 160 image, while the picture
        // still reports 300 by 80.
        constexpr double scale = 2;
        cairo_surface_t *surface = cairo_image_surface_create(
            CAIRO_FORMAT_ARGB32, int(std::ceil(width * scale)), int(std::ceil(height * scale)));
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return std::nullopt;
        }
        cairo_t *cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        painter(cr, width, height);
        cairo_destroy(cr);
        VKDragPicture picture{width, height, {}};
        const cairo_status_t written = cairo_surface_write_to_png_stream(
            surface,
            +[](void *closure, const unsigned char *data, unsigned int length) -> cairo_status_t {
                static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data),
                                                            length);
                return CAIRO_STATUS_SUCCESS;
            },
            &picture.png);
        cairo_surface_destroy(surface);
        if (written != CAIRO_STATUS_SUCCESS || picture.png.empty())
            return std::nullopt;
        return picture;
    }

    std::string title() const override { return title_; }

    GtkWindow *window() const { return window_; }

    // The focus rule for the event being handled now (none outside the
    // panel's own event handling).
    bool canBecomeKey(bool screenReader) const {
        return VKDragHelperPanel::allowsKey(currentEvent_, screenReader);
    }

private:
    // Realized when first placed or shown: a window realized and then
    // destroyed without ever being shown leaves the toolkit a layout request
    // for a window that is gone.
    void ensureRealized() {
        if (gtk_widget_get_realized(GTK_WIDGET(window_)))
            return;
        gtk_widget_realize(GTK_WIDGET(window_));
        // Done once per realization, as soon as there is a surface for the hints to apply to.
        keepOffFocusUntilAsked();
    }

    // Placed by us, off the window manager's focus handling and off the
    // taskbar and pager; a click or key aimed at it asks for the focus.
    void keepOffFocusUntilAsked() {
        if (!dragHostOnX11())
            return;
        platform::gtk::keepOffFocus(window_);
        GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window_));
        if (!surface || !GDK_IS_X11_SURFACE(surface))
            return;
        gdk_x11_surface_set_skip_taskbar_hint(surface, TRUE);
        gdk_x11_surface_set_skip_pager_hint(surface, TRUE);
        Display *dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        const Window xid = gdk_x11_surface_get_xid(surface);
        Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
        Atom utility = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_UTILITY", False);
        // Xlib takes format 32 data as an array of longs, not of 32-bit integers. An Atom is an
        // unsigned long, so its address can be passed as it is.
        XChangeProperty(dpy, xid, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&utility), 1);
        // Sends the buffered requests now, without waiting for the server's reply.
        XFlush(dpy);
    }

    void applyAlpha(double alpha) {
        // Out-of-range values are clamped, so alpha() stays between 0 and 1 and matches the
        // opacity the window was given.
        alpha_ = std::clamp(alpha, 0.0, 1.0);
        gtk_widget_set_opacity(GTK_WIDGET(window_), alpha_);
    }

    void stopFade() {
        if (fadeSource_)
            g_source_remove(fadeSource_);
        fadeSource_ = 0;
    }

    static gboolean fadeStep(gpointer self) {
        auto *me = static_cast<GtkDragPanel *>(self);
        const double t = std::min(1.0, double(g_get_monotonic_time() - me->fadeStart_) /
                                           (me->fadeSeconds_ * 1e6));
        // Quick at first and slowing towards the end: halfway through, t is 0.5 and eased is 1 -
        // 0.25 = 0.75, so a fade from 0 to 1 already stands at 0.75.
        const double eased = 1 - (1 - t) * (1 - t);
        me->applyAlpha(me->fadeFrom_ + (me->fadeTo_ - me->fadeFrom_) * eased);
        if (t < 1)
            return G_SOURCE_CONTINUE;
        // The source ends itself by the return value, so its id must be forgotten here, or
        // stopFade() would later try to remove a source that no longer exists.
        me->fadeSource_ = 0;
        return G_SOURCE_REMOVE;
    }

    // Turns a GTK event into the helper's own event kind, and makes the panel key if the focus
    // rule allows it for that event. Every event but Escape is passed on, so the face still gets
    // its clicks and keys.
    static gboolean onEvent(GtkEventControllerLegacy *, GdkEvent *event, gpointer self) {
        auto *me = static_cast<GtkDragPanel *>(self);
        std::optional<VKDragHelperPanel::EventPair> pair;
        const GdkEventType type = gdk_event_get_event_type(event);
        if (type == GDK_BUTTON_PRESS) {
            const guint button = gdk_button_event_get_button(event);
            pair = VKDragHelperPanel::EventPair{button == 1   ? VKDragHelperPanel::leftMouseDown
                                                : button == 3 ? VKDragHelperPanel::rightMouseDown
                                                              : VKDragHelperPanel::otherMouseDown,
                                                true};
        } else if (type == GDK_KEY_PRESS) {
            if (gdk_key_event_get_keyval(event) == GDK_KEY_Escape) {
                // Hiding drops this panel: on the next turn, outside its own
                // event handling.
                g_idle_add(
                    +[](gpointer) -> gboolean {
                        // Goes through the shared helper and keeps no pointer to this panel, which
                        // may be gone by the time the idle runs.
                        VKPermissionDragHelper::shared().hide();
                        return G_SOURCE_REMOVE;
                    },
                    nullptr);
                return TRUE;
            }
            pair = VKDragHelperPanel::EventPair{VKDragHelperPanel::keyDown, true};
        } else if (type == GDK_MOTION_NOTIFY) {
            pair = VKDragHelperPanel::EventPair{VKDragHelperPanel::mouseMoved, true};
        }
        if (!pair)
            return FALSE;
        // canBecomeKey() reads this field, so it must be set before the question below and cleared
        // before returning.
        me->currentEvent_ = pair;
        // Moving the pointer over the panel never takes the focus, and a panel that already has it
        // does not ask again.
        const bool wantsKey = type != GDK_MOTION_NOTIFY && !platform::gtk::isKey(me->window_);
        if (wantsKey && me->canBecomeKey(dragHostScreenReader()))
            platform::gtk::makeKey(me->window_);
        me->currentEvent_.reset();
        return FALSE;
    }

    std::shared_ptr<VKDragHelperModel> model_;
    VKPermissionDragHelper::Style style_;
    std::string title_;
    GtkWindow *window_ = nullptr;
    GtkWidget *face_ = nullptr;
    GtkEventController *events_ = nullptr;
    VKRect frame_;
    double alpha_ = 1;
    // Empty except while onEvent() is handling a press, a key or a motion.
    std::optional<VKDragHelperPanel::EventPair> currentEvent_;
    guint fadeSource_ = 0;
    double fadeFrom_ = 0, fadeTo_ = 1, fadeSeconds_ = 0;
    gint64 fadeStart_ = 0;
};

// The desktop side of the drag helper. Without a display its queries give an empty list or no
// value where they depend on one, so the helper can run in a session that has none.
class GtkDragHelperHost final : public VKDragHelperHost {
public:
    explicit GtkDragHelperHost(GtkDragHelperSources sources) : sources_(std::move(sources)) {}

    std::unique_ptr<VKDragHelperPanelWindow>
    makePanel(const std::shared_ptr<VKDragHelperModel> &model, VKPermissionDragHelper::Style style,
              const std::string &title, std::function<void()> back) override {
        // The headless panel gets the back action as it is, since no GTK button runs it there.
        if (!dragHostHasDisplay())
            return headless_->makePanel(model, style, title, std::move(back));
        // The back action hides the panel whose button runs it: on the next
        // turn, outside the button's own event handling.
        auto deferredBack = [back = std::move(back)] {
            if (!back)
                return;
            // The action is copied to the heap and owned by the idle source, whose destroy notify
            // deletes it. It therefore still runs if the panel, and with it this lambda, is gone
            // by then.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                +[](gpointer action) -> gboolean {
                    (*static_cast<std::function<void()> *>(action))();
                    // Runs once; the destroy notify follows and frees the copy.
                    return G_SOURCE_REMOVE;
                },
                new std::function<void()>(back),
                +[](gpointer action) { delete static_cast<std::function<void()> *>(action); });
        };
        return std::make_unique<GtkDragPanel>(model, style, title, std::move(deferredBack));
    }

    // Keeps the list's front-to-back order, which tells what lies over what. The rectangles are
    // passed on as the list gives them, without the flip that screens() applies.
    std::vector<VKPermissionDragHelper::WindowInfo> onScreenWindows() override {
        std::vector<VKPermissionDragHelper::WindowInfo> out;
        auto *list = windows();
        if (!list)
            return out;
        for (const auto &w : list->frontToBack())
            out.push_back(
                {std::int32_t(w.pid), w.owner, w.layer, VKRect{w.x, w.y, w.width, w.height}});
        return out;
    }

    std::vector<std::int32_t> settingsPIDs() override {
        // A function handed in with the sources replaces the real process lookup.
        return sources_.settingsPIDs ? sources_.settingsPIDs() : VKSettingsProcess::running();
    }

    std::optional<std::int32_t> frontmostPID() override {
        auto *apps = frontApps();
        if (!apps)
            return std::nullopt;
        const auto front = apps->frontmost();
        // A front application without a positive process id counts as unknown, so callers never
        // see 0 or a negative id.
        if (!front || front->pid <= 0)
            return std::nullopt;
        return std::int32_t(front->pid);
    }

    std::int32_t ownPID() override { return std::int32_t(::getpid()); }

    // No desktop query names a process holding the keyboard for a password.
    std::optional<std::int32_t> secureInputPID() override { return std::nullopt; }

    std::vector<VKPermissionDragHelper::Screen> screens() override {
        std::vector<VKPermissionDragHelper::Screen> out;
        if (!dragHostHasDisplay())
            return out;
        const auto monitors = dragHostMonitors();
        if (monitors.empty())
            return out;
        // Every monitor flips against the first one's height, the same one setFrame() uses, so
        // frames worked out from these screens land where they were meant to.
        const double height = monitors.front().first.height;
        auto flip = [height](const VKRect &r) {
            // With a first monitor 1080 high, a second one 1024 high at root y 0 gets the y 1080 -
            // 1024 = 56: their top edges line up, so its lower edge sits 56 above the origin.
            return VKRect{r.x, height - r.maxY(), r.width, r.height};
        };
        for (const auto &[geometry, work] : monitors)
            out.push_back({flip(geometry), flip(work)});
        return out;
    }

    std::optional<VKPermissionDragHelper::Screen> mainScreen() override {
        auto all = screens();
        if (all.empty())
            return std::nullopt;
        // The first monitor, whose lower left corner is the origin of the screen coordinates when
        // it sits at the root's top.
        return all.front();
    }

    void returnToApp() override {
        // Checks for an open display without trying to open one: if there is none, there is no
        // window to go back to.
        if (!gdk_display_get_default())
            return;
        GListModel *toplevels = gtk_window_get_toplevels();
        GtkWindow *chosen = nullptr;
        for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n && !chosen; ++i) {
            auto *window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
            // Takes the first visible window that is not a drag panel; hidden windows are not
            // brought back.
            if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
                !g_object_get_data(G_OBJECT(window), kDragPanelKey))
                chosen = window;
            // Drops the reference from get_item(). `chosen` stays usable because the toolkit keeps
            // its own reference to a top-level until it is destroyed, and nothing in between
            // destroys one.
            g_object_unref(window);
        }
        if (chosen)
            platform::gtk::makeKey(chosen);
    }

    std::optional<std::int32_t> startSettings(const std::string &panel) override {
        return VKSettingsProcess::start(panel);
    }

    std::optional<bool> freshPanelTakesKey() override {
        if (!dragHostHasDisplay())
            return std::nullopt;
        // A throwaway panel without model or title. It is never placed or shown, so it is never
        // realized, and with no event in hand it tells what the focus rule says of a panel nobody
        // has clicked.
        GtkDragPanel probe(nullptr, VKPermissionDragHelper::Style::glass, {}, {});
        return probe.canBecomeKey(screenReaderRunning());
    }

    bool screenReaderRunning() override { return dragHostScreenReader(); }

private:
    // Created on first use, so a host can be made before any display is opened. The host keeps
    // ownership of the list, and callers must expect null when there is no display.
    platform::WindowList *windows() {
        if (!sources_.windows) {
            if (!dragHostHasDisplay())
                return nullptr;
            sources_.windows = platform::gtk::makeX11WindowList();
        }
        return sources_.windows.get();
    }

    platform::FrontApps *frontApps() {
        // A source handed in is used even without a display, since the check is made just before
        // creating the real one.
        if (!sources_.frontApps) {
            if (!dragHostHasDisplay())
                return nullptr;
            sources_.frontApps = platform::gtk::makeX11FrontApps();
        }
        return sources_.frontApps.get();
    }

    GtkDragHelperSources sources_;
    std::shared_ptr<VKDragHelperHost> headless_ = makeHeadlessDragHelperHost();
};

} // namespace

std::shared_ptr<VKDragHelperHost> makeGtkDragHelperHost(GtkDragHelperSources sources) {
    return std::make_shared<GtkDragHelperHost>(std::move(sources));
}

// Looks at the environment alone and opens no display. An empty variable counts as unset, and with
// neither one set the host in place is left as it is; the real check comes later, in
// dragHostHasDisplay().
void installGtkDragHelperHost() {
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland))
        VKPermissionDragHelper::setHost(makeGtkDragHelperHost());
}

// Gives null for a panel of another kind, such as a headless one. The window still belongs to the
// panel, so the pointer must not be used after the panel is gone unless the caller takes a
// reference.
GtkWindow *gtkWindowOfDragPanel(VKDragHelperPanelWindow &panel) {
    auto *gtkPanel = dynamic_cast<GtkDragPanel *>(&panel);
    return gtkPanel ? gtkPanel->window() : nullptr;
}
