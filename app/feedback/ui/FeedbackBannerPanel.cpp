/*
 * Puts the offer capsule on the screen as a window that stays out of the keyboard's way, over one
 * of the application's own windows or, in host mode, over the owner's. show() fills the model,
 * place() chooses the rectangle and the anchor, and a repaint hands a copy of the model to the
 * view. The width comes from place() and passes through applyWidth(), which lines up two invisible
 * buttons with the drawn ones and recuts the pointer area. setAnchor() holds the link to the
 * followed window, whose watch calls place() again. The GTK window must exist before these helpers
 * run, and show() sees to that.
 */
#include "app/feedback/ui/FeedbackBannerPanel.h"

#include "app/feedback/FeedbackBannerLayout.h"
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackExternalHost.h"
#include "app/feedback/FeedbackReporter.h"
#include "app/feedback/ui/FeedbackBannerView.h"
#include "app/feedback/ui/FeedbackComposerWindow.h"
#include "app/feedback/ui/FeedbackExternalHostMode.h"
#include "platform/gtk/Painter.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/X11WindowList.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

// Xlib's macros (None, Status, Bool) go last.
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace L = FeedbackBannerLayout;
namespace pg = platform::gtk;

namespace {

// The offer's spring: response 0.32 s, damping fraction 0.85.
constexpr double springResponse = 0.32;
constexpr double springDamping = 0.85;
// By then the envelope exp(-decay * t) is about exp(-15), so jumping to exactly 1 cannot be seen.
constexpr double springSettled = 0.9; // seconds after which it counts as at rest

// Step response of an underdamped spring, going from 0 at t = 0 towards 1. The constants give
// omega about 19.6, decay about 16.7 and omegaD about 10.3, so t = 0.16 yields about 0.89. It
// overshoots 1 by roughly 0.6 %, which the painter clamps. The damping fraction must stay below 1,
// or omegaD becomes zero or not a number.
double springProgress(double t) {
    const double omega = 2 * M_PI / springResponse;
    const double decay = springDamping * omega;
    const double omegaD = omega * std::sqrt(1 - springDamping * springDamping);
    return 1 -
           std::exp(-decay * t) * (std::cos(omegaD * t) + decay / omegaD * std::sin(omegaD * t));
}

// Tested at run time, since one GTK build can carry several backends. The X11 calls below may run
// on an X11 display alone; having no display counts as not X11.
bool onX11() {
    GdkDisplay *d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d);
}

// Gives 0 for a null window, off X11, and for a window without a surface because it is not
// realized yet. Callers treat 0 as "no id".
unsigned long xidOf(GtkWindow *window) {
    if (!window || !onX11())
        return 0;
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

// The attributes are read after XGetWindowAttributes reports success; on failure the struct is
// left unfilled, and the && keeps it from being looked at.
bool overrideRedirect(GtkWindow *window) {
    const unsigned long xid = xidOf(window);
    if (!xid)
        return false;
    XWindowAttributes attrs;
    Display *dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    return XGetWindowAttributes(dpy, xid, &attrs) && attrs.override_redirect;
}

VKRect toVK(const pg::Rect &r) {
    return {r.x, r.y, r.width, r.height};
}

// One of the application's windows as the anchor search sees it.
struct AppWindow {
    GtkWindow *window = nullptr;
    std::optional<VKRect> frame; // on the screen; none off X11
    int layer = platform::WindowLayer::normal;
};

// The toplevel windows in the order the search takes them: the active one,
// then front to back as the display stacks them, then the rest.
std::vector<AppWindow> candidateWindows() {
    std::vector<GtkWindow *> all;
    GListModel *toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
        // g_list_model_get_item returns a new reference, so it has to be dropped again or the
        // window would never be freed.
        auto *w = static_cast<GtkWindow *>(g_list_model_get_item(toplevels, i));
        if (!w)
            continue;
        all.push_back(w);
        g_object_unref(w); // GTK keeps it
    }
    std::vector<platform::ListedWindow> listed;
    if (onX11())
        listed = pg::makeX11WindowList()->frontToBack();
    auto listedIndex = [&](GtkWindow *w) -> std::optional<size_t> {
        // An xid of 0 stops the loop before its first step, so a window without an id never
        // matches a listed one.
        const unsigned long xid = xidOf(w);
        for (size_t i = 0; xid && i < listed.size(); ++i)
            if (listed[i].id == xid)
                return i;
        return std::nullopt;
    };
    // The active window wins even when the list puts it lower. Two windows that are both missing
    // from the list compare as equal, and the stable sort leaves them in GTK's order.
    std::stable_sort(all.begin(), all.end(), [&](GtkWindow *a, GtkWindow *b) {
        const bool activeA = gtk_window_is_active(a), activeB = gtk_window_is_active(b);
        if (activeA != activeB)
            return activeA;
        auto ia = listedIndex(a), ib = listedIndex(b);
        if (ia && ib)
            return *ia < *ib;
        return ia.has_value() && !ib.has_value();
    });
    std::vector<AppWindow> out;
    for (GtkWindow *w : all) {
        AppWindow c{w, std::nullopt, platform::WindowLayer::normal};
        // The list supplies frame and layer together. For a window it lacks, the frame is asked
        // for directly and may stay empty.
        if (auto i = listedIndex(w)) {
            const platform::ListedWindow &l = listed[*i];
            c.frame = VKRect{l.x, l.y, l.width, l.height};
            c.layer = l.layer;
        } else {
            if (auto f = pg::frameOf(w))
                c.frame = toVK(*f);
            // Left out of the window manager's list: placed by the program itself.
            if (overrideRedirect(w))
                c.layer = platform::WindowLayer::popUpMenu;
        }
        out.push_back(c);
    }
    return out;
}

