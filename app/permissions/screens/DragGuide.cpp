// The drag guide: its texts, the draggable tile, the arrow and the dashed
// stand-in for the list in Settings.
#include "app/permissions/screens/DragGuide.h"

#include "platform/Bundle.h"

#include <algorithm>
#include <system_error>

// Lays out a small drag lesson: two lines of instructions, then a row with the tile and its
// caption, an arrow and a dashed outline. Pieces are measured first and placed afterwards, because
// the tallest one sets the row's height and the others are centred on it. The hover flag only
// changes how the tile is drawn; pointer changes are handed to the owner's callback, and the owner
// lays the guide out again with the new flag. The file to drag is looked up on each layout.
std::string DragGuide::heading() const {
    return "Click + in that list and choose " + appName + ", then switch it on:";
}

std::string DragGuide::subheading() {
    return "Or drag it in. Either way pick the app itself, not anything inside it.";
}

std::string DragGuide::tooltip() const {
    return "Drag " + appName + " into the list in Settings";
}

// The error code overload keeps a failed lookup from throwing. If links cannot be resolved, the
// path is returned as it was found.
std::filesystem::path DragGuide::dragFile() {
    const std::filesystem::path exe = platform::Bundle::executablePath();
    if (exe.empty())
        return {};
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(exe, ec);
    return ec ? exe : resolved;
}

VKScene DragGuide::scene(double width) const {
    VKScene scene;
    double y = 0;

    // The two lines of instructions, 2 apart.
    auto first = VKScenes::text(
        VKSceneText::plain(heading(), VKFont{12, VKFontWeight::medium}, brand.ink), 0, y, width);
    y += first.frame.height + 2;
    scene.add(std::move(first));
    auto second =
        VKScenes::text(VKSceneText::plain(subheading(), VKFont{11}, brand.inkMuted), 0, y, width);
    y += second.frame.height + 8;
    scene.add(std::move(second));

    // The row: tile column, arrow, list picture; centred vertically.
    auto captionText =
        VKSceneText::plain("drag me", VKFont{10, VKFontWeight::medium}, brand.inkMuted);
    captionText.wraps = false;
    auto caption = VKScenes::text(std::move(captionText), 0, 0, -1);
    // The caption is measured before it is placed because the column is as wide as the wider of
    // tile and caption; each is then centred in it.
    const double columnWidth = std::max(tileSide, caption.frame.width);
    const double columnHeight = tileSide + 6 + caption.frame.height;
    // With a caption 12 high the column is 52 + 6 + 12 = 70, taller than the list's 62, so the
    // outline sits 4 below the row's top.
    const double rowHeight = std::max(columnHeight, listHeight);

    const double columnTop = y + (rowHeight - columnHeight) / 2;
    const VKRect tile{(columnWidth - tileSide) / 2, columnTop, tileSide, tileSide};
    // The mark grows a little under the pointer (unless motion is reduced)
    // and its shadow deepens.
    auto mark = VKScenes::image(brand.mark, tile);
    mark.scale = hovering && !reduceMotion ? 1.06 : 1;
    mark.shadowOpacity = hovering ? 0.2 : 0.1;
    mark.shadowRadius = hovering ? 9 : 5;
    mark.shadowY = 3;
    mark.tag = "drag-tile";
    scene.add(std::move(mark));
    caption.frame.x = (columnWidth - caption.frame.width) / 2;
    caption.frame.y = columnTop + tileSide + 6;
    scene.add(std::move(caption));

    VKSceneControl control;
    control.role = VKSceneControl::Role::dragSource;
    control.id = "drag-tile";
    // The control takes the plain tile rectangle, not the enlarged picture, so the active area
    // stays the same size while the pointer is over it.
    control.frame = tile;
    control.label = appName;
    control.tooltip = tooltip();
    control.dragFile = dragFile();
    control.hover = onHover;
    scene.add(std::move(control));

    const double arrowX = columnWidth + 14;
    const double arrowSide = 13;
    auto arrow = VKScenes::symbol("arrow.right",
                                  {arrowX, y + (rowHeight - arrowSide) / 2, arrowSide, arrowSide},
                                  brand.accentText, 13);
    arrow.opacity = 0.75;
    scene.add(std::move(arrow));

    const double listX = arrowX + arrowSide + 14;
    // The outline takes whatever width is left. With a 52 wide column it starts at 52 + 14 + 13 +
    // 14 = 93, leaving 207 of 300; the clamp covers widths smaller than that start.
    const VKRect list{listX, y + (rowHeight - listHeight) / 2, std::max(0.0, width - listX),
                      listHeight};
    auto outline = VKScenes::shape(VKSceneItem::Shape::rounded, list, std::nullopt, 9);
    outline.stroke = brand.inkMuted.withOpacity(brand.inkMuted.opacity * 0.45);
    outline.strokeWidth = 1;
    outline.dash = std::pair<double, double>{4, 4};
    outline.tag = "drag-guide";
    scene.add(std::move(outline));
    auto label = VKScenes::text(VKSceneText::plain("the list in Settings, not here", VKFont{11},
                                                   brand.inkMuted, VKTextAlign::center),
                                list.x, 0, list.width);
    // The label's height depends on how it wraps in the outline, so it is laid out at y 0 first
    // and centred here.
    label.frame.y = list.y + (listHeight - label.frame.height) / 2;
    scene.add(std::move(label));

    y += rowHeight;
    scene.size = {width, y};
    return scene;
}
