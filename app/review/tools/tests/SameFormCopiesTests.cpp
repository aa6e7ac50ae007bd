// Which documents count as copies of the same form: page count and page
// sizes, to the half point, read by the program's own PDF reader.
#include "app/review/core/ReviewWC.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class SameFormCopiesTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        qmtest::resetTestHome();
        dir = qmtest::testHome() / "forms";
        fs::create_directories(dir);
    }
    // Pages of the given sizes, in order.
    std::string pdf(const std::string& name, std::vector<std::pair<double, double>> sizes) {
        qmtest::PdfFixture fixture;
        for (auto [w, h] : sizes) fixture.add({.width = w, .height = h});
        return fixture.write(dir / name).string();
    }
    std::string text(const std::string& name, const std::string& body) {
        std::ofstream(dir / name) << body;
        return (dir / name).string();
    }
};

TEST_F(SameFormCopiesTest, CopiesHaveTheSamePagesInTheSameSizes) {
    const std::string form = pdf("form.pdf", {{612, 792}, {612, 792}});
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> sizes;
        bool copy;
    } cases[] = {
        {"the same pages", {{612, 792}, {612, 792}}, true},
        {"the second page turned to landscape", {{612, 792}, {792, 612}}, false},
        {"one page more", {{612, 792}, {612, 792}, {612, 792}}, false},
        {"one page less", {{612, 792}}, false},
        {"a quarter point off rounds to the same half point", {{612.2, 792}, {611.8, 792.2}}, true},
        {"a half point off is another size", {{612.5, 792}, {612, 792}}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string candidate = pdf("c" + std::to_string(i) + ".pdf", cases[i].sizes);
        auto got = ReviewWC::sameFormCopies(form, {candidate});
        EXPECT_EQ(got.size(), cases[i].copy ? 1u : 0u) << cases[i].what;
    }
}

TEST_F(SameFormCopiesTest, SizesRoundToTheNearestHalfPointWithHalvesAwayFromZero) {
    // 612.1 and 612.2 are both 1224 half points; 612.25 is 1224.5, which rounds up.
    const std::string a = pdf("a.pdf", {{612.1, 792}});
    const std::string b = pdf("b.pdf", {{612.2, 792}});
    const std::string c = pdf("c.pdf", {{612.25, 792}});
    EXPECT_EQ(ReviewWC::sameFormCopies(a, {b, c}), std::vector<std::string>{b});
    EXPECT_EQ(ReviewWC::sameFormCopies(c, {a, b}), std::vector<std::string>{});
}

TEST_F(SameFormCopiesTest, OrderIsKeptAndOddCandidatesAreNoCopies) {
    const std::string form = pdf("form.pdf", {{595, 842}});
    const std::string one = pdf("one.pdf", {{595, 842}});
    const std::string two = pdf("two.pdf", {{595, 842}});
    const std::string notPdf = text("notes.pdf", "just some words");
    const std::string missing = (dir / "gone.pdf").string();
    auto got = ReviewWC::sameFormCopies(form, {two, form, notPdf, missing, one, two});
    EXPECT_EQ(got, (std::vector<std::string>{two, one, two})) << "the document itself is passed over";
    EXPECT_TRUE(ReviewWC::sameFormCopies(notPdf, {one, two}).empty()) << "no shape, no copies";
    EXPECT_TRUE(ReviewWC::sameFormCopies(missing, {one}).empty());
}

TEST_F(SameFormCopiesTest, PageSizesAreInheritedThroughThePageTreeAndACycleEnds) {
    // Written by hand with no cross-reference table: the reader rebuilds it.
    // The pages take their size from the tree's root; one kid list names the
    // root again, which must neither loop nor count twice.
    const std::string inherited = text("inherited.pdf",
        "%PDF-1.4\n"
        "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /MediaBox [0 0 612 792] /Kids [3 0 R 4 0 R] /Count 2 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R >> endobj\n"
        "4 0 obj << /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R] /Count 1 >> endobj\n"
        "5 0 obj << /Type /Page /Parent 4 0 R >> endobj\n"
        "trailer << /Root 1 0 R >>\n%%EOF\n");
    const std::string plain = pdf("plain.pdf", {{612, 792}, {612, 792}});
    EXPECT_EQ(ReviewWC::sameFormCopies(plain, {inherited}), std::vector<std::string>{inherited});

    // A page without any size reads as "?" and only matches such a page.
    const std::string sizeless = text("sizeless.pdf",
        "%PDF-1.4\n"
        "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R >> endobj\n"
        "trailer << /Root 1 0 R >>\n%%EOF\n");
    const std::string letter = pdf("letter.pdf", {{612, 792}});
    const std::string alsoSizeless = (dir / "also-sizeless.pdf").string();
    fs::copy_file(sizeless, alsoSizeless);
    EXPECT_TRUE(ReviewWC::sameFormCopies(letter, {sizeless}).empty());
    EXPECT_EQ(ReviewWC::sameFormCopies(sizeless, {letter, alsoSizeless}), std::vector<std::string>{alsoSizeless});
}

} // namespace
