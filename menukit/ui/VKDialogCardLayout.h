#pragma once
// Where everything on a dialog card goes, for a given content, environment
// and width: the brand row, title, message, accessory and field (the
// "words"), and the buttons below them. Text is measured on a private
// off-screen context, so a still render and the card on screen lay out alike. Coordinates are the
// card's own, origin at its top-left; words coordinates start at the top of
// the words block (before any scrolling).
#include "menukit/VKDialogCardModel.h"
#include "menukit/VKGeometry.h"
#include "menukit/VKMenuStyle.h"
#include "menukit/ui/VKDrawing.h"

#include <optional>
#include <vector>

struct VKDialogCardMetrics {
    double titleSize = 20;
    double bodySize = 14.5;
    double buttonSize = 15;
    double fieldSize = 15;
    double brandSize = 12;
    double minButtonHeight = 40;
    double lineSpacing = 14.5 * 0.4; // the message's, without the touch ratio

    // The standard sizes, grown by the touch ratios when touch metrics are on.
    static VKDialogCardMetrics forEnvironment(const VKEnvironment& env);
};

struct VKDialogCardLayout {
    // The card's width; a button title that needs more widens it.
    static constexpr double kMaxWidth = 440;
    static constexpr double kCornerRadius = 16;
    static constexpr double kInset = 20;    // leading and trailing padding of every row
    static constexpr double kFieldPadH = 11;
    static constexpr double kFieldPadV = 9;
    static constexpr double kMarkSide = 20;
    static constexpr double kButtonSpacing = 8;

    VKDialogCardMetrics metrics;
    double width = kMaxWidth;

    // Words block, in words coordinates.
    std::optional<VKRect> brandRow;
    std::optional<VKRect> mark;
    std::optional<VKRect> brandName;
    VKRect title;
    std::optional<VKRect> message;
    std::optional<VKRect> accessoryImage; // centred, at the picture's own size
    std::optional<VKRect> accessoryText;  // centred, one line
    std::optional<VKRect> field;     // the field's box (fill and border)
    std::optional<VKRect> fieldText; // the text inside the box
    double wordsHeight = 0;

    // Words area on the card: the whole block, or a scrolling viewport when
    // the block does not fit the height offered.
    double wordsViewport = 0;
    bool scrolls = false;

    // The buttons in the model's order. They sit in one right-aligned row
    // when that holds them all at their natural widths; otherwise in a column
    // of full-width buttons, confirm on top and cancel at the bottom. No
    // button is ever narrower than its title: the card grows taller for the
    // column, and wider for a title longer than the standard row.
    struct ButtonBox {
        VKDialogCardModel::Button button;
        VKRect frame; // card coordinates
    };
    std::vector<ButtonBox> buttons;
    double height = 0;

    // `maxHeight` is the height the host offers the card; absent: unbounded.
    static VKDialogCardLayout make(const VKDialogCardModel& model, const VKEnvironment& env,
                                   std::optional<double> maxHeight = std::nullopt);

    // The type of an accessory's line of text.
    static VKDrawing::TextStyle accessoryTextStyle(const VKDialogContent::Accessory& accessory);

    // The button under a point in card coordinates.
    std::optional<VKDialogCardModel::Slot> buttonAt(double x, double y) const;
    std::optional<VKRect> buttonFrame(VKDialogCardModel::Slot slot) const;
    // The greatest scroll offset of the words area (0 when it does not scroll).
    double maxScroll() const { return scrolls ? wordsHeight - wordsViewport : 0; }
};
