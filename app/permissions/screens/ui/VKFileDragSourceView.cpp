/*
 * Turns a press on a blank widget into a platform file drag, and a secondary click into a popover
 * menu. newFileDragSourceView() hangs one DragSourceState on the widget, and the gesture handlers
 * find it again through dragSourceState(). Presses, moves and releases feed the state's rule; once
 * the rule reports a drag, dragSourceBegin() builds the content with contentFor() and hands it to
 * GDK. The signals "dnd-finished" and "cancel" then lead to dragSourceEnded(), which lets the drag
 * go. On the receiving side, refuseOwnDrags() recognises such drags by the marker type that
 * contentFor() adds.
 */
#include "app/permissions/screens/ui/VKFileDragSourceView.h"

#include "app/permissions/screens/VKFileDragSource.h"
#include "platform/gtk/GioWorkspace.h"

#include <cmath>

namespace VKFileDragSourceView {

namespace {

constexpr const char *kDragSourceStateKey = "vk-file-drag-source";
constexpr int kDragIconSize = 48;

// The one slot that setWorkspace() and workspace() share. It stays empty until one of them fills
// it.
std::shared_ptr<platform::Workspace> &installedDragWorkspace() {
    static std::shared_ptr<platform::Workspace> workspace;
    return workspace;
}

// Belongs to the view as object data and is deleted with it. Signal handlers and a weak pointer
// hold its raw address, so it must not be copied or moved, and its destructor has to undo both.
struct DragSourceState {
    VKFileDragSource rule;
    MenuItems menu;
    int drags = 0;
    GdkDrag *drag = nullptr; // the drag in flight, ours until it ends
    GtkWidget *popover = nullptr;

    // The drag and the popover can outlive this state. Without these calls a late drag signal
    // would run on freed memory, and GObject would write null into a field that no longer exists.
    ~DragSourceState() {
        releaseDrag();
        forgetPopover();
    }
    // Stops tracking the popover without touching the widget. The weak pointer has to be removed
    // while the field still names the object, hence the order.
    void forgetPopover() {
        if (popover)
            g_object_remove_weak_pointer(G_OBJECT(popover), reinterpret_cast<gpointer *>(&popover));
        popover = nullptr;
    }
    void dropPopover() {
        if (!popover)
            return;
        // forgetPopover() nulls the field, so the widget is kept in a local for the unparenting,
        // which drops the view's hold on it.
        GtkWidget *old = popover;
        forgetPopover();
        gtk_widget_unparent(old);
    }
    void releaseDrag() {
        if (!drag)
            return;
        // Matching on the data pointer removes both handlers that dragSourceBegin() connected.
        // Dropping our reference alone would not do, because GDK may keep the drag alive longer.
        g_signal_handlers_disconnect_matched(drag, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             this);
        g_clear_object(&drag);
    }
};

// Null when the widget carries no such state, which the callers check before use.
DragSourceState *dragSourceState(GtkWidget *view) {
    return static_cast<DragSourceState *>(g_object_get_data(G_OBJECT(view), kDragSourceStateKey));
}

// Runs for either outcome of a drag. GDK is told the result first, since releaseDrag() gives up
// our reference and clears the field; a call without a drag in flight does nothing.
void dragSourceEnded(DragSourceState *state, bool success) {
    if (!state->drag)
        return;
    gdk_drag_drop_done(state->drag, success);
    state->releaseDrag();
}

// Begins the platform drag of the item: the pointer is `current` (view
// points), the press went down at `start`.
void dragSourceBegin(GtkWidget *view, GtkGesture *gesture, DragSourceState *state,
                     VKFileDragSource::Point start, VKFileDragSource::Point current) {
    // Counted before the checks below, so dragsBegun() also rises for simulated moves, which have
    // no gesture and hence no device.
    ++state->drags;
    GtkNative *native = gtk_widget_get_native(view);
    GdkDevice *device = gesture ? gtk_gesture_get_device(gesture) : nullptr;
    if (!native || !device || !state->rule.item())
        return; // no pointer to drag with (a simulated press)
    GdkSurface *surface = gtk_native_get_surface(native);
    // GDK takes the offset in the coordinates of the native surface, so both points are translated
    // from the view first. A press at (10, 10) with the pointer now at (14, 12) gives the offset
    // (4, 2).
    double startX = 0, startY = 0, nowX = 0, nowY = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(native), start.x, start.y, &startX, &startY);
    gtk_widget_translate_coordinates(view, GTK_WIDGET(native), current.x, current.y, &nowX, &nowY);

