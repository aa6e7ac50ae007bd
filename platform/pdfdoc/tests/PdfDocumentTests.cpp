/*
 * Exercises PdfDocument against small PDFs that fixtures build in memory, covering opening,
 * reading, rendering, editing and writing. Page edits are followed through the marker number in
 * each page's text, so a test can tell which page ended up where and not just how many there are.
 * Several tests serialize the edited document with bytes() or write it to disk and open the result
 * again, which shows that an edit reaches the written PDF. Tests that touch the disk ask for a
 * scratch directory under a name of their own, and no test relies on another having run.
 */
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/DeclaredImagePdf.h"
#include "platform/testing/FileSizeLimit.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace platform::pdf;
using qmtest::FixtureDamage;
using qmtest::PdfFixture;

namespace {

// An empty password stands for none given, so only fixtures with a user password need the second
// argument.
PdfDocumentRef openFixture(const PdfFixture& f, const std::string& password = {}) {
    return qmtest::openOk(f, password);
}

// Finds the marker by position in the list built for the whole document. The at() call throws for
// a page outside that list, so a wrong index fails the test instead of reading past the end.
std::string markerOf(const PdfDocument& doc, int page) {
    return std::to_string(qmtest::markerOrder(doc).at(page));
}

Destination dest(int page, std::string fit, std::vector<double> args) {
    Destination d;
    d.page = page;
    d.fit = std::move(fit);
    d.args = std::move(args);
    return d;
}

} // namespace

// The rows are opened from memory, so no file error can mix with the parse and password results.
TEST(PdfDocument, OpenReportsEachKindOfFailureDistinctly) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string password;
        OpenStatus status;
        bool repaired;
    };
    // An absent password and a wrong one share the status Encrypted, while a document with only an
    // owner password opens without any. Of the three kinds of damage only the bad cross-reference
    // table is recoverable: it opens with the repaired flag set, and the other two end as Damaged.
    std::vector<Case> cases = {
        {"plain", PdfFixture::pages(2).bytes(), "", OpenStatus::Ok, false},
        {"user password missing", PdfFixture::pages(1).userPassword("s3cret").bytes(), "",
         OpenStatus::Encrypted, false},
        {"user password given", PdfFixture::pages(1).userPassword("s3cret").bytes(), "s3cret",
         OpenStatus::Ok, false},
        {"wrong password", PdfFixture::pages(1).userPassword("s3cret").bytes(), "nope",
         OpenStatus::Encrypted, false},
        {"owner password only", PdfFixture::pages(1).ownerPassword("owner").bytes(), "",
         OpenStatus::Ok, false},
        {"bad xref is repaired", PdfFixture::pages(3).damage(FixtureDamage::BadXref).bytes(), "",
         OpenStatus::Ok, true},
        {"truncated", PdfFixture::pages(3).damage(FixtureDamage::Truncated).bytes(), "",
         OpenStatus::Damaged, false},
        {"garbage", PdfFixture::pages(3).damage(FixtureDamage::Garbage).bytes(), "",
         OpenStatus::Damaged, false},
        {"not a pdf", std::string("hello, world"), "", OpenStatus::Damaged, false},
        {"empty", std::string(), "", OpenStatus::Damaged, false},
    };
    for (auto& c : cases) {
        auto r = PdfDocument::openBytes(c.bytes, c.password);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.reason;
        // Comparing the two conditions tests both directions: a document must exist on Ok, and
        // must not exist on any other status.
        EXPECT_EQ(r.document != nullptr, c.status == OpenStatus::Ok) << c.name;
        // The repaired flag lives on the document, so the value in the rows that fail to open is
        // never compared.
        if (r.document) {
            EXPECT_EQ(r.document->repaired(), c.repaired) << c.name;
        }
        if (c.status != OpenStatus::Ok) {
            EXPECT_FALSE(r.reason.empty()) << c.name;
        }
    }
}

