// The visual page comparison: the cell walk on hand-made pixels, the answer
// for generated PDFs, the "visualdiff" command's guards, and the two-PDF
// chooser.
#include "app/review/tools/VisualCompareVerbs.h"
#include "app/review/tools/VisualDiff.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

using platform::image::Bitmap;
using nlohmann::json;

namespace {

// Tests the page comparison from the inside out: cell marking on bitmaps built by hand, then whole
// answers for small generated PDFs, then the page command and the file chooser. Answers are JSON
// whose pictures are Base64 images, so the tests decode them and find the tinted cells by
// comparing the overlay with picture b. Pages are drawn at 1.5 pixels a point and split into cells
// of 16 pixels, and the expected sizes and fractions follow from that. Command and chooser results
// arrive later, so those tests call settle() before they check.
Bitmap filled(int width, int height, std::uint8_t level) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.rgba.assign(static_cast<size_t>(width) * height * 4, level);
    // The assign above put the grey level in the alpha bytes too; every fourth byte is set back to
    // opaque.
    for (size_t i = 3; i < b.rgba.size(); i += 4) b.rgba[i] = 255;
    return b;
}

void paint(Bitmap& b, int x0, int y0, int w, int h, std::uint8_t level) {
    // Writes the three colour bytes and leaves alpha as it was. Nothing is clipped, so the block
    // must lie inside the bitmap. In a picture 40 wide, pixel (17, 2) starts at byte (2 * 40 + 17)
    // * 4 = 388.
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c) b.rgba[(static_cast<size_t>(y) * b.width + x) * 4 + c] = level;
}

Bitmap decoded(const json& answer, const char* key) {
    auto bytes = platform::crypto::base64Decode(answer.at(key).get<std::string>());
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. After a failure the caller gets an empty bitmap, so its own size checks fail as well.
    EXPECT_TRUE(bytes) << key;
    auto image = bytes ? platform::image::decode(*bytes) : std::nullopt;
    EXPECT_TRUE(image) << key;
    return image.value_or(Bitmap{});
}

// The cells (of 16 pixels) where two pictures of one size differ.
std::set<std::pair<int, int>> differingCells(const Bitmap& x, const Bitmap& y) {
    // Entries are (column, row). The loops run over x's size and read y at the same places without
    // a check, so both pictures must have equal dimensions. All four bytes of a pixel are
    // compared, alpha included.
    std::set<std::pair<int, int>> cells;
    for (int py = 0; py < x.height; ++py)
        for (int px = 0; px < x.width; ++px)
            if (!std::equal(x.pixel(px, py), x.pixel(px, py) + 4, y.pixel(px, py))) cells.insert({px / 16, py / 16});
    return cells;
}

// The mean is taken over the pixels a cell really has, and must be above 16, not equal to it. In a
// full cell of 256 pixels a 4x4 black block gives 16 * 255 / 256 = 15.9 and doesn't count; 5x5
// gives 24.9 and does. A picture 20 wide leaves a corner cell of 4x4, where two black pixels give
// 2 * 255 / 16 = 31.9. Divided by 256 they would be about 2 and go unnoticed.
TEST(VisualDiffCells, ACellCountsOnlyWhenItsMeanDifferenceExceedsTheThreshold) {
    struct Case {
        const char* what;
        int size;             // square picture
        int x, y, w, h;       // the darkened block
        std::uint8_t level;   // its grey level (on white)
        long long changed;
    };
    const Case cases[] = {
        {"one black pixel in a full cell (mean 1)", 16, 7, 7, 1, 1, 0, 0},
        {"4x4 black block: mean 15.9", 16, 0, 0, 4, 4, 0, 0},
        {"5x5 black block: mean 24.9", 16, 0, 0, 5, 5, 0, 1},
        {"the whole cell 16 darker: mean exactly 16", 16, 0, 0, 16, 16, 239, 0},
        {"the whole cell 17 darker", 16, 0, 0, 16, 16, 238, 1},
        {"one black pixel in the 4x4 corner cell: mean 15.9", 20, 19, 19, 1, 1, 0, 0},
        {"two black pixels in the 4x4 corner cell: mean 31.9", 20, 18, 19, 2, 1, 0, 1},
    };
    for (const auto& c : cases) {
        Bitmap a = filled(c.size, c.size, 255);
        // A separate copy, because marking tints its second picture in place.
        Bitmap b = a;
        paint(b, c.x, c.y, c.w, c.h, c.level);
        auto count = VisualDiff::markChangedCells(a, b, 16, 16);
        EXPECT_EQ(count.changed, c.changed) << c.what;
        // A side of 16 is one cell. A side of 20 needs two, the second only 4 pixels wide, so the
        // square has four; partial cells count in the total like full ones.
        EXPECT_EQ(count.cells, c.size == 16 ? 1 : 4) << c.what;
    }
}

