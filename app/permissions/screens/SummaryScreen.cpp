// The stepper's summary screen: its texts and its layout.
#include "app/permissions/screens/SummaryScreen.h"

#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/VKBalancedWrap.h"
#include "app/permissions/screens/VKScreenParts.h"

#include <algorithm>
#include <utility>

namespace {

using VKScreenParts::uiText;

constexpr double kSummaryInset = 28;      // left and right of header, list and note
constexpr double kSummarySpacerMin = 12;  // each of the two flexible spacers
constexpr double kSummaryRowPadding = 14; // inside a permission row
constexpr double kSummaryMarkSide = 18;   // the frame of a row's state mark

// One permission row at (x, y), `width` wide; its height.
double addSummaryRow(VKScene &scene, const SummaryScreen &screen, const VKPermission &permission,
                     double x, double y, double width) {
    const VKResolvedBrand &brand = screen.brand;
    // A permission with no entry in `granted` is shown as not granted.
    const auto reading = screen.granted.find(permission.id);
    const bool on = reading != screen.granted.end() && reading->second;

    // The row's contents are laid out from their own origin first, because the card behind them
    // needs a height that is known only once the texts are measured.
    VKScene row;
    // The text column starts at 14 + 18 + 12 = 44; in a row 504 wide it is 504 - 44 - 14 = 446
    // wide.
    const double columnX = kSummaryRowPadding + kSummaryMarkSide + 12;
    const double columnWidth = std::max(0.0, width - columnX - kSummaryRowPadding);

    std::optional<VKScreenParts::ButtonFace> tag;
    if (permission.isOptional)
        tag = VKScreenParts::optionalTag(brand.tagInk, brand.tag);
    // The tag and its gap of 6 are taken off the title's width beforehand, so a long title wraps
    // instead of running under the tag.
    const double tagWidth = tag ? tag->size().width + 6 : 0;
    VKSceneItem title =
        VKScenes::text(uiText(permission.title, 14, VKFontWeight::medium, brand.ink), columnX,
                       kSummaryRowPadding, std::max(0.0, columnWidth - tagWidth));
    const double tagHeight = tag ? tag->size().height : 0;
    // Title and tag are centred on the taller of the two: with a title 17 high and a tag 20 high,
    // the title moves down 1.5 and the tag stays at the padding.
    const double lineHeight = std::max(title.frame.height, tagHeight);
    title.frame.y += (lineHeight - title.frame.height) / 2;
    if (tag) {
        // The tag follows the end of a short title. A title that wraps measures wider on one line
        // than its frame, so the frame's width caps the tag's position. This has to happen before
        // the title is moved into the row.
        const VKSize measured = VKScreenParts::oneLineSize(title.text);
        const double titleWidth = std::min(measured.width, title.frame.width);
        tag->addTo(row, columnX + titleWidth + 6, kSummaryRowPadding + (lineHeight - tagHeight) / 2,
                   "optional:" + permission.id);
    }
    row.add(std::move(title));
    const VKSceneItem &benefit = row.add(
        VKScenes::text(uiText(permission.benefit, 12.5, VKFontWeight::regular, brand.inkMuted),
                       columnX, kSummaryRowPadding + lineHeight + 3, columnWidth));
    const double columnHeight = lineHeight + 3 + benefit.frame.height;

    VKSceneItem mark = VKScenes::symbol(
        on ? "checkmark.circle.fill" : "circle",
        {kSummaryRowPadding, kSummaryRowPadding + 1, kSummaryMarkSide, kSummaryMarkSide},
        on ? brand.accentText : brand.quiet, 15);
    mark.tag = "state:" + permission.id;
    row.add(std::move(mark));

    // The mark sits 1 below the padding, so it needs 19 and no row is lower than 28 + 19 = 47. A
    // text column 35 high gives 63.
    const double height = 2 * kSummaryRowPadding + std::max(1 + kSummaryMarkSide, columnHeight);
    VKSceneItem card =
        VKScenes::shape(VKSceneItem::Shape::rounded, {x, y, width, height}, brand.card, 10);
    card.stroke = brand.cardLine;
    card.strokeWidth = 1;
    card.tag = "row:" + permission.id;
    // The card goes in ahead of the row's contents, so they come after it in the scene and are not
    // covered by its fill.
    scene.add(std::move(card));
    scene.append(std::move(row), x, y);
    return height;
}

// The summary laid out with `extra` points shared by the two flexible
// spacers; the scene's size is the content's height at that.
VKScene summaryLayout(const SummaryScreen &screen, double width, double extra) {
    const VKResolvedBrand &brand = screen.brand;
    const double inner = std::max(0.0, width - 2 * kSummaryInset);
    VKScene scene;
    // Half of `extra` goes in here and the other half above the note, so the total height grows by
    // exactly `extra` while everything between the spacers keeps its distances.
    double y = kSummarySpacerMin + extra / 2;

    if (!brand.mark.empty()) {
        VKSceneItem mark = VKScenes::image(brand.mark, {kSummaryInset, y, 40, 40});
        mark.tag = "mark";
        scene.add(std::move(mark));
    }
    // The mark's space is kept even when the brand has none, so the heading stays at the same
    // height either way.
    y += 40 + 14;
    VKSceneItem heading =
        VKScenes::text(uiText(screen.product.setupHeading(), 26, VKFontWeight::semibold, brand.ink),
                       kSummaryInset, y, inner);
    heading.tag = "title";
    y += scene.add(std::move(heading)).frame.height + 14;
    VKSceneItem lead = VKScenes::text(
        uiText(screen.lead(), 14, VKFontWeight::regular, brand.inkMuted), kSummaryInset, y, inner);
    lead.tag = "lead";
    y += scene.add(std::move(lead)).frame.height + 22;

    for (std::size_t i = 0; i < screen.permissions.size(); ++i) {
        // The gap goes between rows only: three rows have two gaps, 20 in all, and an empty list
        // adds nothing.
        if (i > 0)
            y += 10;
        y += addSummaryRow(scene, screen, screen.permissions[i], kSummaryInset, y, inner);
    }

    y += 28;
    const VKScreenParts::ButtonFace start =
        VKScreenParts::face(uiText("Get Started", 13.5, VKFontWeight::semibold, brand.onAccent), 22,
                            9, VKSceneItem::Shape::rounded, 8, brand.accent);
    // The control reuses the frame the face was drawn in, so the clickable area matches the
    // visible button. Centring uses the full width, not the inset one.
    const VKRect startFrame = start.addTo(scene, (width - start.size().width) / 2, y, "start");
    scene.add(VKScreenParts::control("start", startFrame, "Get Started", screen.start));
    y += startFrame.height + 12;

    VKSceneText notNow = uiText("Not now", 12, VKFontWeight::regular, brand.inkMuted);
    notNow.runs.front().underline = true;
    notNow.wraps = false;
    // Measured as a single line, matching the wrapping switched off above, and before the text is
    // moved into the scene. The same frame then places both the text and its control.
    const VKSize notNowSize = VKScreenParts::oneLineSize(notNow);
    const VKRect notNowFrame{(width - notNowSize.width) / 2, y, notNowSize.width,
                             notNowSize.height};
    scene.add(VKScenes::text(std::move(notNow), notNowFrame.x, y, notNowFrame.width));
    scene.add(VKScreenParts::control("not-now", notNowFrame, "Not now", screen.notNow));
    y += notNowFrame.height;

    y += kSummarySpacerMin + extra / 2;
    VKSceneItem note = VKBalancedWrap::centredText(
        uiText(screen.note(), 11, VKFontWeight::regular, brand.inkMuted), kSummaryInset, y, inner);
    note.tag = "note";
    // The bottom margin of 16 counts as content, so the height measured by scene() includes it.
    y += scene.add(std::move(note)).frame.height + 16;

    scene.size = {width, y};
    return scene;
}

} // namespace

std::string SummaryScreen::lead() const {
    int optional = 0;
    for (const auto &permission : permissions)
        optional += permission.isOptional ? 1 : 0;
    // Five permissions of which two are optional give askLine(3, 2).
    const int required = int(permissions.size()) - optional;
    const std::string ask = ChecklistScreen::askLine(required, optional);
    // The ask line has to read as a predicate, since it follows either "It" or the product's name.
    // The product's own line comes first as a complete sentence.
    if (const auto line = product.leadLine())
        return *line + " It " + ask;
    return product.name + " " + ask;
}

std::string SummaryScreen::note() const {
    return "You can change any of these later in Settings, or from " + product.reopenPlace() + ".";
}

// Lays out twice: once without extra space to learn the natural height, then with what is left
// over. At a height of 600 with content of 520, the extra is 80 and each spacer grows from 12 to
// 52.
VKScene SummaryScreen::scene(double width, double height) const {
    const double content = summaryLayout(*this, width, 0).size.height;
    VKScene scene = summaryLayout(*this, width, std::max(0.0, height - content));
    // The scene reports the requested size even when the content is taller; the extra is then 0
    // and the spacers stay at their minimum.
    scene.size = {width, height};
    return scene;
}
