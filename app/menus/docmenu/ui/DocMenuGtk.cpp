/*
 * Turns lists of DocMenuItem into GTK menus and shows them either as the context menu of an
 * AdwTabView's tabs or as a popover at the pointer. Both ways go through buildMenu, which returns
 * a menu model together with the action group its items refer to; an activated action hands its
 * command to QmrDocMenu::shared(). For tabs, the result is merged into the model the view already
 * has, while a popover gets a model of its own. installHooks connects the shared menu object to
 * this code, and attachAll needs a usable ReviewFor once before tab menus can have any content.
 */
#include "app/menus/docmenu/ui/DocMenuGtk.h"

#include "app/menus/docmenu/DocMenuVerbs.h"
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/review/core/ReviewWC.h"
#include "platform/Dispatch.h"
#include "platform/Workspace.h"
#include "platform/gtk/web/GtkTabGroup.h"

#include <adwaita.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <string>

namespace docmenu_ui {

namespace {

// The group is inserted under this name and each item refers to its action through it, as in
// "docmenu.i0". If the two differed, GTK would not find the actions and the items would be dead.
constexpr const char* kPrefix = "docmenu";
// Key of the mark left on a tab view once it is wired, so that repeated sweeps connect its signal
// only once.
constexpr const char* kClaimed = "qmr-docmenu-claimed";

// The commands behind one built menu, kept alive with its action group.
struct Commands {
    // Grows while the menu is being built, which may move its elements. Slots therefore hold an
    // index into it, not a pointer to a command.
    std::vector<QmrDocMenu::Cmd> cmds;
};
// One item's place among them, owned by its action's handler.
using Slot = std::pair<Commands*, size_t>;

// The icon of a document (its content type's) or of a desktop entry.
GIcon* iconFor(const std::string& file) {
    // The caller owns the reference returned by any of the branches and must release it; null
    // means the item goes without an icon.
    if (file.empty()) return nullptr;
    if (file.size() > 8 && file.compare(file.size() - 8, 8, ".desktop") == 0) {
        GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(file.c_str());
        if (!app) return nullptr;
        GIcon* icon = g_app_info_get_icon(G_APP_INFO(app));
        // The icon is borrowed from the application info, so it needs its own reference before the
        // info is released.
        if (icon) g_object_ref(icon);
        g_object_unref(app);
        return icon;
    }
    gboolean uncertain = FALSE;
    // Only the name is passed and no content, so the type is guessed without opening the file.
    char* type = g_content_type_guess(file.c_str(), nullptr, 0, &uncertain);
    GIcon* icon = type ? g_content_type_get_icon(type) : nullptr;
    g_free(type);
    return icon;
}

// Adds the items to `menu`, a separator starting a new section.
void addItems(GMenu* menu, const std::vector<DocMenuItem>& items, const std::shared_ptr<ReviewWC>& wc,
              GSimpleActionGroup* actions, Commands& commands) {
    GMenu* section = g_menu_new();
    // Closes the current section and starts a fresh one. Empty sections are not added, so a
    // leading, trailing or doubled separator leaves no gap: a separator followed by one item
    // yields a single section.
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const DocMenuItem& item : items) {
        if (item.kind == DocMenuItem::Kind::separator) {
            flush();
            continue;
        }
        GMenuItem* entry = nullptr;
        if (item.kind == DocMenuItem::Kind::submenu) {
            GMenu* sub = g_menu_new();
            // The submenu shares the action group and the commands, so numbering runs on through
            // every level and no two actions get the same name.
            addItems(sub, item.submenu, wc, actions, commands);
            entry = g_menu_item_new_submenu(item.title.c_str(), G_MENU_MODEL(sub));
            g_object_unref(sub);
        } else {
            // Every item has an action of its own, so a disabled one shows
            // disabled (the header is never enabled).
            const std::string name = "i" + std::to_string(commands.cmds.size());
            // The name was taken from the size before this push, so action "i3" belongs to the
            // command at index 3.
            commands.cmds.push_back({item.cmd, item.path, wc});
            GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
            // An item without a command stays disabled even if it is marked enabled, as there
            // would be nothing to run.
            g_simple_action_set_enabled(action, item.enabled && !item.cmd.empty());
            const size_t index = commands.cmds.size() - 1;
            // The slot is freed by the closure's destroy notify, together with the handler. Its
            // pointer to the commands stays good because buildMenu allocates them on the heap and
            // ties them to the group.
            g_signal_connect_data(action, "activate",
                                  G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                                      auto* at = static_cast<Slot*>(data);
                                      // Copied: running may close the menu and free its commands.
                                      QmrDocMenu::Cmd cmd = at->first->cmds[at->second];
                                      QmrDocMenu::shared().run(cmd);
                                  }),
                                  new Slot(&commands, index),
                                  [](gpointer data, GClosure*) { delete static_cast<Slot*>(data); },
                                  GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(action));
            g_object_unref(action);
            entry = g_menu_item_new(item.title.c_str(), (std::string(kPrefix) + "." + name).c_str());
            if (!item.accel.empty())
                g_menu_item_set_attribute(entry, "accel", "s", item.accel.c_str());
        }
        if (GIcon* icon = iconFor(item.icon)) {
            g_menu_item_set_icon(entry, icon);
            g_object_unref(icon);
        }
        g_menu_append_item(section, entry);
        g_object_unref(entry);
    }
    flush();
    g_object_unref(section);
}

