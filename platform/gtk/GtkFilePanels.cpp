#include "platform/gtk/GtkFilePanels.h"

#include "platform/gtk/ModalLoop.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace platform::gtk {

namespace {

std::function<void(GtkNativeDialog *, GtkWindow *)> &shownHook() {
    static std::function<void(GtkNativeDialog *, GtkWindow *)> hook;
    return hook;
}

// One chooser on screen, from show to answer. Freed on an idle turn after the
// answer, outside the signal emissions that led to it.
struct Panel {
    GtkFileChooserNative *native = nullptr;
    GtkWindow *parent = nullptr;
    // GTK's own dialog, null under a portal. We hold a reference: the chooser
    // holds none, and a dialog destroyed under it must stay valid memory
    // until the chooser lets go of it.
    GtkWindow *dialog = nullptr;
    // Reads the answer from the chooser (when accepted) and calls `done`.
    std::function<void(GtkFileChooser *chooser, bool accepted)> finish;
    ModalLoop *loop = nullptr; // the application-modal run waiting for the answer
    bool answered = false;
};

void answer(Panel *p, bool accepted) {
    if (p->answered)
        return;
    p->answered = true;
    g_signal_handlers_disconnect_by_data(p->native, p);
    g_signal_handlers_disconnect_by_data(gtk_window_get_toplevels(), p);

    auto finish = std::move(p->finish);
    if (finish)
        finish(GTK_FILE_CHOOSER(p->native), accepted);
    if (p->loop)
        p->loop->stop();
    p->loop = nullptr;

    // Hidden and let go of on the next turn, outside the emission that
    // answered (hiding a chooser while its parent is being destroyed leaves
    // GTK with a dangling window).
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto *panel = static_cast<Panel *>(data);
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(panel->native));
            g_object_unref(panel->native);
            if (panel->dialog)
                g_object_unref(panel->dialog);
            delete panel;
            return G_SOURCE_REMOVE;
        },
        p);
}

void onResponse(GtkNativeDialog *, int response, gpointer data) {
    answer(static_cast<Panel *>(data), response == GTK_RESPONSE_ACCEPT);
}

bool isToplevel(GtkWindow *window) {
    guint position = 0;
    return g_list_store_find(G_LIST_STORE(gtk_window_get_toplevels()), window, &position);
}

// A window destroyed leaves the list of toplevels at once (its memory may
// stay while others hold it). When the parent or GTK's dialog left, the
// chooser is cancelled on the next turn, unless its own answer came first.
void onToplevelsChanged(GListModel *, guint, guint removed, guint, gpointer data) {
    auto *p = static_cast<Panel *>(data);
    if (removed == 0 || p->answered)
        return;
    if ((!p->parent || isToplevel(p->parent)) && (!p->dialog || isToplevel(p->dialog)))
        return;
    g_signal_handlers_disconnect_by_data(gtk_window_get_toplevels(), p);
    g_idle_add(
        [](gpointer data) -> gboolean {
            answer(static_cast<Panel *>(data), false);
            return G_SOURCE_REMOVE;
        },
        p);
}

std::set<GtkWindow *> toplevelsNow() {
    std::set<GtkWindow *> windows;
    GListModel *list = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
        auto *w = static_cast<GtkWindow *>(g_list_model_get_item(list, i));
        windows.insert(w);
        g_object_unref(w);
    }
    return windows;
}

// GTK's chooser dialog among the windows that came since `before`.
GtkWindow *newChooserDialog(const std::set<GtkWindow *> &before) {
    for (GtkWindow *w : toplevelsNow())
        if (!before.count(w) && GTK_IS_FILE_CHOOSER(w))
            return w;
    return nullptr;
}

// A button label is read for mnemonics: an underscore stays an underscore.
std::string literalLabel(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '_')
            out.push_back('_');
        out.push_back(c);
    }
    return out;
}

void addExtensionFilter(GtkFileChooser *chooser, const std::vector<std::string> &extensions) {
    if (extensions.empty())
        return;
    std::string name;
    for (const auto &ext : extensions) {
        if (!name.empty())
            name += ", ";
        for (char c : ext)
            name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    name += " files";
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto &ext : extensions)
        gtk_file_filter_add_suffix(filter, ext.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    g_object_unref(filter);
}

void setStartFolder(GtkFileChooser *chooser, const std::optional<std::string> &folder) {
    if (!folder || folder->empty())
        return;
    // A document's path given for its folder still opens that folder.
    const std::string path = platform::documentFolder(*folder).value_or(*folder);
    GFile *file = g_file_new_for_path(path.c_str());
    GError *error = nullptr;
    if (!gtk_file_chooser_set_current_folder(chooser, file, &error))
        g_clear_error(&error);
    g_object_unref(file);
}

// A folder typed into the chooser's location entry opens on Return. GTK's own
// dialog here compares the focus with the entry itself while the focus is on
// the text inside it, so Return would do nothing. Answered before the dialog
// sees the key; anything that is not a folder goes on to GTK.
gboolean onDialogKey(GtkEventControllerKey *controller, guint keyval, guint, GdkModifierType state,
                     gpointer) {
    if ((keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter && keyval != GDK_KEY_ISO_Enter) ||
        (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK)))
        return FALSE;
    GtkWidget *widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(widget));
    const GType entryType = g_type_from_name("GtkFileChooserEntry");
    GtkWidget *entry = focus && entryType ? gtk_widget_get_ancestor(focus, entryType) : nullptr;
    if (!entry || !GTK_IS_EDITABLE(entry))
        return FALSE;
    std::string text = gtk_editable_get_text(GTK_EDITABLE(entry));
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return FALSE;
    if (text[0] == '~' && (text.size() == 1 || text[1] == '/'))
        text = g_get_home_dir() + text.substr(1);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(widget);
    GFile *folder = nullptr;
    if (text[0] == '/') {
        folder = g_file_new_for_path(text.c_str());
    } else if (GFile *current = gtk_file_chooser_get_current_folder(chooser)) {
        folder = g_file_resolve_relative_path(current, text.c_str());
        g_object_unref(current);
    }
    if (!folder)
        return FALSE;
    gboolean opened = FALSE;
    if (g_file_query_file_type(folder, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
        opened = gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
        if (opened)
            gtk_editable_set_text(GTK_EDITABLE(entry), "");
    }
    g_object_unref(folder);
    return opened;
}

