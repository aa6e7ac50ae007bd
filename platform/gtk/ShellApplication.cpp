/*
 * Runs the program as a GtkApplication and turns GTK's signals into delegate calls and observer
 * events. run() passes the files to GApplication; startup in the first instance places the hold,
 * watches the toplevels and tells the delegate, and later activations or opened files arrive
 * through onActivate and onOpen. Each watched window feeds the key monitor and the focus,
 * visibility and minimized events. A few flags shared by these callbacks tell a launch from a
 * reopen and make termination happen once, whichever way the loop ends. The signal handlers carry
 * a plain pointer to this object.
 */
#include "platform/gtk/ShellApplication.h"

#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/WindowFit.h"
#include "platform/window/ActivationHooks.h"

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <csignal>
#include <map>
#include <set>

namespace platform::gtk {
namespace {

// On a window this key marks that its handlers are connected. On a surface it also holds the last
// known state: 1 for not minimized, 2 for minimized.
constexpr const char* kWatchedKey = "qm-shell-watched";

// An id is the window's address and holds no reference, so it is good only while the window lives.
// A null window becomes id 0, which stands for no window.
GtkWindow* toWindow(WindowId w) { return reinterpret_cast<GtkWindow*>(w); }
WindowId toId(GtkWindow* w) { return reinterpret_cast<WindowId>(w); }

unsigned modifiersOf(GdkModifierType state) {
    unsigned m = 0;
    if (state & GDK_SHIFT_MASK) m |= modShift;
    if (state & GDK_CONTROL_MASK) m |= modControl;
    if (state & GDK_ALT_MASK) m |= modAlt;
    if (state & GDK_SUPER_MASK) m |= modSuper;
    if (state & GDK_LOCK_MASK) m |= modCapsLock;
    return m;
}

// Searches depth first in child order and returns the first sensitive button that carries the
// mark. An insensitive marked button is passed over and the search goes on.
GtkWidget* findEscapeButton(GtkWidget* widget) {
    if (!widget) return nullptr;
    if (GTK_IS_BUTTON(widget) && g_object_get_data(G_OBJECT(widget), "qm-escape-button") &&
        gtk_widget_is_sensitive(widget))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = findEscapeButton(child)) return found;
    return nullptr;
}

class GtkShellApplication final : public ShellApplication {
public:
    explicit GtkShellApplication(const std::string& appId) {
        app_ = gtk_application_new(appId.c_str(), G_APPLICATION_HANDLES_OPEN);
        g_signal_connect(app_, "startup", G_CALLBACK(onStartup), this);
        g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);
        g_signal_connect(app_, "open", G_CALLBACK(onOpen), this);
        g_signal_connect(app_, "shutdown", G_CALLBACK(onShutdown), this);
    }

    ~GtkShellApplication() override {
        // toplevels_ is still null when startup never ran, as in an instance that handed its files
        // over to the first one.
        if (toplevels_) g_signal_handlers_disconnect_by_data(toplevels_, this);
        g_signal_handlers_disconnect_by_data(app_, this);
        g_object_unref(app_);
    }

