/*
 * Shows one popup at a time in its own panel window and tears it down again. present() closes what
 * is showing, opens a new token, measures the content, places the panel, then installs the fade,
 * the activity handler and the parent watch. Those handlers end in close(), which checks the
 * token, calls detach() to drop the window and its hooks, returns focus where the reason asks for
 * it and runs the owner's callback last. refit() and followParent() adjust the panel in between.
 */
#include "menukit/ui/VKPopupPresenter.h"

#include "menukit/VKPopupPlacement.h"
#include "menukit/ui/VKDialogWindows.h"
#include "menukit/ui/VKPanelSurface.h"

#include <algorithm>
#include <cmath>

namespace pg = platform::gtk;

namespace {

// The gap between the drawn surface and the content on each side; it comes on top of the room left
// for the shadow.
constexpr double kContentPad = 6;
constexpr double kFadeSeconds = 0.12;

VKRect toVK(const pg::Rect& r) { return VKRect{r.x, r.y, r.width, r.height}; }
pg::Rect toPg(const VKRect& r) { return pg::Rect{r.x, r.y, r.width, r.height}; }

// Windows sit on whole pixels: the size is rounded up so the content fits.
VKRect onPixels(const VKRect& f) {
    // A frame at x 10.4 and 200.2 wide becomes x 10 and width 201: the position goes to the
    // nearest pixel, the size never shrinks.
    return VKRect{std::round(f.x), std::round(f.y), std::ceil(f.width), std::ceil(f.height)};
}

// A copy of the surface owned by the drawing area, so that drawing does not reach back into the
// presenter.
struct SurfacePaint {
    VKPanelSurface surface;
};

// The panel's window cut to the drawn surface where the display cannot blend
// (the room around it would show black there).
void clipToSurface(GtkWindow* panel, const VKRect& frame) {
    // The frame includes the room on all four sides, so the visible shape starts at (room, room)
    // and is two rooms smaller each way. A frame smaller than that gives a zero size, not a
    // negative one.
    const double room = VKPopupPlacement::kRoom;
    pg::clipUnlessBlending(panel,
                           pg::Rect{room, room, std::max(0.0, frame.width - 2 * room),
                                    std::max(0.0, frame.height - 2 * room)},
                           VKPanelSurface::kFloatingRadius);
}

} // namespace

// ---- anchor ----

VKAnchor::VKAnchor() { g_weak_ref_init(&view_, nullptr); }
VKAnchor::~VKAnchor() { g_weak_ref_clear(&view_); }

void VKAnchor::setView(GtkWidget* view) { g_weak_ref_set(&view_, view); }

GtkWidget* VKAnchor::view() const {
    auto* v = static_cast<GtkWidget*>(g_weak_ref_get(const_cast<GWeakRef*>(&view_)));
    // g_weak_ref_get returns a strong reference; it is dropped here, so callers get a borrowed
    // pointer and must not unref it.
    if (v) g_object_unref(v);
    return v;
}

GtkWindow* VKAnchor::window() const {
    GtkWidget* v = view();
    if (!v) return nullptr;
    GtkRoot* root = gtk_widget_get_root(v);
    // A root that is not realized has no surface yet, so it has no place on the screen to measure
    // from.
    if (!root || !GTK_IS_WINDOW(root) || !gtk_widget_get_realized(GTK_WIDGET(root))) return nullptr;
    return GTK_WINDOW(root);
}

std::optional<VKRect> VKAnchor::screenRect() const {
    GtkWindow* w = window();
    if (!w) return std::nullopt;
    GtkWidget* v = view();
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(v, GTK_WIDGET(w), &bounds)) return std::nullopt;
    auto frame = pg::frameOf(w);
    if (!frame) return std::nullopt;
    // The bounds are relative to the window: a view at (20, 40) in a window at (300, 200) is at
    // (320, 240) on the screen.
    return VKRect{frame->x + bounds.origin.x, frame->y + bounds.origin.y, bounds.size.width,
                  bounds.size.height};
}

// ---- presenter ----

VKPopupPresenter& VKPopupPresenter::shared() {
    static auto* presenter = new VKPopupPresenter(); // lives for the process
    return *presenter;
}

VKPopupPresenter::VKPopupPresenter() { g_weak_ref_init(&parent_, nullptr); }

VKPopupPresenter::~VKPopupPresenter() {
    // Destruction goes through detach() rather than close(), so the owner hears nothing.
    onClose_ = nullptr;
    detach();
    g_weak_ref_clear(&parent_);
}

GtkWindow* VKPopupPresenter::parent() const {
    auto* p = static_cast<GtkWindow*>(g_weak_ref_get(const_cast<GWeakRef*>(&parent_)));
    if (p) g_object_unref(p);
    return p;
}