TEST(PdfDocument, OpenFromPathReportsMissingAndUnreadableFiles) {
    auto dir = qmtest::makeScratchDir("pdfdoc-open");
    // A path that does not exist has a status of its own, apart from one that exists but gives no
    // bytes.
    EXPECT_EQ(PdfDocument::open((dir / "missing.pdf").string()).status, OpenStatus::NotFound);
    // A folder exists but cannot be read as a file.
    EXPECT_EQ(PdfDocument::open(dir.string()).status, OpenStatus::Unreadable);
    auto path = PdfFixture::pages(4).write(dir / "four.pdf");
    auto r = PdfDocument::open(path.string());
    ASSERT_EQ(r.status, OpenStatus::Ok) << r.reason;
    EXPECT_EQ(r.document->pageCount(), 4);
}

TEST(PdfDocument, RepairedDocumentKeepsItsPages) {
    auto doc = openFixture(PdfFixture::pages(3).damage(FixtureDamage::BadXref));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pageCount(), 3);
    // The marker of the last page is checked as well as the count, since a repair could find three
    // pages and still have them in the wrong order.
    EXPECT_EQ(markerOf(*doc, 2), "2");
}

// Page 0 sets no crop box, so Crop and Trim fall back to its media box. Page 1 sets one, and Art
// falls back to that crop box rather than to the media box.
TEST(PdfDocument, BoxesFallBackAndRotationIsNormalized) {
    PdfFixture f;
    qmtest::FixturePage a;
    a.width = 300;
    a.height = 400;
    // A negative turn is legal input; -90 must be reported as 270.
    a.rotate = -90;
    qmtest::FixturePage b;
    b.cropBox = qmtest::FixturePage::Box{100, 50, 10, 20}; // reversed corners
    f.add(a).add(b);
    auto doc = openFixture(f);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->box(0, PageBox::Media), (Rect{0, 0, 300, 400}));
    EXPECT_EQ(doc->box(0, PageBox::Crop), (Rect{0, 0, 300, 400}));
    EXPECT_EQ(doc->box(0, PageBox::Trim), (Rect{0, 0, 300, 400}));
    // The corners (100, 50) and (10, 20) are sorted into lower left and upper right, giving 10,
    // 20, 100, 50.
    EXPECT_EQ(doc->box(1, PageBox::Crop), (Rect{10, 20, 100, 50}));
    EXPECT_EQ(doc->box(1, PageBox::Art), (Rect{10, 20, 100, 50}));
    EXPECT_EQ(doc->rotation(0), 270);
    EXPECT_EQ(doc->rotation(1), 0);
    // With two pages, index 2 is the first one past the end. It and -1 give no box rather than an
    // empty one.
    EXPECT_FALSE(doc->box(2).has_value());
    EXPECT_FALSE(doc->box(-1).has_value());
}

TEST(PdfDocument, TextSearchAndLabels) {
    auto f = PdfFixture::pages(3);
    // The same word appears twice in different case, which lets one page test both kinds of
    // search.
    f.pageList()[1].marker = "Quarterly report quarterly";
    f.pageLabels(true);
    auto doc = openFixture(f);
    ASSERT_TRUE(doc);
    EXPECT_EQ(markerOf(*doc, 0), "0");
    EXPECT_NE(doc->text(1).find("Quarterly report"), std::string::npos);
    // A page out of range reads as empty text, not as an error.
    EXPECT_EQ(doc->text(7), "");

    auto boxes = doc->textBoxes(1);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, "Quarterly");
    // One character box for each of the nine letters in "Quarterly".
    EXPECT_EQ(boxes[0].chars.size(), 9u);
    // Display space: top-left origin, the marker sits near the top.
    EXPECT_LT(boxes[0].box.y0, 60);
    EXPECT_GT(boxes[0].box.x0, 30);

    auto hits = doc->search(1, "QUARTERLY");
    // Without the third argument case is ignored, so the capitals match both "Quarterly" and
    // "quarterly". The hits come in order from left to right.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_LT(hits[0].x0, hits[1].x0);
    // Passing true makes case count, and the page has no all-capitals spelling.
    EXPECT_TRUE(doc->search(1, "QUARTERLY", true).empty());
    // An empty search text matches nothing, instead of matching at each position.
    EXPECT_TRUE(doc->search(0, "").empty());

    // The labels of the fixture run i, ii and then restart in decimal at 1, so index 2 is labelled
    // "1" and not "3".
    EXPECT_EQ(doc->pageLabel(0), "i");
    EXPECT_EQ(doc->pageLabel(1), "ii");
    EXPECT_EQ(doc->pageLabel(2), "1");
    auto plain = openFixture(PdfFixture::pages(2));
    // Without labels in the file the label is the page number counted from 1, so index 1 gives
    // "2".
    EXPECT_EQ(plain->pageLabel(1), "2");
}

