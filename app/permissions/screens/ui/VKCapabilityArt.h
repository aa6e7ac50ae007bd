#pragma once
// Small animated line drawings of what a permission lets the product do. A
// permission's picture on its screen is one of these: a FlowCanvas whose
// drawing routine is a diagram below. The drawings are plain functions of
// their colours, the canvas size and the time, so they render into images
// without a display.
#include "app/permissions/screens/ui/FlowCanvas.h"
#include "menukit/VKColor.h"
#include "platform/gtk/Painter.h"

#include <gtk/gtk.h>

#include <array>
#include <string>

namespace VKCapabilityArt {

enum class Diagram {
    contextMenuRow,
    crossing,
    capture,
    files,
    menuBar,
    arranging,
    listening,
    location,
    bluetooth,
    notifications,
    calendar,
    camera,
    typing,
};

inline constexpr std::array<Diagram, 13> allDiagrams = {
    Diagram::contextMenuRow, Diagram::crossing,      Diagram::capture,   Diagram::files,
    Diagram::menuBar,        Diagram::arranging,     Diagram::listening, Diagram::location,
    Diagram::bluetooth,      Diagram::notifications, Diagram::calendar,  Diagram::camera,
    Diagram::typing,
};

// "contextMenuRow", "crossing", … as in the factory names.
std::string name(Diagram diagram);

struct Colors {
    VKColor accent;    // what the permission enables
    VKColor ink;       // text marks, the pointer, neutral fills
    VKColor line;      // neutral outlines: screens, pages, menus
    bool dark = false; // picks the higher of each dark/light fill opacity
};

// The label width of the context menu's item, by default.
inline constexpr double defaultRowLabelWidth = 96;

// The drawing routine of a diagram. `rowLabelWidth` concerns the context menu
// row only (its menu is max(120, rowLabelWidth + 46) wide); `showsPointer`
// the crossing only.
FlowCanvas::Draw drawing(Diagram diagram, const Colors &colors,
                         double rowLabelWidth = defaultRowLabelWidth, bool showsPointer = true);

// One frame of a diagram at time `t`, for images.
platform::gtk::Painter painter(Diagram diagram, const Colors &colors, double t,
                               double rowLabelWidth = defaultRowLabelWidth,
                               bool showsPointer = true);

// The diagrams as canvases (132 points high, as wide as given).
GtkWidget *contextMenuRow(VKColor accent, VKColor ink, VKColor line, bool dark,
                          double rowLabelWidth = defaultRowLabelWidth);
GtkWidget *crossing(VKColor accent, VKColor ink, VKColor line, bool dark, bool showsPointer = true);
GtkWidget *capture(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *files(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *menuBar(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *arranging(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *listening(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *location(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *bluetooth(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *notifications(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *calendar(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *camera(VKColor accent, VKColor ink, VKColor line, bool dark);
GtkWidget *typing(VKColor accent, VKColor ink, VKColor line, bool dark);

} // namespace VKCapabilityArt