VKSize VKPopupPresenter::fittingSize(GtkWidget* content) {
    int minW, natW, minH, natH;
    // The natural width is asked for first and the height then for that width, so that wrapping
    // text reports the height it really needs.
    gtk_widget_measure(content, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &natW, nullptr, nullptr);
    gtk_widget_measure(content, GTK_ORIENTATION_VERTICAL, natW, &minH, &natH, nullptr, nullptr);
    // The content carries the room and the padding as its margins.
    return VKSize{double(natW), double(natH)};
}

int VKPopupPresenter::present(const VKRect& rect, GtkWindow* parent, const VKMenuStyle& style,
                              VKColorScheme scheme, double minWidth, OnClose onClose,
                              const Content& content) {
    // This comes before any field is set: close() runs the earlier owner's callback and clears
    // onClose_ and parent_, which would wipe the new popup's values.
    close(VKPopupClose::replaced, std::nullopt);
    const int token = ledger_.open();

    // The system's contrast setting, not the caller's environment.
    VKEnvironment env;
    env.vkMenuStyle = style;
    env.colorScheme = scheme;
    env.contrast = pg::prefersIncreasedContrast() ? VKContrast::increased : VKContrast::standard;
    VKPanelSurface surface{env.resolved(), false, false};
    // Where the display cannot blend, every pixel of the panel shows as it is
    // drawn: a see-through fill would come out darkened, a fade would pass
    // through black, and the room around the surface is cut away (below).
    const bool blends = pg::canBlend();
    if (!blends) surface.r.material = VKMenuMaterial::solid;

    // Without a factory the panel holds an empty box, so the steps below can rely on a widget.
    content_ = content ? content() : gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    const int inset = int(VKPopupPlacement::kRoom + kContentPad);
    // The margins are set before measuring, because gtk_widget_measure counts them into the size.
    gtk_widget_set_margin_start(content_, inset);
    gtk_widget_set_margin_end(content_, inset);
    gtk_widget_set_margin_top(content_, inset);
    gtk_widget_set_margin_bottom(content_, inset);

    const VKRect area = VKDialogWindows::screenArea(parent);
    const VKSize fitting = fittingSize(content_);
    const VKRect frame = onPixels(VKPopupPlacement::frame(rect, area, minWidth, fitting));

    // The surface is drawn under the content; the overlay lets the content
    // take whatever height the panel gives it (the list scrolls inside).
    GtkWidget* root = gtk_overlay_new();
    surface_ = gtk_drawing_area_new();
    // The overlay takes its size from this child; overlaid widgets are not measured by default, so
    // this request sets the panel's size.
    gtk_widget_set_size_request(surface_, int(frame.width), int(frame.height));
    // The drawing area owns this from here and frees it through the destroy notify passed below.
    auto* held = new SurfacePaint{surface};
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(surface_),
        [](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer data) {
            const double room = VKPopupPlacement::kRoom;
            static_cast<SurfacePaint*>(data)->surface.paint(
                cr, VKRect{room, room, std::max(0.0, w - 2 * room), std::max(0.0, h - 2 * room)});
        },
        held, [](gpointer p) { delete static_cast<SurfacePaint*>(p); });
    gtk_overlay_set_child(GTK_OVERLAY(root), surface_);
    gtk_overlay_add_overlay(GTK_OVERLAY(root), content_);

    panel_ = pg::newPanelWindow(int(frame.width), int(frame.height));
    // The presenter's own reference, which keeps the pointer valid until detach() gives it back.
    g_object_ref_sink(panel_);
    gtk_window_set_child(panel_, root);
    pg::setAppearance(panel_, scheme == VKColorScheme::dark ? pg::Appearance::dark
                                                            : pg::Appearance::light);
    if (parent) gtk_window_set_transient_for(panel_, parent);
    pg::setFrame(panel_, toPg(frame));
    clipToSurface(panel_, frame);

    g_weak_ref_set(&parent_, parent);
    anchorRect_ = rect;
    onClose_ = std::move(onClose);
    wasKey_ = false;

    if (blends && !pg::prefersReducedMotion()) {
        gtk_widget_set_opacity(GTK_WIDGET(panel_), 0);
        // Holds the time of the first frame, with 0 for not started, so the fade runs from when
        // the panel is first drawn. The tick callback's destroy notify frees it.
        auto* start = new gint64(0);
        fadeTick_ = gtk_widget_add_tick_callback(
            GTK_WIDGET(panel_),
            [](GtkWidget* w, GdkFrameClock* clock, gpointer data) -> gboolean {
                auto* t0 = static_cast<gint64*>(data);
                gint64 now = gdk_frame_clock_get_frame_time(clock);
                if (*t0 == 0) *t0 = now;
                // Frame times are in microseconds: 60000 after the start gives 60000 / 120000 =
                // 0.5, half opaque.
                double p = double(now - *t0) / (kFadeSeconds * 1e6);
                gtk_widget_set_opacity(w, std::min(1.0, p));
                return p < 1 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            start, [](gpointer p) { delete static_cast<gint64*>(p); });
    }
    pg::makeKey(panel_);

    // Losing key status ends the popup; where the pointer is tells whether
    // the click landed on the popup's own control.
    activeHandler_ = g_signal_connect(
        panel_, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer self) {
            auto* me = static_cast<VKPopupPresenter*>(self);
            if (gtk_window_is_active(GTK_WINDOW(w))) {
                me->wasKey_ = true;
                return;
            }
            // Reports that come before the panel was ever active are not a loss of key status and
            // must not close it.
            if (!me->wasKey_) return;
            auto pointer = pg::pointerLocation();
            bool own = me->anchorRect_ && pointer && me->anchorRect_->contains(pointer->x, pointer->y);
            me->close(own ? VKPopupClose::ownField : VKPopupClose::outside, me->ledger_.current);
        }),
        this);
    if (parent) {
        // The starting point from which followParent() measures the first move.
        parentFrame_ = pg::frameOf(parent);
        // The token is captured so that a late report for this popup cannot close one that has
        // replaced it.
        watch_ = std::make_unique<pg::WindowWatch>(
            parent, [this, token] { close(VKPopupClose::parentClosed, token); },
            [this] { followParent(); });
    }
    return token;
}