TEST(VisualDiffCells, ChangedCellsAreTintedAndTheOthersLeftAlone) {
    // 40 by 20 pixels make three columns and two rows, the last column 8 wide and the last row 4
    // high: six cells.
    Bitmap a = filled(40, 20, 255);
    Bitmap b = a;
    // Covers x 17 to 26 and y 2 to 11, all within one cell, with a mean of 100 * 255 / 256 = 99.6.
    // The margin of white left in that cell lets the test see the tint on both colours.
    paint(b, 17, 2, 10, 10, 0); // inside the cell of column 1, row 0
    auto count = VisualDiff::markChangedCells(a, b, 16, 16);
    EXPECT_EQ(count.changed, 1);
    EXPECT_EQ(count.cells, 6);
    EXPECT_DOUBLE_EQ(count.frac(), 1.0 / 6);
    // White becomes (239, 140, 140), black (86, 0, 0); alpha stays.
    const std::uint8_t* white = b.pixel(16, 0);
    EXPECT_EQ((std::vector<int>{white[0], white[1], white[2], white[3]}), (std::vector<int>{239, 140, 140, 255}));
    const std::uint8_t* black = b.pixel(20, 5);
    EXPECT_EQ((std::vector<int>{black[0], black[1], black[2]}), (std::vector<int>{86, 0, 0}));
    // The set has the one cell and no other, so the remaining five kept their pixels exactly.
    EXPECT_EQ(differingCells(a, b), (std::set<std::pair<int, int>>{{1, 0}}));
}

TEST(VisualDiffCells, PaddingPutsThePictureTopLeftOnWhite) {
    // Black on purpose, so that padding, which is white, can be told from the picture's own two
    // pixels.
    Bitmap small = filled(2, 1, 0);
    auto padded = ReviewWC::pagePixelsPadded(small, 3, 2);
    ASSERT_TRUE(padded);
    ASSERT_EQ(padded->width, 3);
    ASSERT_EQ(padded->height, 2);
    EXPECT_EQ(padded->pixel(0, 0)[0], 0);
    EXPECT_EQ(padded->pixel(1, 0)[0], 0);
    for (auto [x, y] : {std::pair{2, 0}, {0, 1}, {1, 1}, {2, 1}})
        EXPECT_EQ(padded->pixel(x, y)[0], 255) << x << "," << y;
    // A target smaller than the picture crops it to the top left corner: 1 by 1 pixel is 4 bytes.
    // A target with no width gives no picture at all.
    auto cut = ReviewWC::pagePixelsPadded(small, 1, 1);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->rgba.size(), 4u);
    EXPECT_FALSE(ReviewWC::pagePixelsPadded(small, 0, 5));
}

class VisualDiffTest : public PageOpsTest {
protected:
    // A PDF of the given pages; an empty marker gives a page without text.
    std::string write(const std::string& name, std::vector<std::string> markers, double w = 612, double h = 792) {
        // Starts without pages, so the document has exactly one page for each marker, in the given
        // order.
        qmtest::PdfFixture f = qmtest::PdfFixture::pages(0);
        for (auto& m : markers) {
            qmtest::FixturePage page;
            page.width = w;
            page.height = h;
            page.marker = m;
            // Without this the fixture could put its own text on a page whose marker is empty, and
            // the tests that need a blank page would compare words.
            page.useDefaultMarker = false;
            f.add(page);
        }
        return f.write(dir / name).string();
    }
};

TEST_F(VisualDiffTest, IdenticalPagesHaveNoChangeAndTheOverlayIsB) {
    auto a = write("a.pdf", {"Same words"});
    auto b = write("b.pdf", {"Same words"});
    auto answer = ReviewWC::visualDiffPage(a, b, 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("page"), 1);
    EXPECT_EQ(answer->at("total"), 1);
    EXPECT_EQ(answer->at("frac"), 0.0);
    // A page that both documents have carries neither key. The page code can therefore tell a
    // compared page by their absence, not by a false value.
    EXPECT_FALSE(answer->contains("added"));
    EXPECT_FALSE(answer->contains("removed"));
    Bitmap overlay = decoded(*answer, "overlay"), pageB = decoded(*answer, "b");
    // 612 by 792 points at 1.5 pixels a point.
    EXPECT_EQ(overlay.width, 918);
    EXPECT_EQ(overlay.height, 1188);
    EXPECT_EQ(overlay.rgba, pageB.rgba);
}

