#include "app/shell/ui/PermissionShotWindow.h"

#include "platform/gtk/Windows.h"

#include <pango/pangocairo.h>

#include <string>

namespace PermissionShotWindow {

namespace {

std::string stepName(int step) {
    if (step < 0) return "summary";
    if (step >= static_cast<int>(PermissionShot::permissionIds().size())) return "done";
    return PermissionShot::permissionIds()[static_cast<size_t>(step)];
}

void showText(cairo_t* cr, const std::string& text, const char* font, double x, double y, double width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

} // namespace

platform::gtk::Painter standInPainter(const PermissionShot::Request& request) {
    const bool dark = request.dark;
    const int step = request.initialStep;
    return [dark, step](cairo_t* cr, double width, double height) {
        if (dark)
            cairo_set_source_rgb(cr, 0.12, 0.12, 0.13);
        else
            cairo_set_source_rgb(cr, 0.97, 0.96, 0.94);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
        const double ink = dark ? 0.93 : 0.15;
        const double muted = dark ? 0.62 : 0.45;
        const double margin = 48;
        cairo_set_source_rgb(cr, ink, ink, ink);
        showText(cr, "Permissions", "Sans Bold 22", margin, 72, width - 2 * margin);
        showText(cr, "Step \u201C" + stepName(step) + "\u201D (" + std::to_string(step) + ")", "Sans 15", margin,
                 118, width - 2 * margin);
        cairo_set_source_rgb(cr, muted, muted, muted);
        showText(cr, "The permission guide is not part of this build yet. This window stands in for it at the "
                     "step it would open at.",
                 "Sans 12", margin, 158, width - 2 * margin);
    };
}

GtkWindow* make(const PermissionShot::Request& request) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, request.title.c_str());
    gtk_window_set_resizable(window, FALSE);
    // A flat title bar that shows no title over content that fills the window.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(bar), gtk_label_new(""));
    gtk_widget_add_css_class(bar, "flat");
    gtk_window_set_titlebar(window, bar);
    GtkWidget* content = platform::gtk::newPainterView(standInPainter(request), int(PermissionShot::kWidth),
                                                       int(PermissionShot::kContentHeight));
    gtk_window_set_child(window, content);
    gtk_window_set_default_size(window, int(PermissionShot::kWidth), int(PermissionShot::kContentHeight));
    platform::gtk::setAppearance(window, request.dark ? platform::gtk::Appearance::dark
                                                      : platform::gtk::Appearance::light);
    return window;
}

int run(const PermissionShot::Request& request) {
    if (!gtk_is_initialized() && !gtk_init_check()) {
        std::fprintf(stderr, "permission-shot: no display to show the window on\n");
        return 1;
    }
    GtkWindow* window = make(request);
    bool closed = false;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &closed);
    gtk_window_present(window);
    platform::gtk::makeKey(window);
    while (!closed) g_main_context_iteration(nullptr, TRUE);
    return 0;
}

} // namespace PermissionShotWindow