// The one resolver from a tab to its ReviewWC, shared by every attached view. It is empty until
// attachAll receives a usable one, so callers test it first.
ReviewFor& lookup() {
    static ReviewFor reviewFor;
    return reviewFor;
}

// Null when there are no tabs or they are not the GTK kind; setupMenu then empties the menu.
std::shared_ptr<platform::gtk::GtkTabGroupHost> gtkTabs() {
    return std::dynamic_pointer_cast<platform::gtk::GtkTabGroupHost>(reviewWCHost().tabs);
}

std::string itemLabel(GMenuModel* model, int index) {
    char* label = nullptr;
    // Sections are added without a label and so read as empty text, which makes any two sections
    // at the same position count as having the same name in syncMenu.
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &label)) return {};
    std::string text = label;
    g_free(label);
    return text;
}

// Brings `target` to what `source` holds, keeping the sections and submenus
// already in place (brought up to date themselves) where their name is the
// same: the shown menu adds a page for each submenu it meets, named after it,
// and one removed and added again under the same name ends up beside the
// page it had, never replacing it.
void syncMenu(GMenu* target, GMenuModel* source) {
    // Works position by position: after step i, the first i + 1 entries are settled. Bringing
    // plain items A, B, C to A, D replaces each of the first two in place, and the loop at the end
    // removes C.
    const int count = g_menu_model_get_n_items(source);
    for (int i = 0; i < count; ++i) {
        const int present = g_menu_model_get_n_items(G_MENU_MODEL(target));
        bool kept = false;
        for (const char* kind : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
            GMenuModel* wanted = g_menu_model_get_item_link(source, i, kind);
            GMenuModel* there = i < present ? g_menu_model_get_item_link(G_MENU_MODEL(target), i, kind) : nullptr;
            // Only a GMenu can be edited in place; another kind of model has to be replaced along
            // with its item.
            if (wanted && there && G_IS_MENU(there) && itemLabel(source, i) == itemLabel(G_MENU_MODEL(target), i)) {
                syncMenu(G_MENU(there), wanted);
                kept = true;
            }
            if (wanted) g_object_unref(wanted);
            if (there) g_object_unref(there);
            if (kept) break;
        }
        if (kept) continue;
        // The new item refers to the source's own submenu or section instead of copying it, so the
        // target keeps that part alive after the built menu is released.
        GMenuItem* item = g_menu_item_new_from_model(source, i);
        // Removing before inserting keeps the later entries at their positions. Past the old end
        // there is nothing to remove, and the insertion appends.
        if (i < present) g_menu_remove(target, i);
        g_menu_insert_item(target, i, item);
        g_object_unref(item);
    }
    while (g_menu_model_get_n_items(G_MENU_MODEL(target)) > count) g_menu_remove(target, count);
}

// Rebuilds the view's menu for the clicked tab; `page` is null when the menu
// closed (the model then stays as it is until the next opening).
void setupMenu(AdwTabView* view, AdwTabPage* page, gpointer) {
    if (!page) return;
    GMenu* menu = G_MENU(adw_tab_view_get_menu_model(view));
    if (!menu) return;
    auto tabs = gtkTabs();
    auto tab = tabs ? tabs->tabForSlot(adw_tab_page_get_child(page)) : nullptr;
    auto wc = tab && lookup() ? lookup()(*tab) : nullptr;
    if (!wc) {
        // Without this the items of the previously clicked tab would stay and act on the wrong
        // document.
        g_menu_remove_all(menu);
        return;
    }
    BuiltMenu built = buildMenu(QmrDocMenu::shared().tabMenu(*wc), wc);
    syncMenu(menu, G_MENU_MODEL(built.menu));
    g_object_unref(built.menu);
    // The group goes on the window because GTK looks for actions upwards from the menu, and the
    // tab bar that shows the menu need not lie inside the view. Inserting under the same prefix
    // replaces the group of the previous opening.
    if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view)))
        gtk_widget_insert_action_group(GTK_WIDGET(root), kPrefix, G_ACTION_GROUP(built.actions));
    g_object_unref(built.actions);
}