// Turns the windows into plain candidates for the layout code to judge. One candidate is pushed
// per window without skipping, so the index that comes back is valid for both vectors; skipping a
// window here would return the wrong one.
std::optional<AppWindow> pickAnchor(GtkWindow *banner) {
    const std::vector<AppWindow> windows = candidateWindows();
    std::vector<L::AnchorCandidate> candidates;
    for (const AppWindow &w : windows) {
        L::AnchorCandidate c;
        c.visible = gtk_widget_get_mapped(GTK_WIDGET(w.window));
        c.isBanner = w.window == banner;
        c.isComposer = FeedbackComposerWindow::owns(w.window);
        // Without a frame the widget's own size stands in, so the size test still works where
        // screen positions are unknown.
        c.width = w.frame ? w.frame->width : gtk_widget_get_width(GTK_WIDGET(w.window));
        c.height = w.frame ? w.frame->height : gtk_widget_get_height(GTK_WIDGET(w.window));
        c.layer = w.layer;
        candidates.push_back(c);
    }
    if (auto i = L::pickAnchor(candidates))
        return windows[*i];
    return std::nullopt;
}

// The top of a window's content on the screen, under its title bar.
double contentTop(GtkWindow *window, const VKRect &frame) {
    GtkWidget *child = gtk_window_get_child(window);
    if (child) {
        if (auto bounds = pg::screenBoundsOf(child))
            return bounds->y;
    }
    return frame.y;
}

