/*
 * Checks the page operations of PageTools by giving pages numbered markers and reading the marker
 * order of the result. Most operations are tried in two forms: one takes a const document and must
 * return a new one with the source unchanged, the other takes a moved reference and must edit that
 * same object. Two tables cover orders and refusals for these forms, where a refusal is a null
 * result. The later tests look at what page order can't show: rotation, page boxes, passwords,
 * links and outlines. Several results are also written to bytes and reopened, so that the saved
 * form is checked as well as the one in memory.
 */
#include "app/pagecommands/PageTools.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

using namespace platform::pdf;
using qmtest::PdfFixture;
using qmtest::toPage;
using qmtest::toUri;
using Order = std::vector<int>;

namespace {

// A document whose pages carry the markers first, first+1, ...
PdfDocumentRef numbered(int count, int first = 0, double width = 612, double height = 792) {
    auto f = PdfFixture::pages(count, width, height);
    // The offset keeps two sources apart in a combined order: numbered(2, 10) carries 10 and 11,
    // which can't be mistaken for pages 0 and 1 of another document.
    for (int i = 0; i < count; ++i) f.pageList()[i].marker = qmtest::pageMarker(first + i);
    return qmtest::openOk(f);
}

// The document's bytes without the trailer's /ID, which changes on every write.
std::string content(const PdfDocument& doc) {
    std::string bytes = *doc.bytes();
    // Searches from the end because the trailer comes last; an earlier match could belong to page
    // data.
    auto at = bytes.rfind("/ID [");
    // Erases from "/ID [" up to the closing bracket, which stays. Both sides of a comparison are
    // cut the same way, so the rest must match byte for byte.
    if (at != std::string::npos) bytes.erase(at, bytes.find(']', at) - at);
    return bytes;
}

} // namespace

