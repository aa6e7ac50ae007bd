#pragma once
// The drag helper's two faces, card and glass, as painters of the model (for
// the panel on screen and for PNG pictures, which need no display) and as the
// live face widget: the painter with controls over its rectangles (back
// button, drag source, menus, hover, the bobbing arrow or badge).
#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "menukit/VKColor.h"
#include "menukit/VKGeometry.h"
#include "platform/gtk/Painter.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

// What the painter needs beyond the model: the view state of one face.
struct FaceState {
    bool hovering = false;
    double bob = 0; // 0 at rest … 1 at the top (4 points up)
    bool reduceMotion = false;
    bool dark = false; // the appearance in effect (the skin may force dark)
};

namespace VKDragHelperFaces {

// Card constants, in points.
inline constexpr double tileHeight = 48;
inline constexpr double iconSize = 36;
inline constexpr double tileInset = 12;
inline constexpr double arrowColumn = 36;
inline constexpr double cardRadius = 22;
inline constexpr double tileRadius = 12;
inline constexpr double bobLift = 4;
inline constexpr double bobSeconds = 0.9;
inline constexpr double glassTopStrip = 8;
inline constexpr double glassIconSize = 44;
inline constexpr double badgeSize = 22;

// The glass corner: 20 × the skin's corner scale.
double glassRadius(const VKPermissionDragHelper::Skin &skin);
// Whether a face draws dark: the card follows the appearance (the panel is
// forced dark for always-dark skins); the glass also for always-dark skins.
bool isDark(VKPermissionDragHelper::Style style, const VKPermissionDragHelper::Skin &skin,
            bool appearanceDark);
// The glass's brand ground: the skin's ground at full opacity when it is
// always dark and has one; none otherwise.
std::optional<VKColor> brandGround(const VKPermissionDragHelper::Skin &skin);
// The granted green for an appearance.
VKColor grantedGreen(bool dark);

// Rectangles of the live parts within a face of `size`, in points.
struct Layout {
    VKRect backButton; // card only (empty for glass)
    VKRect dragArea;   // the tile (card) or the whole face (glass)
    VKRect arrow;      // the arrow (card) or badge (glass) at rest
    VKRect headline;   // the headline text (card) or the text column (glass)
};
Layout layout(VKPermissionDragHelper::Style style, VKSize size);
// The face's size as first made: 460 × 132 (card), 380 × 84 (glass).
VKSize defaultSize(VKPermissionDragHelper::Style style);

} // namespace VKDragHelperFaces

// The face painted for the model in `style` with `state`. The painter keeps
// the model alive and reads it on every draw.
platform::gtk::Painter dragHelperFacePainter(std::shared_ptr<VKDragHelperModel> model,
                                             VKPermissionDragHelper::Style style, FaceState state);

// The live face: a widget of the style's size drawing the face, with the back
// button (card; tooltip "Back to " + appName), the drag source over the tile
// (card) or the whole face (glass), context menus, accessible labels, hover
// and the bob animation (none when GTK's animations are off). Redraws when
// the model changes. `onBack` runs from the back button and the glass menu.
GtkWidget *newDragHelperFace(std::shared_ptr<VKDragHelperModel> model,
                             VKPermissionDragHelper::Style style, std::function<void()> onBack);

// Tests: the parts of a live face (null when it has none) and its view state.
namespace VKDragHelperFaces {
GtkWidget *faceBackButton(GtkWidget *face);
GtkWidget *faceDragSource(GtkWidget *face);
GtkWidget *facePainterView(GtkWidget *face);
FaceState faceState(GtkWidget *face);
bool faceBobbing(GtkWidget *face);
} // namespace VKDragHelperFaces