// The fixture's coloured text is drawn in its colour (the first-paint bench
// finds each document's page 1 on screen by it); black text sets no colour.
TEST(PdfDocument, FixtureTextIsDrawnInItsColour) {
    qmtest::FixturePage page;
    // With the default marker left out, the black pixels counted below can come only from the
    // second text.
    page.useDefaultMarker = false;
    page.texts.push_back({36, 700, 72, "MMMM", {235 / 255.0, 80 / 255.0, 0}});
    page.texts.push_back({36, 500, 72, "MMMM"});
    PdfFixture f;
    f.add(page);
    auto doc = openFixture(f);
    ASSERT_TRUE(doc);
    auto bitmap = doc->render(0);
    ASSERT_TRUE(bitmap);
    int coloured = 0, black = 0;
    for (int y = 0; y < bitmap->height; ++y) {
        for (int x = 0; x < bitmap->width; ++x) {
            const auto* px = bitmap->pixel(x, y);
            // The margin of 8 per channel absorbs rounding in the colour but leaves out the
            // blended pixels at glyph edges. Red near 235 also keeps a coloured pixel from being
            // counted as black.
            if (std::abs(px[0] - 235) < 8 && std::abs(px[1] - 80) < 8 && px[2] < 8) ++coloured;
            if (px[0] < 8 && px[1] < 8 && px[2] < 8) ++black;
        }
    }
    EXPECT_GT(coloured, 500);
    EXPECT_GT(black, 500);

    PdfFixture plain;
    qmtest::FixturePage blackOnly;
    blackOnly.texts.push_back({36, 500, 12, "plain"});
    plain.add(blackOnly);
    // The PDF operator rg sets an RGB fill colour. This page has black text only, so its content
    // must not contain one.
    EXPECT_EQ(plain.bytes().find(" rg "), std::string::npos);
}

TEST(PdfDocument, RenderSizesRotationAndLimits) {
    PdfFixture f;
    qmtest::FixturePage p;
    p.rotate = 90;
    p.bar = true;
    f.add(qmtest::FixturePage{}).add(p);
    auto doc = openFixture(f);
    ASSERT_TRUE(doc);

    // Scale is pixels per point: 612 x 792 points at 150/72 give 1275 x 1650 pixels.
    auto upright = doc->render(0, {150.0 / 72.0});
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->width, 1275);
    EXPECT_EQ(upright->height, 1650);
    // Opaque white paper in the corner.
    EXPECT_EQ(upright->pixel(0, 0)[0], 255);
    EXPECT_EQ(upright->pixel(0, 0)[3], 255);

    auto turned = doc->render(1, {150.0 / 72.0});
    ASSERT_TRUE(turned);
    // The page's own rotation of 90 is applied by the renderer, so width and height swap.
    EXPECT_EQ(turned->width, 1650);
    EXPECT_EQ(turned->height, 1275);
    // The horizontal bar of the page shows as a vertical one when turned.
    EXPECT_LT(turned->pixel(turned->width / 2, 10)[0], 64);
    EXPECT_EQ(turned->pixel(10, turned->height / 2)[0], 255);

    RenderOptions extra;
    // The extra turn adds to the page's own: 90 + 90 = 180, which brings back the upright size of
    // 612 x 792.
    extra.extraRotation = 90;
    auto back = doc->render(1, extra);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 612);
    EXPECT_EQ(back->height, 792);

    RenderOptions huge;
    // At scale 100 the page would be 61200 x 79200 pixels, about 4.8 billion.
    huge.scale = 100;
    EXPECT_FALSE(doc->render(0, huge)) << "above the pixel cap";
    RenderOptions capped;
    // The cap is inclusive. At scale 1 the page has 612 * 792 = 484704 pixels, which is allowed,
    // and a cap one lower refuses it.
    capped.maxPixels = 612 * 792;
    EXPECT_TRUE(doc->render(0, capped)) << "exactly at the cap";
    capped.maxPixels -= 1;
    EXPECT_FALSE(doc->render(0, capped));
    RenderOptions bad;
    // An infinite or zero scale gives no usable pixel size and must be refused rather than turned
    // into a bitmap.
    bad.scale = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(doc->render(0, bad));
    bad.scale = 0;
    EXPECT_FALSE(doc->render(0, bad));
    EXPECT_FALSE(doc->render(2));
}

