/*
 * Turns a PNG into the application's default window icon by publishing it as a named icon in a
 * private theme folder, and passes status item pictures on to the item. Each change writes a new
 * folder, puts it on the search path, checks that the theme finds the name, and only then switches
 * the name and deletes the previous folder. A failure on the way leaves the earlier icon in use.
 */
#include "platform/gtk/GtkAppIcon.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform::gtk {
namespace {

constexpr int kWindowIconSide = 256;
constexpr const char *kIconNameStem = "com.lumevaro.quillmar-applied-";

// "<runtime folder>/quillmar-icons": one folder per change, named
// "<process id>-<change number>".
fs::path appIconFoldersRoot() {
    return fs::path(g_get_user_runtime_dir()) / "quillmar-icons";
}

// Removes the folders of processes that have ended (a quit does not stay to
// tidy up); once per process.
void sweepEndedProcessIconFolders() {
    static bool swept = false;
    if (swept)
        return;
    swept = true;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(appIconFoldersRoot(), ec)) {
        const std::string name = entry.path().filename().string();
        const auto dash = name.find('-');
        if (dash == std::string::npos)
            continue;
        // "4711-3" gives 4711. Text that is no number gives 0 and is skipped, which also keeps 0
        // and negative values, meaning process groups, away from kill.
        const long pid = std::strtol(name.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0)
            continue;
        // Signal 0 sends nothing and only tests that the process exists. A failure other than
        // ESRCH, such as EPERM, means it may still run, so its folder stays.
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), ec);
    }
}

// Puts `add` on the theme's search path in place of `drop` (either may be empty).
void swapIconSearchFolder(GtkIconTheme *theme, const std::string &drop, const std::string &add) {
    char **current = gtk_icon_theme_get_search_path(theme);
    std::vector<std::string> kept;
    for (char **p = current; p && *p; ++p)
        if (drop.empty() || drop != *p)
            kept.emplace_back(*p);
    g_strfreev(current);
    if (!add.empty())
        kept.push_back(add);
    // Pointers are taken only once `kept` is complete, since growing it could move the strings
    // they point into.
    std::vector<const char *> list;
    for (const auto &path : kept)
        list.push_back(path.c_str());
    list.push_back(nullptr);
    gtk_icon_theme_set_search_path(theme, list.data());
}

class GtkAppIconSink final : public AppIconSink {
public:
    explicit GtkAppIconSink(std::function<StatusItem *()> statusItem)
        : statusItem_(std::move(statusItem)) {}

    bool setApplicationIcon(const std::string &pngPath) override {
        GdkDisplay *display = gdk_display_get_default();
        if (!display)
            return false;
        GdkPixbuf *loaded = gdk_pixbuf_new_from_file(pngPath.c_str(), nullptr);
        if (!loaded)
            return false;
        GdkPixbuf *picture = loaded;
        // Either way one reference is left in `picture`: the loaded one, or the scaled copy after
        // the original is released.
        if (gdk_pixbuf_get_width(loaded) != kWindowIconSide ||
            gdk_pixbuf_get_height(loaded) != kWindowIconSide) {
            picture =
                gdk_pixbuf_scale_simple(loaded, kWindowIconSide, kWindowIconSide, GDK_INTERP_HYPER);
            g_object_unref(loaded);
            if (!picture)
                return false;
        }

        sweepEndedProcessIconFolders();
        static int changes = 0; // every sink of the process numbers its folders apart
        // In process 4711 the second change gets folder 4711-2 and an icon name ending in the same
        // numbers.
        const int change = ++changes;
        const std::string name =
            kIconNameStem + std::to_string(::getpid()) + "-" + std::to_string(change);
        const fs::path folder =
            appIconFoldersRoot() / (std::to_string(::getpid()) + "-" + std::to_string(change));
        // The hicolor theme is the fallback of every icon theme, so the name is found whichever
        // theme the user has chosen.
        const fs::path apps = folder / "hicolor" / "256x256" / "apps";
        std::error_code ec;
        fs::create_directories(apps, ec);
        const std::string file = (apps / (name + ".png")).string();
        const bool saved = !ec && gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
        g_object_unref(picture);
        if (!saved) {
            fs::remove_all(folder, ec);
            return false;
        }

        GtkIconTheme *theme = gtk_icon_theme_get_for_display(display);
        swapIconSearchFolder(theme, folder_, folder.string());
        if (!gtk_icon_theme_has_icon(theme, name.c_str())) {
            // Undoes the swap: the new folder leaves the path and the previous one returns, or
            // nothing when this was the first.
            swapIconSearchFolder(theme, folder.string(), folder_);
            fs::remove_all(folder, ec);
            return false;
        }
        gtk_window_set_default_icon_name(name.c_str());
        // Deleted only now, when the default name no longer refers to it.
        if (!folder_.empty())
            fs::remove_all(folder_, ec);
        folder_ = folder.string();
        return true;
    }

    bool hasStatusItem() override { return statusItem_ && statusItem_(); }

    void setStatusItemImage(const std::string &pngPath) override {
        // The item is asked for anew on each call, so one made or removed later is respected;
        // without one nothing happens.
        if (StatusItem *item = statusItem_ ? statusItem_() : nullptr)
            item->setIconImage(pngPath);
    }

private:
    std::function<StatusItem *()> statusItem_;
    std::string folder_; // the folder of the name in use; empty before the first
};

} // namespace

std::shared_ptr<AppIconSink> makeGtkAppIconSink(std::function<StatusItem *()> statusItem) {
    return std::make_shared<GtkAppIconSink>(std::move(statusItem));
}

void installGtkAppIconSink(std::function<StatusItem *()> statusItem) {
    setAppIconSink(makeGtkAppIconSink(std::move(statusItem)));
}

} // namespace platform::gtk