TEST_F(VisualDiffTest, TheTintFollowsTheCellsOfTheOneChangedWord) {
    // A blank page on the other side, so any difference can come only from the word.
    auto a = write("a.pdf", {""});
    auto b = write("b.pdf", {"CHANGED"});
    auto answer = ReviewWC::visualDiffPage(a, b, 0);
    ASSERT_TRUE(answer);
    Bitmap overlay = decoded(*answer, "overlay"), pageB = decoded(*answer, "b");
    // Works because the tint changes white and black alike, so a marked cell differs from b even
    // where it holds no ink.
    auto tinted = differingCells(overlay, pageB);
    ASSERT_FALSE(tinted.empty());
    // 918 / 16 is 57.4 and 1188 / 16 is 74.3, rounded up to 58 columns and 75 rows: 4350 cells.
    // The reported fraction must agree with the tint seen in the picture.
    EXPECT_NEAR(answer->at("frac").get<double>(), double(tinted.size()) / (58.0 * 75.0), 1e-9);

    // Every tinted cell touches the word's box, and the cell under the
    // word's middle is one of them.
    auto words = reopen(b)->textBoxes(0);
    ASSERT_FALSE(words.empty());
    const auto box = words.front().box; // points, origin top left
    const double scale = 1.5;
    // Turns points into pixels and then into cell numbers. An edge at 72 points would be pixel 108
    // and so cell 6, counted from 0.
    int left = int(std::floor(box.x0 * scale / 16)), right = int(std::floor(box.x1 * scale / 16));
    int top = int(std::floor(box.y0 * scale / 16)), bottom = int(std::floor(box.y1 * scale / 16));
    // One cell of slack on each side, since drawn ink may reach slightly past the text box.
    for (auto [cx, cy] : tinted) {
        EXPECT_GE(cx, left - 1);
        EXPECT_LE(cx, right + 1);
        EXPECT_GE(cy, top - 1);
        EXPECT_LE(cy, bottom + 1);
    }
    EXPECT_TRUE(tinted.count({(left + right) / 2, (top + bottom) / 2}));
}

TEST_F(VisualDiffTest, PagesOnlyOneSideHasAreAddedOrRemoved) {
    auto three = write("three.pdf", {"1", "2", "3"});
    auto five = write("five.pdf", {"1", "2", "3", "4", "5"});
    // Indexes count from 0 while the answer's page counts from 1, so 3 and 4 are the fourth and
    // fifth pages, which the shorter document lacks.
    for (long long index : {3LL, 4LL}) {
        auto added = ReviewWC::visualDiffPage(three, five, index);
        ASSERT_TRUE(added) << index;
        // The total is the longer document's page count, whichever side it is on.
        EXPECT_EQ(added->at("total"), 5);
        EXPECT_EQ(added->at("page"), index + 1);
        EXPECT_EQ(added->at("frac"), 1);
        EXPECT_EQ(added->at("added"), true);
        EXPECT_EQ(added->at("removed"), false);
        EXPECT_FALSE(added->contains("a"));
        // With nothing to compare against, the overlay is the existing page itself, untinted. The
        // encoded strings are equal, so no decoding is needed.
        EXPECT_EQ(added->at("overlay"), added->at("b"));
    }
    // The same files with the sides swapped: what was added is now removed, and picture b is
    // missing instead of a.
    auto removed = ReviewWC::visualDiffPage(five, three, 4);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->at("added"), false);
    EXPECT_EQ(removed->at("removed"), true);
    EXPECT_FALSE(removed->contains("b"));
    EXPECT_EQ(removed->at("overlay"), removed->at("a"));
    // Outside both documents, or not a PDF: no answer.
    EXPECT_FALSE(ReviewWC::visualDiffPage(three, five, 5));
    EXPECT_FALSE(ReviewWC::visualDiffPage(three, five, -1));
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the comparison opens the file.
    std::ofstream(dir / "not.pdf") << "plain text";
    EXPECT_FALSE(ReviewWC::visualDiffPage(three, (dir / "not.pdf").string(), 0));
}

