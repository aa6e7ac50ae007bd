// Still renders of the kit's painters; no display needed.
#include "menukit/ui/VKDialogBackdrop.h"
#include "menukit/ui/VKDialogButtonStyle.h"
#include "menukit/ui/VKDialogCard.h"
#include "menukit/ui/VKDrawing.h"
#include "menukit/ui/VKPanelSurface.h"
#include "platform/gtk/Painter.h"
#include "platform/testing/TestHome.h"

#include "RenderTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace kitrender;
using Slot = VKDialogCardModel::Slot;
using Kind = VKDialogCardModel::Kind;

namespace {

VKEnvironment env(VKColorScheme scheme, VKContrast contrast = VKContrast::standard) {
    VKEnvironment e;
    e.colorScheme = scheme;
    e.contrast = contrast;
    return e;
}

// The field starts with text on purpose: the still-render test below counts dark pixels inside the
// field, so an empty initial value would break it.
VKDialogContent renameBox() {
    return VKDialogContent("Rename document",
                           "The new name is used for the file on disk. Other copies keep "
                           "their names.",
                           "Rename", "Cancel", false, false,
                           VKDialogContent::Field{"File name", "Quarterly report.pdf"});
}
// The fifth argument, true here and false in renameBox, turns both the confirm and the alternate
// fill to the danger colour and puts the first focus on cancel.
VKDialogContent deleteBox() {
    return VKDialogContent("Move 3 pages to the Trash?", "The pages are removed from the file.",
                           "Move to Trash", "Cancel", true, false, std::nullopt, "Keep a Copy");
}

// Renders the card for `content` with the model appeared (focus as on screen).
struct Rendered {
    // The constructor fills these in a fixed order: the model first, then the layout measured from
    // it, then the image painted from both. The layout and image are assigned in the body because
    // appear() has to run before either is made.
    VKDialogCardModel model;
    VKDialogCardLayout layout;
    std::unique_ptr<RenderedImage> image;
    Rendered(const VKDialogContent& c, const VKEnvironment& e, bool appeared)
        : model(c, nullptr) {
        if (appeared) model.appear();
        layout = VKDialogCardLayout::make(model, e);
        // The image is larger than the card by shadowRoom on each side, so the card's top left
        // corner lands at (shadowRoom, shadowRoom). Layout coordinates need that offset before
        // they can be used to sample a pixel.
        image = std::make_unique<RenderedImage>(
            [&](cairo_t *cr, double, double) {
                VKDialogCard::paint(cr, VKDialogCard::shadowRoom, VKDialogCard::shadowRoom, layout,
                                    model, e, VKDialogCard::PaintState{});
            },
            layout.width + 2 * VKDialogCard::shadowRoom,
            layout.height + 2 * VKDialogCard::shadowRoom);
    }
    // Turns a frame from card coordinates into image coordinates. The frame is dereferenced
    // unchecked, so the box must really have a button in that slot; asking for the alternate of a
    // box without one is not allowed.
    VKRect button(Slot s) const {
        VKRect f = *layout.buttonFrame(s);
        return {f.x + VKDialogCard::shadowRoom, f.y + VKDialogCard::shadowRoom, f.width, f.height};
    }
};

} // namespace