TEST(PdfDocument, RenderOfAnotherBoxUsesThatBox) {
    PdfFixture f;
    qmtest::FixturePage p;
    p.cropBox = qmtest::FixturePage::Box{0, 0, 100, 100};
    f.add(p);
    auto doc = openFixture(f);
    // Without options the crop box is what gets drawn, here 100 points wide, although the media
    // box of the page is 612 x 792.
    auto crop = doc->render(0);
    auto media = doc->render(0, RenderOptions{1.0, PageBox::Media, 0, 80'000'000});
    ASSERT_TRUE(crop && media);
    EXPECT_EQ(crop->width, 100);
    EXPECT_EQ(media->width, 612);
    EXPECT_EQ(media->height, 792);
}

TEST(PdfDocument, PagesWhoseImagesDeclareTooManyPixelsAreNotDrawn) {
    using qmtest::ImageForm;
    // A few hundred bytes declaring 100000 x 100000 pixels: drawn, the page
    // would hold the renderer for minutes. However it is placed, it is refused
    // before the renderer starts; the page itself opens and has its box.
    for (ImageForm form : {ImageForm::XObject, ImageForm::Inline, ImageForm::InForm}) {
        std::string bytes = qmtest::declaredImagePdf(100000, 100000, form);
        // The file stays tiny, so it is the declared size of the picture and not the amount of
        // data that leads to the refusal below.
        EXPECT_LT(bytes.size(), 1000u);
        auto opened = PdfDocument::openBytes(bytes);
        ASSERT_EQ(opened.status, OpenStatus::Ok) << int(form);
        EXPECT_TRUE(opened.document->box(0));
        EXPECT_FALSE(opened.document->render(0, {2.0})) << int(form);
    }
    // The cap counts every image of the page together; exactly the cap is drawn.
    for (ImageForm form : {ImageForm::XObject, ImageForm::Inline, ImageForm::InForm}) {
        auto doc = PdfDocument::openBytes(qmtest::declaredImagePdf(6, 8, form)).document;
        ASSERT_TRUE(doc);
        RenderOptions options;
        // The picture declares 6 x 8 = 48 pixels, so a limit of 48 still draws it and 47 does not.
        options.maxImagePixels = 48;
        EXPECT_TRUE(doc->render(0, options)) << int(form);
        options.maxImagePixels = 47;
        EXPECT_FALSE(doc->render(0, options)) << int(form);
    }
}

