// One checklist row: the row proper with its trailing control by state, or
// the dashed placeholder while the step is under way in Settings.
#include "app/permissions/screens/ChecklistRow.h"

#include "app/permissions/screens/VKScreenParts.h"

#include <algorithm>
#include <utility>

namespace {

using VKScreenParts::uiText;

constexpr double kRowInset = 16;       // left and right inside the card
constexpr double kRowSpacing = 14;     // between icon, text column and control
constexpr double kRowDisc = 38;        // the icon disc's side
constexpr double kRowControlGap = 8;   // least room before the trailing control
constexpr double kRowCheckSide = 13;   // the done checkmark's frame
constexpr double kRowDoneWidth = 88;   // the done label's least width
constexpr double kRowButtonWidth = 64; // a row button's least width

// The face of the row's button in a state that has one.
VKScreenParts::ButtonFace rowButtonFace(const ChecklistRow &row) {
    // Called for `next`, `waiting` and `repair` only: scene() returns early for a row in Settings,
    // and addRowTrailing handles a done row itself. Waiting rows get the quiet outlined face, the
    // other two the accent.
    const VKResolvedBrand &brand = row.brand;
    if (row.state == ChecklistRow::State::waiting)
        return VKScreenParts::face(
            uiText(row.item.buttonLabel, 12.5, VKFontWeight::medium, brand.ink), 12, 6,
            VKSceneItem::Shape::capsule, 0, brand.tag, brand.inkMuted.withOpacity(0.3),
            kRowButtonWidth);
    const std::string label =
        row.state == ChecklistRow::State::repair ? "Fix" : row.item.buttonLabel;
    return VKScreenParts::face(uiText(label, 12.5, VKFontWeight::semibold, brand.onAccent), 12, 6,
                               VKSceneItem::Shape::capsule, 0, brand.accent, std::nullopt,
                               kRowButtonWidth);
}

// The dashed placeholder that starts the step again.
VKScene rowPlaceholder(const ChecklistRow &row, double width, double height) {
    const VKResolvedBrand &brand = row.brand;
    // The same id as the row button's control, so the row is addressed alike whether it shows a
    // button or the placeholder.
    const std::string id = "row:" + row.item.id;
    VKScene scene;
    const VKRect frame{0, 0, width, height};
    VKSceneItem outline = VKScenes::shape(VKSceneItem::Shape::rounded, frame, std::nullopt, 14);
    outline.stroke = brand.inkMuted;
    outline.strokeWidth = 1.2;
    // Five points drawn, four left out.
    outline.dash = std::make_pair(5.0, 4.0);
    outline.tag = id;
    scene.add(std::move(outline));

    VKSceneText caption =
        uiText(row.item.outline, 11, VKFontWeight::semibold, brand.inkMuted, VKTextAlign::center);
    caption.font.tracking = 1.4;
    // Wrapping is switched off before the measurement, so the height used for centring is that of
    // the single line drawn.
    caption.wraps = false;
    // Measured here because the caption is moved into its item on the next line. In a row of 70, a
    // caption 14 high starts at 28.
    const double captionHeight = VKScreenParts::oneLineSize(caption).height;
    VKSceneItem text = VKScenes::text(std::move(caption), 0, (height - captionHeight) / 2, width);
    text.tag = "outline:" + row.item.id;
    scene.add(std::move(text));

    // The control covers the whole frame, so a press anywhere on the placeholder runs the row's
    // action again.
    VKSceneControl control = VKScreenParts::control(id, frame, row.item.outline, row.act);
    control.accessibleName = ChecklistRow::placeholderAccessibleName(row.item);
    control.accessibleHint = ChecklistRow::placeholderHint;
    scene.add(std::move(control));
    return scene;
}

// The trailing control with its right edge at `right`, centred in `height`;
// its width.
double addRowTrailing(VKScene &scene, const ChecklistRow &row, double right, double height) {
    const VKResolvedBrand &brand = row.brand;
    // A done row gets a label and a checkmark but no control, so there is nothing left to press.
    if (row.state == ChecklistRow::State::done) {
        VKSceneText label = uiText("Done", 12.5, VKFontWeight::medium, brand.inkMuted);
        label.wraps = false;
        const VKSize size = VKScreenParts::oneLineSize(label);
        // Label, a gap of 5 and the checkmark, laid out leftwards from `right`.
        const double content = size.width + 5 + kRowCheckSide;
        const double x = right - content;
        VKSceneItem text =
            VKScenes::text(std::move(label), x, (height - size.height) / 2, size.width);
        text.tag = "done:" + row.item.id;
        scene.add(std::move(text));
        scene.add(VKScenes::symbol(
            "checkmark",
            {right - kRowCheckSide, (height - kRowCheckSide) / 2, kRowCheckSide, kRowCheckSide},
            brand.inkMuted, 11));
        // The width returned is what the text column gives up, not always what is drawn. A label
        // 30 wide makes 30 + 5 + 13 = 48, yet 88 is returned, so done rows keep the same column
        // width while their content fits in that.
        return std::max(kRowDoneWidth, content);
    }
    const VKScreenParts::ButtonFace face = rowButtonFace(row);
    const VKSize size = face.size();
    // addTo returns the frame it used, which becomes the control's area, so the pressable part
    // matches the drawn button.
    const VKRect frame = face.addTo(scene, right - size.width, (height - size.height) / 2);
    scene.add(VKScreenParts::control("row:" + row.item.id, frame, face.label.string(), row.act));
    return size.width;
}

} // namespace