TEST(VKDialogCardRender, BothThemesShowTheirFillsAndFocusRing) {
    for (VKColorScheme scheme : {VKColorScheme::light, VKColorScheme::dark}) {
        const bool dark = scheme == VKColorScheme::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        VKEnvironment e = env(scheme);
        e.vkMenuStyle.brand = "Quillmar";
        // The expected colours come from the same environment the card is painted with, so they
        // follow the scheme of each pass instead of being fixed values.
        const VKMenuTheme& t = e.resolved().t;

        Rendered plain(VKDialogContent("Replace the file?", "A file with this name exists.",
                                       "Replace", "Cancel", false, false, std::nullopt, "Keep Both"),
                       e, true);
        keep(*plain.image, dark ? "card-plain-dark.png" : "card-plain-light.png");
        // The fill samples sit 5 points in from a button's left edge at mid height: past the
        // border, but still in the padding beside the title, so no glyph can cover them.
        VKRect confirm = plain.button(Slot::confirm), cancel = plain.button(Slot::cancel);
        // Primary fill beside the title, the panel fill of the plain cancel button.
        EXPECT_TRUE(near(plain.image->at(confirm.x + 5, confirm.midY()), solid(t.accent)));
        // The alternate shares the confirm button's fill. Its sample borrows confirm.midY(), which
        // lies on the alternate only while these short titles share one row.
        EXPECT_TRUE(near(plain.image->at(plain.button(Slot::alternate).x + 5, confirm.midY()), solid(t.accent)));
        EXPECT_TRUE(near(plain.image->at(cancel.x + 5, cancel.midY()), solid(t.panel)));
        // The confirm button has the first focus: a 2-point accent ring 3 points outside it.
        EXPECT_TRUE(near(plain.image->at(confirm.x - 3, confirm.midY()), solid(t.accent)));
        EXPECT_TRUE(near(plain.image->at(cancel.x - 3, cancel.midY()), solid(t.panel)))
            << "no ring on an unfocused button";
        // The card's border inside its edge, in the theme's line colour.
        double cardLeft = VKDialogCard::shadowRoom;
        double midY = VKDialogCard::shadowRoom + plain.layout.height / 2;
        // At scale 2 a device pixel is half a point, so 0.25 is the centre of the first pixel
        // inside the edge. The sample at 1.25 falls in the third pixel, just past a 1-point line.
        EXPECT_TRUE(near(plain.image->at(cardLeft + 0.25, midY), solid(t.line)));
        EXPECT_TRUE(near(plain.image->at(cardLeft + 1.25, midY), solid(t.panel)));
        // The sample is taken 40 points left of the card, so shadowRoom must be more than 40 for
        // it to fall inside the image.
        EXPECT_EQ(plain.image->at(cardLeft - 40, 3).alpha, 0) << "the shadow room stays clear";

        Rendered danger(deleteBox(), e, true);
        keep(*danger.image, dark ? "card-danger-dark.png" : "card-danger-light.png");
        VKRect dc = danger.button(Slot::confirm);
        EXPECT_TRUE(near(danger.image->at(dc.x + 5, dc.midY()), solid(t.danger)));
        EXPECT_TRUE(near(danger.image->at(danger.button(Slot::alternate).x + 5, dc.midY()), solid(t.danger)));
        // A guarded box starts on cancel: the ring is there, not on confirm.
        VKRect dk = danger.button(Slot::cancel);
        EXPECT_TRUE(near(danger.image->at(dk.x - 3, dk.midY()), solid(t.accent)));
        // Buttons in a row are 8 apart, so the point 3 left of confirm is still 5 away from the
        // alternate's edge and shows bare panel when no ring is drawn.
        EXPECT_TRUE(near(danger.image->at(dc.x - 3, dc.midY()), solid(t.panel)));
    }
}

TEST(VKDialogCardRender, IncreasedContrastBorderIsInkAndWider) {
    VKEnvironment e = env(VKColorScheme::light, VKContrast::increased);
    const VKMenuTheme& t = e.resolved().t;
    // The model has not appeared, so no button has a focus ring and the edges sampled below show
    // only borders and fills.
    Rendered card(renameBox(), e, false);
    keep(*card.image, "card-contrast-light.png");
    double left = VKDialogCard::shadowRoom, midY = VKDialogCard::shadowRoom + card.layout.height / 2;
    // The strong line is translucent ink, so the pixel on screen is a blend: 45% ink and 55% of
    // the panel behind it.
    Rgb border = over(t.ink.withOpacity(0.45), t.panel);
    EXPECT_TRUE(near(card.image->at(left + 0.25, midY), border));
    EXPECT_TRUE(near(card.image->at(left + 1.25, midY), border)) << "1.5 points wide";
    // A 1.5-point line covers three device pixels, with centres at 0.25, 0.75 and 1.25. The next
    // centre, 1.75, must already be panel.
    EXPECT_TRUE(near(card.image->at(left + 1.75, midY), solid(t.panel)));
    // The plain button's border is the strong line too; primary stays borderless.
    VKRect cancel = card.button(Slot::cancel), confirm = card.button(Slot::confirm);
    EXPECT_TRUE(near(card.image->at(cancel.x + 0.25, cancel.midY()), border));
    // Without a border the fill runs to the very edge, so the first pixel is already the accent.
    EXPECT_TRUE(near(card.image->at(confirm.x + 0.25, confirm.midY()), solid(t.accent)));
}