TEST(PdfDocument, ConcurrentCallsOnOneDocumentAgree) {
    auto f = PdfFixture::pages(4);
    f.link({0, 10, 10, 50, 50, qmtest::toPage(3)});
    auto doc = openFixture(f);
    ASSERT_TRUE(doc);
    // Rendered before any thread starts, so the threads compare their bitmaps with one made
    // without competition.
    auto reference = doc->render(0, {0.5});
    ASSERT_TRUE(reference);
    std::vector<std::thread> threads;
    // The threads only count disagreements, and the one expectation runs on the main thread after
    // they have finished.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 6; ++t) {
        // The document and the counter are captured by reference and must outlive the threads,
        // while t is copied because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Six threads over three kinds of work put two on each: rendering, reading text
                // and copying. Renders thus overlap with other renders as well as with text reads
                // and copies.
                switch (t % 3) {
                case 0: {
                    auto r = doc->render(0, {0.5});
                    if (!r || r->rgba != reference->rgba) ++mismatches;
                    break;
                }
                case 1:
                    // Threads 1 and 4 come here and read pages 1 and 0, so different pages are
                    // read at the same time.
                    if (doc->text(t % 4).find("QMPAGE-" + std::to_string(t % 4)) == std::string::npos) ++mismatches;
                    break;
                case 2: {
                    auto copy = doc->workingCopy();
                    if (!copy || copy->pageCount() != 4 || doc->links(0).size() != 1) ++mismatches;
                    break;
                }
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(PdfDocument, LinksAndOutlineAreRead) {
    auto f = PdfFixture::pages(4);
    f.link({0, 10, 10, 50, 50, qmtest::toPage(2)});
    // The second argument makes the fixture store the target as a GoTo action instead of a plain
    // destination. The reader keeps the two apart in the target's kind.
    f.link({0, 60, 10, 90, 50, qmtest::toPage(3, true)});
    qmtest::FixtureTarget web;
    web.uri = "https://example.org/";
    f.link({1, 10, 10, 50, 50, web});
    qmtest::FixtureTarget named;
    // The page says where the name leads. The link itself refers to "chapter", and the reader must
    // find page 1 through it.
    named.page = 1;
    named.named = "chapter";
    f.link({1, 60, 10, 90, 50, named});
    // The child uses a GoTo action and its parent a plain destination, so both forms are read at
    // different depths of the outline.
    f.outline({"One", qmtest::toPage(0), true, {{"One.a", qmtest::toPage(1, true), true, {}}}});
    f.outline({"Web", web, true, {}});
    auto doc = openFixture(f);
    ASSERT_TRUE(doc);

    auto l0 = doc->links(0);
    ASSERT_EQ(l0.size(), 2u);
    EXPECT_EQ(l0[0].target.kind, Target::Kind::Destination);
    EXPECT_EQ(l0[0].target.destination.page, 2);
    EXPECT_EQ(l0[0].rect, (Rect{10, 10, 50, 50}));
    EXPECT_EQ(l0[1].target.kind, Target::Kind::GoTo);
    EXPECT_EQ(l0[1].target.destination.page, 3);
    auto l1 = doc->links(1);
    ASSERT_EQ(l1.size(), 2u);
    // A web link has no page, so it is reported as Other, with the address in its action.
    EXPECT_EQ(l1[0].target.kind, Target::Kind::Other);
    EXPECT_EQ(l1[0].target.action.kind, "URI");
    EXPECT_EQ(l1[0].target.action.uri, "https://example.org/");
    EXPECT_EQ(l1[1].target.destination.page, 1) << "named destinations are resolved";

    auto outline = doc->outline();
    ASSERT_EQ(outline.size(), 2u);
    EXPECT_EQ(outline[0].title, "One");
    EXPECT_EQ(outline[0].target.destination.page, 0);
    ASSERT_EQ(outline[0].children.size(), 1u);
    EXPECT_EQ(outline[0].children[0].target.kind, Target::Kind::GoTo);
    EXPECT_EQ(outline[1].target.action.uri, "https://example.org/");
}

TEST(PdfDocument, PageEditsAndLinkTargetsAfterRemoval) {
    auto f = PdfFixture::pages(3);
    f.link({0, 10, 10, 50, 50, qmtest::toPage(2)});
    auto doc = openFixture(f);
    ASSERT_TRUE(doc);
    // The order of markers goes from 0, 1, 2 to 2, 1, 0. The page holding the link is now at index
    // 2, and the page it points to is at index 0.
    ASSERT_TRUE(doc->exchangePages(0, 2));
    EXPECT_EQ(markerOf(*doc, 0), "2");
    EXPECT_EQ(markerOf(*doc, 2), "0");
    EXPECT_EQ(doc->links(2)[0].target.destination.page, 0) << "the link follows its page";
    // This removes the page the link points to. The link itself stays on its page, now at index 1,
    // but reports no target page.
    ASSERT_TRUE(doc->removePage(0));
    EXPECT_EQ(doc->pageCount(), 2);
    EXPECT_FALSE(doc->links(1)[0].target.destination.page.has_value());
    // The first argument is the page to copy and the second the position for the copy. Markers 1,
    // 0 become 0, 1, 0, and the copy brings a link of its own.
    ASSERT_TRUE(doc->insertPageCopy(1, 0));
    EXPECT_EQ(markerOf(*doc, 0), "0");
    EXPECT_EQ(doc->links(0).size(), 1u);
    // Only the link on the copy is retargeted. The page it was copied from, now at index 2, must
    // still have a link without a page.
    ASSERT_TRUE(doc->setLinkTarget(0, 0, dest(1, "XYZ", {0, 792, Destination::none()})));
    EXPECT_EQ(doc->links(0)[0].target.destination.page, 1);
    EXPECT_EQ(doc->links(2)[0].target.destination.page, std::nullopt) << "the original is separate";
    ASSERT_TRUE(doc->removeLink(2, 0));
    EXPECT_TRUE(doc->links(2).empty());
    // The document has three pages at this point, so 5 and 9 are out of range both as a page and
    // as an insert position.
    EXPECT_FALSE(doc->removePage(5));
    EXPECT_FALSE(doc->exchangePages(0, 9));
    EXPECT_FALSE(doc->insertPageCopy(0, 9));
}

TEST(PdfDocument, InsertFromAnotherDocumentLeavesItUnchanged) {
    auto target = openFixture(PdfFixture::pages(2));
    auto otherFixture = PdfFixture::pages(3);
    otherFixture.link({0, 10, 10, 50, 50, qmtest::toPage(2)});
    auto other = openFixture(otherFixture);
    ASSERT_TRUE(target && other);
    // The listed order is kept, not sorted: pages 2 and 0 go in before index 1, which turns
    // markers 0, 1 into 0, 2, 0, 1.
    ASSERT_TRUE(target->insertPagesFrom(*other, {2, 0}, 1));
    EXPECT_EQ(target->pageCount(), 4);
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) order.push_back(markerOf(*target, i));
    EXPECT_EQ(order, (std::vector<std::string>{"0", "2", "0", "1"}));
    EXPECT_EQ(other->pageCount(), 3);
    EXPECT_EQ(other->links(0)[0].target.destination.page, 2);
    // Reopening the serialized bytes shows that the inserted pages no longer depend on the other
    // document.
    auto reopened = PdfDocument::openBytes(*target->bytes());
    ASSERT_EQ(reopened.status, OpenStatus::Ok);
    EXPECT_EQ(reopened.document->pageCount(), 4);
    // The other document ends at index 2. The refused call must leave the target as it was, with
    // four pages.
    EXPECT_FALSE(target->insertPagesFrom(*other, {3}, 0)) << "page outside the other document";
    EXPECT_EQ(target->pageCount(), 4);
}

TEST(PdfDocument, OutlineEdits) {
    auto f = PdfFixture::pages(3);
    f.outline({"A", qmtest::toPage(0), true, {{"A1", qmtest::toPage(1), true, {}}, {"A2", qmtest::toPage(2), true, {}}}});
    f.outline({"B", qmtest::toPage(2), true, {}});
    auto doc = openFixture(f);
    // Outline items are addressed by their path of indexes: {0, 0} is the first child of the first
    // item, A1, which leaves A2 as the only child.
    ASSERT_TRUE(doc->removeOutlineItem({0, 0}));
    // Clearing a target keeps the item: B is still listed, but leads nowhere.
    ASSERT_TRUE(doc->clearOutlineTarget({1}));
    auto o = doc->outline();
    ASSERT_EQ(o.size(), 2u);
    ASSERT_EQ(o[0].children.size(), 1u);
    EXPECT_EQ(o[0].children[0].title, "A2");
    EXPECT_EQ(o[1].target.kind, Target::Kind::None);

    OutlineItem added{"New", true, {Target::Kind::Destination, dest(1, "Fit", {}), {}}, {}};
    ASSERT_TRUE(doc->appendOutlineItem(added));
    // Reading the outline back from the serialized bytes proves that the new item and its fit mode
    // are stored in the PDF and not just remembered by the open document.
    auto reread = PdfDocument::openBytes(*doc->bytes()).document;
    ASSERT_TRUE(reread);
    o = reread->outline();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[2].title, "New");
    EXPECT_EQ(o[2].target.destination.page, 1);
    EXPECT_EQ(o[2].target.destination.fit, "Fit");
    // Only three top-level items exist, so the path {7} names nothing.
    EXPECT_FALSE(doc->removeOutlineItem({7}));
}