// The flag makes this a one-time step, as the provider is added for the whole display. The display
// keeps its own reference, so ours is released at the end.
void installStyle() {
    static bool done = false;
    if (done)
        return;
    done = true;
    GtkCssProvider *css = gtk_css_provider_new();
    const char *text = "button.qm-banner-hit { background: none; border: none; box-shadow: none;"
                       " outline: none; padding: 0; min-width: 0; min-height: 0; }";
    gtk_css_provider_load_from_data(css, text, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// A button that draws nothing itself: the painter draws the picture and this widget supplies the
// click, the pointer cursor and the accessible name. Start alignment keeps the overlay from
// stretching or centring it, which lets the margins in placeButton() act as coordinates.
GtkWidget *hitButton(const char *label) {
    GtkWidget *b = gtk_button_new();
    gtk_widget_add_css_class(b, "qm-banner-hit");
    gtk_widget_set_focusable(b, FALSE);
    gtk_widget_set_focus_on_click(b, FALSE);
    gtk_widget_set_halign(b, GTK_ALIGN_START);
    gtk_widget_set_valign(b, GTK_ALIGN_START);
    gtk_widget_set_cursor_from_name(b, "pointer");
    gtk_accessible_update_property(GTK_ACCESSIBLE(b), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
    return b;
}

void placeButton(GtkWidget *button, const VKRect &r) {
    gtk_widget_set_margin_start(button, int(std::lround(r.x)));
    gtk_widget_set_margin_top(button, int(std::lround(r.y)));
    gtk_widget_set_size_request(button, int(std::lround(r.width)), int(std::lround(r.height)));
}

} // namespace

struct FeedbackBannerPanel::Impl {
    GtkWindow *window = nullptr;
    GtkWidget *view = nullptr;
    GtkWidget *tellUs = nullptr;
    GtkWidget *close = nullptr;
    GtkWindow *anchor = nullptr; // weak
    // Exists while there is an anchor. It can briefly outlive the pointer, because GObject nulls
    // the weak anchor by itself; setAnchor() allows for that.
    std::unique_ptr<pg::WindowWatch> watch;
    // The view does not see changes made here until repaint() runs, as the painter holds its own
    // copy.
    FeedbackBannerView::Model model;
    double width = L::maxPanelWidth;
    // Id of the running frame callback, 0 when no slide is running.
    guint tick = 0;
    // Frame time of the slide's first tick in microseconds, 0 until that tick has come.
    gint64 slideStart = 0;

    void create();
    void setAnchor(GtkWindow *newAnchor);
    void place();
    void applyWidth(double newWidth);
    void cutToCapsule();
    void repaint() { pg::setPainter(view, FeedbackBannerView::painter(model)); }
    void startSlide();
    void stopSlide();
    static gboolean onTick(GtkWidget *, GdkFrameClock *clock, gpointer self);
};

void FeedbackBannerPanel::Impl::create() {
    installStyle();
    window = pg::newPanelWindow(int(width), int(L::panelHeight));
    // The panel's own reference keeps the pointer valid through gtk_window_destroy(); the
    // destructor gives it back afterwards.
    g_object_ref_sink(window);
    gtk_window_set_title(window, (Feedback::productName() + " Feedback").c_str());
    gtk_widget_set_focusable(GTK_WIDGET(window), FALSE);
    gtk_window_set_focus_visible(window, FALSE);
    GtkWidget *overlay = gtk_overlay_new();
    view = pg::newPainterView(FeedbackBannerView::painter(model), int(width), int(L::panelHeight));
    gtk_overlay_set_child(GTK_OVERLAY(overlay), view);
    tellUs = hitButton(FeedbackBannerView::kTellUsLabel);
    close = hitButton(FeedbackBannerView::kDismissLabel);
    g_signal_connect(tellUs, "clicked",
                     G_CALLBACK(+[](GtkButton *, gpointer) { FeedbackReporter::shared().act(); }),
                     nullptr);
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton *, gpointer) {
                         FeedbackReporter::shared().dismiss("user");
                     }),
                     nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), tellUs);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), close);
    gtk_window_set_child(window, overlay);
    // Realizing creates the surface without showing the window. It has to come before
    // applyWidth(), since cutToCapsule() does nothing when there is no surface.
    gtk_widget_realize(GTK_WIDGET(window));
    // Placed by us and never handed the keyboard.
    pg::keepOffFocus(window);
    applyWidth(width);
}

// Keeps view, buttons and pointer area in step with one width. The button rectangles come from the
// same layout() the painter uses, so clicks land on what is drawn.
void FeedbackBannerPanel::Impl::applyWidth(double newWidth) {
    width = newWidth;
    gtk_widget_set_size_request(view, int(width), int(L::panelHeight));
    const FeedbackBannerView::Layout l = FeedbackBannerView::layout(width);
    placeButton(tellUs, l.tellUs);
    placeButton(close, l.close);
    cutToCapsule();
}