TEST(VKDialogCardRender, StillRenderLightsTheFieldAndShowsItsText) {
    VKEnvironment e = env(VKColorScheme::light);
    // This flag alone lights the field: the model below is rendered without appear(), so no focus
    // could account for the accent border and halo.
    e.vkStaticRender = true;
    const VKMenuTheme& t = e.resolved().t;
    Rendered card(renameBox(), e, false);
    keep(*card.image, "card-field-static-light.png");
    VKRect box = *card.layout.field;
    double fx = box.x + VKDialogCard::shadowRoom, fy = box.midY() + VKDialogCard::shadowRoom;
    EXPECT_TRUE(near(card.image->at(fx + 0.25, fy), solid(t.accent))) << "accent border";
    // The halo lies outside the field's frame and its colour is translucent, so it is expected as
    // a blend with the panel rather than as the plain theme colour.
    EXPECT_TRUE(near(card.image->at(fx - 1.5, fy), over(t.accentSoft, t.panel))) << "halo outside";
    EXPECT_TRUE(near(card.image->at(fx + 4, fy), solid(t.bg)));
    // The initial text is drawn in ink: some dark pixels inside the field.
    int inked = 0;
    // Walks one horizontal line at mid height in half-point steps, 218 samples from 11 to just
    // under 120 points in. Only strokes crossing that line are counted, hence the low threshold of
    // four dark samples.
    for (double x = fx + 11; x < fx + 120; x += 0.5)
        if (card.image->at(x, fy).red < 120) ++inked;
    EXPECT_GT(inked, 3);

    // Without the still-render flag and without focus the field is unlit.
    VKEnvironment live = env(VKColorScheme::light);
    // The samples reuse fx and fy from the first card, which works because the same content puts
    // the field in the same place with or without the flag.
    Rendered unlit(renameBox(), live, false);
    EXPECT_TRUE(near(unlit.image->at(fx + 0.25, fy), solid(t.line)));
    EXPECT_TRUE(near(unlit.image->at(fx - 1.5, fy), solid(t.panel)));
}

TEST(VKDialogCardLayout, RowsFollowTheContent) {
    VKEnvironment e;
    // No brand: the title keeps its top padding of 10; no message: the field follows the title.
    VKDialogCardModel bare(VKDialogContent("Name", "", "OK", "Cancel", false, false,
                                           VKDialogContent::Field{"Name", ""}),
                           nullptr);
    auto l = VKDialogCardLayout::make(bare, e);
    EXPECT_FALSE(l.brandRow);
    EXPECT_EQ(l.title.y, 10);
    EXPECT_FALSE(l.message);
    // An ASSERT, not an EXPECT, because the next lines dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(l.field);
    EXPECT_DOUBLE_EQ(l.field->y, l.title.maxY() + 14);
    EXPECT_EQ(l.field->x, 20);
    // The card is 440 wide here, and 20 of inset on each side leaves 400 for the field.
    EXPECT_EQ(l.field->width, 400);

    // A mark alone: the brand row holds the 20 x 20 mark and no name.
    VKEnvironment marked;
    // The path names no file. The row and its 20 x 20 frame are expected all the same, so layout
    // depends on a mark being set, not on a picture being loaded.
    marked.vkMenuStyle.mark = "/nonexistent/mark.png";
    auto m = VKDialogCardLayout::make(bare, marked);
    ASSERT_TRUE(m.brandRow && m.mark);
    EXPECT_FALSE(m.brandName);
    EXPECT_EQ(m.mark->width, 20);
    EXPECT_EQ(m.brandRow->y, 16);
    // The brand row starts at 16, the mark takes 20 and the title's padding 10, which puts the
    // title at 46 instead of 10.
    EXPECT_DOUBLE_EQ(m.title.y, 16 + 20 + 10);

    // Buttons: right-aligned with 20 of room, 8 apart, at least 40 high, 16 beside each title.
    auto last = l.buttons.back().frame, first = l.buttons.front().frame;
    EXPECT_DOUBLE_EQ(last.maxX(), 420);
    EXPECT_DOUBLE_EQ(last.x - first.maxX(), 8);
    EXPECT_GE(first.height, 40);
    VKDialogButtonStyle ok{e.resolved(), Kind::primary, false, 15, 40};
    // The padding alone is 2 * 16 = 32, so any width above that comes from the title.
    EXPECT_GT(ok.measure("OK").width, 32);
    EXPECT_EQ(ok.measure("OK").height, 40);
    // The 40 is the 20-point inset above the button row plus the same inset below it.
    EXPECT_DOUBLE_EQ(l.height, l.wordsHeight + first.height + 40);
}

