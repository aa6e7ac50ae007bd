/*
 * Answers which applications open a file or type, changes the default, launches applications and
 * describes them with icons, all through GIO and the GTK icon theme. The class keeps no state: its
 * methods ask GIO afresh, copy what they need into plain strings and structs, and release the GIO
 * objects by hand. Types come from two sources: a guess from the file name for finding
 * applications, and the file's own information for deciding whether it can run. Where a method
 * reports failure as optional text, an empty optional means success.
 */
#include "platform/gtk/GioDefaultApps.h"

#include "platform/Bundle.h"

#include <gio/gio.h>
#include <gio/gdesktopappinfo.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::gtk {

namespace {

constexpr int kIconSize = 48;

// Our own desktop entries (the application, the file-manager actions) all
// begin with the bundle identifier.
bool isOwn(GAppInfo *app) {
    // An application without a desktop id gives null here and does not count as ours. rfind at
    // position 0 is a starts-with test, so for the identifier org.example.app both
    // org.example.app.desktop and org.example.app.action.desktop match.
    const char *id = g_app_info_get_id(app);
    return id && std::string(id).rfind(platform::Bundle::identifier(), 0) == 0;
}

// The icon's file: a file icon's own, a themed icon's as the display's icon
// theme finds it (none without a display, or for an icon inside resources).
std::string iconFile(GIcon *icon) {
    GFile *file = nullptr;
    GtkIconPaintable *paintable = nullptr;
    if (G_IS_FILE_ICON(icon)) {
        file = g_file_icon_get_file(G_FILE_ICON(icon));
    } else if (GdkDisplay *display = gdk_display_get_default()) {
        paintable = gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_for_display(display), icon, kIconSize, 1,
                                                   GTK_TEXT_DIR_NONE, static_cast<GtkIconLookupFlags>(0));
        // This call gives a new reference, while g_file_icon_get_file above lends the icon's own;
        // that is why the file is released further down only when there is a paintable.
        file = paintable ? gtk_icon_paintable_get_file(paintable) : nullptr;
    }
    // Null for a file without a local path, which becomes the empty string.
    char *path = file ? g_file_get_path(file) : nullptr;
    std::string out = path ? path : "";
    g_free(path);
    if (paintable) {
        if (file) g_object_unref(file);
        g_object_unref(paintable);
    }
    return out;
}

// The icon drawn at 48 pixels as a PNG data URI; none when it cannot be.
std::optional<std::string> iconDataURI(GIcon *icon) {
    std::string path = icon ? iconFile(icon) : std::string();
    if (path.empty()) return std::nullopt;
    // Scaled to fit inside the square with its proportions kept, so a 96 by 48 image becomes 48 by
    // 24.
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), kIconSize, kIconSize, nullptr);
    if (!pixbuf) return std::nullopt;
    gchar *png = nullptr;
    gsize size = 0;
    bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return std::nullopt;
    gchar *encoded = g_base64_encode(reinterpret_cast<const guchar *>(png), size);
    std::string uri = std::string("data:image/png;base64,") + encoded;
    g_free(encoded);
    g_free(png);
    return uri;
}

// The desktop entry of an application; `id` stands in when GIO knows none
// (an entry loaded from its file).
platform::DefaultApps::AppEntry entryOf(GDesktopAppInfo *info, const std::string &id) {
    platform::DefaultApps::AppEntry entry;
    const char *own = g_app_info_get_id(G_APP_INFO(info));
    entry.id = own ? own : id;
    const char *name = g_app_info_get_name(G_APP_INFO(info));
    entry.name = name ? name : "";
    const char *file = g_desktop_app_info_get_filename(info);
    entry.file = file ? file : "";
    const char *line = g_app_info_get_commandline(G_APP_INFO(info));
    entry.commandLine = line ? line : "";
    // Desktop entries carry no application version of their own; packaging
    // tools that know one write it under this key.
    if (char *version = g_desktop_app_info_get_string(info, "X-AppImage-Version")) {
        entry.version = version;
        g_free(version);
    }
    // modified keeps its default when there is no file name or the file cannot be examined.
    GStatBuf st;
    if (!entry.file.empty() && g_stat(entry.file.c_str(), &st) == 0)
        entry.modified = static_cast<std::int64_t>(st.st_mtime);
    return entry;
}

