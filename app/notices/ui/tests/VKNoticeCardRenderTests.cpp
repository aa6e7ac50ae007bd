// Still renders of the notice card; no display needed.
#include "app/notices/VKNotice.h"
#include "app/notices/ui/VKNoticeCard.h"
#include "platform/gtk/Painter.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using platform::gtk::RenderedImage;
namespace S = VKNoticeStyle;

namespace {

// Has to equal the margin renderPng() puts on each side of the card, in points, or the size checks
// fail.
constexpr double kMargin = 22;

struct Rgb {
    int r, g, b;
};
// Blends a translucent colour over an opaque one. The colour's channels run from 0 to 1, those
// below from 0 to 255: red 1 at opacity 0.13 over 20 gives 33.15 + 17.4 = 50.55, so 51. Nested
// calls stack layers, the innermost lying at the bottom.
Rgb over(const VKColor& top, Rgb under) {
    auto mix = [&](double a, int b) { return int(std::lround(a * top.opacity * 255 + b * (1 - top.opacity))); };
    return {mix(top.red, under.r), mix(top.green, under.g), mix(top.blue, under.b)};
}
// Ignores the opacity, so it suits opaque colours only.
Rgb solid(const VKColor& c) { return {int(std::lround(c.red * 255)), int(std::lround(c.green * 255)), int(std::lround(c.blue * 255))}; }

::testing::AssertionResult near(const RenderedImage::Pixel& p, Rgb want, int tol = 4) {
    // The tolerance applies to each channel and is inclusive; it takes up rounding and
    // antialiasing.
    if (std::abs(p.red - want.r) <= tol && std::abs(p.green - want.g) <= tol && std::abs(p.blue - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << p.red << "," << p.green << "," << p.blue << ") want ("
                                         << want.r << "," << want.g << "," << want.b << ")";
}

// Each tone carries different parts, so one pass over the tones covers keycaps with markdown,
// facts with meta, buttons, and a bare title and body. Tests lean on these sets: giving the
// negative sample actions or meta would break the close glyph checks.
VKNoticeContent sample(VKNoticeTone tone) {
    VKNoticeContent c;
    c.tone = tone;
    c.kind = "Export";
    switch (tone) {
    case VKNoticeTone::neutral:
        c.title = "Page commands are ready";
        c.body = "Type a change such as *delete pages 2-4* and press `Return` to see the plan.";
        c.markdown = true;
        c.keys = {"Ctrl", "Shift", "P"};
        c.keysNote = "opens the command bar";
        break;
    case VKNoticeTone::positive:
        c.title = "Compressed copy saved";
        c.facts = {VKNoticeFact("Size", "4.2 MB → 1.1 MB"), VKNoticeFact("Saved to", "Report (compressed).pdf", true)};
        c.body = "The original is unchanged.";
        c.meta = "2.4s";
        break;
    case VKNoticeTone::caution:
        c.title = "Two pages could not be read";
        c.body = "Pages 7 and 9 are damaged. The other pages were searched; these two were skipped.";
        c.actions = {VKNoticeAction("dismiss", "Dismiss"), VKNoticeAction("open", "Show pages", true)};
        break;
    case VKNoticeTone::negative:
        c.title = "The share link could not be opened";
        c.body = "The server did not answer. Nothing was downloaded; try again when you are online.";
        break;
    }
    return c;
}

// A still card shows a full dwell bar, so a test of the shrinking bar has to pass false.
VKNoticeCardSpec spec(const VKNoticeContent& c, bool still = true) {
    VKNoticeCardSpec s;
    s.content = c;
    s.theme = VKNoticeTheme::system();
    s.clock = std::make_shared<VKNoticeClock>(1, false);
    s.still = still;
    return s;
}

// Lays out once and paints from that same layout, so positions read from it are the ones in the
// picture. The image is as large as the card, without a margin, and at() takes the card's
// coordinates.
struct Render {
    VKNoticeCardLayout layout;
    std::unique_ptr<RenderedImage> image;
    Render(const VKNoticeCardSpec& s, double fraction = 1) {
        layout = VKNoticeCard::layout(s);
        image = std::make_unique<RenderedImage>(
            [&](cairo_t* cr, double, double) { VKNoticeCard::paint(cr, layout, s, fraction); },
            layout.width, layout.height);
    }
    RenderedImage::Pixel at(double x, double y) const { return image->at(x, y); }
};

// Keeps a copy where QMTEST_RENDER_DIR points, for a person to look at.
void keep(const std::filesystem::path& file) {
    // Does nothing unless the variable is set. The folder must exist, because copy_file does not
    // create it and throws; overwriting lets a later run replace the pictures.
    if (const char* out = std::getenv("QMTEST_RENDER_DIR"))
        std::filesystem::copy_file(file, std::filesystem::path(out) / file.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

class NoticeCardRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The notice settings are static and outlast a test, so they are reset before and after
        // each one.
        VKNotice::resetForTesting();
        VKNotice::setAppName("Quillmar");
    }
    void TearDown() override { VKNotice::resetForTesting(); }
    // Initialized with the fixture, so the dispatcher is installed before SetUp() runs.
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
};

} // namespace

TEST_F(NoticeCardRender, EveryToneInBothThemesRendersToPng) {
    auto dir = qmtest::makeScratchDir("notice-shots");
    // Both rows hold the same theme value; the ground and the dark flag make the difference.
    const struct {
        const char* name;
        VKNoticeTheme theme;
        VKColor ground;
        bool dark;
    } themes[] = {{"light", VKNoticeTheme::system(), S::rgb(0xECECEC), false},
                  {"dark", VKNoticeTheme::system(), S::rgb(0x1C1C1E), true}};
    for (const auto& t : themes) {
        for (VKNoticeTone tone : VKNoticeTones::all) {
            VKNoticeContent c = sample(tone);
            auto file = dir / (std::string(t.name) + "-" + VKNoticeTones::rawValue(tone) + ".png");
            // An empty string means success; anything else shows up in the failure message.
            ASSERT_EQ(VKNoticeCard::renderPng(c, t.theme, t.ground, t.dark, file), "");
            keep(file);
            cairo_surface_t* png = cairo_image_surface_create_from_png(file.c_str());
            ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
            VKNoticeCardLayout L = VKNoticeCard::layout(spec(c));
            // For a card 344 wide this is (344 + 44) times 2 = 776. Rounding up matters for
            // heights, which measured text can make fractional.
            EXPECT_EQ(cairo_image_surface_get_width(png), int(std::ceil((L.width + 2 * kMargin) * 2)));
            EXPECT_EQ(cairo_image_surface_get_height(png), int(std::ceil((L.height + 2 * kMargin) * 2)));
            // The ground shows in the margin.
            const unsigned char* px = cairo_image_surface_get_data(png);
            // The very first pixel, in the outermost corner, with red in bits 16 to 23.
            uint32_t corner = *reinterpret_cast<const uint32_t*>(px);
            Rgb g = solid(t.ground);
            EXPECT_NEAR(int((corner >> 16) & 0xff), g.r, 1);
            cairo_surface_destroy(png);
        }
    }
    // The folder in between was not created, so the file cannot be written.
    auto bad = VKNoticeCard::renderPng(sample(VKNoticeTone::neutral), VKNoticeTheme::system(),
                                       S::rgb(0), true, dir / "missing" / "x.png");
    EXPECT_NE(bad, "") << "an unwritable path is reported";
}

TEST_F(NoticeCardRender, GroundTileAndStripFollowTheTone) {
    for (VKNoticeTone tone : VKNoticeTones::all) {
        VKNoticeContent c = sample(tone);
        Render r(spec(c));
        const VKNoticeCardLayout& L = r.layout;
        // The ground is a pair of gradient colours, the top one first.
        Rgb top = solid(S::ground(tone)[0]);
        // Just inside the border, near the top: the gradient's top colour.
        EXPECT_TRUE(near(r.at(L.width / 2 + 100, 3), top, 6)) << VKNoticeTones::rawValue(tone);
        // The tile's fill: the accent at 13% over the ground.
        RenderedImage::Pixel tile = r.at(L.tile.x + 4, L.tile.midY()); // inside the border, beside the glyph
        Rgb ground{tile.red, tile.green, tile.blue};
        // Blended over the top colour although the gradient has moved on a little at the tile's
        // height; the tolerance of 8 takes that up.
        Rgb want = over(S::accent(tone).withOpacity(0.13), solid(S::ground(tone)[0]));
        EXPECT_TRUE(near(tile, want, 8)) << VKNoticeTones::rawValue(tone) << " " << ground.r;
        // The glyph is drawn in the accent in the tile's middle area.
        bool accentSeen = false;
        // Scans a 12-point square in half-point steps and stops at the first match, so the test
        // needs no knowledge of the glyph's shape. The tolerance of 20 lets thin, antialiased
        // strokes count.
        for (double dx = -6; dx <= 6 && !accentSeen; dx += 0.5)
            for (double dy = -6; dy <= 6 && !accentSeen; dy += 0.5)
                accentSeen = near(r.at(L.tile.midX() + dx, L.tile.midY() + dy), solid(S::accent(tone)), 20);
        EXPECT_TRUE(accentSeen) << VKNoticeTones::rawValue(tone);
        // The dwell strip: a full accent bar (still or sticky), at 85%.
        RenderedImage::Pixel strip = r.at(L.width - 20, L.strip.y + 0.5);
        // Sums the differences of the three channels, so the test needs no exact blend for each
        // tone, just a bar clearly unlike the ground 20 points from the right edge.
        EXPECT_GT(std::abs(strip.red - top.r) + std::abs(strip.green - top.g) + std::abs(strip.blue - top.b), 150)
            << "the bar reaches the trailing edge for " << VKNoticeTones::rawValue(tone);
    }
}

TEST_F(NoticeCardRender, TheDwellBarShrinksTowardsTheLeadingEdge) {
    VKNoticeContent c = sample(VKNoticeTone::positive);
    // Not still, so the fraction counts: half of 344 ends the bar near 172, which leaves x 60
    // inside it and x 284 beyond it.
    Render half(spec(c, false), 0.5);
    // The strip's upper point; the card's border runs under its lower one.
    double y = half.layout.strip.y + 0.5;
    // The strip lies at the card's foot, where the gradient has reached its second colour.
    Rgb bottom = solid(S::ground(c.tone)[1]);
    // From the bottom up: the ground, the track at 8% ink, the bar at 85%.
    Rgb bar = over(S::blue.withOpacity(0.85), over(S::ink.withOpacity(0.08), bottom));
    EXPECT_TRUE(near(half.at(60, y), bar, 12));
    EXPECT_TRUE(near(half.at(half.layout.width - 60, y), over(S::ink.withOpacity(0.08), bottom), 12));

    VKNoticeContent pinned = c;
    pinned.sticky = true;
    // At a fraction of 0.1 a shrinking bar would end near 34, far short of the point read at 284.
    Render sticky(spec(pinned, false), 0.1);
    // The track is left out of the expected colour. Under a bar at 85% it shifts a channel by at
    // most 0.15 times 0.08 times 255, about 3, well within the tolerance of 12.
    EXPECT_TRUE(near(sticky.at(sticky.layout.width - 60, y), over(S::blue.withOpacity(0.85), bottom), 12))
        << "a sticky card's bar never shrinks";
}

TEST_F(NoticeCardRender, LayoutRules) {
    // Without facts the body sits 2 points under the title; with facts 5
    // above the first fact, 3 between facts and 5 above the body.
    VKNoticeContent plain = sample(VKNoticeTone::negative);
    VKNoticeCardLayout a = VKNoticeCard::layout(spec(plain));
    // Asserted, not just expected, because the next line dereferences it.
    ASSERT_TRUE(a.body);
    EXPECT_DOUBLE_EQ(a.body->frame.y, a.title.frame.maxY() + 2);

    VKNoticeContent facts = sample(VKNoticeTone::positive);
    VKNoticeCardLayout b = VKNoticeCard::layout(spec(facts));
    ASSERT_EQ(b.facts.size(), 2u);
    // Label and value may differ in height, so a row starts at the higher of their tops and,
    // further down, ends at the lower of their bottoms.
    double firstTop = std::min(b.facts[0].label.frame.y, b.facts[0].value.frame.y);
    EXPECT_NEAR(firstTop, b.title.frame.maxY() + 5, 1e-9);
    double secondTop = std::min(b.facts[1].label.frame.y, b.facts[1].value.frame.y);
    double firstBottom = std::max(b.facts[0].label.frame.maxY(), b.facts[0].value.frame.maxY());
    EXPECT_NEAR(secondTop, firstBottom + 3, 1e-9);
    double secondBottom = std::max(b.facts[1].label.frame.maxY(), b.facts[1].value.frame.maxY());
    EXPECT_NEAR(b.body->frame.y, secondBottom + 5, 1e-9);
    EXPECT_EQ(b.facts[0].value.frame.x, b.title.frame.x + 58) << "a 50-point label column and 8 of spacing";

    // Keycaps: all but the last are muted.
    VKNoticeCardLayout k = VKNoticeCard::layout(spec(sample(VKNoticeTone::neutral)));
    ASSERT_EQ(k.keycaps.size(), 3u);
    EXPECT_TRUE(k.keycaps[0].muted);
    EXPECT_TRUE(k.keycaps[1].muted);
    EXPECT_FALSE(k.keycaps[2].muted);
    VKNoticeContent one = plain;
    one.keys = {"Esc"};
    // A lone keycap is also the last one, so it stays unmuted.
    EXPECT_FALSE(VKNoticeCard::layout(spec(one)).keycaps[0].muted);

    // Head row: the close glyph only on a sticky card without actions and meta.
    EXPECT_TRUE(a.closeGlyph) << "negative, no actions, no meta";
    VKNoticeContent withMeta = plain;
    withMeta.meta = "now";
    VKNoticeCardLayout m = VKNoticeCard::layout(spec(withMeta));
    EXPECT_FALSE(m.closeGlyph);
    EXPECT_TRUE(m.meta);
    VKNoticeContent withActions = plain;
    withActions.actions = {VKNoticeAction("retry", "Retry", true)};
    VKNoticeCardLayout w = VKNoticeCard::layout(spec(withActions));
    EXPECT_FALSE(w.closeGlyph);
    EXPECT_FALSE(w.meta);

    // No mark anywhere: no image and no gap before the name.
    EXPECT_FALSE(a.mark);
    EXPECT_DOUBLE_EQ(a.appName.frame.x, 12);
    VKNoticeContent marked = plain;
    marked.mark = std::make_shared<VKNoticeImage>(VKNoticeImage{"/nonexistent.png"});
    VKNoticeCardLayout mk = VKNoticeCard::layout(spec(marked));
    ASSERT_TRUE(mk.mark);
    // The inset of 12, the mark of 16 and a gap of 7 put the name at 35. The file does not exist:
    // room is kept for a mark that is set, whether or not it can be loaded.
    EXPECT_DOUBLE_EQ(mk.appName.frame.x, 12 + 16 + 7);
}

TEST_F(NoticeCardRender, ButtonsSitAtTheTrailingEdgeAndReportTheirFrames) {
    VKNoticeContent c = sample(VKNoticeTone::caution);
    VKNoticeCardLayout L = VKNoticeCard::layout(spec(c));
    VKNoticeButtonFrames frames = L.buttonFrames();
    ASSERT_EQ(frames.size(), 2u);
    const VKRect& open = frames.at("open");
    const VKRect& dismiss = frames.at("dismiss");
    // The last action is outermost and ends at the right inset, 344 - 12 = 332; the one before it
    // ends 6 points to its left.
    EXPECT_DOUBLE_EQ(open.maxX(), 344 - 12);
    EXPECT_DOUBLE_EQ(dismiss.maxX() + 6, open.x);
    EXPECT_GE(open.width, 74) << "primary buttons are at least 74 wide";
    EXPECT_GE(open.height, 26);
    // The 2 is kStripHeight, so the card ends 13 points below the buttons.
    EXPECT_DOUBLE_EQ(L.height, open.maxY() + 11 + 2) << "11 under the buttons, then the strip";
    // Feeds the layout's frames straight into the engine's hit test, so ids and coordinates have
    // to agree between the two.
    EXPECT_EQ(VKNotice::hit({open.midX(), open.midY()}, frames), "open");

    // The primary button is filled with the accent; the other is not.
    Render r(spec(c));
    // Three points in is past the button's edge but still short of its label, so the fill itself
    // is read.
    EXPECT_TRUE(near(r.at(open.x + 3, open.midY()), solid(S::gold), 6));
    RenderedImage::Pixel inside = r.at(dismiss.x + 3, dismiss.midY());
    EXPECT_LT(inside.red, 80) << "an outlined button is not filled";

    // A card without actions has an empty map.
    EXPECT_TRUE(VKNoticeCard::layout(spec(sample(VKNoticeTone::negative))).buttonFrames().empty());
}

TEST_F(NoticeCardRender, AccessibilityLabelJoinsTitleFactsAndBody) {
    VKNoticeContent c;
    c.title = "Saved";
    c.facts = {VKNoticeFact("Size", "2 MB")};
    // A full stop and a space join the parts; a single space joins a fact's label and value.
    EXPECT_EQ(VKNoticeCard::accessibilityLabel(c), "Saved. Size 2 MB");
    c.facts.push_back(VKNoticeFact("", ""));
    c.body = "Done.";
    // The empty fact is the lone space between two separators, which is why two spaces follow the
    // full stop after MB.
    EXPECT_EQ(VKNoticeCard::accessibilityLabel(c), "Saved. Size 2 MB.  . Done.")
        << "an empty fact still adds its single space";
    c.title.clear();
    c.facts.clear();
    // An empty title drops out along with its separator, unlike an empty fact.
    EXPECT_EQ(VKNoticeCard::accessibilityLabel(c), "Done.");
}