// An accessory sits between the message and the field, its picture centred
// and drawn pixel for pixel, its line of text centred below it; a box without
// one lays out as before.
TEST(VKDialogCardRender, AccessoryPictureAndLineSitUnderTheMessage) {
    VKEnvironment e = env(VKColorScheme::light);
    const VKMenuTheme& t = e.resolved().t;
    VKDialogContent box = renameBox();
    // The baseline is measured before the accessory is added to box; the height comparison further
    // down depends on that order.
    const VKDialogCardLayout before = VKDialogCardLayout::make(VKDialogCardModel(box, nullptr), e);
    VKDialogContent::Accessory accessory;
    VKDialogContent::Accessory::Image picture;
    // The loops below push one value per pixel, row by row from the top, so pixels must end up
    // with width * height entries: 40 * 30 = 1200.
    picture.width = 40;
    picture.height = 30;
    // Left half opaque red, right half opaque blue (premultiplied ARGB).
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels.push_back(x < 20 ? 0xFFFF0000u : 0xFF0000FFu);
    accessory.image = picture;
    accessory.text = "ABCD-EFGH";
    accessory.textSize = 26;
    accessory.textBold = true;
    accessory.textMonospace = true;
    box.accessory = accessory;

    Rendered card(box, e, false);
    keep(*card.image, "card-accessory-light.png");
    const VKDialogCardLayout& l = card.layout;
    ASSERT_TRUE(l.accessoryImage && l.accessoryText && l.message && l.field);
    EXPECT_EQ(l.accessoryImage->width, 40);
    EXPECT_EQ(l.accessoryImage->height, 30);
    EXPECT_NEAR(l.accessoryImage->midX(), l.width / 2, 0.5);
    EXPECT_NEAR(l.accessoryText->midX(), l.width / 2, 0.5);
    EXPECT_GT(l.accessoryImage->y, l.message->y + l.message->height);
    EXPECT_GT(l.accessoryText->y, l.accessoryImage->y + l.accessoryImage->height);
    EXPECT_GT(l.field->y, l.accessoryText->y + l.accessoryText->height);
    // The text size is 26, so a line set in the smaller body size would come out lower than this.
    EXPECT_GT(l.accessoryText->height, 26) << "the line's own size";
    // The field moves down by the accessory's room and the card grows by the same amount, so the
    // spacing from the field to the card's bottom is unchanged.
    EXPECT_NEAR(l.height - before.height,
                l.field->y - before.field->y, 0.01) << "only the accessory's room is added";

    const double room = VKDialogCard::shadowRoom;
    const VKRect& pic = *l.accessoryImage;
    // Sharp at scale 2: the pixels on each side of the red/blue edge are pure.
    EXPECT_TRUE(near(card.image->at(room + pic.x + 19.75, room + pic.midY()), {255, 0, 0}, 0));
    // The colours meet at x = 20, and 19.75 and 20.25 are the centres of the device pixels on
    // either side. The tolerance of 0 fails on any blending, as smoothing or a fractional offset
    // would cause.
    EXPECT_TRUE(near(card.image->at(room + pic.x + 20.25, room + pic.midY()), {0, 0, 255}, 0));
    EXPECT_TRUE(near(card.image->at(room + pic.x - 1, room + pic.midY()), solid(t.panel)));
    int inked = 0;
    const VKRect& line = *l.accessoryText;
    for (double x = line.x; x < line.x + line.width; x += 0.5)
        if (card.image->at(room + x, room + line.midY()).red < 120) ++inked;
    EXPECT_GT(inked, 10) << "the line is drawn in ink";

    // Starts from a fresh renameBox() because box now carries the accessory.
    const VKDialogCardLayout without =
        VKDialogCardLayout::make(VKDialogCardModel(renameBox(), nullptr), e);
    EXPECT_FALSE(without.accessoryImage || without.accessoryText);
    EXPECT_EQ(without.height, before.height);
}