// The application folders of the data directories, the user's first: where
// other copies of an entry with the same desktop id live.
std::vector<std::string> applicationFolders() {
    // This is also the order in which entriesFor lists further copies of an entry.
    std::vector<std::string> out{std::string(g_get_user_data_dir()) + "/applications"};
    for (const char *const *dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        out.push_back(std::string(*dir) + "/applications");
    return out;
}

// Guesses from the name alone, as no content is passed; the file need not exist, and the uncertain
// flag is ignored.
std::string guessType(const std::string &path) {
    gboolean uncertain = FALSE;
    char *type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    std::string out = type ? type : "";
    g_free(type);
    return out;
}

// GIO lends both strings, so they are copied before the caller releases info. A null id or name
// becomes empty text.
platform::DefaultApps::App appOf(GAppInfo *info) {
    const char *id = g_app_info_get_id(info);
    const char *name = g_app_info_get_display_name(info);
    return {id ? id : "", name ? name : ""};
}

// The methods follow GLib's ownership rules: objects and lists handed over with a reference are
// released here, and strings lent by an object are copied before it goes.
class GioDefaultApps final : public platform::DefaultApps {
public:
    // The same name-based guess as guessType, so renaming a file can change the answer.
    std::string contentTypeFor(const std::string &path) override {
        gboolean uncertain = FALSE;
        char *type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
        std::string out = type ? type : "";
        g_free(type);
        return out;
    }

    bool contentTypeRunsWhenOpened(const std::string &path) override {
        // Types whose default applications run what they are given (a Java
        // runtime, a Windows compatibility layer, an installer, the loader).
        // Compared exactly: scripts are kinds of programs to the type
        // database, but opened they are shown as text.
        static const char *const kRunWhenOpened[] = {
            "application/x-java-archive",
            "application/x-java-jnlp-file",
            "application/x-ms-dos-executable",
            "application/x-msdownload",
            "application/x-msi",
            "application/x-ms-shortcut",
            "application/vnd.microsoft.portable-executable",
            "application/x-executable",
            "application/x-pie-executable",
            "application/x-sharedlib",
            "application/x-desktop",
            "application/x-appimage",
            "application/vnd.appimage",
        };
        GFile *file = g_file_new_for_path(path.c_str());
        // Asks about the file itself, so it must exist. Without the no-follow flag a symbolic link
        // is judged by its target.
        GFileInfo *info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                            G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
        g_object_unref(file);
        // A missing file is the opener's to report; nothing of it can run.
        if (!info)
            return false;
        const char *type = g_file_info_get_content_type(info);
        // A file without a type matches nothing and reads as not running; contentTypeCanRun
        // answers the opposite in that case.
        bool runs = false;
        for (const char *each : kRunWhenOpened)
            if (type && g_content_type_equals(type, each))
                runs = true;
        g_object_unref(info);
        return runs;
    }

    // The broader question, with doubt counted as yes. GLib treats types that could hold a script,
    // plain text among them, as possibly executable, so many files shown as text when opened still
    // give true here. Desktop entries are tested separately, and is_a accepts subtypes too.
    bool contentTypeCanRun(const std::string &path) override {
        GFile *file = g_file_new_for_path(path.c_str());
        GFileInfo *info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                            nullptr, nullptr);
        g_object_unref(file);
        // A file whose type cannot be read is not known to be a document.
        if (!info) return true;
        const char *type = g_file_info_get_content_type(info);
        const bool runs = !type || g_content_type_can_be_executable(type) ||
                          g_content_type_is_a(type, "application/x-desktop");
        g_object_unref(info);
        return runs;
    }

    std::optional<App> defaultAppFor(const std::string &contentType) override {
        if (contentType.empty()) return std::nullopt;
        // FALSE also accepts applications that take only local paths and no URIs.
        GAppInfo *info = g_app_info_get_default_for_type(contentType.c_str(), FALSE);
        if (!info) return std::nullopt;
        App app = appOf(info);
        g_object_unref(info);
        return app;
    }

    // The default must point at an installed desktop entry, so our own is loaded first: for the
    // identifier org.example.app that is org.example.app.desktop. When it is missing, the setting
    // is not attempted.
    std::optional<std::string> setDefaultFor(const std::string &contentType) override {
        if (contentType.empty()) return std::string("no content type");
        const std::string id = platform::Bundle::identifier() + ".desktop";
        GDesktopAppInfo *info = g_desktop_app_info_new(id.c_str());
        if (!info) return "the desktop entry " + id + " is not installed";
        GError *error = nullptr;
        std::optional<std::string> why;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), contentType.c_str(), &error)) {
            // The message is copied before the error that owns it is freed.
            why = error && error->message ? error->message : "the desktop gave no reason";
            g_clear_error(&error);
        }
        g_object_unref(info);
        return why;
    }

    bool knowsContentType(const std::string &contentType) override {
        if (contentType.empty()) return false;
        // Scheme handlers are no file types: the MIME database never lists them.
        if (contentType.rfind("x-scheme-handler/", 0) == 0) return false;
        // The shared MIME database lists its types and aliases; names are
        // compared without regard to case, as MIME names are.
        GList *known = g_content_types_get_registered();
        bool found = false;
        for (GList *l = known; l && !found; l = l->next)
            found = g_ascii_strcasecmp(static_cast<const char *>(l->data), contentType.c_str()) == 0;
        // Both the list and its strings belong to the caller, hence the full free.
        g_list_free_full(known, g_free);
        return found;
    }

    // The default comes first, then the others in GIO's order, with repeats dropped by id. With
    // default A and the list B, A, C the result is A, B, C.
    std::vector<App> appsFor(const std::string &contentType) override {
        std::vector<App> out;
        if (contentType.empty()) return out;
        if (auto first = defaultAppFor(contentType)) out.push_back(*first);
        GList *apps = g_app_info_get_all_for_type(contentType.c_str());
        for (GList *l = apps; l; l = l->next) {
            App app = appOf(G_APP_INFO(l->data));
            bool seen = false;
            for (const auto &known : out) seen = seen || known.id == app.id;
            if (!seen && !app.id.empty()) out.push_back(std::move(app));
        }
        g_list_free_full(apps, g_object_unref);
        return out;
    }

    // For each desktop application of the file's guessed type, lists GIO's copy of the entry and
    // then the other copies found on disk. One id can therefore appear several times, and the file
    // field tells the copies apart.
    std::vector<AppEntry> entriesFor(const std::string &path) override {
        std::vector<AppEntry> out;
        const std::string type = guessType(path);
        if (type.empty()) return out;
        GList *apps = g_app_info_get_all_for_type(type.c_str());
        const auto folders = applicationFolders();
        for (GList *l = apps; l; l = l->next) {
            if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
            AppEntry entry = entryOf(G_DESKTOP_APP_INFO(l->data), "");
            // Id and file are copied out first because entry is moved into the result below.
            const std::string id = entry.id;
            const std::string shown = entry.file;
            out.push_back(std::move(entry));
            if (id.empty()) continue;
            // GIO lists the copy it prefers; the others of the same id are
            // entries too, for the list to choose between.
            for (const auto &folder : folders) {
                // For example, if GIO shows viewer.desktop from the user's folder, another one in
                // /usr/share/applications is added, while the user's own path equals shown and is
                // skipped.
                const std::string file = folder + "/" + id;
                if (file == shown || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
                // Null when the file cannot be loaded as an entry; such a copy is left out.
                if (GDesktopAppInfo *copy = g_desktop_app_info_new_from_filename(file.c_str())) {
                    out.push_back(entryOf(copy, id));
                    g_object_unref(copy);
                }
            }
        }
        g_list_free_full(apps, g_object_unref);
        return out;
    }

    std::optional<AppEntry> defaultEntryFor(const std::string &path) override {
        const std::string type = guessType(path);
        if (type.empty()) return std::nullopt;
        GAppInfo *info = g_app_info_get_default_for_type(type.c_str(), FALSE);
        if (!info) return std::nullopt;
        std::optional<AppEntry> out;
        // A default that is not a desktop entry leaves the result empty.
        if (G_IS_DESKTOP_APP_INFO(info)) out = entryOf(G_DESKTOP_APP_INFO(info), "");
        g_object_unref(info);
        return out;
    }

    // An appId starting with a slash is the path of a desktop entry file, which can name one
    // particular copy; otherwise it is a desktop id that GIO looks up. done may be empty, and when
    // set it is called before launch returns.
    void launch(const std::string &appId, const std::vector<std::string> &paths, Done done) override {
        GDesktopAppInfo *info = !appId.empty() && appId.front() == '/'
                                    ? g_desktop_app_info_new_from_filename(appId.c_str())
                                    : g_desktop_app_info_new(appId.c_str());
        if (!info) {
            if (done) done("the application " + appId + " is not installed");
            return;
        }
        GList *files = nullptr;
        // Prepending in reverse keeps the order of paths: for a, b, c the list grows from c to b,
        // c to a, b, c. Appending would walk the list each time.
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            files = g_list_prepend(files, g_file_new_for_path(it->c_str()));
        // Files go as GFile objects so each becomes one argument of the entry's command.
        GError *error = nullptr;
        std::optional<std::string> why;
        if (!g_app_info_launch(G_APP_INFO(info), files, nullptr, &error)) {
            why = error && error->message ? error->message : "the desktop gave no reason";
            g_clear_error(&error);
        }
        g_list_free_full(files, g_object_unref);
        g_object_unref(info);
        if (done) done(std::move(why));
    }

    std::optional<std::string> iconDataURIFor(const std::string &appId) override {
        GDesktopAppInfo *info = g_desktop_app_info_new(appId.c_str());
        if (!info) return std::nullopt;
        // The icon is borrowed from info, so it must be converted before info is released.
        auto uri = iconDataURI(g_app_info_get_icon(G_APP_INFO(info)));
        g_object_unref(info);
        return uri;
    }

    // Names an application other than this one for the file: the default if it is not ours,
    // otherwise the first recommended one that is not. Nothing is returned when no such
    // application remains.
    std::optional<AppForFile> appForFile(const std::string &path) override {
        gboolean uncertain = FALSE;
        char *type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
        if (!type) return std::nullopt;
        GAppInfo *chosen = g_app_info_get_default_for_type(type, FALSE);
        // Releases our own entry and sets chosen to null, which starts the search below.
        if (chosen && isOwn(chosen)) g_clear_object(&chosen);
        if (!chosen) {
            GList *apps = g_app_info_get_recommended_for_type(type);
            // The extra reference keeps the chosen application alive when the list releases its
            // own.
            for (GList *l = apps; l && !chosen; l = l->next)
                if (!isOwn(G_APP_INFO(l->data))) chosen = G_APP_INFO(g_object_ref(l->data));
            g_list_free_full(apps, g_object_unref);
        }
        g_free(type);
        if (!chosen) return std::nullopt;
        AppForFile app;
        const char *name = g_app_info_get_display_name(chosen);
        app.name = name ? name : "";
        app.iconDataURI = iconDataURI(g_app_info_get_icon(chosen));
        g_object_unref(chosen);
        return app;
    }

    void open(const std::string &uri, Done done) override {
        // The C callback carries a single pointer, and the launch finishes after this method has
        // returned, so the handler moves to the heap.
        auto *pending = new Done(std::move(done));
        g_app_info_launch_default_for_uri_async(
            uri.c_str(), nullptr, nullptr,
            [](GObject *, GAsyncResult *result, gpointer data) {
                // Takes ownership back, so the handler is freed when the callback ends, after its
                // one call.
                std::unique_ptr<Done> finish(static_cast<Done *>(data));
                GError *error = nullptr;
                std::optional<std::string> why;
                if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                    why = error && error->message ? error->message : "the desktop gave no reason";
                    g_clear_error(&error);
                }
                if (*finish)
                    (*finish)(std::move(why));
            },
            pending);
    }
};

} // namespace

// Callers hold only the interface, since the class is local to this file.
std::shared_ptr<platform::DefaultApps> makeGioDefaultApps() {
    return std::make_shared<GioDefaultApps>();
}

} // namespace platform::gtk
