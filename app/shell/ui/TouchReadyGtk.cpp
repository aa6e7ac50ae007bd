/*
 * Feeds the pointer events of the toplevel windows to one shared TouchTracker and carries out its
 * requests through the TouchHost callbacks. install makes the tracker, then watches the windows
 * that exist and those added later. onEvent filters and translates events; when a touch goes down
 * it also picks the widget there, sorts it with targetAt and keeps it in the shared Edge. The
 * callbacks act on the kept widgets, which are held weakly, so one destroyed in mid-gesture reads
 * as null.
 */
#include "app/shell/ui/TouchReadyGtk.h"

#include "app/shell/TouchReady.h"
#include "app/shell/TouchTracker.h"
#include "platform/gtk/web/GtkWebView.h"

#include <gtk/gtk.h>

#include <cstring>
#include <memory>

namespace TouchReadyGtk {

namespace {

// Run in the touched page: adds a class to the root element and stores the time of the touch in
// milliseconds.
constexpr const char* kPageMark =
    "document.documentElement.classList.add('touch-ready');window.__touchReadyFingerAt=Date.now();";

// Climbs from the widget's own type through its parent types, so a subclass matches as well.
// Comparing names needs no type macro from the library that defines the type.
bool typeNamed(GtkWidget* widget, const char* name) {
    for (GType t = G_OBJECT_TYPE(widget); t; t = g_type_parent(t))
        if (std::strcmp(g_type_name(t), name) == 0) return true;
    return false;
}

// The widget itself counts as the first candidate; a null widget gives null.
GtkWidget* webViewAbove(GtkWidget* widget) {
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (typeNamed(w, "WebKitWebView")) return w;
    return nullptr;
}

PointerSource sourceOf(GdkEvent* event) {
    GdkDevice* device = gdk_event_get_device(event);
    if (!device) return PointerSource::other;
    switch (gdk_device_get_source(device)) {
    case GDK_SOURCE_MOUSE: return PointerSource::mouse;
    case GDK_SOURCE_TOUCHSCREEN: return PointerSource::touchscreen;
    case GDK_SOURCE_PEN: return PointerSource::pen;
    case GDK_SOURCE_TOUCHPAD: return PointerSource::touchpad;
    case GDK_SOURCE_TRACKPOINT: return PointerSource::trackpoint;
    default: return PointerSource::other;
    }
}

// The one tracker of the application and what the finger went down on.
struct Edge {
    // Null until install has run. onEvent uses it unchecked, so it has to exist before a window is
    // watched.
    std::unique_ptr<TouchTracker> tracker;
    GtkWidget* held = nullptr;     // weak
    GtkWidget* scroller = nullptr; // weak: the scroll view under the held finger
};

// The weak pointers are registered by the addresses of this object's fields, so it has to stay in
// one place; a static does.
Edge& edge() {
    static Edge shared;
    return shared;
}

// GObject nulls the slot by its address. The old registration must go before the slot is
// overwritten, or the end of the old widget would clear the pointer to the new one.
void holdWeakly(GtkWidget*& slot, GtkWidget* widget) {
    if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    slot = widget;
    if (slot) g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
}

// Sets scroller only for a scroll view that the tracker has to move itself. With nothing picked,
// the target keeps its defaults.
TouchTarget targetAt(GtkWindow* window, GtkWidget* picked, GtkWidget*& scroller) {
    TouchTarget target;
    scroller = nullptr;
    if (!picked) return target;
    // The type of the picked widget itself, not of the ancestor that decides the drag: a button's
    // label reports "GtkLabel".
    target.viewName = G_OBJECT_TYPE_NAME(picked);
    // Activity is tested first, so a panel that is active reads as "key" and not as "panel".
    if (gtk_window_is_active(window))
        target.windowState = "key";
    else if (g_object_get_data(G_OBJECT(window), "qm-panel"))
        target.windowState = "panel";
    else
        target.windowState = "inactive";
    target.isWebView = webViewAbove(picked) != nullptr;
    // The nearest matching ancestor decides. A button in a scroll view blocks the drag, while a
    // plain label in the same view lets it scroll; with no match the drag keeps its default.
    for (GtkWidget* w = picked; w; w = gtk_widget_get_parent(w)) {
        if (typeNamed(w, "WebKitWebView")) {
            target.drag = TouchTarget::Drag::byToolkit;
            target.hasOwnLongPress = true;
            break;
        }
        if (GTK_IS_TEXT_VIEW(w) || GTK_IS_TEXT(w)) {
            target.drag = TouchTarget::Drag::blocked;
            target.hasOwnLongPress = true;
            break;
        }
        if (GTK_IS_BUTTON(w) || GTK_IS_SCROLLBAR(w) || GTK_IS_RANGE(w)) {
            target.drag = TouchTarget::Drag::blocked;
            break;
        }
        if (GTK_IS_SCROLLED_WINDOW(w)) {
            // A kinetic scroll view follows the finger by itself.
            const bool ownDrag = gtk_scrolled_window_get_kinetic_scrolling(GTK_SCROLLED_WINDOW(w));
            target.drag = ownDrag ? TouchTarget::Drag::byToolkit : TouchTarget::Drag::native;
            if (!ownDrag) scroller = w;
            break;
        }
    }
    return target;
}

std::optional<ScrollBox> scrollBox() {
    GtkWidget* w = edge().scroller;
    if (!w) return std::nullopt;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(w));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w));
    ScrollBox box;
    // Measured from the adjustment's lower end, so positions start at 0. With lower 0, upper 1000,
    // page size 300 and value 250, y is 250 and maxY is 700.
    box.x = gtk_adjustment_get_value(h) - gtk_adjustment_get_lower(h);
    box.y = gtk_adjustment_get_value(v) - gtk_adjustment_get_lower(v);
    box.maxX = gtk_adjustment_get_upper(h) - gtk_adjustment_get_page_size(h) - gtk_adjustment_get_lower(h);
    box.maxY = gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v) - gtk_adjustment_get_lower(v);
    return box;
}

