/*
 * Tells the updater whether the GTK application is active and whether a document window is on
 * screen, and reports when either may have changed. observe hooks into GTK's list of toplevels,
 * and each window found there or added later gets handlers through watch and, once it has a
 * surface, watchSurface. The handlers funnel into report or activationMoved. Each carries a raw
 * pointer to this object, so the destructor has to disconnect them.
 */
#include "app/update/ui/GtkUpdateDesktop.h"

#include <utility>

namespace {

template <class F> void forEachToplevel(F &&f) {
    GListModel *list = gtk_window_get_toplevels();
    // The count is read once, so `f` must not add or close windows. g_list_model_get_item returns
    // a reference of its own, which is released after each call.
    for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
        auto *window = GTK_WINDOW(g_list_model_get_item(list, i));
        f(window);
        g_object_unref(window);
    }
}

bool isMinimized(GtkWindow *window) {
    // A window has no surface until it is realized; it then counts as not minimized.
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_TOPLEVEL(surface) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

// The handlers themselves serve as the record: an object is watched if any handler on it carries
// this desktop as data. No separate list can fall out of step with them.
bool watchedBy(gpointer object, gpointer desktop) {
    return g_signal_handler_find(object, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, desktop) != 0;
}

} // namespace

GtkUpdateDesktop::~GtkUpdateDesktop() {
    // A pending idle callback would otherwise run with a pointer to a destroyed object. The ids
    // are zero once their callbacks have run.
    if (launchOver_)
        g_source_remove(launchOver_);
    if (settle_)
        g_source_remove(settle_);
    if (!toplevels_)
        return;
    g_signal_handlers_disconnect_by_data(toplevels_, this);
    forEachToplevel([this](GtkWindow *window) {
        g_signal_handlers_disconnect_by_data(window, this);
        if (GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window)))
            g_signal_handlers_disconnect_by_data(surface, this);
    });
}

void GtkUpdateDesktop::markCardWindow(GtkWindow *window, bool isCard) {
    // Clearing stores null, which is also what an unmarked window returns, so documentWindowShown
    // needs just one test.
    g_object_set_data(G_OBJECT(window), kUpdateCardWindowKey,
                      isCard ? GINT_TO_POINTER(1) : nullptr);
}

bool GtkUpdateDesktop::hasApplication() const {
    return gtk_is_initialized() && gdk_display_get_default();
}

bool GtkUpdateDesktop::applicationActive() const {
    if (!hasApplication())
        return false;
    bool active = false;
    forEachToplevel(
        [&active](GtkWindow *window) { active = active || gtk_window_is_active(window); });
    return active;
}

bool GtkUpdateDesktop::documentWindowShown() const {
    if (!hasApplication())
        return false;
    bool shown = false;
    forEachToplevel([&shown](GtkWindow *window) {
        // Once one window qualifies the rest are skipped. Marked cards and panels do not count as
        // documents.
        if (shown || g_object_get_data(G_OBJECT(window), kUpdateCardWindowKey) ||
            g_object_get_data(G_OBJECT(window), "qm-panel"))
            return;
        GtkWidget *widget = GTK_WIDGET(window);
        // A minimized window can still be visible and mapped, so its state is asked for
        // separately.
        shown = gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget) &&
                gtk_window_get_decorated(window) && !isMinimized(window);
    });
    return shown;
}

void GtkUpdateDesktop::observe(Events events) {
    // The callbacks are replaced on each call, while the signals are connected once. A call made
    // before GTK is ready only stores them; a later call can still connect.
    events_ = std::move(events);
    if (!hasApplication() || toplevels_)
        return;
    toplevels_ = gtk_window_get_toplevels();
    g_signal_connect(toplevels_, "items-changed", G_CALLBACK(onToplevelsChanged), this);
    forEachToplevel([this](GtkWindow *window) { watch(window); });
    // Taken before any signal arrives, so an application that is already active does not announce
    // becoming active.
    wasActive_ = applicationActive();
    // Observation starts during the launch; it is over once the loop idles.
    launchOver_ = g_idle_add(onLaunchOver, this);
}