int VKPopupPresenter::present(const VKAnchor& anchor, const VKMenuStyle& style,
                              VKColorScheme scheme, double minWidth, OnClose onClose,
                              const Content& content) {
    GtkWindow* window = anchor.window();
    auto rect = anchor.screenRect();
    if (window && rect)
        return present(*rect, window, style, scheme, minWidth, std::move(onClose), content);
    // The earlier popup ends even though nothing new shows. A later dismiss() with the token
    // returned here finds no panel and does nothing.
    close(VKPopupClose::replaced, std::nullopt);
    const int token = ledger_.open();
    if (onClose) onClose(VKPopupClose::dismissed);
    return token;
}

void VKPopupPresenter::detach() {
    watch_.reset();
    if (!panel_) return;
    // Disconnected before the window is destroyed; losing its active state on the way out would
    // otherwise lead into close() again.
    if (activeHandler_) g_signal_handler_disconnect(panel_, activeHandler_);
    activeHandler_ = 0;
    if (fadeTick_) gtk_widget_remove_tick_callback(GTK_WIDGET(panel_), fadeTick_);
    fadeTick_ = 0;
    GtkWindow* panel = panel_;
    // The fields are emptied before the window is destroyed, so code that runs during the
    // destruction sees no popup.
    panel_ = nullptr;
    content_ = nullptr;
    surface_ = nullptr;
    anchorRect_.reset();
    parentFrame_.reset();
    gtk_window_set_transient_for(panel, nullptr);
    // Widgets inside that are handling the event that closed it hold their
    // own reference until they are done.
    gtk_window_destroy(panel);
    g_object_unref(panel);
}

void VKPopupPresenter::close(VKPopupClose reason, std::optional<int> token) {
    if (!ledger_.owns(token)) return;
    if (!panel_) return;
    GtkWindow* p = parent();
    detach();
    if (VKPopupCloses::returnsFocus(reason) && p && !gtk_widget_in_destruction(GTK_WIDGET(p)))
        pg::makeKey(p);
    g_weak_ref_set(&parent_, nullptr);
    // Moved out and called last: the callback may present another popup, which stores its own
    // callback, parent and panel, and nothing after this line touches them.
    auto callback = std::move(onClose_);
    onClose_ = nullptr;
    if (callback) callback(reason);
}

void VKPopupPresenter::refit() {
    if (!panel_ || !content_) return;
    auto frame = pg::frameOf(panel_);
    if (!frame) return;
    const VKRect area = VKDialogWindows::screenArea(parent());
    VKRect next = onPixels(VKPopupPlacement::refit(toVK(*frame), area, fittingSize(content_)));
    // The drawing area's old request would keep the window from getting smaller, so it changes
    // before the frame does.
    gtk_widget_set_size_request(surface_, int(next.width), int(next.height));
    pg::setFrame(panel_, toPg(next));
    // The cut-out was made for the former size and has to be made again.
    clipToSurface(panel_, next);
}

void VKPopupPresenter::followParent() {
    GtkWindow* p = parent();
    if (!p || !panel_) return;
    auto now = pg::frameOf(p);
    if (!now) return;
    // The panel rides along with its parent.
    if (parentFrame_)
        if (auto panel = pg::frameOf(panel_)) {
            // Only the difference is applied: a parent going from x 300 to 340 takes a panel at
            // 320 to 360.
            panel->x += now->x - parentFrame_->x;
            panel->y += now->y - parentFrame_->y;
            pg::setFrame(panel_, *panel);
            // The anchor is kept in screen coordinates and decides whether a closing click was on
            // the popup's own control, so it has to move too.
            if (anchorRect_) {
                anchorRect_->x += now->x - parentFrame_->x;
                anchorRect_->y += now->y - parentFrame_->y;
            }
        }
    parentFrame_ = now;
}