TEST_F(VisualDiffTest, ASmallerPageIsComparedPaddedWithWhite) {
    auto big = write("big.pdf", {""});
    auto small = write("small.pdf", {""}, 300, 200);
    auto answer = ReviewWC::visualDiffPage(big, small, 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("frac"), 0.0) << "blank against blank, padding included";
    Bitmap overlay = decoded(*answer, "overlay");
    // The overlay takes the larger page's size, while picture b keeps its own: 300 points wide is
    // 450 pixels. Padding serves the comparison and doesn't reach the returned b.
    EXPECT_EQ(overlay.width, 918);
    EXPECT_EQ(overlay.height, 1188);
    EXPECT_EQ(decoded(*answer, "b").width, 450);

    // Content on the big page beyond the small one's edge counts as changed.
    qmtest::PdfFixture f = qmtest::PdfFixture::pages(0);
    qmtest::FixturePage page;
    page.bar = true;
    page.useDefaultMarker = false;
    f.add(page);
    auto barred = f.write(dir / "bar.pdf").string();
    auto withBar = ReviewWC::visualDiffPage(barred, small, 0);
    ASSERT_TRUE(withBar);
    // Only above zero, because the size of the bar is the fixture's business.
    EXPECT_GT(withBar->at("frac").get<double>(), 0.0);
}

TEST_F(VisualDiffTest, APageNeitherSideCanDrawIsAnsweredAsBoth) {
    // 200 x 200 inches at 1.5 pixels a point is far over the renderer's limit.
    auto a = write("huge a.pdf", {"x"}, 14400, 14400);
    auto b = write("huge b.pdf", {"y"}, 14400, 14400);
    auto answer = ReviewWC::visualDiffPage(a, b, 0);
    ASSERT_TRUE(answer) << "an answer, so the page does not wait forever";
    EXPECT_EQ(answer->at("frac"), 1);
    // Added and removed are both true only in this answer; a page missing on one side sets just
    // one of them. No picture is sent, so a reader of the answer must not count on an overlay.
    EXPECT_EQ(answer->at("added"), true);
    EXPECT_EQ(answer->at("removed"), true);
    for (const char* key : {"a", "b", "overlay"}) EXPECT_FALSE(answer->contains(key)) << key;
}

// ---- the command

class VisualDiffCommandTest : public VisualDiffTest {
protected:
    std::shared_ptr<ReviewWC> wc;
    std::string a, b;
    void SetUp() override {
        VisualDiffTest::SetUp();
        VisualCompareVerbs::install();
        // The space and the quotes in the name make each command depend on correct escaping in the
        // query. Only page 2 differs between the files, and page 4 exists only in the new one.
        a = write("old \"v1\".pdf", {"1", "2", "3"});
        b = write("new.pdf", {"1", "two", "3", "4"});
        wc = readerTab(a);
        wc->isReader = false;
        // The command accepts these two paths, in this order. Swapped or unrelated paths are met
        // with silence in the tests below.
        wc->sourcePaths = {a, b};
    }
    static std::string enc(const std::string& s) {
        std::string out;
        // Unsigned, as isalnum is undefined for negative values and a signed byte would print more
        // than two hex digits. A space becomes %20 and a quote %22. "&" and "=" are encoded too,
        // so a path can't split the query.
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
                out += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    }
    // The answers the page got for a command sent from it.
    std::vector<json> send(const std::string& query) {
        // Scripts from earlier commands stay in the list; the count keeps their answers out of
        // this result.
        const size_t before = page(*wc).evaluatedScripts().size();
        page(*wc).navigate("qeliz://visualdiff?" + query);
        settle();
        std::vector<json> answers;
        auto scripts = page(*wc).evaluatedScripts();
        // The JSON argument lies between this head and the ")}catch" after it. Other scripts are
        // skipped, so an empty result means no comparison answer, not that the page heard nothing.
        const std::string head = "if(window.qmrVisualDiff){try{qmrVisualDiff(";
        for (size_t i = before; i < scripts.size(); ++i)
            if (scripts[i].rfind(head, 0) == 0)
                answers.push_back(json::parse(scripts[i].substr(head.size(), scripts[i].find(")}catch") - head.size())));
        return answers;
    }
    // Begins with "&" so it can follow a page parameter; a query without one drops that first
    // character.
    std::string pair() const { return "&a=" + enc(a) + "&b=" + enc(b); }
};

