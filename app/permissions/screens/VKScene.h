#pragma once
// One laid-out wizard screen without the toolkit: what is drawn, in order,
// and the controls a person can reach, each with its rectangle. Screens build
// a scene for a size; the toolkit paints it (still captures need no display)
// and, in the live window, lays a real control over each control rectangle
// for the pointer, focus, keys and the screen reader. Coordinates are in
// points, origin at the top left of the scene.
#include "app/permissions/screens/VKSceneText.h"
#include "menukit/VKColor.h"
#include "menukit/VKGeometry.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct VKSceneItem {
    enum class Kind {
        shape,   // a rectangle, rounded rectangle, capsule or circle
        text,    // VKSceneText laid out in the frame
        symbol,  // a symbol key ("checkmark.circle.fill") drawn in the frame
        image,   // an image file fitted to the frame
        arc,     // the waiting arc: a circle's outline from trimStart to trimEnd
        line,    // a horizontal divider across the frame's top edge
    };
    Kind kind = Kind::shape;
    VKRect frame;
    // A name the tests and the live view find the item by ("badge",
    // "primary", "row:findersync"); empty for most.
    std::string tag;
    double opacity = 1;
    // Scaled about its centre (hover growth of a tile).
    double scale = 1;

    // shape
    enum class Shape { rectangle, rounded, capsule, circle };
    Shape shape = Shape::rectangle;
    double cornerRadius = 0;  // rounded: continuous corners
    std::optional<VKColor> fill;
    // A vertical gradient from `fill` at the top to `fillBottom`.
    std::optional<VKColor> fillBottom;
    std::optional<VKColor> stroke;  // drawn inside the edge
    double strokeWidth = 1;
    // Dashes of the stroke: on and off lengths; none for a solid line.
    std::optional<std::pair<double, double>> dash;
    // A drop shadow under the shape: black at `shadowOpacity`, blurred by
    // `shadowRadius`, moved down by `shadowY`.
    double shadowOpacity = 0;
    double shadowRadius = 0;
    double shadowY = 0;

    // text
    VKSceneText text;

    // symbol: the key and its colour; the symbol's point size is `symbolSize`.
    std::string symbol;
    VKColor color;
    double symbolSize = 13;

    // image
    std::filesystem::path image;

    // arc: trimmed outline, line width, and whether it turns (one turn in
    // 0.9 s, linear, forever; the live view turns it, a still paints it at 0).
    double trimStart = 0.12;
    double trimEnd = 0.82;
    double lineWidth = 2;
    bool spins = false;
};

// Something a person can press, focus or drag: the live view lays a
// transparent control of the toolkit over `frame`.
struct VKSceneControl {
    enum class Role { button, link, dragSource };
    Role role = Role::button;
    std::string id;  // unique within the scene ("primary", "skip", "row:findersync")
    VKRect frame;
    std::string label;          // what the control says
    std::string accessibleName; // what a screen reader says; empty: label
    std::string accessibleHint;
    std::string tooltip;
    // Return presses it (at most one per scene).
    bool isDefault = false;
    // False: kept in the layout but not pressable nor reachable (an invisible
    // "Back").
    bool enabled = true;
    std::function<void()> action;
    // dragSource: the file a drag from the control carries, and the pointer
    // entering (true) and leaving (false).
    std::filesystem::path dragFile;
    std::function<void(bool)> hover;
};

// A part of the scene that scrolls: `viewport` in the scene, `content` in
// its own coordinates (as wide as the viewport, its natural height).
struct VKSceneScroll;

struct VKScene {
    VKSize size;
    // Painted first: the window's ground behind everything (none: the
    // desktop's window colour).
    std::optional<VKColor> ground;
    std::optional<VKColor> groundTop;  // with ground: a top-to-bottom gradient
    std::vector<VKSceneItem> items;
    std::vector<VKSceneControl> controls;
    std::vector<VKSceneScroll> scrolls;
    // Links inside texts are handed here (the link's target).
    std::function<void(const std::string &)> openLink;

    VKSceneItem &add(VKSceneItem item) {
        items.push_back(std::move(item));
        return items.back();
    }
    VKSceneControl &add(VKSceneControl control) {
        controls.push_back(std::move(control));
        return controls.back();
    }
    // Moves every item, control and scroll of `other` by (dx, dy) into this
    // scene; `other`'s link handler is kept when this one has none.
    void append(VKScene other, double dx, double dy);

    // The first item or control with the tag or id; null when none.
    const VKSceneItem *item(const std::string &tag) const;
    const VKSceneControl *control(const std::string &id) const;
    // Every text of the scene, scrolls included, in order.
    std::vector<std::string> texts() const;
};

struct VKSceneScroll {
    VKRect viewport;
    VKScene content;
};

// Layout helpers shared by the screens.
namespace VKScenes {

// A text item laid out at (x, y) within `width`; its frame is the measured
// size (width: the given width for wrapping texts, the measured one for
// one-line texts, unless `width` is given for alignment).
VKSceneItem text(VKSceneText text, double x, double y, double width);
// A shape item.
VKSceneItem shape(VKSceneItem::Shape shape, const VKRect &frame, std::optional<VKColor> fill,
                  double cornerRadius = 0);
VKSceneItem symbol(const std::string &key, const VKRect &frame, const VKColor &color, double size);
VKSceneItem image(const std::filesystem::path &path, const VKRect &frame);

} // namespace VKScenes