TEST(VKDialogCardLayout, TouchMetricsGrowTextAndButtons) {
    VKEnvironment e;
    e.vkTouchMetrics = true;
    auto m = VKDialogCardMetrics::forEnvironment(e);
    EXPECT_DOUBLE_EQ(m.titleSize, 22);
    EXPECT_DOUBLE_EQ(m.bodySize, 17);
    EXPECT_DOUBLE_EQ(m.brandSize, 13);
    EXPECT_DOUBLE_EQ(m.fieldSize, 17);
    EXPECT_DOUBLE_EQ(m.buttonSize, 17);
    // The spacing stays tied to 14.5, giving 5.8, although the body text is 17 here; scaling it
    // with the touch size would give 6.8.
    EXPECT_DOUBLE_EQ(m.lineSpacing, 14.5 * 0.4);
    VKDialogCardModel model(VKDialogContent("T"), nullptr);
    EXPECT_GE(VKDialogCardLayout::make(model, e).buttons[0].frame.height, 50);
}

TEST(VKDialogCardLayout, LongMessageScrollsAndKeepsTheButtonsInView) {
    std::string longText;
    // 80 copies of a 47-character sentence make 3760 characters, far more than fits in the
    // 400-point card below.
    for (int i = 0; i < 80; ++i) longText += "Every line of this message adds to its height. ";
    VKDialogCardModel model(VKDialogContent("Details", longText), nullptr);
    VKEnvironment e;
    // Without a height limit the card takes whatever height the words need, so nothing scrolls
    // however long the message is.
    auto free = VKDialogCardLayout::make(model, e);
    EXPECT_FALSE(free.scrolls);
    auto cut = VKDialogCardLayout::make(model, e, 400);
    EXPECT_TRUE(cut.scrolls);
    EXPECT_DOUBLE_EQ(cut.height, 400);
    EXPECT_GT(cut.maxScroll(), 0);
    // Only the words give way to the limit: the buttons keep their full row and end at 380, 20
    // above the card's cut edge.
    EXPECT_DOUBLE_EQ(cut.buttons[0].frame.maxY() + 20, 400) << "button row stays below the words";
    RenderedImage img([&](cairo_t* cr, double, double) {
        // The numbers belong together: a 440 x 400 card with 52 of room on each side needs 440 +
        // 104 = 544 by 400 + 104 = 504.
        VKDialogCard::paint(cr, 52, 52, cut, model, e, VKDialogCard::PaintState{});
    }, 544, 504);
    keep(img, "card-scrolling-light.png");
    // A short message does not scroll.
    VKDialogCardModel shortModel(VKDialogContent("Details", "Short."), nullptr);
    // A limit alone does not turn scrolling on; the words have to exceed the room it leaves.
    EXPECT_FALSE(VKDialogCardLayout::make(shortModel, e, 400).scrolls);
}

