/*
 * Asks the desktop's file manager over the session bus to select files or show their properties,
 * and uses GIO and GDK directly for the Trash and the clipboard. A reveal or properties request is
 * packed into a heap struct that travels as the raw data pointer through the bus lookup and then
 * the method call; the callback that ends the chain takes it back into a unique_ptr and reports.
 * Only a reveal has a fallback: when the bus or the call fails, the folders are opened one by one
 * and their answers tallied into one. Trash and clipboard calls return their result directly.
 */
#include "platform/gtk/GioWorkspace.h"

#include "platform/gtk/GioDefaultApps.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::gtk {

namespace {

// Passed twice in each call, as the bus name and as the interface name, which are spelled the
// same.
constexpr const char *kBusName = "org.freedesktop.FileManager1";
constexpr const char *kObjectPath = "/org/freedesktop/FileManager1";

std::string uriOf(const std::string &path) {
    GFile *file = g_file_new_for_path(path.c_str());
    char *uri = g_file_get_uri(file);
    std::string out(uri ? uri : "");
    g_free(uri);
    g_object_unref(file);
    return out;
}

// The folders that hold the items, each once, in the items' order.
std::vector<std::string> containingFolderUris(const std::vector<std::string> &paths) {
    std::vector<std::string> folders;
    for (const auto &path : paths) {
        GFile *file = g_file_new_for_path(path.c_str());
        GFile *parent = g_file_get_parent(file);
        // The root has no parent, so it stands for its own folder.
        char *uri = g_file_get_uri(parent ? parent : file);
        if (uri && std::find(folders.begin(), folders.end(), uri) == folders.end())
            folders.emplace_back(uri);
        g_free(uri);
        if (parent)
            g_object_unref(parent);
        g_object_unref(file);
    }
    return folders;
}

// Owned by whichever callback is pending; it holds copies of all it needs, so the workspace may be
// gone before the bus answers.
struct Reveal {
    std::vector<std::string> paths;
    std::shared_ptr<platform::DefaultApps> folders;
    std::function<void(bool)> done;
};

// Without a file manager on the bus: each folder opened by the application
// that opens folders. Shown when at least one of them opened.
void openFolders(const Reveal &r) {
    const std::vector<std::string> uris = containingFolderUris(r.paths);
    // Shared by the callbacks of all folders. It keeps its own copy of `done`, because the caller
    // frees the Reveal as soon as openFolders returns, while answers may come later.
    struct Tally {
        size_t left = 0;
        bool opened = false;
        std::function<void(bool)> done;
    };
    // The count is complete before the first open, so a callback that answers at once cannot
    // report early: with two folders the first answer leaves 1, and only the second reaches 0 and
    // calls `done`.
    auto tally = std::make_shared<Tally>(Tally{uris.size(), false, r.done});
    if (uris.empty()) {
        if (tally->done)
            tally->done(false);
        return;
    }
    for (const auto &uri : uris)
        r.folders->open(uri, [tally](std::optional<std::string> error) {
            tally->opened = tally->opened || !error;
            if (--tally->left == 0 && tally->done)
                tally->done(tally->opened);
        });
}

// Takes ownership of `r`, which the reply callback frees whether the call succeeded or not.
void showItems(GDBusConnection *bus, Reveal *r) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto &path : r->paths)
        g_variant_builder_add(&uris, "s", uriOf(path).c_str());
    // "(ass)" is an array of strings and then one string, the startup id, left empty here.
    // g_variant_new ends the builder, and the call takes the floating tuple, so neither is freed
    // here.
    g_dbus_connection_call(
        bus, kBusName, kObjectPath, kBusName, "ShowItems", g_variant_new("(ass)", &uris, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            std::unique_ptr<Reveal> r(static_cast<Reveal *>(data));
            GError *error = nullptr;
            GVariant *reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                if (r->done)
                    r->done(true);
                return;
            }
            // Every failed call lands here, be it an unowned name, a time-out or an error reply,
            // and the reason is dropped in favour of the fallback.
            g_clear_error(&error);
            openFolders(*r);
        },
        r);
}

struct Properties {
    std::string uri;
    std::function<void(bool)> done;
};

// Takes ownership of `p`, so each path must call it once and not touch `p` afterwards.
void finishProperties(Properties *p, bool shown) {
    std::unique_ptr<Properties> owned(p);
    if (owned->done)
        owned->done(shown);
}

GdkClipboard *clipboard() {
    GdkDisplay *display = gdk_display_get_default();
    return display ? gdk_display_get_clipboard(display) : nullptr;
}

// The bytes of a text as a clipboard format's content.
GdkContentProvider *bytesProvider(const char *mimeType, const std::string &text) {
    GBytes *bytes = g_bytes_new(text.data(), text.size());
    GdkContentProvider *provider = gdk_content_provider_new_for_bytes(mimeType, bytes);
    g_bytes_unref(bytes);
    return provider;
}

