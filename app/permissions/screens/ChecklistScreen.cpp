// The checklist screen: the rows' states, the footer, and the layout of
// header, rows (fitted or scrolling), footer and note.
#include "app/permissions/screens/ChecklistScreen.h"

#include "app/permissions/screens/VKBalancedWrap.h"
#include "app/permissions/screens/VKScreenParts.h"

#include <algorithm>
#include <utility>

namespace {

using VKScreenParts::uiText;

constexpr double kChecklistTopMin = 34;    // the spacer above the header
constexpr double kChecklistBottomMin = 14; // the spacer above the note
constexpr double kChecklistHeaderInset = 36;
constexpr double kChecklistRowInset = 28; // rows and note, left and right
constexpr double kChecklistRowGap = 14;
constexpr double kChecklistScrollPad = 4; // above and below scrolling rows
constexpr double kChecklistFooterInset = 44;
constexpr double kChecklistFooterHeight = 34;

// An id without a reading counts as off, so the maps need not hold an entry for each row.
bool checklistIsOn(const std::map<std::string, bool> &granted, const std::string &id) {
    const auto reading = granted.find(id);
    return reading != granted.end() && reading->second;
}

} // namespace

std::vector<VKChecklistItem> ChecklistScreen::items() const {
    return VKChecklistItem::items(permissions, steps);
}

// The order of the checks is the order of precedence. A granted permission is done even while its
// step is still marked as in Settings, and a row in Settings shows the placeholder even if it is
// also marked in tickedDead.
ChecklistScreen::RowState ChecklistScreen::rowState(const std::string &id) const {
    if (checklistIsOn(granted, id))
        return RowState::done;
    if (inSettingsID == id)
        return RowState::inSettings;
    if (checklistIsOn(tickedDead, id))
        return RowState::repair;
    // The focus: the first outstanding required row, else the first
    // outstanding row; the row in Settings is not outstanding.
    std::optional<std::string> focus;
    // An optional row is only remembered, while a required one ends the search. With optional A
    // before required B, both off, the focus is B and A waits. Rows marked in tickedDead still
    // count here, so when one of them holds the focus no other row is `next`.
    for (const auto &item : items()) {
        if (checklistIsOn(granted, item.id) || inSettingsID == item.id)
            continue;
        if (!item.isOptional) {
            focus = item.id;
            break;
        }
        if (!focus)
            focus = item.id;
    }
    // With nothing outstanding the focus is empty and equals no id.
    return focus == id ? RowState::next : RowState::waiting;
}

// Three outcomes: skip while a required row is off, a strong Done when each row is on and no step
// is in Settings, a quiet Done otherwise, for instance with only an optional row off. An empty
// list has nothing off, so it gives Done too.
ChecklistScreen::Footer ChecklistScreen::footer() const {
    const auto all = items();
    const bool requiredOff = std::any_of(all.begin(), all.end(), [&](const VKChecklistItem &item) {
        return !item.isOptional && !checklistIsOn(granted, item.id);
    });
    if (requiredOff)
        return Footer::skip;
    const bool everyOn = std::all_of(all.begin(), all.end(), [&](const VKChecklistItem &item) {
        return checklistIsOn(granted, item.id);
    });
    return everyOn && !inSettingsID ? Footer::strongDone : Footer::quietDone;
}