    GdkContentProvider *content = contentFor(*state->rule.item());
    // Lets go of an earlier drag that has not reported its end, so that its signals can't end the
    // new one.
    state->releaseDrag();
    state->drag =
        gdk_drag_begin(surface, device, content, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK),
                       std::round(nowX - startX), std::round(nowY - startY));
    // The drag holds its own reference to the content; ours goes whether or not a drag began.
    g_object_unref(content);
    if (!state->drag)
        return;
    // The hotspot is the middle of the icon: 24, 24 for a size of 48. Without an icon the drag
    // still goes on.
    if (GdkPaintable *icon = itemIcon(*state->rule.item(), kDragIconSize)) {
        gtk_drag_icon_set_from_paintable(state->drag, icon, kDragIconSize / 2, kDragIconSize / 2);
        g_object_unref(icon);
    }
    g_signal_connect(state->drag, "dnd-finished", G_CALLBACK(+[](GdkDrag *, gpointer data) {
                         dragSourceEnded(static_cast<DragSourceState *>(data), true);
                     }),
                     state);
    g_signal_connect(state->drag, "cancel",
                     G_CALLBACK(+[](GdkDrag *, GdkDragCancelReason, gpointer data) {
                         dragSourceEnded(static_cast<DragSourceState *>(data), false);
                     }),
                     state);
}

// Shared by the real gesture and simulateMove(). Before a press the rule has no start point and
// the move is ignored.
void dragSourceMoved(GtkWidget *view, GtkGesture *gesture, VKFileDragSource::Point at) {
    auto *state = dragSourceState(view);
    if (!state)
        return;
    // Copied before dragged() is asked, so the start handed on does not depend on what that call
    // does to the rule.
    const auto start = state->rule.downAt();
    if (start && state->rule.dragged(at))
        dragSourceBegin(view, gesture, state, *start, at);
}

void dragSourceShowMenu(GtkWidget *view, double x, double y) {
    auto *state = dragSourceState(view);
    if (!state || !state->rule.item())
        return;
    // A copy, so the default entry added below never gets into the stored menu and the path is
    // read afresh for each click.
    MenuItems items = state->menu;
    if (items.empty()) {
        const std::string path = state->rule.item()->string();
        // The path is captured by value: the entry still reveals the item that was clicked if
        // setItem() changes the view's item while the menu is open.
        items.push_back({showInFileManager, [path] { workspace().reveal({path}); }});
    }
    // A closed popover remains a child of the view, so the previous one is removed here, and the
    // view has at most one menu.
    state->dropPopover();
    GtkWidget *popover = gtk_popover_new();
    state->popover = popover;
    // The view's own disposal may drop the popover first: the weak pointer
    // forgets it then.
    g_object_add_weak_pointer(G_OBJECT(popover), reinterpret_cast<gpointer *>(&state->popover));
    GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (auto &[label, action] : items) {
        GtkWidget *button = gtk_button_new_with_label(label.c_str());
        gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
        gtk_widget_set_halign(gtk_button_get_child(GTK_BUTTON(button)), GTK_ALIGN_START);
        // The button owns a heap copy of the action, freed with the button, because `items` is
        // gone by the time of a click.
        auto *held = new std::function<void()>(action);
        g_object_set_data_full(G_OBJECT(button), "vk-menu-action", held,
                               [](gpointer p) { delete static_cast<std::function<void()> *>(p); });
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton *button, gpointer popover) {
                             auto *run = static_cast<std::function<void()> *>(
                                 g_object_get_data(G_OBJECT(button), "vk-menu-action"));
                             // The menu starts to close before the action runs. An empty
                             // std::function is skipped, as calling it would throw.
                             gtk_popover_popdown(GTK_POPOVER(popover));
                             if (run && *run)
                                 (*run)();
                         }),
                         popover);
        gtk_box_append(GTK_BOX(column), button);
    }
    gtk_popover_set_child(GTK_POPOVER(popover), column);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    // A popover needs a parent before it can be shown. The click point, cut to whole pixels,
    // becomes a 1 × 1 rectangle in the view's coordinates for it to point at.
    gtk_widget_set_parent(popover, view);
    GdkRectangle at{int(x), int(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
    gtk_popover_popup(GTK_POPOVER(popover));
}

} // namespace

