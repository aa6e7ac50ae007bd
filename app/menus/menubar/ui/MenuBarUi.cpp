#include "app/menus/menubar/ui/MenuBarUi.h"

#include "app/menus/commands/ViewCommands.h"
#include "app/menus/commands/CloseMenu.h"
#include "app/update/VKMenuController.h"
#include "app/update/VKUpdate.h"
#include "platform/gtk/MenuFit.h"
#include "platform/gtk/web/GtkTabGroup.h"

#include <adwaita.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <set>

namespace menubar_ui {
namespace {

using menubar::Menu;
using menubar::MenuItem;

// One item of the toolkit's menus, where it sits, and what it shows now.
struct Shown {
    GMenu* section = nullptr;
    int index = 0;
    MenuItem item;
    std::string title;
};

struct State {
    GtkApplication* app = nullptr;
    std::shared_ptr<platform::gtk::GtkTabGroupHost> tabs;
    Hooks hooks;
    GMenu* root = nullptr; // the bar's model; its contents are replaced on rebuild
    menubar::MenuBarModel model;
    std::vector<Shown> shown;
    std::map<std::string, GSimpleAction*> actions; // owned by the application
    std::map<std::string, bool> takesPayload;
    std::vector<std::string> accelActions;
    GMenu* openWith = nullptr;   // the "Open With" submenu
    GMenu* windowList = nullptr; // the Window menu's last section
    std::optional<std::optional<std::string>> openWithFor; // the document it was filled for
    std::vector<menubar::OpenWindowEntry> windowsShown;
    unsigned idle = 0;
    unsigned rebuildIdle = 0;
};

State& S() {
    static State s;
    return s;
}

// Commands carried out here, on the focused window and our tab groups.
const std::set<std::string>& windowCommands() {
    static const std::set<std::string> names = {
        "hide", "terminate", "performClose", "cut", "copy", "paste", "selectAll", "performMiniaturize",
        "miniaturizeAll", "performZoom", "selectPreviousTab", "selectNextTab", "moveTabToNewWindow",
        "mergeAllWindows", "arrangeInFront", "enterFull"};
    return names;
}

std::vector<platform::gtk::GtkTabGroup*> groups() {
    std::vector<platform::gtk::GtkTabGroup*> out;
    if (!S().tabs) return out;
    for (auto* g : S().tabs->groups()) out.push_back(static_cast<platform::gtk::GtkTabGroup*>(g));
    return out;
}

std::shared_ptr<platform::TabWindow> keyTab() {
    if (!S().tabs) return nullptr;
    if (auto key = S().tabs->keyTab()) return key;
    return S().tabs->mainTab();
}

GtkWindow* keyGroupWindow() {
    auto tab = keyTab();
    auto* group = tab ? static_cast<platform::gtk::GtkTabGroup*>(tab->group()) : nullptr;
    if (group) return group->window();
    auto all = groups();
    return all.empty() ? nullptr : all.front()->window();
}

// The focused view's editing command: a web view's own, else the widget's
// clipboard and selection actions.
void editFocused(const std::string& command) {
    GtkWindow* window = keyGroupWindow();
    GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
    if (!focus) return;
    for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w)) {
        if (WEBKIT_IS_WEB_VIEW(w)) {
            const char* web = command == "cut"     ? WEBKIT_EDITING_COMMAND_CUT
                              : command == "copy"  ? WEBKIT_EDITING_COMMAND_COPY
                              : command == "paste" ? WEBKIT_EDITING_COMMAND_PASTE
                                                   : WEBKIT_EDITING_COMMAND_SELECT_ALL;
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(w), web);
            return;
        }
    }
    const char* action = command == "cut"     ? "clipboard.cut"
                         : command == "copy"  ? "clipboard.copy"
                         : command == "paste" ? "clipboard.paste"
                                              : "selection.select-all";
    gtk_widget_activate_action(focus, action, nullptr);
}

void runWindowCommand(const std::string& a) {
    auto tab = keyTab();
    GtkWindow* window = keyGroupWindow();
    if (a == "terminate") {
        if (S().hooks.terminate) S().hooks.terminate();
    } else if (a == "hide" || a == "miniaturizeAll") {
        for (auto* g : groups()) gtk_window_minimize(g->window());
    } else if (a == "performClose") {
        if (tab) tab->performClose();
    } else if (a == "cut" || a == "copy" || a == "paste" || a == "selectAll") {
        editFocused(a);
    } else if (a == "performMiniaturize") {
        if (window) gtk_window_minimize(window);
    } else if (a == "performZoom") {
        if (window) gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    } else if (a == "enterFull") {
        if (window) gtk_window_is_fullscreen(window) ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
    } else if (a == "selectPreviousTab" || a == "selectNextTab") {
        if (tab && tab->group()) a == "selectNextTab" ? tab->group()->selectNext() : tab->group()->selectPrevious();
    } else if (a == "moveTabToNewWindow") {
        if (tab && tab->group()) tab->group()->moveToNewWindow(*tab);
    } else if (a == "mergeAllWindows") {
        auto* into = tab ? tab->group() : nullptr;
        if (!into) return;
        for (auto* g : groups())
            if (g != into)
                for (const auto& t : g->tabs()) into->insert(t, into->count());
    } else if (a == "arrangeInFront") {
        auto all = groups();
        for (auto it = all.rbegin(); it != all.rend(); ++it) gtk_window_present((*it)->window());
    }
}