    void addAction(const std::string& name, const std::vector<std::string>& accels,
                   std::function<void()> handler) override {
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        // The handler lives on the heap because the action outlives this call. The closure's
        // destroy notify deletes it when the signal connection goes away.
        auto* held = new std::function<void()>(std::move(handler));
        g_signal_connect_data(
            action, "activate",
            G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
            held, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
            GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
        // The action map took a reference of its own, so the one from creation is dropped here.
        g_object_unref(action);
        std::vector<const char*> keys;
        for (const auto& accel : accels) keys.push_back(accel.c_str());
        // GTK expects a null-terminated list. With no accels the list holds just the null, which
        // clears the action's shortcuts.
        keys.push_back(nullptr);
        const std::string detailed = "app." + name;
        gtk_application_set_accels_for_action(app_, detailed.c_str(), keys.data());
    }

    // Application -----------------------------------------------------------

    ActivationPolicy activationPolicy() const override { return policy_; }
    // The policy is just stored and read back; nothing is changed in GTK.
    void setActivationPolicy(ActivationPolicy p) override { policy_ = p; }

    // While the delegate answers a reopen or opens files, no window may have the focus yet.
    // personAsked_ makes the application count as active for that time.
    bool isActive() const override { return personAsked_ || keyWindow() != 0; }
    bool isHidden() const override { return false; } // no application-wide hide here

    std::vector<WindowInfo> windows() const override {
        std::vector<WindowInfo> out;
        forEachToplevel([&](GtkWindow* w) {
            WindowInfo info;
            info.id = toId(w);
            info.visible = gtk_widget_get_visible(GTK_WIDGET(w));
            info.miniaturized = isMinimized(w);
            info.titled = gtk_window_get_decorated(w);
            info.panel = g_object_get_data(G_OBJECT(w), "qm-panel") != nullptr;
            out.push_back(info);
        });
        return out;
    }

    WindowId keyWindow() const override {
        WindowId key = 0;
        forEachToplevel([&](GtkWindow* w) {
            if (!key && gtk_window_is_active(w)) key = toId(w);
        });
        return key;
    }
    WindowId mainWindow() const override { return keyWindow(); }

    // Tokens count up from 1 and are not reused after removal, so an old token cannot remove a
    // later observer.
    ObserverToken observe(AppEvent event, std::function<void()> handler) override {
        ObserverToken token = nextToken_++;
        observers_[token] = {event, std::move(handler)};
        return token;
    }
    void removeObserver(ObserverToken token) override { observers_.erase(token); }

    void beep() override {
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
    }

    bool optionKeyHeld() const override {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
        return keyboard && (gdk_device_get_modifier_state(keyboard) & GDK_ALT_MASK);
    }

    void setKeyMonitor(std::function<bool(const KeyDown&)> monitor) override {
        monitor_ = std::move(monitor);
    }

    WindowId modalWindow() const override {
        WindowId modal = 0;
        forEachToplevel([&](GtkWindow* w) {
            if (!modal && gtk_window_get_modal(w) && gtk_widget_get_visible(GTK_WIDGET(w)))
                modal = toId(w);
        });
        return modal;
    }
    bool isClosable(WindowId w) const override {
        return w && gtk_window_get_deletable(toWindow(w)) && gtk_window_get_decorated(toWindow(w));
    }
    bool overridesPerformClose(WindowId w) const override {
        return w && g_object_get_data(G_OBJECT(toWindow(w)), "qm-closes-itself");
    }
    WindowId sheetParent(WindowId w) const override {
        if (!w || !g_object_get_data(G_OBJECT(toWindow(w)), "qm-sheet")) return 0;
        // A sheet without a transient parent gives null here, and so id 0.
        return toId(gtk_window_get_transient_for(toWindow(w)));
    }
    bool isPopover(WindowId) const override { return false; } // popovers are not windows in GTK 4
    bool isVisible(WindowId w) const override {
        return w && gtk_widget_get_visible(GTK_WIDGET(toWindow(w)));
    }
    // A window with a close command of its own (a tab group: its selected
    // tab) runs it; otherwise gtk_window_close asks the window's
    // close-request handlers, which is where a window refuses to close.
    void performClose(WindowId w) override {
        if (!runCloseCommand(toWindow(w))) gtk_window_close(toWindow(w));
    }
    bool delegateRefusesClose(WindowId) override { return false; }
    bool clearFirstResponder(WindowId w) override {
        gtk_window_set_focus(toWindow(w), nullptr);
        return gtk_window_get_focus(toWindow(w)) == nullptr;
    }
    // Skips the window's own close command, which performClose tries first.
    void closeNow(WindowId w) override { gtk_window_close(toWindow(w)); }
    bool sendCancel(WindowId) override { return false; } // GTK has no cancel responder chain
    // The sheet is hidden, not destroyed, and the result code is ignored.
    void endSheet(WindowId, WindowId sheet, int) override {
        gtk_widget_set_visible(GTK_WIDGET(toWindow(sheet)), false);
    }
    void orderOut(WindowId w) override { gtk_widget_set_visible(GTK_WIDGET(toWindow(w)), false); }
    bool clickEscapeButton(WindowId w) override {
        GtkWidget* button = findEscapeButton(GTK_WIDGET(toWindow(w)));
        if (!button) return false;
        g_signal_emit_by_name(button, "clicked");
        return true;
    }

    // The delegate may refuse, and then nothing has changed and a later call asks again. Once it
    // agrees, finishTermination runs before the quit, so the shutdown handler that follows finds
    // terminated_ set and does not tell the delegate twice.
    void terminate() override {
        if (terminated_) return;
        if (delegate_ && !delegate_->applicationShouldTerminate()) return;
        finishTermination();
        g_application_quit(G_APPLICATION(app_));
    }

    // ShellApplication -----------------------------------------------------

    void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
    bool handedOver() const override { return handedOver_; }

    int run(const std::string& programName, const std::vector<std::string>& files) override {
        // Bound first: what the launch queues runs on the loop's first turns.
        bindMainQueue();
        // GApplication takes the arguments after the program as files, after
        // its own option parsing; given as absolute paths or URIs they can
        // never look like an option. In a later instance it hands the files
        // (or, with none, an activation) to the first one over D-Bus and
        // returns at once.
        std::vector<std::string> absolute;
        for (const auto& f : files) {
            GFile* file = g_file_new_for_commandline_arg(f.c_str());
            char* path = g_file_get_path(file);
            // A file without a local path is passed on as its URI. Whichever string was made is
            // freed below, after the vector has copied it.
            char* text = path ? path : g_file_get_uri(file);
            absolute.push_back(text);
            g_free(text);
            g_object_unref(file);
        }
        // argv points into programName and the strings of absolute, so neither may change until
        // g_application_run returns. The closing null is not counted: two files make four entries
        // and an argument count of 3.
        std::vector<char*> argv = {const_cast<char*>(programName.c_str())};
        for (auto& f : absolute) argv.push_back(f.data());
        argv.push_back(nullptr);
        // Set before the loop starts, so that onActivate can tell the launch's own activation from
        // a reopen.
        launching_ = true;
        int status = g_application_run(G_APPLICATION(app_), int(argv.size() - 1), argv.data());
        // Registered and remote together mean that another instance is the primary one and
        // received the files or the activation.
        handedOver_ = g_application_get_is_registered(G_APPLICATION(app_)) &&
                      g_application_get_is_remote(G_APPLICATION(app_));
        unbindMainQueue();
        return status;
    }

private:
    // The item count is read once, so f must not open or close windows. g_list_model_get_item
    // returns a new reference, which is dropped after each call.
    template <class F> void forEachToplevel(F&& f) const {
        GListModel* list = gtk_window_get_toplevels();
        for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
            auto* w = GTK_WINDOW(g_list_model_get_item(list, i));
            f(w);
            g_object_unref(w);
        }
    }

