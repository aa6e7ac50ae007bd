/*
 * Builds the permission guide in a window of its own and blocks until that window is destroyed.
 * run checks that GTK is up, has make build the window, places it and iterates the main context.
 * make sizes the window around a live view, which is handed the root view from makeRoot. The
 * window stays hidden until run presents it, so make can also be used alone.
 */
#include "app/shell/ui/PermissionShotWindow.h"

#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/screens/ui/VKWizardLiveView.h"
#include "platform/gtk/Windows.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace PermissionShotWindow {

std::unique_ptr<VKPermissionWizardView> makeRoot(const PermissionShot::Request& request) {
    VKPermissionWizardView::Config config;
    config.brand = QmrPermissions::brand();
    config.product = QmrPermissions::product();
    config.permissions = QmrPermissions::permissions();
    // Closing from inside the guide has no effect here; run watches the window's destroy signal
    // instead.
    config.onClose = [] {};
    config.initialStep = request.initialStep;
    std::map<std::string, bool> grants;
    // Every id gets an explicit false, so config.permissions has to be filled before this loop.
    for (const auto& permission : config.permissions) grants[permission.id] = false;
    config.forcedGrants = std::move(grants);
    config.style = VKWizardStyles::current();
    auto root = std::make_unique<VKPermissionWizardView>(std::move(config));
    root->setDark(request.dark);
    return root;
}

GtkWindow* make(const PermissionShot::Request& request) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, request.title.c_str());
    gtk_window_set_resizable(window, FALSE);
    // A flat title bar that shows no title over content that fills the window.
    GtkWidget* bar = gtk_header_bar_new();
    // Without a title widget the header bar would show the window's title, which is still set for
    // the desktop.
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(bar), gtk_label_new(""));
    gtk_widget_add_css_class(bar, "flat");
    gtk_window_set_titlebar(window, bar);
    const int width = int(PermissionShot::kWidth), height = int(std::lround(request.contentHeight));
    GtkWidget* content = VKWizardLiveView::make(makeRoot(request), width, height);
    gtk_window_set_child(window, content);
    gtk_window_set_default_size(window, width, height);
    platform::gtk::setAppearance(window, request.dark ? platform::gtk::Appearance::dark
                                                      : platform::gtk::Appearance::light);
    return window;
}

int run(const PermissionShot::Request& request) {
    // gtk_init_check answers false where there is no display instead of ending the process, so the
    // caller gets exit code 1.
    if (!gtk_is_initialized() && !gtk_init_check()) {
        std::fprintf(stderr, "permission-shot: no display to show the window on\n");
        return 1;
    }
    GtkWindow* window = make(request);
    // The handler writes through a pointer to this local, so run must not return before the window
    // is destroyed.
    bool closed = false;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &closed);
    // Centred on the first screen where windows can be placed.
    if (platform::gtk::canPlaceWindows()) {
        if (const auto area = platform::gtk::primaryWorkArea()) {
            const double width = PermissionShot::kWidth, height = request.contentHeight;
            // On a work area 1920 wide starting at x 0, a width of 660 gives x = (1920 - 660) / 2
            // = 630.
            platform::gtk::setFrame(window, {std::round(area->x + (area->width - width) / 2),
                                             std::round(area->y + (area->height - height) / 2), width, height});
        }
    }
    gtk_window_present(window);
    platform::gtk::makeKey(window);
    while (!closed) g_main_context_iteration(nullptr, TRUE);
    return 0;
}

} // namespace PermissionShotWindow
