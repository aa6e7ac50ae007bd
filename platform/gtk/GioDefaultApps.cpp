#include "platform/gtk/GioDefaultApps.h"

#include <gio/gio.h>

namespace platform::gtk {

namespace {

class GioDefaultApps final : public platform::DefaultApps {
public:
    void open(const std::string &uri, Done done) override {
        auto *pending = new Done(std::move(done));
        g_app_info_launch_default_for_uri_async(
            uri.c_str(), nullptr, nullptr,
            [](GObject *, GAsyncResult *result, gpointer data) {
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

std::shared_ptr<platform::DefaultApps> makeGioDefaultApps() {
    return std::make_shared<GioDefaultApps>();
}

} // namespace platform::gtk
