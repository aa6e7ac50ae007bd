/*
 * Makes a wrapping label that shows the settings line of the current rewards copy, coloured by the
 * given ink or else by the kit's style sheet. create() fills it once through reload() and the map
 * handler refills it at each showing, so the label needs no state beyond its text.
 */
#include "app/feedback/ui/FeedbackRewardLine.h"

#include "app/feedback/FeedbackRewards.h"
#include "app/feedback/ui/FeedbackKitStyle.h"

namespace FeedbackRewardLine {

GtkWidget *create(std::optional<GdkRGBA> ink) {
    FeedbackKitStyle::load();
    GtkWidget *label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_widget_add_css_class(label, "caption");
    if (ink) {
        PangoAttrList *attrs = pango_attr_list_new();
        // Pango channels run from 0 to 65535 where GdkRGBA uses 0 to 1: 0.5 becomes 32767 and 1.2
        // is clamped to 65535. Unclamped, it would not fit in 16 bits.
        auto channel = [](float v) { return guint16(CLAMP(v, 0.0f, 1.0f) * 65535); };
        pango_attr_list_insert(attrs, pango_attr_foreground_new(channel(ink->red),
                                                                channel(ink->green),
                                                                channel(ink->blue)));
        pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(channel(ink->alpha)));
        gtk_label_set_attributes(GTK_LABEL(label), attrs);
        // The label keeps its own reference to the list.
        pango_attr_list_unref(attrs);
    } else {
        gtk_widget_add_css_class(label, "qm-feedback-reward-line");
    }
    g_signal_connect(label, "map", G_CALLBACK(+[](GtkWidget *widget, gpointer) { reload(widget); }),
                     nullptr);
    reload(label);
    return label;
}

void reload(GtkWidget *line) {
    // Plain text: the host's words are never read as markup.
    gtk_label_set_text(GTK_LABEL(line), Feedback::rewards().copy.settings_line.c_str());
}

} // namespace FeedbackRewardLine