    // A window that is not realized has no surface yet and counts as not minimized.
    static bool isMinimized(GtkWindow* w) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
        return surface && GDK_IS_TOPLEVEL(surface) &&
               (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    }

    // Collects the tokens first because handlers may add or remove observers while the event goes
    // out. Each token is looked up again before its call: an observer removed by an earlier
    // handler is skipped, and one added meanwhile waits for the next event. Handlers run in the
    // order they were registered.
    void post(AppEvent event) {
        std::vector<ObserverToken> due;
        for (const auto& [token, entry] : observers_)
            if (entry.first == event) due.push_back(token);
        for (ObserverToken token : due) {
            auto it = observers_.find(token);
            if (it == observers_.end()) continue;
            auto handler = it->second.second; // a handler may remove itself
            handler();
        }
    }

    void becameActive() {
        if (delegate_) delegate_->applicationDidBecomeActive();
        post(AppEvent::appBecameActive);
    }

    void finishTermination() {
        if (terminated_) return;
        // Set before the delegate is told, so a terminate() called from inside
        // applicationWillTerminate returns at once.
        terminated_ = true;
        if (delegate_) delegate_->applicationWillTerminate();
        if (held_) {
            held_ = false;
            g_application_release(G_APPLICATION(app_));
        }
    }

    // Window watching: every toplevel gets the key monitor and the
    // notifications, once.
    void watchToplevels() {
        // No window of the program outgrows the screen it opens on.
        keepWindowsOnWorkArea();
        toplevels_ = gtk_window_get_toplevels();
        // Connected before the walk over the existing windows. A window met both ways is harmless,
        // since watch() returns early for one it has marked.
        g_signal_connect(toplevels_, "items-changed", G_CALLBACK(onToplevelsChanged), this);
        forEachToplevel([this](GtkWindow* w) { watch(w); });
    }

    void watch(GtkWindow* w) {
        if (g_object_get_data(G_OBJECT(w), kWatchedKey)) return;
        g_object_set_data(G_OBJECT(w), kWatchedKey, GINT_TO_POINTER(1));
        GtkEventController* keys = gtk_event_controller_key_new();
        // The capture phase lets the monitor see a key before the focused widget does.
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed", G_CALLBACK(onKeyPressed), this);
        g_signal_connect(keys, "key-released", G_CALLBACK(onKeyReleased), this);
        // The window takes ownership of the controller, so it is not released here.
        gtk_widget_add_controller(GTK_WIDGET(w), keys);
        g_signal_connect(w, "notify::is-active", G_CALLBACK(onIsActive), this);
        g_signal_connect(w, "notify::visible", G_CALLBACK(onVisible), this);
        g_signal_connect(w, "realize", G_CALLBACK(onRealize), this);
        // A window that is already realized will not emit the signal for its present surface, so
        // the handler is called directly.
        if (gtk_widget_get_realized(GTK_WIDGET(w))) onRealize(GTK_WIDGET(w), this);
    }