// Buttons that do not fit one row go into a column; none is ever narrower
// than its title or outside the card, and the card grows to hold them. The
// titles are the page-operation confirmations' (an alternate "… and Don’t Ask
// Again" between Cancel and the verb) and a made-up one wider than the card.
TEST(VKDialogCardLayout, LongButtonTitlesNeverClip) {
    const std::string dontAsk = " and Don\u2019t Ask Again";
    struct Case {
        const char *name;
        std::string confirm;
        std::optional<std::string> alternate;
        bool column; // expected: the buttons no longer fit one row
    } cases[] = {
        {"rotate", "Rotate", "Rotate" + dontAsk, true},
        {"delete", "Delete", "Delete" + dontAsk, true},
        {"move", "Move", "Move" + dontAsk, true},
        {"stamp", "Stamp", "Stamp" + dontAsk, true},
        {"save form", "Save", "Save" + dontAsk, true},
        {"save redacted copy", "Save Redacted Copy", "Save Redacted Copy" + dontAsk, true},
        {"wider than the card",
         "Save Redacted Copy, Replace the Original and Keep Every Earlier Version", std::nullopt,
         true},
        {"short", "Rotate", std::nullopt, false},
    };
    // Touch metrics make the titles larger and so wider, yet the expected column flag is the same
    // for both environments; the short pair has to fit one row even at touch size.
    VKEnvironment touch;
    touch.vkTouchMetrics = true;
    for (const Case &c : cases) {
        for (const VKEnvironment &e : {VKEnvironment{}, touch}) {
            // An empty optional means no height limit. Eight cases, two environments and two
            // limits give 32 layouts, and the trace below tells which one failed.
            for (std::optional<double> maxHeight :
                 {std::optional<double>{}, std::optional<double>{300}}) {
                SCOPED_TRACE(std::string(c.name) + (e.vkTouchMetrics ? ", touch" : "") +
                             (maxHeight ? ", height cut" : ""));
                VKDialogCardModel model(VKDialogContent("Rotate page 1 in \u201CLease.pdf\u201D?",
                                                        "This changes the saved file.", c.confirm,
                                                        "Cancel", false, true, std::nullopt,
                                                        c.alternate),
                                        nullptr);
                auto l = VKDialogCardLayout::make(model, e, maxHeight);
                const auto m = l.metrics;
                ASSERT_EQ(l.buttons.size(), c.alternate ? 3u : 2u);
                // kMaxWidth acts as a lower bound here: the card may grow past it when a single
                // title is wider than the usual card.
                EXPECT_GE(l.width, VKDialogCardLayout::kMaxWidth);
                // The extremes start inverted, at the card's height and at 0, so the first button
                // replaces both and the loop ends with the span of the whole button group.
                double top = l.height, bottom = 0;
                for (size_t i = 0; i < l.buttons.size(); ++i) {
                    const auto &b = l.buttons[i];
                    SCOPED_TRACE(b.button.title);
                    // Measures the title on its own, in the metrics of this layout, so the frame
                    // is compared with the text and not with the layout's own idea of its width.
                    VKSize text = VKDrawing::measure(
                        b.button.title,
                        VKDrawing::TextStyle{m.buttonSize, VKDrawing::Weight::semibold, 0, 0}, -1);
                    // The padding counts on both sides: with 16 each, a title 100 wide needs a
                    // frame of at least 132.
                    EXPECT_GE(b.frame.width, text.width + 2 * VKDialogButtonStyle::kPadH)
                        << "the title is cut";
                    EXPECT_GE(b.frame.x, VKDialogCardLayout::kInset) << "outside the card";
                    EXPECT_LE(b.frame.maxX(), l.width - VKDialogCardLayout::kInset);
                    // wordsViewport is the bottom of the visible words, which is less than their
                    // full height when the card is cut, so this holds for scrolling cards too.
                    EXPECT_GE(b.frame.y, l.wordsViewport) << "over the words";
                    EXPECT_LE(b.frame.maxY(), l.height - VKDialogCardLayout::kInset);
                    // Compares with earlier buttons only, which still covers each pair once: three
                    // buttons give three comparisons.
                    for (size_t j = 0; j < i; ++j) {
                        const VKRect &o = l.buttons[j].frame;
                        // Two frames are apart when one ends before the other starts on either
                        // axis; frames that merely touch also pass.
                        bool apart = b.frame.maxX() <= o.x || o.maxX() <= b.frame.x ||
                                     b.frame.maxY() <= o.y || o.maxY() <= b.frame.y;
                        EXPECT_TRUE(apart) << "overlaps " << l.buttons[j].button.title;
                    }
                    top = std::min(top, b.frame.y);
                    bottom = std::max(bottom, b.frame.maxY());
                }
                // One row spans a single button height, say 40, which is under 80. Two stacked
                // buttons of that height span at least 80 before any gap, so twice the height
                // separates the two arrangements.
                bool oneRow = bottom - top < 2 * l.buttons[0].frame.height;
                EXPECT_EQ(!oneRow, c.column);
                // The card is exactly as tall as its words and its buttons.
                EXPECT_DOUBLE_EQ(l.height, bottom + VKDialogCardLayout::kInset);
                // Together with the line above, this fixes the vertical order from top to bottom:
                // words, inset, buttons, inset, with no slack even under the 300 limit.
                EXPECT_DOUBLE_EQ(top, l.wordsViewport + VKDialogCardLayout::kInset);
                // Every point of a button is reported as that button.
                for (const auto &b : l.buttons)
                    EXPECT_EQ(l.buttonAt(b.frame.x + 1, b.frame.maxY() - 1), b.button.slot);
            }
        }
    }
}

