#include "app/review/ui/ReviewDropView.h"

#include "app/permissions/screens/ui/VKFileDragSourceView.h"

#include "platform/Application.h"

#include <string>
#include <vector>

namespace review_ui {

namespace {

struct Binding {
    std::weak_ptr<ReviewWC> window;
};

std::vector<std::string> fileUris(const GValue* value) {
    std::vector<std::string> uris;
    if (!G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return uris;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    GSList* files = list ? gdk_file_list_get_files(list) : nullptr;
    for (GSList* item = files; item; item = item->next) {
        char* uri = g_file_get_uri(G_FILE(item->data));
        if (uri) uris.emplace_back(uri);
        g_free(uri);
    }
    g_slist_free(files);
    return uris;
}

// The rules that receive a drop: the overlay's when the window has one.
const DropTargetRules* rulesOf(ReviewWC& window) {
    if (window.overlay) return &*window.overlay;
    return &window.container;
}

gboolean onDrop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
    auto window = static_cast<Binding*>(data)->window.lock();
    if (!window) return FALSE;
    return rulesOf(*window)->performDrop(fileUris(value), {x, y}) ? TRUE : FALSE;
}

gboolean onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
    auto window = static_cast<Binding*>(data)->window.lock();
    if (!window || !window->window()) return FALSE;
    platform::TabGroup* group = window->window()->group();
    if (!group) return FALSE;
    switch (tabKeyAction(keyval, state, group->count())) {
    case TabKeyAction::selectNext: group->selectNext(); return TRUE;
    case TabKeyAction::selectPrevious: group->selectPrevious(); return TRUE;
    case TabKeyAction::pass: return FALSE;
    }
    return FALSE;
}

} // namespace

TabKeyAction tabKeyAction(guint keyval, GdkModifierType state, size_t tabsInGroup) {
    // Shift turns Tab into ISO_Left_Tab.
    bool tab = keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
    unsigned modifiers = 0;
    if (state & GDK_SHIFT_MASK) modifiers |= platform::modShift;
    if (state & GDK_CONTROL_MASK) modifiers |= platform::modControl;
    if (state & GDK_ALT_MASK) modifiers |= platform::modAlt;
    if (state & GDK_SUPER_MASK) modifiers |= platform::modSuper;
    if (state & GDK_LOCK_MASK) modifiers |= platform::modCapsLock;
    return DropContainer::tabKeyAction(tab, modifiers, tabsInGroup);
}

GtkWidget* makeDropContainer(GtkWidget* child, std::weak_ptr<ReviewWC> window) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (child) {
        // A page made ahead (a spare reader) asks for the size it was laid
        // out at while hidden; in the window it takes the window's, so that
        // the window can be as small as the screen it is on.
        gtk_widget_set_size_request(child, -1, -1);
        gtk_widget_set_hexpand(child, TRUE);
        gtk_widget_set_vexpand(child, TRUE);
        gtk_box_append(GTK_BOX(box), child);
    }
    auto* binding = new Binding{window};
    g_object_set_data_full(G_OBJECT(box), "qm-review-drop", binding,
                           [](gpointer p) { delete static_cast<Binding*>(p); });

    // Only file lists are offered to this target, so text and web links are
    // refused by type before any rule runs.
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    auto locked = window.lock();
    if (locked && locked->overlay)
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
    g_signal_connect(target, "drop", G_CALLBACK(onDrop), binding);
    // The permission helper's tile carries this program for Settings' list,
    // not a document to open here.
    VKFileDragSourceView::refuseOwnDrags(target);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(target));

    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), binding);
    gtk_widget_add_controller(box, keys);
    return box;
}

void installReviewContentViews() {
    reviewWCHost().makeContentView = [](ReviewWC& window) -> platform::ViewHandle {
        GtkWidget* web = window.web ? reinterpret_cast<GtkWidget*>(window.web->nativeView()) : nullptr;
        return reinterpret_cast<platform::ViewHandle>(makeDropContainer(web, window.weak_from_this()));
    };
}

} // namespace review_ui
