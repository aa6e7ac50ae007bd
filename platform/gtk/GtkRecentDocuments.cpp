/*
 * Adds a file to the desktop's recently used list. The recent manager takes URIs, so the path goes
 * through a GFile, which also makes a relative path absolute and escapes special characters.
 */
#include "platform/gtk/GtkRecentDocuments.h"

#include <gtk/gtk.h>

namespace platform::gtk {
namespace {

class GtkRecentDocuments final : public platform::RecentDocuments {
public:
    void add(const std::string& path) override {
        GFile* file = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(file);
        gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
        g_free(uri);
        g_object_unref(file);
    }
};

} // namespace

std::shared_ptr<platform::RecentDocuments> makeGtkRecentDocuments() {
    return std::make_shared<GtkRecentDocuments>();
}

} // namespace platform::gtk