// The two confirmations the fault was seen in, kept for a person to look at.
TEST(VKDialogCardLayout, LongButtonShots) {
    const std::string dontAsk = " and Don\u2019t Ask Again";
    struct Shot {
        const char *file;
        VKDialogContent content;
    } shots[] = {
        {"confirm-rotate-light.png",
         VKDialogContent("Rotate page 1 in \u201CLease.pdf\u201D?",
                         "This changes the saved file. You can rotate back the same way.", "Rotate",
                         "Cancel", false, true, std::nullopt, "Rotate" + dontAsk)},
        {"confirm-redacted-copy-light.png",
         VKDialogContent("Save \u201CLease (redacted).pdf\u201D?",
                         "The text under every box is removed (not just covered) and the "
                         "document\u2019s metadata is stripped. Your original file is untouched.",
                         "Save Redacted Copy", "Cancel", false, true, std::nullopt,
                         "Save Redacted Copy" + dontAsk)},
    };
    for (const Shot &s : shots) {
        SCOPED_TRACE(s.file);
        Rendered r(s.content, env(VKColorScheme::light), true);
        keep(*r.image, s.file);
        // The cancel button is drawn whole: its plain fill shows at both ends.
        VKRect cancel = r.button(Slot::cancel);
        // Taken by value, since the environment it is resolved from is a temporary that ends with
        // this statement.
        const VKMenuTheme t = env(VKColorScheme::light).resolved().t;
        EXPECT_GE(cancel.x, VKDialogCard::shadowRoom);
        EXPECT_TRUE(near(r.image->at(cancel.x + 6, cancel.midY()), solid(t.panel)));
        // Sampled 6 points in from the right edge, as on the left, so both points lie in the
        // padding and a button cut off at either end would fail.
        EXPECT_TRUE(near(r.image->at(cancel.maxX() - 6, cancel.midY()), solid(t.panel)));
    }
}

TEST(VKDialogButtonStyle, PressedIsDarkerAndPlainHasABorder) {
    VKEnvironment e = env(VKColorScheme::light);
    VKResolved r = e.resolved();
    // After the resolved theme and the kind come the focus flag, the title size and the minimum
    // height. Pressed is not part of the style; it is passed to fillColor() and paint() on each
    // call.
    VKDialogButtonStyle danger{r, Kind::danger, false, 15, 40};
    EXPECT_EQ(danger.fillColor(true), r.t.danger.brightness(-0.06));
    EXPECT_EQ(danger.fillColor(false), r.t.danger);
    RenderedImage img([&](cairo_t* cr, double, double) {
        danger.paint(cr, {10, 10, 120, 40}, "Delete", true);
        VKDialogButtonStyle{r, Kind::plain, true, 15, 40}.paint(cr, {10, 70, 120, 40}, "Cancel", false);
    }, 140, 120);
    keep(img, "buttons-light.png");
    EXPECT_TRUE(near(img.at(14, 30), solid(r.t.danger.brightness(-0.06))));
    // The frame starts at x = 10, so 10.25 is the first pixel of the border and 7, sampled next,
    // is 3 points outside, on the ring.
    EXPECT_TRUE(near(img.at(10.25, 90), solid(r.t.line)));
    EXPECT_TRUE(near(img.at(7, 90), solid(r.t.accent))) << "focus ring";
    // Dark theme: a dark title on the light accent.
    VKDialogButtonStyle primaryDark{env(VKColorScheme::dark).resolved(), Kind::primary, false, 15, 40};
    // Comparing with drovixDark() also pins down which theme the dark scheme resolves to when the
    // environment sets nothing else.
    EXPECT_EQ(primaryDark.titleColor(), VKMenuTheme::drovixDark().onAccent);
    EXPECT_EQ(primaryDark.fillColor(false), VKMenuTheme::drovixDark().accent);
}