TEST(PdfDocument, WorkingCopyIsIndependent) {
    auto doc = openFixture(PdfFixture::pages(3));
    auto copy = doc->workingCopy();
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->removePage(0));
    // After the removal, index 0 of the copy is the former page 1. The turn is therefore made on a
    // page the source also has, whose own page 0 must remain at 0.
    ASSERT_TRUE(copy->setRotation(0, -90));
    EXPECT_EQ(doc->pageCount(), 3);
    EXPECT_EQ(doc->rotation(0), 0);
    EXPECT_EQ(copy->rotation(0), 270);
    EXPECT_EQ(markerOf(*copy, 0), "1") << "poppler sees the edit";
}

TEST(PdfDocument, EncryptedDocumentStaysReadableAfterEdits) {
    auto doc = openFixture(PdfFixture::pages(2).userPassword("pw"), "pw");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->encrypted());
    auto copy = doc->workingCopy();
    ASSERT_TRUE(copy) << "a working copy reopens with the same password";
    ASSERT_TRUE(copy->removePage(0));
    // Finding the marker takes the page text, so the edited copy must still be readable without
    // the password being given again.
    EXPECT_EQ(markerOf(*copy, 0), "1");
}

TEST(PdfDocument, BlankAndImagePages) {
    auto doc = PdfDocument::createEmpty();
    EXPECT_EQ(doc->pageCount(), 0);
    // Position 0 in a document without pages is a valid place to insert, as it equals the page
    // count.
    ASSERT_TRUE(doc->insertBlankPage(0, Rect{0, 0, 200, 300}));
    platform::image::Bitmap red;
    red.width = 4;
    red.height = 2;
    // Eight opaque red pixels of four bytes each fill the 4 x 2 bitmap.
    for (int i = 0; i < 8; ++i) red.rgba.insert(red.rgba.end(), {255, 0, 0, 255});
    // The picture is stretched to the page size given in points: 4 x 2 pixels over 40 x 20 points,
    // ten points to a pixel.
    ASSERT_TRUE(doc->insertImagePage(1, PageImage{red, {}}, 40, 20));
    EXPECT_EQ(doc->pageCount(), 2);
    EXPECT_EQ(doc->box(1, PageBox::Media), (Rect{0, 0, 40, 20}));
    auto bm = doc->render(1);
    ASSERT_TRUE(bm);
    EXPECT_EQ(bm->width, 40);
    // The centre of the page is tested with loose bounds, so small colour changes on the way
    // through the PDF do not fail the test.
    const auto* px = bm->pixel(20, 10);
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[1], 60);
    // Refused inputs are an image page with no picture in it and one with a width of zero.
    EXPECT_FALSE(doc->insertImagePage(0, PageImage{}, 10, 10));
    EXPECT_FALSE(doc->insertImagePage(0, PageImage{red, {}}, 0, 10));
}

