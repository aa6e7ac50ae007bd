/*
 * Builds small PDFs in memory, runs the placement scanner over them, and checks the largest drawn
 * size of an image, its unsafe mark and whether the scan was complete. build() gives images, form
 * and pages fixed object numbers, so the tests look results up by number: 5 is Im0 and 6 is Im1.
 * Most tests go from build() through scan() to the checks.
 */
#include "app/pdf/PlacementScanner.h"
#include "app/pdf/tests/PdfBytes.h"

#include <gtest/gtest.h>

namespace {

// Test rows fill the fields in order, content first, and mostly leave the default resources, whose
// names stand for the object numbers that build() gives out.
struct TestPage {
    std::string content;
    std::string extra; // more page entries
    std::string resources = "/XObject <</Im0 5 0 R /Im1 6 0 R /Fm0 7 0 R>>";
};

// Catalog 1, pages 2, images 5 and 6, form 7 (draws Im0 at 10 × 20), pages
// from 10 (content at page + 1), then `objects` as given.
std::string build(const std::vector<TestPage>& pages, std::map<int64_t, std::string> objects = {},
                  const std::string& kids = {}) {
    PdfBytes d;
    std::string list;
    for (size_t i = 0; i < pages.size(); ++i) list += std::to_string(10 + 2 * i) + " 0 R ";
    d.add(1, "<</Type /Catalog /Pages 2 0 R>>");
    // kids replaces the page list but not Count, which lets a test make a tree that leads back on
    // itself.
    d.add(2, "<</Type /Pages /Kids [" + (kids.empty() ? list : kids) + "] /Count " +
                 std::to_string(pages.size()) + ">>");
    d.addStream(5, "/Subtype /Image /Width 4 /Height 4", "0123456789abcdef");
    d.addStream(6, "/Subtype /Image /Width 4 /Height 4", "0123456789abcdef");
    d.addStream(7, "/Subtype /Form /Resources <</XObject <</Im0 5 0 R>>>>", "10 0 0 20 0 0 cm /Im0 Do");
    for (size_t i = 0; i < pages.size(); ++i) {
        int64_t n = int64_t(10 + 2 * i);
        d.add(n, "<</Type /Page /Parent 2 0 R /Contents " + std::to_string(n + 1) +
                     " 0 R /Resources <<" + pages[i].resources + ">> " + pages[i].extra + ">>");
        d.addStream(n + 1, "", pages[i].content);
    }
    for (auto& [n, body] : objects) d.add(n, body);
    return d.finish(d.table("/Size 200 /Root 1 0 R"));
}

struct Scan {
    std::map<int64_t, Placement> placements;
    bool incomplete;
};

Scan scan(const std::string& bytes) {
    PDFRaw doc(bytes);
    PlacementScanner s(doc);
    s.run();
    return {s.placements, s.incomplete};
}

} // namespace

TEST(PlacementScanner, MatrixProduct) {
    // The left matrix acts first: its offset 10, 20 is moved by 5, 5 to 15, 25. In the other order
    // the shift would be scaled as well and give 20, 35.
    auto m = PlacementScanner::mul({2, 0, 0, 3, 10, 20}, {1, 0, 0, 1, 5, 5});
    EXPECT_EQ(m, (PlacementScanner::Matrix{2, 0, 0, 3, 15, 25}));
    auto r = PlacementScanner::mul({0, 1, -1, 0, 0, 0}, {2, 0, 0, 2, 0, 0});
    EXPECT_EQ(r, (PlacementScanner::Matrix{0, 2, -2, 0, 0, 0}));
}