TEST(VKPanelSurface, FillsBordersAndShapes) {
    VKResolved r{VKMenuTheme::drovixLight(), VKMenuMaterial::solid, false};
    VKPanelSurface floating{r};
    // The second member makes the surface a sheet, which changes both the corners and the
    // direction of the shadow.
    VKPanelSurface sheet{r, true};
    VKPanelSurface glass{VKResolved{r.t, VKMenuMaterial::glass, true}, false, true};
    EXPECT_EQ(floating.fill(), VKPanelSurface::Fill::solid);
    EXPECT_EQ(glass.fill(), VKPanelSurface::Fill::frosted);
    RenderedImage img([&](cairo_t* cr, double, double) {
        // Mid grey leaves room to measure both ways: a shadow makes it darker, and a translucent
        // panel mixes with it to a value below white.
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_paint(cr);
        // The three surfaces are 200 x 120 with 40 between them, so they cover y from 40 to 160
        // and x from 40, 280 and 520.
        floating.paint(cr, {40, 40, 200, 120});
        sheet.paint(cr, {280, 40, 200, 120});
        glass.paint(cr, {520, 40, 200, 120});
    }, 760, 200);
    keep(img, "panel-surfaces-light.png");
    EXPECT_TRUE(near(img.at(140, 100), solid(r.t.panel)));
    EXPECT_TRUE(near(img.at(40.25, 100), solid(r.t.line)));
    // Corners: the floating panel's are rounded, the sheet's bottom ones square.
    EXPECT_FALSE(near(img.at(41, 159), solid(r.t.panel)));
    // The point is 4 in and 3 up from the sheet's bottom left corner at (280, 160); the next one
    // is 1 point in from its rounded top left corner.
    EXPECT_TRUE(near(img.at(284, 157), solid(r.t.panel)));
    EXPECT_FALSE(near(img.at(281, 41), solid(r.t.panel)));
    // The floating shadow falls downwards, the sheet's upwards.
    EXPECT_LT(img.at(140, 168).red, img.at(140, 33).red);
    // Lower red means more shadow. Both samples are 6 points outside the sheet, above its top at
    // 40 and below its bottom at 160.
    EXPECT_LT(img.at(380, 34).red, img.at(380, 166).red);
    // Glass in a still render: frosted, the panel at 0.78, no longer opaque white.
    auto g = img.at(620, 100);
    // A white panel at 0.78 over mid grey gives about 0.78 * 255 + 0.22 * 128 = 227, well inside
    // the bounds of 200 and 250.
    EXPECT_LT(g.red, 250);
    EXPECT_GT(g.red, 200);
    // Changing the theme's radius changes neither shape.
    VKResolved rounder = r;
    // Set on a copy, so r and the surfaces already painted keep the theme's own radius for the
    // comparison.
    rounder.t.radius = 40;
    RenderedImage img2([&](cairo_t* cr, double, double) {
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_paint(cr);
        VKPanelSurface{rounder}.paint(cr, {40, 40, 200, 120});
    }, 760, 200);
    // With a radius of 40 these points would fall outside the curve: (44, 44) is about 51 from the
    // corner's centre at (80, 80). Equal pixels therefore show that the surface ignores the
    // theme's radius.
    for (auto [x, y] : {std::pair{44.0, 44.0}, {42.0, 48.0}, {236.0, 156.0}})
        EXPECT_EQ(img.at(x, y).red, img2.at(x, y).red);
}

TEST(VKDialogBackdrop, DimsTheWholeWindow) {
    RenderedImage img([](cairo_t* cr, double, double) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        VKDialogBackdrop::paint(cr);
    }, 40, 30);
    // Samples the first pixel, the last and the middle of the 40 x 30 image. Over white, red comes
    // to 0.52 * 12 + 0.48 * 255, about 129.
    for (auto [x, y] : {std::pair{0.0, 0.0}, {39.5, 29.5}, {20.0, 15.0}})
        EXPECT_TRUE(near(img.at(x, y), over(VKColor::rgba(12, 17, 23, 0.52), VKColor{1, 1, 1, 1})));
}
