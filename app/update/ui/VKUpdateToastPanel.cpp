/*
 * Puts the updated toast on screen and reports hovering and the close button to VKUpdateToast.
 * show queues the request on the main thread, where showNow builds and measures the strip, places
 * its window and hands VKUpdateToast a closure that takes it down. The window, the hover flag and
 * the timer id are shared by the functions here, so they must be touched on the main thread only.
 */
#include "app/update/ui/VKUpdateToastPanel.h"

#include "app/update/VKUpdateInk.h"
#include "app/update/VKUpdateToast.h"
#include "app/update/ui/VKUpdateCss.h"

#include "platform/Dispatch.h"
#include "platform/gtk/GioDefaultApps.h"
#include "platform/gtk/Windows.h"

#include <adwaita.h>

namespace pg = platform::gtk;

namespace VKUpdateToastPanel {

namespace {

inline constexpr int kIconSize = 22;
inline constexpr double kCornerRadius = 10; // the strip's border-radius below

// The %...% marks are not CSS: loadCss replaces them before the text reaches the parser. The dark
// rules depend on a class that buildStrip sets.
const char *const kToastCss = R"(
.vk-update-toast { background-color: %GROUND_LIGHT%; color: rgba(0, 0, 0, 0.88);
  border-radius: 10px; border: 1px solid rgba(0, 0, 0, 0.14); }
.vk-update-toast.vk-update-dark { background-color: %GROUND_DARK%; color: white;
  border-color: rgba(255, 255, 255, 0.16); }
.vk-update-toast-text { font-size: 12px; font-weight: 500; }
.vk-update-toast-dot, .vk-update-toast-close { color: %INK_LIGHT%; }
.vk-update-dark .vk-update-toast-dot, .vk-update-dark .vk-update-toast-close { color: %INK_DARK%; }
.vk-update-toast-link { font-size: 12px; padding: 0; min-height: 0; }
.vk-update-toast-close { padding: 0; min-height: 0; min-width: 0; margin-left: 2px; }
)";

// Set by showNow before the window appears and cleared by takeDown.
GtkWindow *shown = nullptr;

void loadCss() {
    // Works on a copy, so the marks are still there for the next load.
    std::string css = kToastCss;
    // The regular material of a light or dark desktop, nearly opaque.
    VKUpdateCss::substitute(css, "%GROUND_LIGHT%", VKUpdateCss::rgba({0.98, 0.98, 0.98, 0.97}));
    VKUpdateCss::substitute(css, "%GROUND_DARK%", VKUpdateCss::rgba({0.17, 0.17, 0.18, 0.97}));
    VKUpdateCss::substitute(css, "%INK_LIGHT%", VKUpdateCss::rgba(VKUpdateInk::secondary(false)));
    VKUpdateCss::substitute(css, "%INK_DARK%", VKUpdateCss::rgba(VKUpdateInk::secondary(true)));
    VKUpdateCss::load("toast", css);
}

// Hover: the pointer rests on the strip from its first crossing or motion
// until it leaves. Where the crossing out goes unreported (X11, a window the
// window manager does not manage), a look at the pointer every 100 ms while
// hovering notices that it left.
bool hovering = false;
// Source id of the running pointer check; 0 means that none runs.
guint leaveWatch = 0;

void stopLeaveWatch() {
    if (leaveWatch)
        g_source_remove(leaveWatch);
    leaveWatch = 0;
}

// Both the leave signal and the timer end here. The flag lets only the first of them through, so
// hover(false) is sent once for each stay.
void pointerLeft() {
    if (!hovering)
        return;
    hovering = false;
    stopLeaveWatch();
    VKUpdateToast::shared().hover(false);
}

gboolean checkPointerStillOver(gpointer) {
    auto pointer = pg::pointerLocation();
    auto frame = shown ? pg::frameOf(shown) : std::nullopt;
    if (!pointer || !frame)
        return G_SOURCE_CONTINUE; // unknown: the leave signal decides
    // The right and bottom edges are exclusive: a frame at x 100 with width 300 holds a pointer at
    // 399 but not at 400.
    const bool over = pointer->x >= frame->x && pointer->x < frame->x + frame->width &&
                      pointer->y >= frame->y && pointer->y < frame->y + frame->height;
    if (over)
        return G_SOURCE_CONTINUE;
    // Zeroed first, or pointerLeft would remove the source that is running now and the return
    // value would end it a second time.
    leaveWatch = 0;
    pointerLeft();
    return G_SOURCE_REMOVE;
}

// Called for every motion over the strip, so the flag keeps repeated calls from reporting the
// hover again or starting another timer.
void pointerEntered() {
    if (hovering)
        return;
    hovering = true;
    VKUpdateToast::shared().hover(true);
    if (!leaveWatch)
        leaveWatch = g_timeout_add(100, checkPointerStillOver, nullptr);
}

void takeDown(GtkWindow *window) {
    // Reset before hiding, so a leave signal caused by the window going away is ignored in
    // pointerLeft and sends no hover change.
    hovering = false;
    stopLeaveWatch();
    if (shown == window)
        shown = nullptr;
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    gtk_window_destroy(window);
}

// Lays out the icon, the text, the optional link and the close button in one row. The row has no
// parent yet, because showNow measures it before putting it in a window.
GtkWidget *buildStrip(const std::string &appName, const std::string &version,
                      const std::optional<std::string> &notesURL) {
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(row, "vk-update-toast");
    // Read once while building, so a toast already up keeps its look when the desktop changes
    // between light and dark.
    if (adw_style_manager_get_dark(adw_style_manager_get_default()))
        gtk_widget_add_css_class(row, "vk-update-dark");
    gtk_widget_set_valign(row, GTK_ALIGN_CENTER);

    // Padding inside the rounded ground: 14 left and right, 10 top and bottom.
    auto pad = [](GtkWidget *w, int start, int end) {
        gtk_widget_set_margin_start(w, start);
        gtk_widget_set_margin_end(w, end);
        gtk_widget_set_margin_top(w, 10);
        gtk_widget_set_margin_bottom(w, 10);
    };

    // The leading widget takes the left padding. That is the icon when the application has a
    // default icon name, otherwise the text.
    GtkWidget *first = nullptr;
    if (const char *icon = gtk_window_get_default_icon_name()) {
        first = gtk_image_new_from_icon_name(icon);
        gtk_image_set_pixel_size(GTK_IMAGE(first), kIconSize);
        gtk_box_append(GTK_BOX(row), first);
    }
    GtkWidget *text = gtk_label_new(VKUpdateToast::text(appName, version).c_str());
    gtk_widget_add_css_class(text, "vk-update-toast-text");
    gtk_box_append(GTK_BOX(row), text);
    if (!first)
        first = text;

    // Without a notes address both the dot and the link are left out.
    if (notesURL) {
        GtkWidget *dot = gtk_label_new("·");
        gtk_widget_add_css_class(dot, "vk-update-toast-dot");
        gtk_box_append(GTK_BOX(row), dot);
        GtkWidget *link =
            gtk_link_button_new_with_label(notesURL->c_str(), VKUpdateToast::kSeeWhatsNew);
        gtk_widget_add_css_class(link, "vk-update-toast-link");
        gtk_widget_set_focusable(link, FALSE);
        // Returning TRUE stops the link button's own handler, which would otherwise open the
        // address a second time.
        g_signal_connect(link, "activate-link", G_CALLBACK(+[](GtkLinkButton *button, gpointer) {
                             if (auto apps = pg::makeGioDefaultApps())
                                 apps->open(gtk_link_button_get_uri(button),
                                            [](std::optional<std::string>) {});
                             return gboolean(TRUE);
                         }),
                         nullptr);
        gtk_box_append(GTK_BOX(row), link);
    }

    GtkWidget *close = gtk_button_new_from_icon_name("window-close-symbolic");
    gtk_widget_add_css_class(close, "flat");
    gtk_widget_add_css_class(close, "vk-update-toast-close");
    gtk_widget_set_focusable(close, FALSE);
    // The button shows only an icon, so a screen reader needs this label. The -1 ends the property
    // list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(close), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   VKUpdateToast::kCloseLabel, -1);
    if (GtkWidget *image = gtk_button_get_child(GTK_BUTTON(close)); image && GTK_IS_IMAGE(image))
        gtk_image_set_pixel_size(GTK_IMAGE(image), 9);
    // Goes through VKUpdateToast and not straight to takeDown, so the toast's own state ends along
    // with the window.
    g_signal_connect(close, "clicked",
                     G_CALLBACK(+[](GtkButton *, gpointer) { VKUpdateToast::shared().dismiss(); }),
                     nullptr);
    gtk_box_append(GTK_BOX(row), close);
    // The padding sits on the two end children, because a margin on the row itself would fall
    // outside its painted ground.
    pad(first, 14, 0);
    pad(close, 0, 14);
    return row;
}

void showNow(const std::string &appName, const std::string &version,
             const std::optional<std::string> &notesURL) {
    VKUpdateToast &toast = VKUpdateToast::shared();
    // Tested here and not in show: of two requests queued before either has run, the second finds
    // the first one showing and is dropped.
    if (toast.showing() || !gdk_display_get_default())
        return;
    // Must come before buildStrip, which asks the Adwaita style manager for the dark setting.
    // Repeated calls have no effect.
    adw_init();
    loadCss();

    GtkWidget *strip = buildStrip(appName, version, notesURL);
    int minW = 0, natW = 0, minH = 0, natH = 0;
    gtk_widget_measure(strip, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &natW, nullptr, nullptr);
    // The height is measured for the natural width, so both numbers describe the same layout.
    gtk_widget_measure(strip, GTK_ORIENTATION_VERTICAL, natW, &minH, &natH, nullptr, nullptr);

    GtkWindow *window = pg::newPanelWindow(natW, natH);
    gtk_window_set_title(window, VKUpdateToast::text(appName, version).c_str());
    // A panel: never a document window for the in-use test.
    g_object_set_data(G_OBJECT(window), "qm-panel", window);
    gtk_widget_set_focusable(GTK_WIDGET(window), FALSE);
    gtk_window_set_child(window, strip);

    GtkEventController *motion = gtk_event_controller_motion_new();
    g_signal_connect(
        motion, "enter",
        G_CALLBACK(+[](GtkEventControllerMotion *, double, double, gpointer) { pointerEntered(); }),
        nullptr);
    // The window system does not always report the crossing into a window it
    // does not manage: the first motion over the strip counts as well.
    g_signal_connect(
        motion, "motion",
        G_CALLBACK(+[](GtkEventControllerMotion *, double, double, gpointer) { pointerEntered(); }),
        nullptr);
    g_signal_connect(motion, "leave",
                     G_CALLBACK(+[](GtkEventControllerMotion *, gpointer) { pointerLeft(); }),
                     nullptr);
    gtk_widget_add_controller(GTK_WIDGET(window), motion);

    // Realizing creates the surface without showing it, so the focus, clip and placement calls
    // below happen before anything is visible.
    gtk_widget_realize(GTK_WIDGET(window));
    pg::keepOffFocus(window);
    // The strip's rounded corners, where transparent pixels would show black.
    pg::clipUnlessBlending(window, {0, 0, double(natW), double(natH)}, kCornerRadius);
    // With a work area at 0, 0 of 1920 by 1040 and a strip of 320 by 44, the corner lands at x
    // 1920 - 320 - 24 = 1576 and y 1040 - 44 - 24 = 972. Without a known work area the window is
    // left where it is.
    if (auto area = pg::primaryWorkArea())
        pg::setFrame(window,
                     pg::Rect{area->x + area->width - natW - kInset,
                              area->y + area->height - natH - kInset, double(natW), double(natH)});
    shown = window;
    // The closure carries its own window pointer, so it takes down this window whatever `shown`
    // holds by then.
    toast.begin([window] { takeDown(window); });
    gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
    pg::raise(window);
}

} // namespace

void show(const std::string &appName, const std::string &version,
          const std::optional<std::string> &notesURL) {
    // The strings are captured by value, since the caller's may be gone when the queue gets to the
    // request.
    platform::Dispatch::main()->async(
        [appName, version, notesURL] { showNow(appName, version, notesURL); });
}

GtkWindow *window() {
    return shown;
}

} // namespace VKUpdateToastPanel