TEST(PdfDocument, WriteNeverReplacesUnlessAsked) {
    auto dir = qmtest::makeScratchDir("pdfdoc-write");
    auto doc = openFixture(PdfFixture::pages(2));
    auto path = (dir / "out.pdf").string();
    ASSERT_TRUE(doc->write(path));
    EXPECT_FALSE(doc->write(path)) << "NoReplace refuses an existing file";
    auto one = openFixture(PdfFixture::pages(1));
    ASSERT_TRUE(one->write(path, PdfDocument::WriteMode::Replace));
    // The file on disk now has one page instead of two, so the content was replaced and the call
    // did more than report success.
    EXPECT_EQ(PdfDocument::open(path).document->pageCount(), 1);
    // Missing parent folders are not created; the write fails.
    EXPECT_FALSE(doc->write((dir / "no/such/folder.pdf").string()));
}

TEST(PdfDocument, WriteToAnOpenFileAppendsTheDocumentAndLeavesTheFileOpen) {
    auto dir = qmtest::makeScratchDir("pdfdoc-writeto");
    auto doc = openFixture(PdfFixture::pages(3));
    // Turned before writing, so the check after reopening shows that the descriptor receives the
    // edited document and not the bytes it was opened from.
    ASSERT_TRUE(doc->setRotation(1, 90));
    auto path = (dir / "out.pdf").string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(doc->writeTo(fd));
    // Still open, positioned after the document.
    EXPECT_EQ(::write(fd, "\n", 1), 1);
    EXPECT_EQ(::close(fd), 0);
    // The extra newline after the end of the PDF must not keep the file from opening normally.
    auto back = PdfDocument::open(path);
    ASSERT_EQ(back.status, OpenStatus::Ok);
    EXPECT_EQ(back.document->pageCount(), 3);
    EXPECT_EQ(back.document->rotation(1), 90);

    // A file that cannot take the bytes fails with a reason.
    int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    auto refused = doc->writeTo(readOnly);
    ::close(readOnly);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.reason.empty());
    // An invalid descriptor gives a failed result as well.
    EXPECT_FALSE(doc->writeTo(-1));
}

