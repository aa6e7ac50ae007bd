#pragma once
// Text sizes for the wizard's screens, laid out by pango in the desktop's UI font
// (the family of the settings' font name) unless a family is set.
#include "app/permissions/screens/VKTextMeasure.h"

#include <string>

class GtkTextMeasure final : public VKTextMeasure {
public:
    // An empty family: the desktop's UI font.
    explicit GtkTextMeasure(std::string family = {});

    // Pins the family (tests pin "DejaVu Sans"); empty goes back to the
    // desktop's UI font.
    void setFontFamily(std::string family);
    // The family the measure lays text out in.
    std::string fontFamily() const;

    double height(const std::string &text, double size, double width) const override;
    // Laid out as the scene painter lays it out (VKSceneTextLayout), in this
    // measure's family.
    VKSize size(const VKSceneText &text, double width) const override;

    // The family of the desktop's UI font ("gtk-font-name"); "Sans" before
    // the toolkit has settings (no display).
    static std::string desktopFontFamily();

    // Installs a measure in the desktop's UI font for the checklist
    // (VKTextMeasures::install). Main thread, once the toolkit is up.
    static void install();

private:
    std::string family_;
};