void activate(const std::string& action, GVariant* parameter) {
    std::optional<std::string> payload;
    if (parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
        payload = g_variant_get_string(parameter, nullptr);
    runCommand(action, payload);
}

// Runs `step` on the next idle turn, once for any number of calls before it;
// `slot` (in the menu bar's state) holds the pending turn.
void onceWhenIdle(guint& slot, void (*step)()) {
    if (!S().app || slot) return;
    struct Pending {
        guint* slot;
        void (*step)();
    };
    slot = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            *pending->slot = 0;
            pending->step();
            return G_SOURCE_REMOVE;
        },
        new Pending{&slot, step}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

// One rebuild soon for any number of calls: a master switch writes three
// switches, each announced on its own.
void rebuildSoon() { onceWhenIdle(S().rebuildIdle, rebuild); }

} // namespace

void runCommand(const std::string& action, const std::optional<std::string>& payload) {
    if (windowCommands().count(action)) {
        runWindowCommand(action);
    } else if (VKMenuController::handles(action)) {
        // The update items target the update kit's controller, not the
        // delegate; the switches' marks follow in the rebuild.
        VKMenuController::shared().perform(action);
        rebuildSoon();
    } else if (S().hooks.run) {
        S().hooks.run(action, payload);
    }
    invalidate();
}

namespace {

// A switch's action carries its check mark as a boolean state, set from the
// data at every build (GTK 4 has no hook before a menu opens).
GSimpleAction* actionFor(const std::string& name, bool payload, std::optional<bool> switchState = std::nullopt) {
    auto& s = S();
    auto it = s.actions.find(name);
    const bool stateful = switchState.has_value();
    if (it != s.actions.end() && s.takesPayload[name] == payload &&
        (g_action_get_state_type(G_ACTION(it->second)) != nullptr) == stateful) {
        if (stateful) g_simple_action_set_state(it->second, g_variant_new_boolean(*switchState));
        return it->second;
    }
    if (it != s.actions.end()) g_action_map_remove_action(G_ACTION_MAP(s.app), name.c_str());
    GSimpleAction* action =
        stateful ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(*switchState))
                 : g_simple_action_new(name.c_str(), payload ? G_VARIANT_TYPE_STRING : nullptr);
    auto* held = new std::string(name);
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
            activate(*static_cast<std::string*>(data), parameter);
        }),
        held, +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(s.app), G_ACTION(action));
    g_object_unref(action); // the application holds it
    s.actions[name] = action;
    s.takesPayload[name] = payload;
    return action;
}

GMenuItem* toolkitItem(const MenuItem& item, const std::string& title) {
    GMenuItem* mi = g_menu_item_new(title.c_str(), nullptr);
    if (!item.action.empty()) {
        actionFor(item.action, item.payload.has_value(),
                  item.toggle ? std::optional<bool>(item.checked) : std::nullopt);
        const std::string detailed = "app." + item.action;
        g_menu_item_set_action_and_target_value(
            mi, detailed.c_str(), item.payload ? g_variant_new_string(item.payload->c_str()) : nullptr);
    }
    return mi;
}

void appendItem(GMenu* section, const MenuItem& item) {
    GMenuItem* mi = toolkitItem(item, item.title);
    g_menu_append_item(section, mi);
    g_object_unref(mi);
    S().shown.push_back({section, g_menu_model_get_n_items(G_MENU_MODEL(section)) - 1, item, item.title});
}