// A file system that fills while the document is written: the write fails
// with a reason instead of leaving a cut-off document behind a success.
TEST(PdfDocument, AWriteThatRunsOutOfRoomFails) {
    auto dir = qmtest::makeScratchDir("pdfdoc-full");
    auto fixture = PdfFixture::pages(40);
    // Pictures on forty pages make the document large enough to be cut off well inside its
    // content.
    for (auto &page : fixture.pageList())
        page.picture = true;
    auto doc = openFixture(fixture);
    auto whole = doc->bytes();
    ASSERT_TRUE(whole);
    // Half the size lets writing begin and then fail partway, which differs from a file that
    // refuses the first byte.
    const size_t room = whole->size() / 2;
    ASSERT_GT(room, 4096u);

    auto path = (dir / "out.pdf").string();
    // Declared outside the block so that both results outlive the size limit and are examined
    // after it has gone out of scope.
    Result written, replaced;
    {
        qmtest::FileSizeLimit full(room);
        // Without the limit in place both writes would succeed and the test would say nothing
        // about a full disk.
        ASSERT_TRUE(full.set());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        written = doc->writeTo(fd);
        ::close(fd);
        // The second route writes by path instead of to an open descriptor and has to clean up
        // after itself.
        replaced = doc->write((dir / "whole.pdf").string(), PdfDocument::WriteMode::Replace);
    }
    EXPECT_FALSE(written) << "a cut-off document reported as written";
    EXPECT_FALSE(written.reason.empty());
    EXPECT_FALSE(replaced);
    // A failed write by path must leave nothing under the final name, so no reader can take a
    // partial file for the document.
    EXPECT_FALSE(std::filesystem::exists(dir / "whole.pdf"));
}