// Searches depth first and stops at the first match, so attachAll wires at most one view per
// window.
AdwTabView* findTabView(GtkWidget* widget) {
    if (ADW_IS_TAB_VIEW(widget)) return ADW_TAB_VIEW(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (AdwTabView* found = findTabView(child)) return found;
    return nullptr;
}

// The pointer over `widget`, in its coordinates; the middle when unknown.
GdkRectangle pointerIn(GtkWidget* widget) {
    GdkRectangle at{gtk_widget_get_width(widget) / 2, gtk_widget_get_height(widget) / 2, 1, 1};
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    double x = 0, y = 0;
    if (!surface || !pointer || !gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) return at;
    double nx = 0, ny = 0;
    // Device positions are relative to the surface, which may begin outside the widget, for
    // example with a window's shadow. With an offset of 10, a pointer at 110 is at 100 in the
    // native widget, and only then can it be mapped to the target widget.
    gtk_native_get_surface_transform(native, &nx, &ny);
    graphene_point_t in = GRAPHENE_POINT_INIT(float(x - nx), float(y - ny)), out;
    if (!gtk_widget_compute_point(GTK_WIDGET(native), widget, &in, &out)) return at;
    at.x = int(out.x);
    at.y = int(out.y);
    return at;
}

// Does nothing without a window or before its content is realized. The ReviewWC must already be
// owned by a shared_ptr, or shared_from_this throws.
void popUp(ReviewWC& wc, std::vector<DocMenuItem> items) {
    if (!wc.window()) return;
    auto* over = reinterpret_cast<GtkWidget*>(wc.window()->content());
    if (!over || !gtk_widget_get_realized(over)) return;
    BuiltMenu built = buildMenu(items, wc.shared_from_this());
    GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(built.menu));
    g_object_unref(built.menu);
    // Placed on the popover itself, so its items find these actions before any group a tab menu
    // left on the window under the same prefix.
    gtk_widget_insert_action_group(popover, kPrefix, G_ACTION_GROUP(built.actions));
    g_object_unref(built.actions);
    gtk_widget_set_parent(popover, over);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    gtk_widget_set_halign(popover, GTK_ALIGN_START);
    GdkRectangle at = pointerIn(over);
    // The rectangle is read in the parent's coordinates, which is why the pointer was asked for
    // relative to the same widget.
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
    // Taken down once closed; the item's action runs before that.
    g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkPopover* p, gpointer) {
                         // The extra reference keeps the popover valid until the idle callback
                         // runs; unparenting drops the parent's reference and the unref gives this
                         // one back.
                         g_idle_add_once([](gpointer w) { gtk_widget_unparent(GTK_WIDGET(w)); g_object_unref(w); },
                                         g_object_ref(p));
                     }),
                     nullptr);
    gtk_popover_popup(GTK_POPOVER(popover));
}

} // namespace

BuiltMenu buildMenu(const std::vector<DocMenuItem>& items, const std::shared_ptr<ReviewWC>& wc) {
    // Both objects carry a reference that the caller has to release after handing them on.
    BuiltMenu built{g_menu_new(), g_simple_action_group_new()};
    auto* commands = new Commands;
    // Ties the commands to the group's lifetime, so they last as long as something can still
    // activate its actions.
    g_object_set_data_full(G_OBJECT(built.actions), "qmr-commands", commands,
                           [](gpointer data) { delete static_cast<Commands*>(data); });
    addItems(built.menu, items, wc, built.actions, *commands);
    return built;
}

void installHooks() {
    auto& hooks = QmrDocMenu::shared().hooks;
    hooks.beep = [] {
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
    };
    // The one clipboard is the file manager's (GioWorkspace).
    hooks.copyText = [](const std::string& text) {
        // Fetched at each call, so a workspace set later is picked up; without one the copy
        // reports false.
        auto workspace = reviewWCHost().workspace;
        return workspace && workspace->copyText(text);
    };
    hooks.copyFile = [](const std::string& path) {
        auto workspace = reviewWCHost().workspace;
        return workspace && workspace->copyFile(path);
    };
    hooks.popUp = popUp;
    // The editing items do what the editor's own controls do.
    hooks.enterEditor = [](ReviewWC &wc) { wc.enterEditorMode(); };
    hooks.saveEditor = [](ReviewWC &wc) { wc.saveEditorDocNow(); };
    hooks.saveEditorCopy = [](ReviewWC &wc) { wc.saveEditorCopy(); };
    hooks.exitEditor = [](ReviewWC &wc) { wc.exitEditorToRead(); };
    DocMenuVerbs::install();
}

void attachAll(ReviewFor reviewFor) {
    // An empty argument keeps the resolver from an earlier call, which lets the delayed sweep pass
    // none.
    if (reviewFor) lookup() = std::move(reviewFor);
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
        AdwTabView* view = findTabView(GTK_WIDGET(l->data));
        if (!view || g_object_get_data(G_OBJECT(view), kClaimed)) continue;
        // A view whose menu someone else set is left alone.
        if (adw_tab_view_get_menu_model(view)) continue;
        GMenu* menu = g_menu_new();
        // The view needs a model from the start, even an empty one: setupMenu fills the model it
        // finds and gives up when there is none.
        adw_tab_view_set_menu_model(view, G_MENU_MODEL(menu));
        g_object_unref(menu);
        g_signal_connect(view, "setup-menu", G_CALLBACK(setupMenu), nullptr);
        g_object_set_data(G_OBJECT(view), kClaimed, GINT_TO_POINTER(1));
    }
    // Frees only the list; the windows in it are not owned here.
    g_list_free(windows);
}

void scheduleAttachSweep(ReviewFor reviewFor) {
    attachAll(std::move(reviewFor));
    // The second pass picks up windows created within the half second after the first. Later ones
    // need another call.
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(0.5), [] { attachAll({}); });
}

} // namespace docmenu_ui
