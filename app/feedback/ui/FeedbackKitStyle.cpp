/*
 * Gives the kit's widgets in host windows their look: load() registers one style sheet for the
 * default display, and rowContent() builds the icon and title box that the sheet pads and colours.
 * The rules match by class name, so a class renamed in a widget must be renamed in kCss as well.
 * rowContent() does not load the sheet; its caller needs load() too.
 */
#include "app/feedback/ui/FeedbackKitStyle.h"

#include <adwaita.h>

namespace FeedbackKitStyle {

namespace {

// Named colours of the theme, so that light and dark follow the desktop.
constexpr const char *kCss = R"css(
.qm-feedback-section-title { margin: 0 0 6px 4px; }
.qm-feedback-row-content { padding: 12px; min-height: 26px; }
.qm-feedback-row-content image { color: @accent_color; }
label.qm-feedback-reward-line { color: alpha(@window_fg_color, 0.75); }
.qm-feedback-reward-row { padding: 10px 12px; }
.qm-idea-nudge {
  background-color: alpha(@popover_bg_color, 0.97);
  color: @popover_fg_color;
  border-radius: 16px;
  padding: 12px 16px;
  box-shadow: inset 0 0 0 1px alpha(@window_fg_color, 0.10),
              0 3px 12px alpha(black, 0.18), 0 1px 3px alpha(black, 0.10);
  margin: 12px;
}
.qm-idea-nudge .qm-idea-nudge-title { font-weight: 600; font-size: 0.93em; }
.qm-idea-nudge .qm-idea-nudge-line { color: alpha(@popover_fg_color, 0.6); font-size: 0.82em; }
.qm-idea-nudge button.qm-idea-nudge-share {
  padding: 3px 10px; min-height: 24px; font-size: 0.9em; font-weight: 600; border-radius: 7px;
}
.qm-idea-nudge button.qm-idea-nudge-close {
  padding: 2px; min-width: 22px; min-height: 22px; color: alpha(@popover_fg_color, 0.55);
}
)css";

} // namespace

void load() {
    static bool loaded = false;
    if (loaded)
        return;
    GdkDisplay *display = gdk_display_get_default();
    // Returns with `loaded` still false, so a call made before the display opens does not stop a
    // later one from loading the sheet.
    if (!display)
        return;
    // Does nothing when the host has already initialised libadwaita.
    adw_init();
    GtkCssProvider *provider = gtk_css_provider_new(); // kept for the process
    gtk_css_provider_load_from_data(provider, kCss, -1);
    // This priority ranks above the theme and below the user's own style sheet.
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    loaded = true;
}

GtkWidget *rowContent(const char *iconName, const char *title) {
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(box, "qm-feedback-row-content");
    GtkWidget *icon = gtk_image_new_from_icon_name(iconName);
    // The title beside it says the same, so screen readers skip the icon. The -1 ends the argument
    // list.
    gtk_accessible_update_state(GTK_ACCESSIBLE(icon), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    gtk_box_append(GTK_BOX(box), icon);
    GtkWidget *label = gtk_label_new(title);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_box_append(GTK_BOX(box), label);
    return box;
}

} // namespace FeedbackKitStyle
