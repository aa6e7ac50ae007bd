#include "platform/pdfdoc/PdfMarks.h"

#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/pdfdoc/PdfForms.h"
#include "platform/testing/FormFixture.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <limits>
#include <memory>

using namespace platform::pdf;
using platform::image::Bitmap;
using qmtest::PdfFixture;
namespace fs = std::filesystem;

namespace {

struct Rgb {
    int r, g, b;
};

// A picture of `w` x `h` pixels: its top half `top`, its bottom half
// `bottom`; a colour with alpha 0 is see-through.
Bitmap twoTone(int w, int h, Rgb top, int topAlpha, Rgb bottom, int bottomAlpha) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool upper = y < h / 2;
            const Rgb c = upper ? top : bottom;
            std::uint8_t *p = b.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(c.r);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.b);
            p[3] = static_cast<std::uint8_t>(upper ? topAlpha : bottomAlpha);
        }
    return b;
}

const Rgb kRed{220, 20, 20}, kBlue{20, 20, 220}, kBlack{0, 0, 0};

class Marks : public ::testing::Test {
protected:
    void SetUp() override { dir = qmtest::makeScratchDir("marks"); }

    fs::path source(const std::string &bytes, const std::string &name = "source.pdf") {
        const fs::path p = dir / name;
        EXPECT_TRUE(platform::FileIO::writeAtomic(p, bytes).ok);
        return p;
    }
    MarkOutcome burn(const fs::path &from, const std::vector<PictureMark> &marks) {
        out = dir / ("out-" + std::to_string(++written) + ".pdf");
        auto outcome = burnMarks(from.string(), marks);
        EXPECT_EQ(outcome.ok, !outcome.pdf.empty());
        if (outcome.ok) {
            EXPECT_TRUE(platform::FileIO::writeAtomic(out, outcome.pdf).ok);
        }
        return outcome;
    }
    PdfDocumentRef opened() {
        auto o = PdfDocument::open(out.string());
        EXPECT_EQ(o.status, OpenStatus::Ok) << o.reason;
        return o.document;
    }
    void expectCheckPasses() {
        auto run = platform::Process::run({{"qpdf", "--check", "--", out.string()}});
        EXPECT_TRUE(run.succeeded()) << run.out << run.err;
    }

    fs::path dir, out;
    int written = 0;
};

// The colour at a point of a rendering, as displayed (origin top left).
Rgb at(const Bitmap &b, double x, double y) {
    const std::uint8_t *p = b.pixel(static_cast<int>(x), static_cast<int>(y));
    return {p[0], p[1], p[2]};
}
bool near(Rgb got, Rgb want) {
    return std::abs(got.r - want.r) < 40 && std::abs(got.g - want.g) < 40 &&
           std::abs(got.b - want.b) < 40;
}
const Rgb kWhite{255, 255, 255};

TEST_F(Marks, PicturesAreDrawnInTheirRectanglesUprightAndSeeThroughWhereTransparent) {
    // Page 1 upright, page 2 turned a quarter clockwise; the picture's top
    // half red, its bottom half see-through on page 1 and blue on page 2.
    auto fixture = PdfFixture::pages(1);
    qmtest::FixturePage turned;
    turned.rotate = 90;
    fixture.add(turned);
    const fs::path from = source(fixture.bytes());
    const Rect r{300, 100, 500, 180}; // user space, 200 x 80 points
    auto outcome = burn(from, {{0, r, twoTone(100, 40, kRed, 255, kBlack, 0)},
                               {1, r, twoTone(100, 40, kRed, 255, kBlue, 255)}});
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    EXPECT_EQ(outcome.marks, 2);
    EXPECT_EQ(outcome.form, FormFlattening::NoForm);
    expectCheckPasses();
    auto doc = opened();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text(0).find(qmtest::pageMarker(0)) != std::string::npos, true)
        << "the page's own content stays";

    // Page 1: display y = 792 - user y. The red half is the top of the box,
    // the see-through half shows the white page, and outside is untouched.
    auto upright = doc->render(0);
    ASSERT_TRUE(upright);
    EXPECT_TRUE(near(at(*upright, 400, 792 - 170), kRed));
    EXPECT_TRUE(near(at(*upright, 310, 792 - 150), kRed));
    EXPECT_TRUE(near(at(*upright, 400, 792 - 110), kWhite));
    EXPECT_TRUE(near(at(*upright, 400, 792 - 200), kWhite));
    EXPECT_TRUE(near(at(*upright, 520, 792 - 170), kWhite));

    // Page 2 as displayed: user (x, y) shows at (y, x). The picture still
    // has its red half on top: at small display y, that is near user x0.
    auto turnedShown = doc->render(1);
    ASSERT_TRUE(turnedShown);
    ASSERT_EQ(turnedShown->width, 792);
    EXPECT_TRUE(near(at(*turnedShown, 140, 350), kRed));
    EXPECT_TRUE(near(at(*turnedShown, 140, 450), kBlue));
    EXPECT_TRUE(near(at(*turnedShown, 140, 550), kWhite));
}