TEST(PlacementScanner, DrawnSizesFromContent) {
    struct Case {
        const char* what;
        std::vector<TestPage> pages;
        double w, h;
    };
    // Sizes are the lengths of the image's two sides on the page. The first row takes 200 from one
    // page and 300 from the other, as each axis keeps its own maximum. The turned image has sides
    // (0, 150) and (-150, 0), both 150 long. After Q the outer scale of 2 is back, making 30 by 40
    // into 60 by 80. The inline image's data holds operators that would change the result if they
    // were read as content.
    const Case cases[] = {
        {"largest per axis over pages",
         {{"q 200 0 0 100 0 0 cm /Im0 Do Q"}, {"q 50 0 0 300 0 0 cm /Im0 Do Q"}}, 200, 300},
        {"rotation follows the image's axes", {{"0 150 -150 0 300 300 cm /Im0 Do"}}, 150, 150},
        {"user unit 2", {{"100 0 0 50 0 0 cm /Im0 Do", "/UserUnit 2"}}, 200, 100},
        {"user unit 1000 ignored", {{"100 0 0 50 0 0 cm /Im0 Do", "/UserUnit 1000"}}, 100, 50},
        {"user unit 0 ignored", {{"100 0 0 50 0 0 cm /Im0 Do", "/UserUnit 0"}}, 100, 50},
        {"user unit -1 ignored", {{"100 0 0 50 0 0 cm /Im0 Do", "/UserUnit -1"}}, 100, 50},
        {"cm with five operands does nothing", {{"100 0 0 50 0 cm /Im0 Do"}}, 1, 1},
        {"a name operand counts as 0", {{"100 /X 0 50 0 0 cm /Im0 Do"}}, 100, 50},
        {"unbalanced Q ignored", {{"Q 100 0 0 50 0 0 cm /Im0 Do"}}, 100, 50},
        {"q/Q restores the outer matrix",
         {{"2 0 0 2 0 0 cm q 100 0 0 100 0 0 cm Q 30 0 0 40 0 0 cm /Im0 Do"}}, 60, 80},
        {"form matrix and nesting", {{"3 0 0 3 0 0 cm /Fm0 Do"}}, 30, 60},
        {"inline image data skipped",
         {{"BI /W 2 /H 2 /BPC 8 /CS /G ID \x01 cm Do q 9 9 9 9 9 9 cm /Im0 Do\x02 EI\n70 0 0 80 0 0 cm /Im0 Do"}},
         70, 80},
        {"comments skipped", {{"% 999 0 0 999 0 0 cm /Im0 Do\n5 0 0 6 0 0 cm /Im0 Do"}}, 5, 6},
    };
    for (const Case& c : cases) {
        Scan s = scan(build(c.pages));
        // Stops before the lookups below, since operator[] would add an empty placement for a
        // missing image.
        ASSERT_EQ(s.placements.count(5), 1u) << c.what;
        EXPECT_DOUBLE_EQ(s.placements[5].maxW, c.w) << c.what;
        EXPECT_DOUBLE_EQ(s.placements[5].maxH, c.h) << c.what;
        EXPECT_FALSE(s.placements[5].unsafe) << c.what;
        EXPECT_FALSE(s.incomplete) << c.what;
    }
}