// A menu of the bar: runs between separators become sections.
GMenu* build(const Menu& menu) {
    GMenu* out = g_menu_new();
    GMenu* section = g_menu_new();
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(out, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const auto& item : menu.items) {
        if (item.isSeparator()) {
            flush();
        } else if (item.action == "selectWindow") {
            continue; // the window list has a section of its own, kept current by validation
        } else if (item.hidden) {
            // Not shown; its key still answers when the close-menu rule says so.
            if (item.allowsKeyEquivalentWhenHidden && !item.action.empty()) {
                actionFor(item.action, item.payload.has_value());
                S().shown.push_back({nullptr, 0, item, item.title});
            }
        } else if (item.submenu) {
            GMenu* sub = build(*item.submenu);
            if (item.submenu->title == "Open With") S().openWith = sub;
            g_menu_append_submenu(section, item.title.c_str(), G_MENU_MODEL(sub));
            g_object_unref(sub);
        } else {
            appendItem(section, item);
        }
    }
    flush();
    g_object_unref(section);
    if (menu.title == "Window") {
        S().windowList = g_menu_new();
        g_menu_append_section(out, nullptr, G_MENU_MODEL(S().windowList));
        g_object_unref(S().windowList);
    }
    return out;
}

void setAccels() {
    auto& s = S();
    static const char* none[] = {nullptr};
    std::map<std::string, std::vector<std::string>> keys;
    for (const auto& e : s.shown)
        if (!e.item.action.empty() && !e.item.payload)
            if (std::string accel = menubar::accel(e.item.key, e.item.mods); !accel.empty())
                keys["app." + e.item.action].push_back(accel);
    // This desktop's second keys, for commands whose item is on the bar.
    for (const auto& second : ViewCommands::secondKeys())
        if (auto it = keys.find("app." + second.action); it != keys.end()) it->second.push_back(second.accel);
    // Only an action that lost its keys is cleared: a menu item whose key
    // goes away and comes back in one rebuild has GTK 4.8's model button
    // release its shortcut controller twice.
    for (const auto& detailed : s.accelActions)
        if (!keys.count(detailed)) gtk_application_set_accels_for_action(s.app, detailed.c_str(), none);
    s.accelActions.clear();
    for (auto& [detailed, list] : keys) {
        std::vector<const char*> c;
        for (const auto& k : list) c.push_back(k.c_str());
        c.push_back(nullptr);
        gtk_application_set_accels_for_action(s.app, detailed.c_str(), c.data());
        s.accelActions.push_back(detailed);
    }
}

void refillOpenWith(const std::optional<std::string>& doc) {
    auto& s = S();
    if (!s.openWith || (s.openWithFor && *s.openWithFor == doc)) return;
    s.openWithFor = doc;
    g_menu_remove_all(s.openWith);
    std::vector<menubar::OpenWithChoice> apps;
    if (doc && s.hooks.openWith) apps = s.hooks.openWith(*doc);
    for (const auto& item : menubar::openWithMenu(doc, apps).items) {
        GMenuItem* mi = toolkitItem(item, item.title);
        g_menu_append_item(s.openWith, mi);
        g_object_unref(mi);
    }
}

void refillWindowList() {
    auto& s = S();
    if (!s.windowList || !s.hooks.openWindows) return;
    auto now = s.hooks.openWindows();
    bool same = now.size() == s.windowsShown.size();
    for (size_t i = 0; same && i < now.size(); ++i)
        same = now[i].title == s.windowsShown[i].title && now[i].id == s.windowsShown[i].id;
    if (same) return;
    s.windowsShown = now;
    g_menu_remove_all(s.windowList);
    for (const auto& w : now) {
        MenuItem item;
        item.title = w.title.empty() ? "Untitled" : w.title;
        item.action = "selectWindow";
        item.payload = w.id;
        GMenuItem* mi = toolkitItem(item, item.title);
        g_menu_append_item(s.windowList, mi);
        g_object_unref(mi);
    }
}

// Validation before a key press that may be a shortcut.
gboolean beforeKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType mods, gpointer) {
    const bool function = keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35;
    if (function || (mods & (GDK_CONTROL_MASK | GDK_ALT_MASK))) validate();
    return FALSE;
}

void decorate(GtkWindow* window) {
    auto& s = S();
    GtkWidget* column = gtk_window_get_child(window);
    if (!GTK_IS_BOX(column) || g_object_get_data(G_OBJECT(window), "qm-menu-bar")) return;
    GtkWidget* bar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(s.root));
    gtk_widget_add_css_class(bar, "qmr-menu-bar");
    gtk_box_prepend(GTK_BOX(column), bar);
    g_object_set_data(G_OBJECT(window), "qm-menu-bar", bar);

    GtkGesture* press = gtk_gesture_click_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer) {
                         validate();
                         if (S().hooks.barPressed) S().hooks.barPressed();
                     }),
                     nullptr);
    gtk_widget_add_controller(bar, GTK_EVENT_CONTROLLER(press));

    // Before the application's own shortcut handling, which joins the
    // window when the window joins the application.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(beforeKey), nullptr);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
    // The key window and the selected tab decide what the rules read.
    auto changed = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { invalidate(); });
    g_signal_connect(window, "notify::is-active", changed, nullptr);
    for (GtkWidget* w = gtk_widget_get_first_child(column); w; w = gtk_widget_get_next_sibling(w))
        if (ADW_IS_TAB_VIEW(w)) g_signal_connect(w, "notify::selected-page", changed, nullptr);
    gtk_window_set_application(window, s.app);
}

} // namespace