class GioWorkspace final : public platform::Workspace {
public:
    explicit GioWorkspace(std::shared_ptr<platform::DefaultApps> folders)
        : folders_(std::move(folders)) {}

    void reveal(const std::vector<std::string> &paths, std::function<void(bool)> done) override {
        if (paths.empty()) {
            if (done)
                done(false);
            return;
        }
        // The callbacks below capture nothing, as GIO takes plain function pointers; their whole
        // state goes through the data pointer.
        auto *r = new Reveal{paths, folders_, std::move(done)};
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr,
            [](GObject *, GAsyncResult *result, gpointer data) {
                GDBusConnection *bus = g_bus_get_finish(result, nullptr);
                if (!bus) {
                    std::unique_ptr<Reveal> r(static_cast<Reveal *>(data));
                    openFolders(*r);
                    return;
                }
                showItems(bus, static_cast<Reveal *>(data));
                // The pending call holds its own reference to the connection, so this one can go
                // before the reply arrives.
                g_object_unref(bus);
            },
            r);
    }

    void showProperties(const std::string &path, std::function<void(bool)> done) override {
        auto *p = new Properties{uriOf(path), std::move(done)};
        g_bus_get(
            G_BUS_TYPE_SESSION, nullptr,
            [](GObject *, GAsyncResult *result, gpointer data) {
                auto *p = static_cast<Properties *>(data);
                GDBusConnection *bus = g_bus_get_finish(result, nullptr);
                if (!bus)
                    return finishProperties(p, false);
                GVariantBuilder uris;
                g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
                g_variant_builder_add(&uris, "s", p->uri.c_str());
                // Without a file manager the bus answers at once that nobody
                // owns the name (no activation is waited for beyond the bus's
                // own time-out).
                g_dbus_connection_call(
                    bus, kBusName, kObjectPath, kBusName, "ShowItemProperties",
                    g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                    [](GObject *source, GAsyncResult *result, gpointer data) {
                        GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source),
                                                                         result, nullptr);
                        if (reply)
                            g_variant_unref(reply);
                        // After the unref only the pointer's being null is tested; the reply
                        // itself is not read.
                        finishProperties(static_cast<Properties *>(data), reply != nullptr);
                    },
                    p);
                g_object_unref(bus);
            },
            p);
    }

    bool trash(const std::string &path) override {
        GFile *file = g_file_new_for_path(path.c_str());
        GError *error = nullptr;
        // g_file_trash fails (G_IO_ERROR_NOT_SUPPORTED) where the file system
        // has no Trash; that answer stands, nothing is deleted instead.
        gboolean done = g_file_trash(file, nullptr, &error);
        // The boolean already carries the outcome; the error, null on success, is only released.
        g_clear_error(&error);
        g_object_unref(file);
        return done;
    }

    // The file as a file list (GTK's own, text/uri-list among its formats),
    // as text/uri-list bytes, and as the GNOME file managers' copied-files
    // form, so it pastes as the file wherever a file can go.
    bool copyFile(const std::string &path) override {
        GdkClipboard *board = clipboard();
        if (!board)
            return false;
        const std::string uri = uriOf(path);
        GFile *file = g_file_new_for_path(path.c_str());
        GSList *files = g_slist_prepend(nullptr, file);
        GdkFileList *list = gdk_file_list_new_from_list(files);
        // The union provider takes over the three references in this array, so only the union
        // itself is released below. A reader picks whichever format it understands.
        GdkContentProvider *parts[] = {
            gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list),
            bytesProvider("text/uri-list", uri + "\r\n"),
            bytesProvider("x-special/gnome-copied-files", "copy\n" + uri),
        };
        GdkContentProvider *provider = gdk_content_provider_new_union(parts, G_N_ELEMENTS(parts));
        bool done = gdk_clipboard_set_content(board, provider);
        g_object_unref(provider);
        // The typed provider copied the list, and the list holds its own references to the files,
        // so these are released whether or not the clipboard accepted the content.
        g_boxed_free(GDK_TYPE_FILE_LIST, list);
        g_slist_free(files);
        g_object_unref(file);
        return done;
    }

    bool copyText(const std::string &text) override {
        GdkClipboard *board = clipboard();
        if (!board)
            return false;
        gdk_clipboard_set_text(board, text.c_str());
        return true;
    }

private:
    std::shared_ptr<platform::DefaultApps> folders_;
};

} // namespace

std::shared_ptr<platform::Workspace>
makeGioWorkspace(std::shared_ptr<platform::DefaultApps> folders) {
    // A null argument is replaced here because openFolders calls through the pointer without
    // testing it.
    return std::make_shared<GioWorkspace>(folders ? std::move(folders) : makeGioDefaultApps());
}

} // namespace platform::gtk