TEST(PlacementScanner, WhatMakesTheScanIncomplete) {
    std::string fonts300, fonts301;
    for (int i = 0; i < 301; ++i) {
        std::string entry = "/F" + std::to_string(i) + " <</Type /Font /Subtype /Type1>> ";
        if (i < 300) fonts300 += entry;
        fonts301 += entry;
    }
    // Adds Nest, the entry to the form chain, to the page's resources. Rows without a chain leave
    // it pointing at an object that is not in the file and do not draw it.
    auto page = [](std::string resources, std::string content = "10 0 0 10 0 0 cm /Im0 Do") {
        TestPage p{std::move(content)};
        p.resources = "/XObject <</Im0 5 0 R /Nest 60 0 R>> " + resources;
        return p;
    };
    // Form 60 draws 61, which draws 62, ... each nesting one level deeper.
    std::map<int64_t, std::string> nest;
    // An inner of 0 marks the last form, which draws the image instead of another form. The body
    // is a whole stream because build() adds these objects as they are.
    auto form = [](int64_t inner) {
        std::string content = inner ? "/Inner Do" : "/Im0 Do";
        return "<</Subtype /Form /Resources <</XObject <</Im0 5 0 R /Inner " + std::to_string(inner) +
               " 0 R>>>> /Length " + std::to_string(content.size()) + ">>\nstream\n" + content +
               "\nendstream";
    };
    struct Case {
        const char* what;
        TestPage p;
        int forms; // chain length below the page
        bool incomplete;
    };
    // Two limits are tested from both sides: 300 fonts and four nested forms still count as a
    // complete scan, 301 fonts and five forms do not.
    const Case cases[] = {
        {"empty pattern dictionary", page("/Pattern <<>>"), 0, true},
        {"Type 3 font", page("/Font <</T3 <</Type /Font /Subtype /Type3>>>>"), 0, true},
        {"300 fonts", page("/Font <<" + fonts300 + ">>"), 0, false},
        {"301 fonts", page("/Font <<" + fonts301 + ">>"), 0, true},
        {"missing Do target", page("", "/Nope Do"), 0, false},
        {"forms four deep", page("", "/Nest Do"), 4, false},
        {"forms five deep", page("", "/Nest Do"), 5, true},
        {"contents not a stream", page("", ""), -1, true},
    };
    for (const Case& c : cases) {
        std::map<int64_t, std::string> objs;
        // For four forms, 60 draws 61, 61 draws 62, 62 draws 63, and 63 gets inner 0 and draws
        // Im0.
        for (int i = 0; i < c.forms; ++i) objs[60 + i] = form(i + 1 < c.forms ? 61 + i : 0);
        std::string bytes = build({c.p}, objs);
        if (c.forms < 0) {
            // Contents that is a number, not a reference to a stream.
            size_t at = bytes.find("/Contents 11 0 R");
            // The new text is also 16 bytes long, so the offsets in the cross-reference table
            // still fit.
            bytes.replace(at, 16, "/Contents 42    ");
        }
        EXPECT_EQ(scan(bytes).incomplete, c.incomplete) << c.what;
    }
}

TEST(PlacementScanner, TreeLoopsAndAnnotationAppearances) {
    // Kids that lead back to the page tree root end without looping.
    Scan loop = scan(build({{"10 0 0 10 0 0 cm /Im0 Do"}}, {}, "10 0 R 2 0 R"));
    EXPECT_EQ(loop.placements[5].maxW, 10);

    // Im1 only in a link's appearance: unsafe; Im0 in both: stays unsafe.
    std::string ap = "/Annots [<</Subtype /Link /AP <</N 50 0 R>>>>]";
    std::string appearance = "<</Subtype /Form /Resources <</XObject <</Im0 5 0 R /Im1 6 0 R>>>> "
                             "/Length 29>>\nstream\n30 0 0 30 0 0 cm /Im1 Do /Im0 Do\nendstream";
    Scan s = scan(build({{"10 0 0 10 0 0 cm /Im0 Do", ap}}, {{50, appearance}}));
    ASSERT_TRUE(s.placements.count(6));
    EXPECT_TRUE(s.placements[6].unsafe);
    EXPECT_EQ(s.placements[6].maxW, 30);
    EXPECT_TRUE(s.placements[5].unsafe);
    EXPECT_EQ(s.placements[5].maxW, 30);
    EXPECT_FALSE(s.incomplete);
}

// Unlike a Contents that is a number, a missing one leaves the scan complete. The scanner is run
// directly because scan() does not pass pagesSeen on.
TEST(PlacementScanner, PageWithoutContentsIsCounted) {
    PdfBytes d;
    d.addPageTree();
    std::string bytes = d.finish(d.table("/Size 4 /Root 1 0 R"));
    PDFRaw doc(bytes);
    PlacementScanner s(doc);
    s.run();
    EXPECT_TRUE(s.placements.empty());
    EXPECT_FALSE(s.incomplete);
    EXPECT_EQ(s.pagesSeen, 1);
}