void GtkUpdateDesktop::watch(GtkWindow *window) {
    if (watchedBy(window, this))
        return;
    g_signal_connect(window, "notify::is-active", G_CALLBACK(onIsActive), this);
    g_signal_connect(window, "map", G_CALLBACK(onShownOrHidden), this);
    g_signal_connect(window, "unmap", G_CALLBACK(onShownOrHidden), this);
    // The surface that carries the minimized state exists only from realize on. A window already
    // realized will not emit that signal now, so it is handled directly below.
    g_signal_connect(window, "realize", G_CALLBACK(onRealize), this);
    if (gtk_widget_get_realized(GTK_WIDGET(window)))
        watchSurface(GTK_WIDGET(window));
}

void GtkUpdateDesktop::watchSurface(GtkWidget *window) {
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_TOPLEVEL(surface) || watchedBy(surface, this))
        return;
    g_signal_connect(surface, "notify::state", G_CALLBACK(onSurfaceState), this);
}

// When focus passes from window A to B, A's loss finds none active and queues the settle check;
// B's gain then finds wasActive_ still true and only reports. If no window gains focus before the
// loop idles, onSettle records the loss, and the next gain calls becameActive.
void GtkUpdateDesktop::activationMoved() {
    if (!applicationActive()) {
        report();
        // Focus passing between two of our windows leaves none active for a
        // moment; only a loss that lasts is a deactivation.
        if (!settle_)
            settle_ = g_idle_add(onSettle, this);
        return;
    }
    if (wasActive_) {
        report();
        return;
    }
    wasActive_ = true;
    if (events_.becameActive)
        events_.becameActive();
}

void GtkUpdateDesktop::report() {
    if (events_.changed)
        events_.changed();
}

void GtkUpdateDesktop::onToplevelsChanged(GListModel *list, guint position, guint, guint added,
                                          gpointer self) {
    auto *me = static_cast<GtkUpdateDesktop *>(self);
    // Only the added range is visited: position 2 with one added looks at item 2. Removed windows
    // need no step, since handlers go away with their object.
    for (guint i = position; i < position + added; ++i) {
        auto *window = GTK_WINDOW(g_list_model_get_item(list, i));
        me->watch(window);
        g_object_unref(window);
    }
    me->report();
}

void GtkUpdateDesktop::onIsActive(GtkWindow *, GParamSpec *, gpointer self) {
    static_cast<GtkUpdateDesktop *>(self)->activationMoved();
}

void GtkUpdateDesktop::onShownOrHidden(GtkWidget *, gpointer self) {
    static_cast<GtkUpdateDesktop *>(self)->report();
}

void GtkUpdateDesktop::onRealize(GtkWidget *window, gpointer self) {
    static_cast<GtkUpdateDesktop *>(self)->watchSurface(window);
}

void GtkUpdateDesktop::onSurfaceState(GdkSurface *, GParamSpec *, gpointer self) {
    static_cast<GtkUpdateDesktop *>(self)->report();
}

gboolean GtkUpdateDesktop::onLaunchOver(gpointer self) {
    auto *me = static_cast<GtkUpdateDesktop *>(self);
    // Cleared because returning G_SOURCE_REMOVE ends the source; the destructor must not remove an
    // id that no longer exists.
    me->launchOver_ = 0;
    if (me->events_.finishedLaunching)
        me->events_.finishedLaunching();
    return G_SOURCE_REMOVE;
}

gboolean GtkUpdateDesktop::onSettle(gpointer self) {
    auto *me = static_cast<GtkUpdateDesktop *>(self);
    me->settle_ = 0;
    // Asks again instead of assuming a loss, because focus may have reached another window by now.
    me->wasActive_ = me->applicationActive();
    return G_SOURCE_REMOVE;
}