void setScroll(double x, double y) {
    GtkWidget* w = edge().scroller;
    if (!w) return;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(w));
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w));
    // Adds back the lower end that scrollBox took off. GTK clamps the value, so a drag past the
    // end stops there.
    gtk_adjustment_set_value(h, gtk_adjustment_get_lower(h) + x);
    gtk_adjustment_set_value(v, gtk_adjustment_get_lower(v) + y);
}

void markPage(const TouchTarget&) {
    // Goes by the held widget and not by the target passed in; if that widget is gone or lies
    // outside a web view, nothing is marked.
    GtkWidget* web = edge().held ? webViewAbove(edge().held) : nullptr;
    if (!web) return;
    if (auto* view = platform::gtk::GtkWebView::fromWebKit(reinterpret_cast<WebKitWebView*>(web)))
        view->evaluateJavaScript(kPageMark);
}

// The widget's own context menu, for widgets that offer one as an action.
void openMenu(const TouchTarget&, double, double) {
    // Starts at the held widget and climbs until one accepts the action; if none does, no menu
    // opens.
    for (GtkWidget* w = edge().held; w; w = gtk_widget_get_parent(w))
        if (gtk_widget_activate_action(w, "menu.popup", nullptr)) return;
}

gboolean onEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer) {
    const GdkEventType type = gdk_event_get_event_type(event);
    PointerEvent pointer;
    pointer.source = sourceOf(event);
    switch (type) {
    case GDK_SCROLL: pointer.kind = PointerEvent::Kind::wheel; break;
    case GDK_TOUCH_BEGIN:
    case GDK_BUTTON_PRESS: pointer.kind = PointerEvent::Kind::down; break;
    case GDK_TOUCH_UPDATE:
    case GDK_MOTION_NOTIFY: pointer.kind = PointerEvent::Kind::drag; break;
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_BUTTON_RELEASE: pointer.kind = PointerEvent::Kind::up; break;
    default: return FALSE;
    }
    // A finger's pointer emulation repeats its touch: only the touch counts,
    // and only the first finger's.
    const bool touchEvent = type == GDK_TOUCH_BEGIN || type == GDK_TOUCH_UPDATE || type == GDK_TOUCH_END ||
                            type == GDK_TOUCH_CANCEL;
    if (pointer.source == PointerSource::touchscreen && !touchEvent) return FALSE;
    if (touchEvent && !gdk_touch_event_get_emulating_pointer(event)) return FALSE;
    // Only the primary button counts as a press or release.
    if ((type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) && gdk_button_event_get_button(event) != 1)
        return FALSE;
    // Motion without the primary button down is hovering, not a drag.
    if (type == GDK_MOTION_NOTIFY && !(gdk_event_get_modifier_state(event) & GDK_BUTTON1_MASK)) return FALSE;

    gdk_event_get_position(event, &pointer.x, &pointer.y);
    Edge& e = edge();
    // The target is taken once, as the touch goes down. Later drags and the release do not pick
    // again, so the gesture stays with its first widget even when the finger leaves it.
    if (pointer.kind == PointerEvent::Kind::down && TouchTracker::isTouch(pointer.source)) {
        GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
        double dx = 0, dy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
        // Event positions are relative to the surface, while picking wants the window's own
        // coordinates. With a shadow margin of 20, a surface x of 120 becomes 100.
        GtkWidget* picked = gtk_widget_pick(window, pointer.x - dx, pointer.y - dy, GTK_PICK_DEFAULT);
        GtkWidget* scroller = nullptr;
        pointer.target = targetAt(GTK_WINDOW(window), picked, scroller);
        // Both must be stored before the tracker handles the event, because the host callbacks
        // read them from the shared Edge.
        holdWeakly(e.held, picked);
        holdWeakly(e.scroller, scroller);
    }
    e.tracker->handle(pointer);
    return FALSE; // the widgets get every event as it came
}