// Replaces the current workspace for later calls. Passing null empties the slot, and the next
// workspace() call then makes the GIO one.
void setWorkspace(std::shared_ptr<platform::Workspace> workspace) {
    installedDragWorkspace() = std::move(workspace);
}

// Creates the default on first use. The reference is valid as long as the installed workspace is
// not replaced, unless someone else also holds it.
platform::Workspace &workspace() {
    auto &installed = installedDragWorkspace();
    if (!installed)
        installed = platform::gtk::makeGioWorkspace();
    return *installed;
}

// Returns a new widget with a floating reference, which the container it is put into takes over.
// An empty `menu` selects the default entry when the menu is opened.
GtkWidget *newFileDragSourceView(std::optional<std::filesystem::path> item, MenuItems menu) {
    GtkWidget *view = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0); // draws nothing
    gtk_widget_set_can_target(view, TRUE);
    auto *state = new DragSourceState();
    state->rule.setItem(std::move(item));
    state->menu = std::move(menu);
    g_object_set_data_full(G_OBJECT(view), kDragSourceStateKey, state,
                           [](gpointer p) { delete static_cast<DragSourceState *>(p); });

    GtkGesture *press = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
    g_signal_connect(
        press, "drag-begin", G_CALLBACK(+[](GtkGestureDrag *gesture, double x, double y, gpointer) {
            GtkWidget *view = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
            if (auto *state = dragSourceState(view))
                state->rule.pressed({x, y});
        }),
        nullptr);
    g_signal_connect(press, "drag-update",
                     G_CALLBACK(+[](GtkGestureDrag *gesture, double dx, double dy, gpointer) {
                         GtkWidget *view =
                             gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                         double x = 0;
                         double y = 0;
                         // "drag-update" reports offsets from the press, while the rule works with
                         // view points. A start of (10, 10) and an offset of (4, 0) give (14, 10).
                         gtk_gesture_drag_get_start_point(gesture, &x, &y);
                         dragSourceMoved(view, GTK_GESTURE(gesture), {x + dx, y + dy});
                     }),
                     nullptr);
    g_signal_connect(
        press, "drag-end", G_CALLBACK(+[](GtkGestureDrag *gesture, double, double, gpointer) {
            GtkWidget *view = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
            if (auto *state = dragSourceState(view))
                state->rule.released();
        }),
        nullptr);
    // The view takes ownership of the gesture, so nothing is unreferenced here; the same goes for
    // the second controller.
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(press));

    GtkGesture *secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    g_signal_connect(secondary, "pressed",
                     G_CALLBACK(+[](GtkGestureClick *gesture, int, double x, double y, gpointer) {
                         GtkWidget *view =
                             gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                         auto *state = dragSourceState(view);
                         if (!state || !state->rule.item()) {
                             // Without an item the click goes on to whatever lies below.
                             gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
                             return;
                         }
                         // Claiming the click keeps other gestures, such as those of a widget
                         // further up, from handling it too.
                         gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                         dragSourceShowMenu(view, x, y);
                     }),
                     nullptr);
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(secondary));

    // A popover set with gtk_widget_set_parent() has to be unparented by hand. This can't wait for
    // the state's destructor, which runs when the view is already being finalized.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget *view, gpointer) {
                         if (auto *state = dragSourceState(view))
                             state->dropPopover();
                     }),
                     nullptr);
    return view;
}

// Applies to later drags and menus. A drag in flight keeps the content it was given at its start.
void setItem(GtkWidget *view, std::optional<std::filesystem::path> item) {
    if (auto *state = dragSourceState(view))
        state->rule.setItem(std::move(item));
}