std::string ChecklistRow::doneAccessibleName(const VKChecklistItem &item) {
    return item.accessibilityName + " is done";
}

std::string ChecklistRow::placeholderAccessibleName(const VKChecklistItem &item) {
    return "Finish " + item.accessibilityName + " in Settings";
}

// Must stay the same sum as the height in scene(), because the checklist screen stacks rows by
// this value and draws them with the other.
double ChecklistRow::rowHeight() const {
    return VKChecklistFit::rowHeight + benefitExtra(item.benefit);
}

VKScene ChecklistRow::scene(double width) const {
    const double extra = benefitExtra(item.benefit);
    const double height = VKChecklistFit::rowHeight + extra;
    // The placeholder has no text column, so this path returns without reporting a fit.
    if (state == State::inSettings) {
        VKScene placeholder = rowPlaceholder(*this, width, height);
        // rowPlaceholder fills the scene but does not set its size.
        placeholder.size = {width, height};
        return placeholder;
    }

    VKScene scene;
    scene.size = {width, height};
    VKSceneItem card =
        VKScenes::shape(VKSceneItem::Shape::rounded, {0, 0, width, height}, brand.card, 14);
    // A brand without a card line of its own gets a faint outline made from its muted ink.
    card.stroke = brand.cardLine ? *brand.cardLine : brand.inkMuted.withOpacity(0.22);
    card.strokeWidth = 1;
    card.shadowOpacity = 0.06;
    card.shadowRadius = 5;
    card.shadowY = 2;
    card.tag = "row:" + item.id;
    scene.add(std::move(card));

    // In a row of 70 the disc starts at (70 - 38) / 2 = 16, equal to the left inset; in a taller
    // row it stays centred.
    const VKRect disc{kRowInset, (height - kRowDisc) / 2, kRowDisc, kRowDisc};
    VKSceneItem circle =
        VKScenes::shape(VKSceneItem::Shape::circle, disc, brand.accentText.withOpacity(0.12));
    circle.tag = "icon:" + item.id;
    scene.add(std::move(circle));
    scene.add(VKScenes::symbol(item.symbol, disc, brand.accentText, 17));

    const double right = width - kRowInset;
    // The trailing part is laid out first because the text column takes only the width it leaves.
    const double trailing = addRowTrailing(scene, *this, right, height);
    const double columnX = kRowInset + kRowDisc + kRowSpacing;
    // With a row 604 wide and a done label: right is 588, the column starts at 16 + 38 + 14 = 68,
    // and 588 - 88 - 8 - 68 leaves 424. The floor at 0 covers rows too narrow for any text.
    const double columnWidth = std::max(0.0, right - trailing - kRowControlGap - columnX);

    // The text column: the title line, then the benefit.
    VKScene column;
    std::optional<VKScreenParts::ButtonFace> tag;
    if (item.isOptional)
        tag = VKScreenParts::optionalTag(brand.tagInk, brand.tag);
    // Room for the tag and its gap of 6 is taken off the title's width beforehand, so the tag
    // still fits in the column beside a long title.
    const double tagWidth = tag ? tag->size().width + 6 : 0;
    VKSceneItem title = VKScenes::text(uiText(item.title, 14, VKFontWeight::semibold, brand.ink), 0,
                                       0, std::max(0.0, columnWidth - tagWidth));
    const double tagHeight = tag ? tag->size().height : 0;
    // The taller of title and tag sets the line, and both are centred in it.
    const double lineHeight = std::max(title.frame.height, tagHeight);
    title.frame.y = (lineHeight - title.frame.height) / 2;
    if (tag) {
        // The tag follows the end of the title text. A title that wraps is wider on one line than
        // its frame, so the frame's width is the limit. This has to happen before the title is
        // moved into the column.
        const double titleWidth =
            std::min(VKScreenParts::oneLineSize(title.text).width, title.frame.width);
        tag->addTo(column, titleWidth + 6, (lineHeight - tagHeight) / 2, "optional:" + item.id);
    }
    title.tag = "title:" + item.id;
    column.add(std::move(title));
    // A reference into `column`: its measured height is read before the column is moved into the
    // scene.
    const VKSceneItem &benefit =
        column.add(VKScenes::text(uiText(item.benefit, 12, VKFontWeight::regular, brand.inkMuted),
                                  0, lineHeight + 3, columnWidth));
    const double columnHeight = lineHeight + 3 + benefit.frame.height;
    // Passes on whether the text outgrows the row, counting the extra height that the benefit has
    // already been granted.
    VKChecklistFit::report(item.id, VKChecklistFit::isCut(columnHeight, extra));
    scene.append(std::move(column), columnX, (height - columnHeight) / 2);
    return scene;
}
