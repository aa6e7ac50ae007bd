/*
 * Works out the geometry of a dialog card from its model and environment, without drawing
 * anything. The buttons are measured first, because the widest title can set the card's width; the
 * words are then stacked downward with a running y, and the button block goes below them. When a
 * height limit is given, only the words area shrinks to meet it. Hit tests and frame lookups
 * afterwards read the stored button frames and measure nothing again.
 */
#include "menukit/ui/VKDialogCardLayout.h"

#include "menukit/ui/VKDialogButtonStyle.h"
#include "menukit/ui/VKDrawing.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

using VKDrawing::TextStyle;
using VKDrawing::Weight;

VKDialogCardMetrics VKDialogCardMetrics::forEnvironment(const VKEnvironment& env) {
    VKDialogCardMetrics m;
    if (env.vkTouchMetrics) {
        // From the default sizes this gives title 22, body 17, brand 13, and field and button 17.
        m.titleSize *= 1.1;
        m.bodySize *= 17 / 14.5;
        m.brandSize *= 13.0 / 12;
        m.fieldSize *= 17.0 / 15;
        m.buttonSize *= 17.0 / 15;
        m.minButtonHeight = 50;
    }
    return m;
}

VKDrawing::TextStyle VKDialogCardLayout::accessoryTextStyle(
    const VKDialogContent::Accessory& accessory) {
    // Size, weight and face come from the accessory itself, not from the metrics, so touch metrics
    // do not enlarge this line.
    TextStyle style{accessory.textSize, accessory.textBold ? Weight::bold : Weight::regular, 0, 0};
    style.monospace = accessory.textMonospace;
    return style;
}