// Works in two passes. Header, footer, note and rows are first built at their own origin and
// measured; then the spare height is known and each part is placed from top to bottom. `rowFrames`
// may be null when the caller does not need the rows' places.
VKScene ChecklistScreen::scene(double width, double height,
                               VKChecklistRowFrames::Value *rowFrames) const {
    VKScene scene;
    scene.size = {width, height};

    // The header, measured before the rows get the height left.
    VKScene header;
    const double headerWidth = std::max(0.0, width - 2 * kChecklistHeaderInset);
    double headerHeight = 0;
    if (!brand.mark.empty()) {
        VKSceneItem mark = VKScenes::image(brand.mark, {(width - 44) / 2, 0, 44, 44});
        mark.tag = "mark";
        header.add(std::move(mark));
    }
    // The mark's 44 points and the gap are reserved even without a mark, so the title starts at 54
    // for each brand.
    headerHeight += 44 + 10;
    VKSceneItem title = VKScenes::text(
        uiText(product.setupHeading(), 24, VKFontWeight::semibold, brand.ink, VKTextAlign::center),
        kChecklistHeaderInset, headerHeight, headerWidth);
    title.tag = "title";
    // add() returns the stored item, which is where the height is read, as the local one has been
    // moved from.
    headerHeight += header.add(std::move(title)).frame.height + 10;
    const int optionalCount =
        int(std::count_if(permissions.begin(), permissions.end(),
                          [](const VKPermission &p) { return p.isOptional; }));
    VKSceneItem subtitle = VKBalancedWrap::centredText(
        uiText(subtitleText(product, int(permissions.size()), optionalCount, !steps.empty()), 13,
               VKFontWeight::regular, brand.inkMuted),
        kChecklistHeaderInset, headerHeight, headerWidth);
    subtitle.tag = "subtitle";
    headerHeight += header.add(std::move(subtitle)).frame.height + 20;

    // The footer's control, right-aligned.
    VKScene footerScene;
    const Footer kind = footer();
    if (kind == Footer::skip) {
        VKSceneText skipText = uiText("Skip for now", 12, VKFontWeight::regular, brand.inkMuted);
        skipText.runs.front().underline = true;
        skipText.wraps = false;
        const VKSize size = VKScreenParts::oneLineSize(skipText);
        // This frame serves both the text and its control, so the pressable area is exactly the
        // underlined words.
        const VKRect frame{width - kChecklistFooterInset - size.width,
                           (kChecklistFooterHeight - size.height) / 2, size.width, size.height};
        VKSceneItem text = VKScenes::text(std::move(skipText), frame.x, frame.y, frame.width);
        text.tag = "skip";
        footerScene.add(std::move(text));
        footerScene.add(VKScreenParts::control("skip", frame, "Skip for now", skip));
    } else {
        const bool strong = kind == Footer::strongDone;
        // Only the colours and the outline differ between the strong and the quiet button; size,
        // label and control are the same.
        const VKScreenParts::ButtonFace face = VKScreenParts::face(
            uiText("Done", 13.5, VKFontWeight::semibold, strong ? brand.onAccent : brand.ink), 26,
            8, VKSceneItem::Shape::rounded, 8, strong ? brand.accent : brand.tag,
            strong ? std::nullopt : std::optional<VKColor>(brand.inkMuted.withOpacity(0.3)));
        const VKSize size = face.size();
        const VKRect frame = face.addTo(footerScene, width - kChecklistFooterInset - size.width,
                                        (kChecklistFooterHeight - size.height) / 2, "finish");
        VKSceneControl done = VKScreenParts::control("finish", frame, "Done", finish);
        done.isDefault = true;
        footerScene.add(std::move(done));
    }

    // Built at y 0 just to learn its height, which the room for the rows depends on; its real
    // place is set at the end.
    VKSceneItem note =
        VKScenes::text(uiText("You can change any of these later in Settings, or from " +
                                  product.reopenPlace() + ".",
                              11, VKFontWeight::regular, brand.inkMuted, VKTextAlign::center),
                       kChecklistRowInset, 0, std::max(0.0, width - 2 * kChecklistRowInset));
    note.tag = "note";
    const double noteHeight = note.frame.height;

    // The rows, each with its state and its action.
    const double rowWidth = std::max(0.0, width - 2 * kChecklistRowInset);
    VKScene rows;
    VKChecklistRowFrames::Value frames;
    double rowsHeight = 0;
    const auto all = items();
    // Gaps go between rows only: three rows of 70 take 3 × 70 + 2 × 14 = 238.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i > 0)
            rowsHeight += kChecklistRowGap;
        const std::string id = all[i].id;
        // The action and the id are copied into the lambda, because the control can be pressed
        // long after this call and its locals are gone. Without an action the press does nothing.
        const ChecklistRow row{brand, all[i], rowState(id), [act = act, id] {
                                   if (act)
                                       act(id);
                               }};
        const double rowHeight = row.rowHeight();
        rows.append(row.scene(rowWidth), kChecklistRowInset, rowsHeight);
        // Still relative to the block of rows; the offset is added once the block's top is known.
        frames[id] = {kChecklistRowInset, rowsHeight, rowWidth, rowHeight};
        rowsHeight += rowHeight;
    }

    // All that is not rows: 112 points of spacing and footer plus the measured header and note.
    // The last 16 remain free below the note.
    const double fixed = kChecklistTopMin + headerHeight + kChecklistRowGap +
                         kChecklistFooterHeight + kChecklistBottomMin + noteHeight + 16;
    const double room = height - fixed;
    const bool fits = rowsHeight <= room;
    // Spare height is split evenly above the header and above the note. At height 600 with a
    // header of 150 and a note of 14, `fixed` is 276 and the room 324; rows of 238 leave 86, so
    // the header starts at 34 + 43 = 77 and the note ends at 584.
    const double extra = fits ? room - rowsHeight : 0;

    double y = kChecklistTopMin + extra / 2;
    scene.append(std::move(header), 0, y);
    y += headerHeight;
    double rowsTop = y;
    if (fits) {
        scene.append(std::move(rows), 0, y);
        y += rowsHeight;
    } else {
        // Too tall for the room: the rows scroll in what is left.
        VKSceneScroll scroll;
        // In a very low window the room can be negative, so the viewport is held at 0 instead of
        // turning inside out.
        scroll.viewport = {0, y, width, std::max(0.0, room)};
        scroll.content.size = {width, rowsHeight + 2 * kChecklistScrollPad};
        scroll.content.append(std::move(rows), 0, kChecklistScrollPad);
        scene.scrolls.push_back(std::move(scroll));
        // The rows begin below the pad inside the scrolled content, so their reported frames have
        // to move by the same amount.
        rowsTop += kChecklistScrollPad;
        // Only the viewport's height counts from here on, which keeps the footer and the note in
        // place however long the list is.
        y += std::max(0.0, room);
    }
    // Turns the frames into scene coordinates. For a scrolling list they describe the rows before
    // any scrolling.
    for (auto &[id, frame] : frames)
        frame.y += rowsTop;

    y += kChecklistRowGap;
    scene.append(std::move(footerScene), 0, y);
    // The second half of the spare height goes in here, matching the half above the header.
    y += kChecklistFooterHeight + kChecklistBottomMin + extra / 2;
    note.frame.y = y;
    scene.add(std::move(note));

    if (rowFrames)
        VKChecklistRowFrames::reduce(*rowFrames, frames);
    return scene;
}