void openTypedFolders(GtkWindow *dialog) {
    GtkEventController *keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onDialogKey), nullptr);
    gtk_widget_add_controller(GTK_WIDGET(dialog), keys);
}

std::optional<std::string> localPath(GFile *file) {
    if (!file)
        return std::nullopt;
    char *path = g_file_get_path(file);
    if (!path)
        return std::nullopt;
    std::string out(path);
    g_free(path);
    return out;
}

bool hasExtension(const std::string &path, const std::vector<std::string> &extensions) {
    std::string name = std::filesystem::path(path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto &ext : extensions) {
        std::string suffix = "." + ext;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

// Shows the chooser made by `make` and waits for its answer when it has no
// parent. `make` runs after the list of windows is taken, so that GTK's own
// dialog can be told from the others.
void present(const std::function<GtkFileChooserNative *()> &make, WindowId parentId,
             std::function<void(GtkFileChooser *, bool)> finish) {
    const std::set<GtkWindow *> before = toplevelsNow();
    auto *p = new Panel;
    p->native = make();
    p->parent = reinterpret_cast<GtkWindow *>(parentId);
    p->dialog = newChooserDialog(before);
    if (p->dialog) {
        g_object_ref(p->dialog);
        openTypedFolders(p->dialog);
    }
    p->finish = std::move(finish);

    GtkNativeDialog *native = GTK_NATIVE_DIALOG(p->native);
    gtk_native_dialog_set_modal(native, TRUE);
    if (p->parent)
        gtk_native_dialog_set_transient_for(native, p->parent);
    g_signal_connect(native, "response", G_CALLBACK(onResponse), p);
    g_signal_connect(gtk_window_get_toplevels(), "items-changed", G_CALLBACK(onToplevelsChanged),
                     p);

    ModalLoop loop;
    if (!p->parent)
        p->loop = &loop;
    GtkWindow *dialog = p->dialog;
    gtk_native_dialog_show(native);
    // The hook may answer at once; `p` is not touched after this point.
    if (auto &hook = shownHook())
        hook(native, dialog);
    if (!p->parent)
        loop.run();
}

} // namespace

void GtkFilePanels::setShownHook(std::function<void(GtkNativeDialog *, GtkWindow *)> hook) {
    shownHook() = std::move(hook);
}

void GtkFilePanels::open(const OpenPanelRequest &request, WindowId parent, OpenDone done) {
    const GtkFileChooserAction action = request.chooseFolders
                                            ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = !request.title.empty() ? request.title : request.prompt;
    const std::string accept = literalLabel(request.prompt);
    auto make = [&] {
        GtkFileChooserNative *native =
            gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), nullptr, action,
                                        accept.empty() ? nullptr : accept.c_str(), nullptr);
        GtkFileChooser *chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_select_multiple(chooser, request.multiple);
        if (!request.chooseFolders)
            addExtensionFilter(chooser, request.extensions);
        setStartFolder(chooser, request.startFolder);
        return native;
    };
    present(make, parent, [done = std::move(done)](GtkFileChooser *chooser, bool accepted) {
        std::vector<std::string> paths;
        if (accepted) {
            GListModel *files = gtk_file_chooser_get_files(chooser);
            for (guint i = 0, n = files ? g_list_model_get_n_items(files) : 0; i < n; ++i) {
                auto *file = static_cast<GFile *>(g_list_model_get_item(files, i));
                if (auto path = localPath(file))
                    paths.push_back(std::move(*path));
                g_object_unref(file);
            }
            if (files)
                g_object_unref(files);
        }
        done(std::move(paths));
    });
}

void GtkFilePanels::save(const SavePanelRequest &request, WindowId parent, SaveDone done) {
    const std::string title = request.title.empty() ? "Save" : request.title;
    auto make = [&] {
        GtkFileChooserNative *native = gtk_file_chooser_native_new(
            title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser *chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_create_folders(chooser, request.canCreateFolders);
        addExtensionFilter(chooser, request.extensions);
        setStartFolder(chooser, request.startFolder);
        if (!request.suggestedName.empty())
            gtk_file_chooser_set_current_name(chooser, request.suggestedName.c_str());
        return native;
    };
    present(make, parent,
            [done = std::move(done), extensions = request.extensions](GtkFileChooser *chooser,
                                                                      bool accepted) {
                std::optional<std::string> path;
                if (accepted) {
                    GFile *file = gtk_file_chooser_get_file(chooser);
                    path = localPath(file);
                    if (file)
                        g_object_unref(file);
                }
                if (path && !extensions.empty() && !hasExtension(*path, extensions)) {
                    std::string withExtension = *path + "." + extensions.front();
                    std::error_code ec;
                    if (!std::filesystem::exists(withExtension, ec) && !ec)
                        path = withExtension;
                }
                done(std::move(path));
            });
}

} // namespace platform::gtk