VKDialogCardLayout VKDialogCardLayout::make(const VKDialogCardModel& model,
                                            const VKEnvironment& env,
                                            std::optional<double> maxHeight) {
    VKDialogCardLayout l;
    l.metrics = VKDialogCardMetrics::forEnvironment(env);
    const VKDialogContent& content = model.content();
    const VKMenuStyle& style = env.vkMenuStyle;

    // The buttons at their natural sizes. A title wider than the standard row
    // widens the card rather than being cut.
    VKResolved r = env.resolved();
    std::vector<std::pair<VKDialogCardModel::Button, VKSize>> sized;
    double buttonH = 0, widest = 0, rowNeeds = 0;
    for (const auto &b : model.buttons()) {
        VKDialogButtonStyle bs{r, b.kind, false, l.metrics.buttonSize, l.metrics.minButtonHeight};
        VKSize s = bs.measure(b.title);
        buttonH = std::max(buttonH, s.height);
        widest = std::max(widest, s.width);
        // The gap is added only between buttons: widths 90 and 110 need 90 + 8 + 110 = 208.
        rowNeeds += (sized.empty() ? 0 : kButtonSpacing) + s.width;
        sized.emplace_back(b, s);
    }
    // Everything below depends on this width, so it is settled first. A widest title of 430.2
    // gives 431 + 40 = 471, while one of 300 keeps the standard 440. The text width is therefore
    // never less than the widest button, so a full-width column frame holds every title and a lone
    // button always fits the row.
    l.width = std::max(kMaxWidth, std::ceil(widest) + 2 * kInset);
    const double textWidth = l.width - 2 * kInset;
    double y = 0;

    if (style.brand || style.mark) {
        y += 16;
        double x = kInset, rowH = 0;
        VKSize nameSize{};
        if (style.mark) rowH = kMarkSide;
        if (style.brand) {
            // Measured in upper case because the width differs from that of the name as given.
            nameSize = VKDrawing::measure(VKDrawing::upper(*style.brand),
                               TextStyle{l.metrics.brandSize, Weight::semibold, 0.6, 0}, -1);
            rowH = std::max(rowH, nameSize.height);
        }
        if (style.mark) {
            // Mark and name are each centred on the taller of the two: a name 16 high beside the
            // 20 mark starts 2 lower than the mark.
            l.mark = VKRect{x, y + (rowH - kMarkSide) / 2, kMarkSide, kMarkSide};
            x += kMarkSide + 8;
        }
        if (style.brand) l.brandName = VKRect{x, y + (rowH - nameSize.height) / 2, nameSize.width, nameSize.height};
        l.brandRow = VKRect{kInset, y, textWidth, rowH};
        y += rowH;
    }

    y += 10;
    VKSize titleSize = VKDrawing::measure(content.title, TextStyle{l.metrics.titleSize, Weight::semibold, 0, 0}, textWidth);
    l.title = VKRect{kInset, y, textWidth, titleSize.height};
    y += titleSize.height;

    if (!content.message.empty()) {
        y += 10;
        VKSize msg = VKDrawing::measure(content.message,
                             TextStyle{l.metrics.bodySize, Weight::regular, 0, l.metrics.lineSpacing},
                             textWidth);
        l.message = VKRect{kInset, y, textWidth, msg.height};
        y += msg.height;
    }

    if (const auto& accessory = content.accessory) {
        // A picture with a zero side takes no room, not even its gap, and the text below is then
        // spaced as if there were none.
        if (accessory->image && accessory->image->width > 0 && accessory->image->height > 0) {
            y += 14;
            const double w = accessory->image->width, h = accessory->image->height;
            // Rounded so the picture starts on a whole unit: 101 wide on a 440 card gives 169.5,
            // placed at 170.
            l.accessoryImage = VKRect{std::round((l.width - w) / 2), y, w, h};
            y += h;
        }
        if (!accessory->text.empty()) {
            y += l.accessoryImage ? 10 : 14;
            VKSize line = VKDrawing::measure(accessory->text, accessoryTextStyle(*accessory), -1);
            // A line wider than the card is cut at the text edge, never wrapped.
            const double w = std::min(line.width, textWidth);
            l.accessoryText = VKRect{kInset + (textWidth - w) / 2, y, w, line.height};
            y += line.height;
        }
    }

    if (content.field) {
        y += 14;
        // A fixed sample with a capital and a descender sets the line height, so the box does not
        // change with the field's contents or collapse when it is empty.
        double line = VKDrawing::measure("Ag", TextStyle{l.metrics.fieldSize, Weight::regular, 0, 0}, -1).height;
        l.field = VKRect{kInset, y, textWidth, line + 2 * kFieldPadV};
        l.fieldText = VKRect{kInset + kFieldPadH, y + kFieldPadV, textWidth - 2 * kFieldPadH, line};
        y += l.field->height;
    }
    l.wordsHeight = y;

    // Buttons, padded 20 on every side: one right-aligned row, 8 apart, when
    // they fit; otherwise a column of full-width buttons 8 apart, the confirm
    // button on top and cancel at the bottom.
    const bool column = rowNeeds > textWidth;
    const size_t n = sized.size();
    // Three buttons 40 high in a column take 120 + 16 = 136. The count is unsigned, so the test
    // for zero keeps n - 1 from wrapping.
    const double blockH = column ? n * buttonH + (n > 0 ? (n - 1) * kButtonSpacing : 0) : buttonH;
    const double rowH = blockH + 2 * kInset;

    l.wordsViewport = l.wordsHeight;
    if (maxHeight && l.wordsHeight + rowH > *maxHeight) {
        l.scrolls = true;
        // The buttons keep their full height and the words give way. With 600 offered, 700 of
        // words and a button block of 80, the viewport is 520 and the greatest scroll 180. If the
        // limit is below the button block, the viewport stops at 0 and the card is taller than the
        // limit.
        l.wordsViewport = std::max(0.0, *maxHeight - rowH);
    }

    const double top = l.wordsViewport + kInset;
    double x = l.width - kInset;
    // Walks from the last button, which lands at the right end of the row or on top of the column.
    // On a 440 card, widths 90 and 110 put the last at x 310 and the first at 212. Inserting at
    // the front restores the model's order.
    for (size_t i = n; i-- > 0;) {
        const auto &[button, size] = sized[i];
        VKRect frame;
        if (column) {
            frame = VKRect{kInset, top + double(n - 1 - i) * (buttonH + kButtonSpacing), textWidth,
                           buttonH};
        } else {
            x -= size.width;
            frame = VKRect{x, top, size.width, buttonH};
            x -= kButtonSpacing;
        }
        l.buttons.insert(l.buttons.begin(), ButtonBox{button, frame});
    }
    l.height = l.wordsViewport + rowH;
    return l;
}

// Button frames are in card coordinates and do not move with the words, so no scroll offset is
// applied. A point in a gap between buttons gives no slot.
std::optional<VKDialogCardModel::Slot> VKDialogCardLayout::buttonAt(double x, double y) const {
    for (const auto& b : buttons)
        if (b.frame.contains(x, y)) return b.button.slot;
    return std::nullopt;
}

std::optional<VKRect> VKDialogCardLayout::buttonFrame(VKDialogCardModel::Slot slot) const {
    for (const auto& b : buttons)
        if (b.button.slot == slot) return b.frame;
    return std::nullopt;
}