void install(GtkApplication* app, const std::shared_ptr<platform::TabGroupHost>& host, Hooks hooks) {
    auto& s = S();
    if (!app) app = s.app ? s.app : GTK_APPLICATION(g_application_get_default());
    if (!app || (s.app && s.app != app)) return; // one application per process
    auto tabs = std::dynamic_pointer_cast<platform::gtk::GtkTabGroupHost>(host);
    s.app = app;
    s.tabs = tabs;
    s.hooks = std::move(hooks);
    if (!s.root) s.root = g_menu_new();
    // The File menu is longer than a small screen is tall.
    platform::gtk::keepMenusOnScreen();
    // Commands the bar does not carry but the status item and the desktop
    // entry's actions send ("gapplication action <id> openFolder").
    for (const char* name : {"openFolder", "newWindow"}) actionFor(name, false);
    // The update switches' marks follow every write, from any window.
    static bool followsPolicy = false;
    if (!followsPolicy) {
        followsPolicy = true;
        auto earlier = VKUpdate::onPolicyChanged;
        VKUpdate::onPolicyChanged = [earlier] {
            if (earlier) earlier();
            rebuildSoon();
        };
    }
    rebuild();
    if (tabs) tabs->setWindowDecorator(decorate);
}

bool installed() { return S().app != nullptr; }

void setUpdateStatusLine(const std::string& title) {
    auto& s = S();
    auto line = std::find_if(s.shown.begin(), s.shown.end(), [](const auto& e) {
        return menubar::isUpdateStatusLine(e.item);
    });
    if (line == s.shown.end()) return;
    line->title = title;
    rebuild();
}

void rebuild() {
    auto& s = S();
    if (!s.app || !s.hooks.inputs) return;
    menubar::MenuInputs in = s.hooks.inputs();
    // The update line's last title survives the rebuild.
    for (const auto& e : s.shown)
        if (menubar::isUpdateStatusLine(e.item)) in.updateStatusTitle = e.title;
    s.model = menubar::rebuildMenu(in);
    for (auto& menu : s.model.menus)
        if (menu.title == "File") CloseMenu::applyCloseDedupe(&menu);
    s.shown.clear();
    s.openWith = nullptr;
    s.windowList = nullptr;
    s.openWithFor.reset();
    s.windowsShown.clear();
    GMenu* fresh = g_menu_new();
    for (const auto& menu : s.model.menus) {
        GMenu* built = build(menu);
        const std::string title = menu.title.empty() ? in.brandName : menu.title;
        g_menu_append_submenu(fresh, title.c_str(), G_MENU_MODEL(built));
        g_object_unref(built);
    }
    // Replace the contents of the one model every bar shows.
    g_menu_remove_all(s.root);
    const int n = g_menu_model_get_n_items(G_MENU_MODEL(fresh));
    for (int i = 0; i < n; ++i) {
        GMenuItem* item = g_menu_item_new_from_model(G_MENU_MODEL(fresh), i);
        g_menu_append_item(s.root, item);
        g_object_unref(item);
    }
    g_object_unref(fresh);
    setAccels();
    validate();
}

void validate() {
    auto& s = S();
    if (!s.app || !s.hooks.state) return;
    const menubar::MenuState state = s.hooks.state();
    std::map<std::string, bool> enabled;
    for (auto& e : s.shown) {
        if (e.item.action.empty()) continue;
        menubar::Validation v = menubar::decide(e.item, state);
        enabled.emplace(e.item.action, v.enabled);
        if (v.title && *v.title != e.title && e.section) {
            e.title = *v.title;
            GMenuItem* mi = toolkitItem(e.item, e.title);
            g_menu_remove(e.section, e.index);
            g_menu_insert_item(e.section, e.index, mi);
            g_object_unref(mi);
        }
    }
    for (const auto& [name, on] : enabled)
        if (auto it = s.actions.find(name); it != s.actions.end()) g_simple_action_set_enabled(it->second, on);
    refillOpenWith(state.currentDocPath);
    refillWindowList();
}

void invalidate() { onceWhenIdle(S().idle, validate); }

const menubar::MenuBarModel& model() { return S().model; }
GMenuModel* menuModel() { return S().root ? G_MENU_MODEL(S().root) : nullptr; }

} // namespace menubar_ui