TEST_F(Marks, RefusesMarksThatDoNotFitAndSourcesThatDoNotOpen) {
    const fs::path from = source(PdfFixture::pages(2).bytes());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Bitmap picture = twoTone(4, 4, kRed, 255, kRed, 255);
    struct Case {
        PictureMark mark;
        const char *why;
    } cases[] = {
        {{2, {10, 10, 50, 50}, picture}, "a page after the last"},
        {{-1, {10, 10, 50, 50}, picture}, "a page before the first"},
        {{0, {50, 10, 50, 50}, picture}, "no width"},
        {{0, {10, 50, 50, 10}, picture}, "upside down"},
        {{0, {nan, 10, 50, 50}, picture}, "not a number"},
        {{0, {10, 10, 50, 50}, Bitmap{}}, "no picture"},
    };
    for (const auto &c : cases) {
        auto outcome = burn(from, {{0, {10, 10, 50, 50}, picture}, c.mark});
        EXPECT_FALSE(outcome.ok) << c.why;
        EXPECT_EQ(outcome.marks, 0) << c.why;
    }
    const PictureMark fine{0, {10, 10, 50, 50}, picture};
    EXPECT_FALSE(burn(dir / "missing.pdf", {fine}).ok);
    EXPECT_FALSE(burn(source(PdfFixture::pages(1).userPassword("pw").bytes(), "locked.pdf"), {fine}).ok);
    EXPECT_FALSE(burn(source("%PDF-1.7\nnothing here", "garbage.pdf"), {fine}).ok);
}

// A form: a filled text field without a drawing of its own, a ticked box,
// and a link that is not part of the form.
std::string formDocument() {
    auto fixture = PdfFixture::pages(1);
    qmtest::FixtureLink link;
    link.target = qmtest::toUri("https://example.com/");
    fixture.link(link);
    return qmtest::withFormFields(fixture.bytes(), {qmtest::textField("Name", "Ada Quill", 680),
                                                    qmtest::checkBox("Agree", true, 640)});
}

// The document with the drawings of its check boxes taken away.
std::string withoutButtonDrawings(const std::string &pdf) {
    auto bytes = std::make_shared<const std::string>(pdf);
    QPDF q;
    q.processMemoryFile("form", bytes->data(), bytes->size());
    for (auto page : q.getAllPages())
        for (auto annot : page.getKey("/Annots").aitems())
            if (annot.getKey("/FT").isNameAndEquals("/Btn"))
                annot.removeKey("/AP");
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
}

int widgets(const fs::path &path) {
    int n = 0;
    for (const auto &a : scanForm(path.string()).annotations)
        n += a.subtype == "Widget";
    return n;
}

TEST_F(Marks, AFormBecomesPageContent) {
    const fs::path from = source(formDocument());
    ASSERT_EQ(widgets(from), 2);
    auto outcome = burn(from, {{0, {300, 300, 400, 340}, twoTone(8, 8, kRed, 255, kRed, 255)}});
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    EXPECT_EQ(outcome.form, FormFlattening::Flat);
    expectCheckPasses();
    EXPECT_EQ(widgets(out), 0);
    auto doc = opened();
    ASSERT_TRUE(doc);
    // The typed value is text of the page now, and the link is still a link.
    EXPECT_NE(doc->text(0).find("Ada Quill"), std::string::npos) << doc->text(0);
    EXPECT_EQ(doc->links(0).size(), 1u);
    auto raw = platform::FileIO::read(out);
    ASSERT_TRUE(raw);
    QPDF q;
    q.processMemoryFile("out", raw->data(), raw->size());
    EXPECT_FALSE(q.getRoot().hasKey("/AcroForm"));
}

TEST_F(Marks, AFormThatCannotBeDrawnStaysEditable) {
    struct Case {
        std::string pdf;
        const char *why;
    } cases[] = {
        {withoutButtonDrawings(formDocument()), "a ticked box without a drawing"},
        {qmtest::withFormFields(PdfFixture::pages(1).bytes(),
                                {qmtest::textField("Name", "J\u00fcrgen M\u00fcller", 680)}),
         "a value the made drawing cannot set"},
    };
    for (const auto &c : cases) {
        const fs::path from = source(c.pdf);
        const int before = widgets(from);
        auto outcome = burn(from, {{0, {300, 300, 400, 340}, twoTone(8, 8, kRed, 255, kRed, 255)}});
        ASSERT_TRUE(outcome.ok) << c.why << ": " << outcome.reason;
        EXPECT_EQ(outcome.form, FormFlattening::Failed) << c.why;
        EXPECT_EQ(outcome.marks, 1) << c.why;
        EXPECT_EQ(widgets(out), before) << c.why;
        // The signature is there all the same.
        auto doc = opened();
        ASSERT_TRUE(doc);
        auto shown = doc->render(0);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(near(at(*shown, 350, 792 - 320), kRed)) << c.why;
    }
}

} // namespace