TEST_F(VisualDiffCommandTest, AnswersTheComparedPagesOnly) {
    auto second = send("page=2" + pair());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["page"], 2);
    EXPECT_EQ(second[0]["total"], 4);
    EXPECT_GT(second[0]["frac"].get<double>(), 0.0);

    auto first = send(pair().substr(1));
    ASSERT_EQ(first.size(), 1u) << "no page: page 1";
    EXPECT_EQ(first[0]["page"], 1);
    EXPECT_EQ(first[0]["frac"], 0.0);

    // The same files through another spelling are still the window's.
    auto other = send("page=4&a=" + enc((dir / "." / "old \"v1\".pdf").string()) + "&b=" + enc(b));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0]["added"], true);

    const std::string unrelated = write("other.pdf", {"1"});
    // Bad input gets no answer at all. The page must be a whole number from 1 to the longer
    // document's 4: "2x" fails for its trailing letter and the twenty-digit number exceeds 64
    // bits. Both paths must be present, belong to the window and stand on their own side.
    const std::string silent[] = {
        "page=0" + pair(),
        "page=abc" + pair(),
        "page=5" + pair(),
        "page=-1" + pair(),
        "page=2x" + pair(),
        "page=99999999999999999999" + pair(),
        "page=1&a=" + enc(a),
        "page=1&b=" + enc(b),
        "page=1&a=" + enc(b) + "&b=" + enc(a),
        "page=1&a=" + enc(a) + "&b=" + enc(unrelated),
    };
    for (const auto& query : silent) EXPECT_TRUE(send(query).empty()) << query;
}

TEST_F(VisualDiffCommandTest, AnAnswerForAPageThatWentAwayIsDropped) {
    // A second owner, so the old view outlives its replacement and can still be asked what it
    // received.
    auto old = wc->web;
    page(*wc).navigate("qeliz://visualdiff?page=1" + pair());
    const size_t before = static_cast<qmtest::FakeWebView&>(*old).evaluatedScripts().size();
    // The tab moved on to another view before the answer was ready.
    wc->web = std::make_shared<qmtest::FakeWebView>();
    settle();
    EXPECT_EQ(static_cast<qmtest::FakeWebView&>(*old).evaluatedScripts().size(), before);
    EXPECT_FALSE(page(*wc).evaluatedContaining("qmrVisualDiff"));
}

// ---- the chooser

TEST_F(VisualDiffTest, TheChooserComparesTheFirstTwoOrAsksForTheSecond) {
    auto wc = readerTab();
    std::vector<std::pair<std::string, std::string>> opened;
    auto open = [&](const std::string& x, const std::string& y) { opened.push_back({x, y}); };

    // One inner list for each panel that opens. Three files chosen at once fill both sides from
    // the first two; the third is ignored and no second panel follows.
    panels->openAnswers = {{"/d/1.pdf", "/d/2.pdf", "/d/3.pdf"}};
    VisualCompareVerbs::pickVisualCompare(*wc, open);
    settle();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (std::pair<std::string, std::string>{"/d/1.pdf", "/d/2.pdf"}));
    EXPECT_TRUE(panels->openRequests[0].multiple);
    EXPECT_EQ(panels->openRequests[0].extensions, std::vector<std::string>{"pdf"});
    EXPECT_EQ(panels->openRequests[0].prompt, "Compare");

    // A single choice leads to a second panel, which names the first file without its folder and
    // allows just one choice.
    panels->openAnswers = {{"/d/first.pdf"}, {"/d/second.pdf"}};
    VisualCompareVerbs::pickVisualCompare(*wc, open);
    settle();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], (std::pair<std::string, std::string>{"/d/first.pdf", "/d/second.pdf"}));
    EXPECT_EQ(panels->openRequests.back().title, "Choose the second PDF to compare against first.pdf");
    EXPECT_FALSE(panels->openRequests.back().multiple);

    // Cancelling either panel opens nothing.
    panels->openAnswers = {{"/d/first.pdf"}, {}};
    VisualCompareVerbs::pickVisualCompare(*wc, open);
    settle();
    panels->openAnswers = {{}};
    VisualCompareVerbs::pickVisualCompare(*wc, open);
    settle();
    EXPECT_EQ(opened.size(), 2u);

    // The page command reaches the same chooser and the shell's opener.
    VisualCompareVerbs::install();
    // Changes a copy of the current host, so its other hooks stay as they were when it is set
    // again.
    ReviewWCHost host = reviewWCHost();
    host.openVisualCompare = open;
    setReviewWCHost(host);
    panels->openAnswers = {{"/d/x.pdf", "/d/y.pdf"}};
    page(*wc).navigate("qeliz://pickvisualcompare");
    settle();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2], (std::pair<std::string, std::string>{"/d/x.pdf", "/d/y.pdf"}));
}

} // namespace