    static void onToplevelsChanged(GListModel* list, guint position, guint removed, guint added,
                                   gpointer self) {
        auto* me = static_cast<GtkShellApplication*>(self);
        // The new windows stand at position up to position + added - 1: position 2 with one added
        // is item 2. Removed windows are no longer in the list, so they are reported by the event
        // alone.
        for (guint i = position; i < position + added; ++i) {
            auto* w = GTK_WINDOW(g_list_model_get_item(list, i));
            me->watch(w);
            g_object_unref(w);
        }
        if (removed) me->post(AppEvent::windowWillClose);
        if (added) me->post(AppEvent::windowOcclusionChanged);
    }

    static void onRealize(GtkWidget* widget, gpointer self) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
        if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
        // The mark sits on the surface, not the window, because a window that is realized again
        // gets a new surface that needs its own connection.
        if (g_object_get_data(G_OBJECT(surface), kWatchedKey)) return;
        g_object_set_data(G_OBJECT(surface), kWatchedKey, GINT_TO_POINTER(
            (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) ? 2 : 1));
        g_signal_connect(surface, "notify::state", G_CALLBACK(onSurfaceState), self);
    }

    // The state also changes for reasons such as focus or maximizing, so the stored mark is
    // compared first. Going from 1 to minimized stores 2 and posts windowMiniaturized; further
    // changes while minimized post nothing.
    static void onSurfaceState(GdkSurface* surface, GParamSpec*, gpointer self) {
        auto* me = static_cast<GtkShellApplication*>(self);
        bool minimized = gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED;
        bool was = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(surface), kWatchedKey)) == 2;
        if (minimized == was) return;
        g_object_set_data(G_OBJECT(surface), kWatchedKey, GINT_TO_POINTER(minimized ? 2 : 1));
        me->post(minimized ? AppEvent::windowMiniaturized : AppEvent::windowDeminiaturized);
    }

    static void onIsActive(GtkWindow* w, GParamSpec*, gpointer self) {
        auto* me = static_cast<GtkShellApplication*>(self);
        if (!gtk_window_is_active(w)) {
            // Focus moving between our own windows is no deactivation.
            if (!me->keyWindow()) me->wasActive_ = false;
            return;
        }
        activation::Event key{activation::Call::WindowBecameKey};
        key.nonActivatingPanel = !gtk_widget_get_focusable(GTK_WIDGET(w)); // the notice panels
        // The activation hook runs before the observers hear of the new key window.
        activation::willRun(key);
        me->post(AppEvent::windowBecameKey);
        me->post(AppEvent::windowBecameMain);
        // wasActive_ stays true as long as some window is active, so the application-wide
        // activation is reported on the change from none to one and not for each window.
        if (!me->wasActive_) {
            me->wasActive_ = true;
            activation::willRun({activation::Call::DidBecomeActive});
            me->becameActive();
        }
    }

    // Hiding a window posts the same event as its removal from the toplevel list, so observers can
    // hear windowWillClose more than once for one window.
    static void onVisible(GtkWindow* w, GParamSpec*, gpointer self) {
        auto* me = static_cast<GtkShellApplication*>(self);
        me->post(gtk_widget_get_visible(GTK_WIDGET(w)) ? AppEvent::windowOcclusionChanged
                                                       : AppEvent::windowWillClose);
    }

    static gboolean onKeyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                 GdkModifierType state, gpointer self) {
        auto* me = static_cast<GtkShellApplication*>(self);
        // insert() reports false when the keycode is already held, which marks a repeat. The
        // hardware keycode is used because the keyval can differ between press and release, for
        // instance when Shift is let go first. This runs before the monitor check, so held keys
        // are tracked even with no monitor set.
        bool repeat = !me->keysDown_.insert(keycode).second;
        if (!me->monitor_) return FALSE;
        KeyDown event;
        // Lower-cased, so Shift+A arrives as "a" with modShift set. Keys that produce no character
        // skip the block below.
        gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
        if (c) {
            // g_unichar_to_utf8 writes at most six bytes and no terminator; the zero fill ends the
            // string.
            char utf8[8] = {};
            g_unichar_to_utf8(c, utf8);
            event.characters = utf8;
        }
        event.modifiers = modifiersOf(state);
        event.isRepeat = repeat;
        GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
        event.window = widget && GTK_IS_WINDOW(widget) ? toId(GTK_WINDOW(widget)) : 0;
        // TRUE stops the key here, so the focused widget does not get it.
        return me->monitor_(event) ? TRUE : FALSE;
    }

    static void onKeyReleased(GtkEventControllerKey*, guint, guint keycode, GdkModifierType,
                              gpointer self) {
        static_cast<GtkShellApplication*>(self)->keysDown_.erase(keycode);
    }

    static void onStartup(GApplication*, gpointer self) {
        auto* me = static_cast<GtkShellApplication*>(self);
        // Alive with no window until asked to terminate.
        g_application_hold(G_APPLICATION(me->app_));
        // Remembered so that finishTermination releases the hold exactly once.
        me->held_ = true;
        // GLib runs these callbacks from the main loop, not in signal context, so terminate() may
        // call GTK and the delegate. The source stays installed because the delegate can refuse,
        // and a later signal must ask again.
        for (int sig : {SIGTERM, SIGINT})
            g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
                static_cast<GtkShellApplication*>(self)->terminate();
                return G_SOURCE_CONTINUE;
            }, me);
        // Comes before the delegate's launch calls, so windows opened there are already reported
        // to onToplevelsChanged.
        me->watchToplevels();
        if (me->delegate_) {
            me->delegate_->applicationWillFinishLaunching();
            me->delegate_->applicationDidFinishLaunching();
        }
    }

    static void onActivate(GApplication*, gpointer self) {
        auto* me = static_cast<GtkShellApplication*>(self);
        if (me->launching_) { // the launch's own activation, not a reopen
            me->launching_ = false;
            return;
        }
        // A person started the running application again.
        me->personAsked_ = true;
        // Called directly and without touching wasActive_, so the delegate and observers hear of
        // the activation even if no window gains the focus.
        me->becameActive();
        bool visible = false;
        // Panels do not count: with just a notice panel on screen the delegate is told that
        // nothing is visible.
        for (const auto& w : me->windows()) visible = visible || (w.visible && !w.panel);
        if (me->delegate_) me->delegate_->applicationShouldHandleReopen(visible);
        me->personAsked_ = false;
    }

    static void onOpen(GApplication*, gpointer files, gint count, gchar*, gpointer self) {
        auto* me = static_cast<GtkShellApplication*>(self);
        me->launching_ = false; // a launch with files has no activation of its own
        std::vector<std::string> paths;
        for (gint i = 0; i < count; ++i) {
            GFile* file = static_cast<GFile**>(files)[i];
            char* path = g_file_get_path(file);
            // The delegate gets a local path where there is one and otherwise a URI, so its list
            // can mix both.
            if (path) {
                paths.push_back(path);
                g_free(path);
            } else {
                char* uri = g_file_get_uri(file);
                paths.push_back(uri);
                g_free(uri);
            }
        }
        // Makes isActive() true while the delegate opens the files, and is cleared again right
        // after.
        me->personAsked_ = true;
        if (me->delegate_) me->delegate_->applicationOpenPaths(paths);
        me->personAsked_ = false;
    }

    // Does nothing after terminate(), which has already set terminated_.
    static void onShutdown(GApplication*, gpointer self) {
        // The loop ended some other way: the delegate still terminates in order.
        static_cast<GtkShellApplication*>(self)->finishTermination();
    }

    GtkApplication* app_ = nullptr;
    // Borrowed from GTK and not released here; null until startup.
    GListModel* toplevels_ = nullptr;
    // Not owned: the delegate must outlive this object or be reset with setDelegate(nullptr). It
    // may be null, and each use checks for that.
    ApplicationDelegate* delegate_ = nullptr;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    std::map<ObserverToken, std::pair<AppEvent, std::function<void()>>> observers_;
    ObserverToken nextToken_ = 1;
    std::function<bool(const KeyDown&)> monitor_;
    std::set<guint> keysDown_;
    bool personAsked_ = false;
    bool wasActive_ = false;
    bool launching_ = false;
    bool held_ = false;
    bool terminated_ = false;
    bool handedOver_ = false;
};

} // namespace

// Creating the object just connects the signals; registration and startup wait for run(), so the
// delegate and actions can be set in between.
std::unique_ptr<ShellApplication> ShellApplication::create(const std::string& appId) {
    return std::make_unique<GtkShellApplication>(appId);
}

} // namespace platform::gtk
