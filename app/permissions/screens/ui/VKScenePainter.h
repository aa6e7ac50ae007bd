#pragma once
// Paints a wizard scene with cairo and pango: the ground, every item in
// order, then each scroll's content clipped to its viewport. Needs no
// display, so stills and window snapshots paint the same scene the live
// view shows. Texts are laid out by the same rule the text measure sizes
// them with, so a measured frame holds its painted text.
#include "app/permissions/screens/VKScene.h"
#include "app/permissions/screens/VKSceneText.h"
#include "platform/gtk/Painter.h"

#include <cairo.h>
#include <pango/pango.h>

#include <filesystem>
#include <optional>
#include <string>

namespace VKSceneTextLayout {

// The one private context every text is laid out on, with unhinted metrics,
// so that a text measures and paints the same on every target.
PangoContext *context();
// A layout of `text` in `family` (the desktop's UI family when empty),
// wrapped at word breaks within `width` when the text wraps and `width` is
// not negative, else on one line. Runs carry their colour, weight,
// underline; the font its size, weight and tracking. Made on a private
// context with unhinted metrics. The caller unrefs it.
PangoLayout *make(const VKSceneText &text, double width, const std::string &family = {});
// The widest line's width and the height of all lines.
VKSize size(PangoLayout *layout);
// The family the painter lays text out in: the installed measure's when it
// is the toolkit's, else the desktop's UI family.
std::string paintFamily();
// The rectangles, relative to the text's frame at `frame`, of every link
// run of a text item: one per line the run covers, with the run's target.
struct LinkArea {
    VKRect rect;
    std::string target;
};
std::vector<LinkArea> linkAreas(const VKSceneText &text, const VKRect &frame);

} // namespace VKSceneTextLayout

namespace VKScenePainter {

struct Options {
    // The turn of spinning arcs, in radians.
    double spin = 0;
    // Paints the scrolls' contents (at offset 0); the live view paints them
    // in their own scrolled areas.
    bool scrolls = true;
};

// Paints `scene` at the origin at its size.
void paint(cairo_t *cr, const VKScene &scene, const Options &options = {});
// One item (tests, scroll contents).
void paintItem(cairo_t *cr, const VKSceneItem &item, double spin = 0);

// The icon file of a symbol key in the installed icon themes (Adwaita and
// hicolor under the data folders); none when the theme has no such file.
std::optional<std::filesystem::path> symbolFile(const std::string &key);

// A painter for the window capture paths: the scene scaled from its own size
// to the size it is given.
platform::gtk::Painter painter(VKScene scene);

} // namespace VKScenePainter