GdkContentProvider *contentFor(const std::filesystem::path &item) {
    const std::string uri = VKFileDragSource::pasteboardItem(item);
    GFile *file = g_file_new_for_uri(uri.c_str());
    GSList *files = g_slist_append(nullptr, file);
    // The file list takes its own references to the files, so the GSList and the GFile can be
    // released at once.
    GdkFileList *list = gdk_file_list_new_from_list(files);
    g_slist_free(files);
    g_object_unref(file);

    // In text/uri-list each line ends with CR LF, even a single one.
    const std::string uriList = uri + "\r\n";
    GBytes *uriBytes = g_bytes_new(uriList.data(), uriList.size());
    static const char marker[] = "quillmar";
    // The bytes are not copied, so the array has to be static. The size leaves out the terminating
    // zero.
    GBytes *markerBytes = g_bytes_new_static(marker, sizeof(marker) - 1);
    GdkContentProvider *providers[] = {
        gdk_content_provider_new_for_bytes("text/uri-list", uriBytes),
        gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list),
        gdk_content_provider_new_for_bytes(ownDragMimeType.c_str(), markerBytes),
    };
    // Each provider holds its own reference or copy by now. The union takes over the three
    // providers themselves, so those are not unreferenced.
    g_bytes_unref(uriBytes);
    g_bytes_unref(markerBytes);
    g_boxed_free(GDK_TYPE_FILE_LIST, list);
    return gdk_content_provider_new_union(providers, G_N_ELEMENTS(providers));
}

GdkPaintable *itemIcon(const std::filesystem::path &item, int size) {
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return nullptr;
    GtkIconTheme *theme = gtk_icon_theme_get_for_display(display);
    GtkIconPaintable *found = nullptr;
    GFile *file = g_file_new_for_path(item.c_str());
    if (GFileInfo *info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON,
                                            G_FILE_QUERY_INFO_NONE, nullptr, nullptr)) {
        // The icon is borrowed from `info`, so `info` may be released only after the loop over its
        // names.
        if (GIcon *icon = g_file_info_get_icon(info); icon && G_IS_THEMED_ICON(icon)) {
            const char *const *names = g_themed_icon_get_names(G_THEMED_ICON(icon));
            // The names run from the most specific to the most general, and the first one in the
            // theme wins. has_icon is asked first because the lookup itself returns a "missing
            // image" icon, not null, for an unknown name.
            for (; names && *names && !found; ++names)
                if (gtk_icon_theme_has_icon(theme, *names))
                    found = gtk_icon_theme_lookup_icon(theme, *names, nullptr, size, 2,
                                                       GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0));
        }
        g_object_unref(info);
    }
    g_object_unref(file);
    if (!found && gtk_icon_theme_has_icon(theme, "application-x-executable"))
        found = gtk_icon_theme_lookup_icon(theme, "application-x-executable", nullptr, size, 2,
                                           GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0));
    return found ? GDK_PAINTABLE(found) : nullptr;
}

bool isOwnDrop(GdkDrop *drop) {
    // The marker, not the drag's origin: other drags that start in this
    // process (a page's own) are none of this rule's business.
    if (!drop)
        return false;
    GdkContentFormats *formats = gdk_drop_get_formats(drop);
    return formats && gdk_content_formats_contain_mime_type(formats, ownDragMimeType.c_str());
}

void refuseOwnDrags(GtkDropTarget *target) {
    // A connected handler runs before the target's default one, and its answer is final. That is
    // why the ordinary acceptance test has to be repeated below instead of being left to GTK.
    g_signal_connect(
        target, "accept",
        G_CALLBACK(+[](GtkDropTarget *target, GdkDrop *drop, gpointer) -> gboolean {
            if (isOwnDrop(drop))
                return FALSE;
            // Otherwise what the target accepts by itself: a shared
            // format and a shared action.
            GdkContentFormats *wanted = gtk_drop_target_get_formats(target);
            return (gdk_drop_get_actions(drop) & gtk_drop_target_get_actions(target)) != 0 &&
                   wanted && gdk_content_formats_match(wanted, gdk_drop_get_formats(drop));
        }),
        nullptr);
}

int dragsBegun(GtkWidget *view) {
    auto *state = dragSourceState(view);
    return state ? state->drags : 0;
}

void simulatePress(GtkWidget *view, double x, double y) {
    if (auto *state = dragSourceState(view))
        state->rule.pressed({x, y});
}

void simulateMove(GtkWidget *view, double x, double y) {
    // With no gesture there is no device, so the rule and the counter work as usual but no
    // platform drag starts.
    dragSourceMoved(view, nullptr, {x, y});
}

void simulateRelease(GtkWidget *view) {
    if (auto *state = dragSourceState(view))
        state->rule.released();
}

} // namespace VKFileDragSourceView
