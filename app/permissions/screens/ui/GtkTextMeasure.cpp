// Checklist text heights through pango.
#include "app/permissions/screens/ui/GtkTextMeasure.h"

#include "app/permissions/screens/ui/VKScenePainter.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <memory>
#include <utility>

GtkTextMeasure::GtkTextMeasure(std::string family) : family_(std::move(family)) {}

void GtkTextMeasure::setFontFamily(std::string family) {
    family_ = std::move(family);
}

std::string GtkTextMeasure::fontFamily() const {
    // With no pinned family the desktop's is looked up on each call, so a changed font setting
    // shows in the next measurement.
    return family_.empty() ? desktopFontFamily() : family_;
}

double GtkTextMeasure::height(const std::string &text, double size, double width) const {
    PangoLayout *layout = pango_layout_new(VKSceneTextLayout::context());
    PangoFontDescription *font = pango_font_description_new();
    const std::string family = fontFamily();
    pango_font_description_set_family(font, family.c_str());
    // An absolute size is not scaled by the screen's resolution. Pango counts in units of 1/1024,
    // so a size of 13 becomes 13312.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // Lines break between words, and inside a word only when it is too long for a line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    PangoRectangle logical;
    // The logical rectangle covers full line heights and not just the ink, so text without tall
    // letters measures the same. A height of 34816 units comes back as 34.
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return double(logical.height) / PANGO_SCALE;
}

VKSize GtkTextMeasure::size(const VKSceneText &text, double width) const {
    PangoLayout *layout = VKSceneTextLayout::make(text, width, fontFamily());
    const VKSize measured = VKSceneTextLayout::size(layout);
    g_object_unref(layout);
    return measured;
}

std::string GtkTextMeasure::desktopFontFamily() {
    // Also the answer when the setting is missing or names no family.
    std::string family = "Sans";
    GtkSettings *settings = gtk_settings_get_default();
    if (!settings)
        return family;
    gchar *name = nullptr;
    g_object_get(settings, "gtk-font-name", &name, nullptr);
    if (name) {
        PangoFontDescription *font = pango_font_description_from_string(name);
        // The family string belongs to the description, so it is copied before the description is
        // freed.
        if (const char *named = pango_font_description_get_family(font); named && *named)
            family = named;
        pango_font_description_free(font);
        g_free(name);
    }
    return family;
}

void GtkTextMeasure::install() {
    VKTextMeasures::install(std::make_shared<GtkTextMeasure>());
}