void watch(GtkWindow* window) {
    // The mark allows one controller per window; a second would hand the tracker each event twice.
    if (g_object_get_data(G_OBJECT(window), "qm-touch-ready")) return;
    g_object_set_data(G_OBJECT(window), "qm-touch-ready", GINT_TO_POINTER(1));
    GtkEventController* legacy = gtk_event_controller_legacy_new();
    // In the capture phase the window's controller runs before those of the widgets inside it.
    gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
    g_signal_connect(legacy, "event", G_CALLBACK(onEvent), nullptr);
    gtk_widget_add_controller(GTK_WIDGET(window), legacy);
}

void onToplevels(GListModel* list, guint position, guint, guint added, gpointer) {
    // Looks only at the added range: position 2 with one added reads item 2. Removed windows need
    // no work, as their controller goes with them.
    for (guint i = position; i < position + added; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(list, i));
        if (window) {
            watch(window);
            // g_list_model_get_item returns a reference that the caller has to release.
            g_object_unref(window);
        }
    }
}

} // namespace

TouchTarget describe(GtkWindow* window, GtkWidget* picked) {
    GtkWidget* scroller = nullptr;
    // The scroller is thrown away, so asking leaves the shared Edge of a running gesture alone.
    return targetAt(window, picked, scroller);
}

void install() {
    // A false answer ends the call here, so the tracker is not replaced and the signal is not
    // connected again.
    if (!TouchReady::install("Quillmar", true, true)) return;
    TouchTracker::Settings settings;
    settings.longPressSeconds = TouchReady::longPressSeconds;
    settings.slop = TouchReady::slop;
    settings.longPressMenus = TouchReady::longPressMenus;
    settings.dragScroll = TouchReady::dragScroll;
    TouchHost host;
    host.markPage = markPage;
    host.nativeScrollBox = scrollBox;
    host.setNativeScroll = setScroll;
    host.openMenu = openMenu;
    edge().tracker = std::make_unique<TouchTracker>(settings, std::move(host));
    GListModel* toplevels = gtk_window_get_toplevels();
    // Presents the windows already open as if they had just been added, so old and new ones take
    // the same path.
    onToplevels(toplevels, 0, 0, g_list_model_get_n_items(toplevels), nullptr);
    g_signal_connect(toplevels, "items-changed", G_CALLBACK(onToplevels), nullptr);
}

} // namespace TouchReadyGtk