TEST(PageTools, OperationsGiveTheExpectedOrderAndLeaveTheCallerUnchanged) {
    auto three = numbered(3);
    auto four = numbered(4);
    auto five = numbered(5);
    auto other = numbered(2, 10);
    struct Case {
        const char* name;
        PdfDocumentRef source;
        // The closures hold the documents above by reference and use them only when the loop calls
        // run, so those documents have to outlive the table.
        std::function<PdfDocumentRef()> run;
        std::optional<Order> expected; // nullopt: refused
    };
    // Extract may repeat pages, but reorder must name each page exactly once. The target of move
    // is the page's final index: moving 0 to 2 among four gives 1, 2, 0, 3, and index 4 is already
    // too far. Insert positions are clamped instead of refused, so -4 means the start and 99 the
    // end. An expected -1 stands for a page without a marker, the blank one.
    std::vector<Case> cases = {
        {"extract repeats", three, [&] { return PageTools::extract(*three, {2, 0, 2}); }, Order{2, 0, 2}},
        {"extract empty", three, [&] { return PageTools::extract(*three, {}); }, std::nullopt},
        {"extract past end", three, [&] { return PageTools::extract(*three, {3}); }, std::nullopt},
        {"extract negative", three, [&] { return PageTools::extract(*three, {-1}); }, std::nullopt},
        {"reorder partial", three, [&] { return PageTools::reorder(*three, {1, 0}); }, std::nullopt},
        {"reorder repeat", three, [&] { return PageTools::reorder(*three, {1, 1, 0}); }, std::nullopt},
        {"reorder", three, [&] { return PageTools::reorder(*three, {2, 0, 1}); }, Order{2, 0, 1}},
        {"move forward", four, [&] { return PageTools::move(*four, 0, 2); }, Order{1, 2, 0, 3}},
        {"move back", four, [&] { return PageTools::move(*four, 3, 0); }, Order{3, 0, 1, 2}},
        {"move to count", four, [&] { return PageTools::move(*four, 0, 4); }, std::nullopt},
        {"duplicate", three, [&] { return PageTools::duplicate(*three, 1); }, Order{0, 1, 1, 2}},
        {"duplicate last", three, [&] { return PageTools::duplicate(*three, 2); }, Order{0, 1, 2, 2}},
        {"duplicate out", three, [&] { return PageTools::duplicate(*three, 3); }, std::nullopt},
        {"delete all", three, [&] { return PageTools::deletePages(*three, {0, 1, 2}); }, std::nullopt},
        {"delete none", three, [&] { return PageTools::deletePages(*three, {}); }, std::nullopt},
        {"delete out", three, [&] { return PageTools::deletePages(*three, {5}); }, std::nullopt},
        {"delete", five, [&] { return PageTools::deletePages(*five, {1, 3}); }, Order{0, 2, 4}},
        {"rotate 45", three, [&] { return PageTools::rotate(*three, {0}, 45); }, std::nullopt},
        {"rotate none", three, [&] { return PageTools::rotate(*three, {}, 90); }, std::nullopt},
        {"rotate out", three, [&] { return PageTools::rotate(*three, {3}, 90); }, std::nullopt},
        {"rotate", three, [&] { return PageTools::rotate(*three, {1}, 90); }, Order{0, 1, 2}},
        {"blank before start", five, [&] { return PageTools::insertBlank(*five, -4); }, Order{-1, 0, 1, 2, 3, 4}},
        {"blank past end", five, [&] { return PageTools::insertBlank(*five, 99); }, Order{0, 1, 2, 3, 4, -1}},
        {"insert document", three, [&] { return PageTools::insertDocument(*three, *other, 1); }, Order{0, 10, 11, 1, 2}},
        {"insert document past end", three, [&] { return PageTools::insertDocument(*three, *other, 9); }, Order{0, 1, 2, 10, 11}},
        {"merge", three, [&] { return PageTools::merge({three.get(), other.get(), other.get()}); }, Order{0, 1, 2, 10, 11, 10, 11}},
        {"merge one", three, [&] { return PageTools::merge({three.get()}); }, Order{0, 1, 2}},
        {"merge none", three, [&] { return PageTools::merge({}); }, std::nullopt},
        {"part", five, [&] { return PageTools::part(*five->bytes(), {4, 1, 1}); }, Order{4, 1, 1}},
        {"part of junk", five, [&] { return PageTools::part("junk", {0}); }, std::nullopt},
    };
    for (auto& c : cases) {
        // Taken before the operation runs, as this is the reference for the unchanged checks at
        // the end of the loop body.
        auto before = content(*c.source);
        auto otherBefore = content(*other);
        auto result = c.run();
        if (!c.expected) {
            EXPECT_EQ(result, nullptr) << c.name;
        } else {
            // Stops the test here because the lines below dereference the result.
            ASSERT_NE(result, nullptr) << c.name;
            EXPECT_EQ(qmtest::markerOrder(*result), *c.expected) << c.name;
            // Holds even where the pages come out the same, as in "merge one": the caller gets a
            // new document and not a second reference to its own.
            EXPECT_NE(result.get(), c.source.get()) << c.name;
            // The result is a real document: it writes and reads back the same.
            auto reread = PdfDocument::openBytes(*result->bytes()).document;
            ASSERT_TRUE(reread) << c.name;
            EXPECT_EQ(qmtest::markerOrder(*reread), *c.expected) << c.name;
        }
        // Compares whole files rather than marker orders, so a change in rotation, links or other
        // objects shows too. It also runs after a refusal, which must leave no half-done edit.
        EXPECT_EQ(content(*c.source), before) << c.name << " changed the caller's document";
        EXPECT_EQ(content(*other), otherBefore) << c.name << " changed the other document";
    }
}