// Only the capsule takes the pointer. A display that cannot show a
// transparent window (no compositor) would paint the margins black: there
// the window is cut to the capsule and the shadow left out.
void FeedbackBannerPanel::Impl::cutToCapsule() {
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface)
        return;
    const VKRect c = L::capsuleIn(width);
    const cairo_rectangle_int_t capsule{int(c.x), int(c.y), int(c.width), int(c.height)};
    cairo_region_t *region = cairo_region_create_rectangle(&capsule);
    gdk_surface_set_input_region(surface, region);
    cairo_region_destroy(region);
    // Takes effect in the picture at the next repaint; show() places first and repaints after.
    model.shadow = pg::canBlend();
    // A corner radius of half the height gives the round ends that the painter draws.
    pg::clipUnlessBlending(window, {c.x, c.y, c.width, c.height}, c.height / 2);
}

void FeedbackBannerPanel::Impl::setAnchor(GtkWindow *newAnchor) {
    // With the same anchor the running watch is kept, so following a move does not rebuild it. A
    // null anchor with a watch still present means the window was destroyed and its weak pointer
    // cleared: that case goes on, to drop the leftover watch.
    if (anchor == newAnchor && (anchor || !watch))
        return;
    watch.reset();
    // Must happen before the field is overwritten: the weak pointer is registered on the old
    // object with this field's address, and that object would otherwise null the field later, when
    // it may hold another window.
    if (anchor)
        g_object_remove_weak_pointer(G_OBJECT(anchor), reinterpret_cast<gpointer *>(&anchor));
    anchor = newAnchor;
    gtk_window_set_transient_for(window, anchor);
    if (!anchor)
        return;
    g_object_add_weak_pointer(G_OBJECT(anchor), reinterpret_cast<gpointer *>(&anchor));
    // A child of its anchor: it moves with the window and goes with it.
    watch = std::make_unique<pg::WindowWatch>(
        anchor,
        [this] {
            // Not from inside the watch's own call: it would be destroyed there.
            g_idle_add_once(
                +[](gpointer self) {
                    auto *impl = static_cast<Impl *>(self);
                    impl->setAnchor(nullptr);
                    gtk_widget_set_visible(GTK_WIDGET(impl->window), FALSE);
                },
                this);
        },
        [this] {
            if (anchor && gtk_widget_get_visible(GTK_WIDGET(window)))
                place();
        });
}

// Recomputes everything from the current windows, so it serves both the first showing and later
// moves. Host mode without an owner window falls through to the ordinary search.
void FeedbackBannerPanel::Impl::place() {
    // The host mode: over the owner's front window, when it has one.
    if (FeedbackExternalHost::isHosting()) {
        if (auto owner = FeedbackExternalHost::ownerWindowFrame()) {
            const VKRect r = L::overOwner(*owner);
            applyWidth(r.width);
            pg::setFrame(window, {r.x, r.y, r.width, r.height});
            setAnchor(nullptr);
            return;
        }
    }
    const std::optional<AppWindow> found = pickAnchor(window);
    VKRect r;
    // A window found without a frame cannot be measured against, so the rectangle comes from the
    // work area, yet the window still becomes the anchor below.
    if (found && found->frame) {
        r = L::overAnchor(*found->frame, contentTop(found->window, *found->frame));
    } else {
        const std::optional<pg::Rect> area = pg::primaryWorkArea();
        r = L::topRight(area ? toVK(*area) : VKRect{0, 0, 1440, 900});
    }
    applyWidth(r.width);
    pg::setFrame(window, {r.x, r.y, r.width, r.height});
    setAnchor(found ? found->window : nullptr);
}

void FeedbackBannerPanel::Impl::startSlide() {
    // Ends a slide still in progress, so two frame callbacks never run at once.
    stopSlide();
    if (pg::prefersReducedMotion()) {
        model.appearance = 1;
        repaint();
        return;
    }
    // At 0 the painter draws nothing, so the panel does not flash at its final place before the
    // first tick.
    model.appearance = 0;
    slideStart = 0;
    repaint();
    tick = gtk_widget_add_tick_callback(view, onTick, this, nullptr);
}

void FeedbackBannerPanel::Impl::stopSlide() {
    if (tick)
        gtk_widget_remove_tick_callback(view, tick);
    tick = 0;
}