TEST(PageTools, AHandedOverDocumentIsEditedItselfWithTheSameResults) {
    struct Case {
        const char* name;
        int pages;
        // The rvalue parameter lets each closure move the reference on, which selects the overload
        // that takes over the document. Passing *d would select the copying one.
        std::function<PdfDocumentRef(PdfDocumentRef&&)> run;
        std::optional<Order> expected; // nullopt: refused
    };
    auto other = numbered(2, 10);
    std::vector<Case> cases = {
        {"extract", 3, [](PdfDocumentRef&& d) { return PageTools::extract(std::move(d), {2, 0, 2}); }, Order{2, 0, 2}},
        {"reorder", 3, [](PdfDocumentRef&& d) { return PageTools::reorder(std::move(d), {2, 0, 1}); }, Order{2, 0, 1}},
        {"reorder partial", 3, [](PdfDocumentRef&& d) { return PageTools::reorder(std::move(d), {1, 0}); }, std::nullopt},
        {"move", 4, [](PdfDocumentRef&& d) { return PageTools::move(std::move(d), 0, 2); }, Order{1, 2, 0, 3}},
        {"move to count", 4, [](PdfDocumentRef&& d) { return PageTools::move(std::move(d), 0, 4); }, std::nullopt},
        {"duplicate", 3, [](PdfDocumentRef&& d) { return PageTools::duplicate(std::move(d), 1); }, Order{0, 1, 1, 2}},
        {"duplicate out", 3, [](PdfDocumentRef&& d) { return PageTools::duplicate(std::move(d), 3); }, std::nullopt},
        {"delete", 5, [](PdfDocumentRef&& d) { return PageTools::deletePages(std::move(d), {1, 3}); }, Order{0, 2, 4}},
        {"delete all", 3, [](PdfDocumentRef&& d) { return PageTools::deletePages(std::move(d), {0, 1, 2}); }, std::nullopt},
        {"rotate", 3, [](PdfDocumentRef&& d) { return PageTools::rotate(std::move(d), {1}, 90); }, Order{0, 1, 2}},
        {"rotate 45", 3, [](PdfDocumentRef&& d) { return PageTools::rotate(std::move(d), {0}, 45); }, std::nullopt},
        {"rotate out", 3, [](PdfDocumentRef&& d) { return PageTools::rotate(std::move(d), {3}, 90); }, std::nullopt},
        {"blank", 2, [](PdfDocumentRef&& d) { return PageTools::insertBlank(std::move(d), 1); }, Order{0, -1, 1}},
        {"insert document", 3, [&](PdfDocumentRef&& d) { return PageTools::insertDocument(std::move(d), *other, 1); }, Order{0, 10, 11, 1, 2}},
        {"nothing", 0, [](PdfDocumentRef&& d) { return PageTools::rotate(std::move(d), {0}, 90); }, std::nullopt},
    };
    for (auto& c : cases) {
        // Zero pages stands for a null reference: the "nothing" case expects a refusal and not a
        // crash. The other cases get a fresh document each, since the previous one was given away.
        PdfDocumentRef doc = c.pages > 0 ? numbered(c.pages) : nullptr;
        // Remembered before the move empties doc. It is only compared, never dereferenced, because
        // a refused operation may have released the document.
        PdfDocument* handed = doc.get();
        auto otherBefore = content(*other);
        auto result = c.run(std::move(doc));
        EXPECT_EQ(content(*other), otherBefore) << c.name << " changed the other document";
        if (!c.expected) {
            EXPECT_EQ(result, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(result, nullptr) << c.name;
        // The same address means that the edit was made in place, which is the point of handing
        // the document over.
        EXPECT_EQ(result.get(), handed) << c.name << " made a copy";
        EXPECT_EQ(qmtest::markerOrder(*result), *c.expected) << c.name;
        auto reread = PdfDocument::openBytes(*result->bytes()).document;
        ASSERT_TRUE(reread) << c.name;
        EXPECT_EQ(qmtest::markerOrder(*reread), *c.expected) << c.name;
    }
}

TEST(PageTools, SplitParts) {
    auto five = numbered(5);
    // The cuts are the indexes where a new part starts. They are sorted and repeats are dropped,
    // so {3, 3, 1} acts as 1 and 3 and gives pages 0, then 1 and 2, then 3 and 4.
    auto parts = PageTools::split(*five, {3, 3, 1});
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ(qmtest::markerOrder(*(*parts)[0]), (Order{0}));
    EXPECT_EQ(qmtest::markerOrder(*(*parts)[1]), (Order{1, 2}));
    EXPECT_EQ(qmtest::markerOrder(*(*parts)[2]), (Order{3, 4}));

    // Without cuts the document falls into single pages.
    auto singles = PageTools::split(*five, {});
    ASSERT_TRUE(singles);
    ASSERT_EQ(singles->size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(qmtest::markerOrder(*(*singles)[i]), (Order{i}));

    // A cut must lie inside the document: with five pages, 1 to 4 are valid, while 0 or 5 would
    // leave an empty part.
    EXPECT_FALSE(PageTools::split(*five, {5}));
    EXPECT_FALSE(PageTools::split(*five, {0}));
    // One page can't be divided, so even the default split is refused.
    EXPECT_FALSE(PageTools::split(*numbered(1), {}));
    EXPECT_EQ(five->pageCount(), 5);
}

TEST(PageTools, RotationIsStoredWithinOneTurn) {
    PdfFixture f = PdfFixture::pages(2);
    f.pageList()[1].rotate = 270;
    auto doc = qmtest::openOk(f);
    struct Case {
        int page, degrees, stored;
    };
    // The angle is added to the stored one and reduced to 0 to 270: 0 - 90 gives 270, 270 + 450 =
    // 720 gives 0, and 270 - 270 gives 0. A turn by 0 is accepted and still returns a document.
    for (auto c : {Case{0, -90, 270}, Case{1, 450, 0}, Case{0, 180, 180}, Case{1, -270, 0},
                   Case{0, 0, 0}}) {
        // Works on a copy, so each case starts again from the rotations 0 and 270.
        auto turned = PageTools::rotate(*doc, {c.page}, c.degrees);
        ASSERT_TRUE(turned) << c.degrees;
        EXPECT_EQ(turned->rotation(c.page), c.stored) << c.page << " by " << c.degrees;
        // With two pages, 1 - page is the index of the other one.
        EXPECT_EQ(turned->rotation(1 - c.page), doc->rotation(1 - c.page)) << "other page untouched";
    }
}

TEST(PageTools, BlankPageTakesTheSizeOfItsNeighbour) {
    PdfFixture f;
    // Each page gets its own size, from 200 x 210 to 600 x 610, so the box of the blank page tells
    // which neighbour it was taken from.
    for (double w : {200.0, 300.0, 400.0, 500.0, 600.0}) {
        qmtest::FixturePage p;
        p.width = w;
        p.height = w + 10;
        f.add(p);
    }
    auto doc = qmtest::openOk(f);
    auto atStart = PageTools::insertBlank(*doc, -4);
    ASSERT_TRUE(atStart);
    // Nothing comes before the first position, so the size is that of the old first page.
    EXPECT_EQ(atStart->box(0, PageBox::Media), (Rect{0, 0, 200, 210}));
    auto atEnd = PageTools::insertBlank(*doc, 99);
    ASSERT_TRUE(atEnd);
    EXPECT_EQ(atEnd->pageCount(), 6);
    EXPECT_EQ(atEnd->box(5, PageBox::Media), (Rect{0, 0, 600, 610}));
    auto middle = PageTools::insertBlank(*doc, 2);
    // The neighbour is the page before the gap: at position 2 that is page 1, 300 wide, and not
    // the 400 wide page that follows.
    EXPECT_EQ(middle->box(2, PageBox::Media), (Rect{0, 0, 300, 310}));
    EXPECT_EQ(middle->text(2), "");

    // With no neighbour at all the page falls back to 612 x 792 points, and position 3 is clamped
    // to 0.
    auto empty = PdfDocument::createEmpty();
    auto first = PageTools::insertBlank(*empty, 3);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pageCount(), 1);
    EXPECT_EQ(first->box(0, PageBox::Media), (Rect{0, 0, 612, 792}));
}

TEST(PageTools, LockedDocumentsAreRefused) {
    // The document is opened with the right password and is still refused, so being able to read
    // it does not make it editable here.
    auto locked = qmtest::openOk(PdfFixture::pages(3).userPassword("pw"), "pw");
    EXPECT_FALSE(PageTools::working(*locked));
    EXPECT_FALSE(PageTools::rotate(*locked, {0}, 90));
    EXPECT_FALSE(PageTools::extract(*locked, {0}));
    // One protected source refuses the whole merge. The temporary from numbered(1) lives to the
    // end of the full expression, long enough for the raw pointer that merge receives.
    EXPECT_FALSE(PageTools::merge({numbered(1).get(), locked.get()}));
    // part gets only bytes and has no parameter for a password.
    EXPECT_FALSE(PageTools::part(*locked->bytes(), {0}));
    // Only an owner password: nothing to unlock, so the edits work.
    auto ownerOnly = qmtest::openOk(PdfFixture::pages(3).ownerPassword("owner"));
    auto out = PageTools::extract(*ownerOnly, {2});
    ASSERT_TRUE(out);
    EXPECT_EQ(qmtest::markerOrder(*out), (Order{2}));
}

TEST(PageTools, ExtractDropsLinksToRemovedPagesAndKeepsTheRest) {
    auto f = PdfFixture::pages(3);
    // The first number is the page that carries the link, and the next four are its rectangle.
    f.link({0, 10, 10, 50, 50, toPage(1)});       // to a page that goes
    f.link({0, 60, 10, 90, 50, toPage(2, true)}); // go-to action to a page that stays
    f.link({2, 10, 10, 50, 50, toUri("https://example.org/")});
    auto doc = qmtest::openOk(f);
    // Page 2 is taken twice, so the result holds old page 2 at index 0, old page 0 at index 1 and
    // a copy of page 2 at index 2.
    auto out = PageTools::extract(*doc, {2, 0, 2});
    ASSERT_TRUE(out);
    ASSERT_EQ(qmtest::markerOrder(*out), (Order{2, 0, 2}));
    auto links = out->links(1);
    // Old page 0 had two links. The one to page 1 left together with its target, and only the
    // go-to link remains.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target.kind, Target::Kind::GoTo);
    // Page 2 now exists twice, at 0 and 2; the link goes to the first of them.
    EXPECT_EQ(links[0].target.destination.page, 0) << "the original page 2, now first";
    ASSERT_EQ(out->links(0).size(), 1u);
    EXPECT_EQ(out->links(0)[0].target.action.uri, "https://example.org/");
    ASSERT_EQ(out->links(2).size(), 1u) << "the copy keeps its web link";
}

TEST(PageTools, DeletePrunesTheOutline) {
    auto f = PdfFixture::pages(4);
    // A heading at the doomed page with a surviving child, a leaf at it, a
    // leaf with a web link, and an entry that stays.
    f.outline({"Heading", toPage(1), true, {{"Child", toPage(2), true, {}}}});
    f.outline({"Leaf", toPage(1, true), true, {}});
    f.outline({"Web", toUri("https://example.org/"), true, {}});
    f.outline({"Last", toPage(3), true, {}});
    auto doc = qmtest::openOk(f);
    auto out = PageTools::deletePages(*doc, {1});
    ASSERT_TRUE(out);
    auto outline = out->outline();
    // "Leaf" is gone because its page is deleted and it has no children. "Heading" pointed at the
    // same page but stays for its child, and only loses its target.
    ASSERT_EQ(outline.size(), 3u);
    EXPECT_EQ(outline[0].title, "Heading");
    EXPECT_EQ(outline[0].target.kind, Target::Kind::None);
    ASSERT_EQ(outline[0].children.size(), 1u);
    // The child pointed at page 2, which moved down to 1 when page 1 went. "Last" moves from 3 to
    // 2 in the same way.
    EXPECT_EQ(outline[0].children[0].target.destination.page, 1);
    EXPECT_EQ(outline[1].title, "Web");
    EXPECT_EQ(outline[1].target.action.uri, "https://example.org/");
    EXPECT_EQ(outline[2].title, "Last");
    EXPECT_EQ(outline[2].target.destination.page, 2);
    // The pruned outline is what a reader sees after writing.
    auto reread = PdfDocument::openBytes(*out->bytes()).document;
    EXPECT_EQ(reread->outline().size(), 3u);
}

TEST(PageTools, MergeKeepsLinksAndGraftsTheOutline) {
    auto af = PdfFixture::pages(2);
    af.outline({"A start", toPage(0), true, {}});
    auto a = qmtest::openOk(af);

    auto bf = PdfFixture::pages(3);
    for (int i = 0; i < 3; ++i) bf.pageList()[i].marker = qmtest::pageMarker(10 + i);
    bf.link({0, 10, 10, 50, 50, toPage(2)});
    bf.link({2, 10, 10, 50, 50, toPage(0, true)});
    // The false makes this entry closed, and its target is a go-to action. Both details are
    // checked again after the merge.
    bf.outline({"B third", toPage(2, true), false, {{"B first", toPage(0), true, {}}}});
    qmtest::FixtureTarget lost;
    lost.orphanPage = true;
    // The child's own target is valid, yet it is expected to go with its parent. Deleting pages
    // differs: there a heading that loses its page stays while a child survives.
    bf.outline({"Lost", lost, true, {{"Lost child", toPage(1), true, {}}}});
    bf.outline({"B web", toUri("https://example.org/b"), true, {}});
    auto b = qmtest::openOk(bf);

    auto merged = PageTools::merge({a.get(), b.get()});
    ASSERT_TRUE(merged);
    EXPECT_EQ(qmtest::markerOrder(*merged), (Order{0, 1, 10, 11, 12}));
    ASSERT_EQ(merged->links(2).size(), 1u);
    // The second document starts at index 2, after the first one's two pages, so its page 2
    // becomes 4 and its page 0 becomes 2.
    EXPECT_EQ(merged->links(2)[0].target.destination.page, 4);
    ASSERT_EQ(merged->links(4).size(), 1u);
    EXPECT_EQ(merged->links(4)[0].target.destination.page, 2);
    // A go-to link on a page stays a go-to action; the conversion checked below concerns outline
    // entries only.
    EXPECT_EQ(merged->links(4)[0].target.kind, Target::Kind::GoTo);

    // Reads the outline from reopened bytes, so the grafted entries must survive writing.
    auto outline = PdfDocument::openBytes(*merged->bytes()).document->outline();
    ASSERT_EQ(outline.size(), 3u);
    EXPECT_EQ(outline[0].title, "A start");
    EXPECT_EQ(outline[0].target.destination.page, 0);
    EXPECT_EQ(outline[1].title, "B third");
    EXPECT_EQ(outline[1].target.kind, Target::Kind::Destination) << "a go-to becomes a destination";
    EXPECT_EQ(outline[1].target.destination.page, 4);
    EXPECT_FALSE(outline[1].open);
    ASSERT_EQ(outline[1].children.size(), 1u);
    EXPECT_EQ(outline[1].children[0].target.destination.page, 2);
    EXPECT_EQ(outline[2].title, "B web") << "an entry at a page not in its document goes, children too";
    EXPECT_EQ(outline[2].target.action.uri, "https://example.org/b");
}

TEST(PageTools, InsertedDocumentLinksPointAtTheCopiesAndItsOutlineGoesLast) {
    auto af = PdfFixture::pages(3);
    af.outline({"A end", toPage(2), true, {}});
    auto a = qmtest::openOk(af);
    auto bf = PdfFixture::pages(2);
    for (int i = 0; i < 2; ++i) bf.pageList()[i].marker = qmtest::pageMarker(10 + i);
    bf.link({0, 10, 10, 50, 50, toPage(1)});
    bf.outline({"B second", toPage(1), true, {}});
    auto b = qmtest::openOk(bf);

    // Inserting at 1 puts the copies at 1 and 2 and pushes the old pages 1 and 2 to 3 and 4.
    // Targets from both documents have to be shifted, each by its own amount.
    auto out = PageTools::insertDocument(*a, *b, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(qmtest::markerOrder(*out), (Order{0, 10, 11, 1, 2}));
    ASSERT_EQ(out->links(1).size(), 1u);
    EXPECT_EQ(out->links(1)[0].target.destination.page, 2);
    auto outline = out->outline();
    ASSERT_EQ(outline.size(), 2u);
    EXPECT_EQ(outline[0].title, "A end");
    // "A end" pointed at page 2, which moved up by the two inserted pages.
    EXPECT_EQ(outline[0].target.destination.page, 4);
    // Outline entries of the inserted document follow the existing ones even though its pages sit
    // in the middle.
    EXPECT_EQ(outline[1].title, "B second");
    EXPECT_EQ(outline[1].target.destination.page, 2);

    // An empty source is refused rather than answered with an unchanged copy.
    EXPECT_FALSE(PageTools::insertDocument(*a, *PdfDocument::createEmpty(), 0)) << "nothing to insert";
}

TEST(PageTools, DuplicateCopiesLinksOntoTheCopy) {
    auto f = PdfFixture::pages(3);
    f.link({1, 10, 10, 50, 50, toPage(2)});
    auto doc = qmtest::openOk(f);
    auto out = PageTools::duplicate(*doc, 1);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->links(1).size(), 1u);
    ASSERT_EQ(out->links(2).size(), 1u);
    // The copy sits at index 2 and pushes the target from 2 to 3. The link on the original and the
    // one on the copy must both follow it.
    EXPECT_EQ(out->links(1)[0].target.destination.page, 3);
    EXPECT_EQ(out->links(2)[0].target.destination.page, 3);
    // Changing one link leaves its twin alone: they are separate annotations.
    ASSERT_TRUE(out->removeLink(2, 0));
    // The ASSERT above removed the first link of page 2, the copy. A shared annotation would have
    // disappeared from page 1 too.
    EXPECT_EQ(out->links(1).size(), 1u);
}