gboolean FeedbackBannerPanel::Impl::onTick(GtkWidget *, GdkFrameClock *clock, gpointer self) {
    auto *impl = static_cast<Impl *>(self);
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    // The clock starts at the first frame actually delivered, so time spent bringing the window up
    // does not eat into the slide. From there 160000 microseconds make t = 0.16.
    if (!impl->slideStart)
        impl->slideStart = now;
    const double t = double(now - impl->slideStart) / G_USEC_PER_SEC;
    const bool settled = t >= springSettled;
    impl->model.appearance = settled ? 1 : springProgress(t);
    impl->repaint();
    if (!settled)
        return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE makes GTK drop the callback, so the id is cleared for stopSlide()
    // not to remove it a second time.
    impl->tick = 0;
    return G_SOURCE_REMOVE;
}

FeedbackBannerPanel &FeedbackBannerPanel::shared() {
    // Kept for the process, as the reporter that drives it.
    static FeedbackBannerPanel *panel = new FeedbackBannerPanel();
    return *panel;
}

FeedbackBannerPanel::FeedbackBannerPanel() : impl_(std::make_unique<Impl>()) {}

// The slide and the anchor are let go first, as both steps still use the view or the window.
FeedbackBannerPanel::~FeedbackBannerPanel() {
    if (!impl_->window)
        return;
    impl_->stopSlide();
    impl_->setAnchor(nullptr);
    gtk_window_destroy(impl_->window);
    g_object_unref(impl_->window);
}

void FeedbackBannerPanel::show() {
    Impl &p = *impl_;
    if (!p.window)
        p.create();
    const std::optional<FeedbackReporter::Trigger> trigger = FeedbackReporter::shared().phase();
    // An empty trigger compares unequal to shake, so without a current offer the screenshot
    // wording is used.
    p.model.shake = trigger == FeedbackReporter::Trigger::shake;
    p.model.accent = Feedback::accentColor.get();
    // The drawn texts, for assistive technology.
    const std::string said = std::string(p.model.shake ? FeedbackBannerView::kShakeTitle
                                                       : FeedbackBannerView::kScreenshotTitle) +
                             ". " + FeedbackBannerView::kRewardsLine;
    gtk_accessible_update_property(GTK_ACCESSIBLE(p.view), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   said.c_str(), -1);
    // Read before the window is made visible. A repeated show() on a visible panel then updates
    // place and picture without sliding in again.
    const bool wasShown = gtk_widget_get_visible(GTK_WIDGET(p.window));
    p.place();
    gtk_widget_set_visible(GTK_WIDGET(p.window), TRUE);
    // Showing rewrites the window's hints with GTK's own "takes input": asked again.
    pg::keepOffFocus(p.window);
    pg::raise(p.window);
    if (!wasShown)
        p.startSlide();
    else
        p.repaint();
}

void FeedbackBannerPanel::hide() {
    Impl &p = *impl_;
    if (!p.window)
        return;
    // The appearance stays where the slide left it; the next show() finds the panel hidden and
    // starts over from 0.
    p.stopSlide();
    p.setAnchor(nullptr);
    gtk_widget_set_visible(GTK_WIDGET(p.window), FALSE);
}

// Works before the first show() too: the banner is null then and matches none of the windows. The
// result is a borrowed pointer.
GtkWindow *FeedbackBannerPanel::anchorWindow() {
    GtkWindow *banner = shared().impl_->window;
    std::optional<AppWindow> found = pickAnchor(banner);
    return found ? found->window : nullptr;
}

GtkWindow *FeedbackBannerPanel::window() const {
    return impl_->window;
}
bool FeedbackBannerPanel::isShown() const {
    return impl_->window && gtk_widget_get_visible(GTK_WIDGET(impl_->window));
}
// Null also in host mode over an owner window, and once the anchor has been destroyed.
GtkWindow *FeedbackBannerPanel::anchor() const {
    return impl_->anchor;
}
GtkWidget *FeedbackBannerPanel::tellUsButton() const {
    return impl_->tellUs;
}
GtkWidget *FeedbackBannerPanel::closeButton() const {
    return impl_->close;
}
