// The redacted copy as saved, read by the real recogniser: a generated text
// document burned as the redaction page burns it, one box over a word. The
// copy keeps the visible words searchable, has nothing of the boxed word, is
// checked truthfully by "Check the copy", and is smaller than the pictures
// alone were.
#include "app/review/tools/RedactedCopy.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fs = std::filesystem;
using platform::pdf::PdfDocument;
using platform::pdf::Rect;

namespace {

constexpr double kBurnScale = 150.0 / 72.0;
const char *const kSecret = "PELICAN";

// Two pages of capitals; "PELICAN" on the first page's second line, between
// words that stay.
qmtest::PdfFixture letter() {
    auto f = qmtest::PdfFixture::pages(0);
    qmtest::FixturePage first;
    first.useDefaultMarker = false;
    first.texts = {{72, 700, 16, "DELIVERY TO MARIGOLD AVENUE"},
                   {72, 660, 16, "ACCOUNT PELICAN CLOSED TODAY"},
                   {72, 620, 16, "SIGNED BY THE TREASURER"}};
    qmtest::FixturePage second;
    second.useDefaultMarker = false;
    second.texts = {{72, 700, 14, "TERMS OF PAYMENT"},
                    {72, 670, 14, "THIRTY DAYS FROM THE INVOICE DATE"},
                    {72, 640, 14, "LATE PAYMENTS CARRY INTEREST"}};
    f.add(first).add(second);
    return f;
}

// The box the person draws over a word of page 1 (points, origin bottom
// left), two points round its letters.
RedactionCheck::Box boxOver(const std::string &pdf, const std::string &word) {
    auto doc = PdfDocument::openBytes(pdf).document;
    const double height = doc->box(0)->height();
    for (const auto &found : doc->textBoxes(0))
        if (found.text == word)
            return {1,
                    {found.box.x0 - 2, height - found.box.y1 - 2, found.box.x1 + 2,
                     height - found.box.y0 + 2}};
    ADD_FAILURE() << word << " is not on page 1";
    return {};
}

// The copy as the redaction page makes it: each page a colour JPEG at 150
// dpi, quality 90, with every pixel a box touches black, and nothing else.
std::string pageCopy(const std::string &pdf, const std::vector<RedactionCheck::Box> &boxes) {
    auto doc = PdfDocument::openBytes(pdf).document;
    std::vector<RedactedCopy::Page> pages;
    for (int i = 0; i < doc->pageCount(); ++i) {
        auto picture = doc->render(i, {.scale = kBurnScale});
        EXPECT_TRUE(picture);
        if (!picture)
            return {};
        const double height = doc->box(i)->height();
        for (const auto &box : boxes) {
            if (box.page != i + 1)
                continue;
            const int x0 = static_cast<int>(std::floor(box.rect.x0 * kBurnScale));
            const int y0 = static_cast<int>(std::floor((height - box.rect.y1) * kBurnScale));
            const int x1 = static_cast<int>(std::ceil(box.rect.x1 * kBurnScale));
            const int y1 = static_cast<int>(std::ceil((height - box.rect.y0) * kBurnScale));
            for (int y = std::max(0, y0); y < std::min(picture->height, y1); ++y)
                for (int x = std::max(0, x0); x < std::min(picture->width, x1); ++x) {
                    auto *p =
                        picture->rgba.data() + (static_cast<size_t>(y) * picture->width + x) * 4;
                    p[0] = p[1] = p[2] = 0;
                }
        }
        auto jpeg = platform::image::encodeJPEG(*picture, 90);
        EXPECT_TRUE(jpeg);
        RedactedCopy::Page page;
        page.picture = jpeg.value_or("");
        page.width = picture->width;
        page.height = picture->height;
        page.widthPt = doc->box(i)->width();
        page.heightPt = height;
        pages.push_back(std::move(page));
    }
    return RedactedCopy::write(pages);
}

std::string allText(const std::string &pdf) {
    auto opened = PdfDocument::openBytes(pdf);
    std::string text;
    if (opened.document)
        for (int i = 0; i < opened.document->pageCount(); ++i)
            text += opened.document->text(i) + "\n";
    return text;
}

TEST(RedactedCopy, TheCopyIsSearchableOutsideTheBoxHasNothingUnderItAndIsSmallerThanItsPictures) {
    const std::string source = letter().bytes();
    const auto box = boxOver(source, kSecret);
    const std::string burned = pageCopy(source, {box});
    // The pictures alone, as copies were saved before: no text at all.
    EXPECT_EQ(allText(burned).find_first_not_of(" \n\f"), std::string::npos);

    std::vector<std::pair<int, int>> told;
    auto made = RedactedCopy::make(burned, {box}, [&](int done, int total) {
        told.push_back({done, total});
        return true;
    });
    ASSERT_TRUE(made.copy) << made.refusal;
    EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    // Stopped before its second page, there is no copy.
    EXPECT_FALSE(RedactedCopy::make(burned, {box}, [](int done, int) { return done < 1; }).copy);

    const std::string text = allText(*made.copy);
    for (const char *visible :
         {"MARIGOLD", "ACCOUNT", "CLOSED", "TREASURER", "INTEREST", "THIRTY DAYS"})
        EXPECT_NE(text.find(visible), std::string::npos) << visible << " in:\n" << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_EQ(made.copy->find(kSecret), std::string::npos);
    // No letter of the layer lies under the box, and nothing else is in the
    // copy that the final check refuses.
    EXPECT_EQ(RedactionCheck::check(*made.copy, 2, {box}, 1), std::nullopt);
    auto copy = PdfDocument::openBytes(*made.copy).document;
    auto pixels = copy->render(0, {.scale = 1.0});
    ASSERT_TRUE(pixels);
    const auto *middle = pixels->pixel(static_cast<int>((box.rect.x0 + box.rect.x1) / 2),
                                       static_cast<int>(792 - (box.rect.y0 + box.rect.y1) / 2));
    EXPECT_LT(middle[0] + middle[1] + middle[2], 120);

    // Grey pictures at the balanced preset's quality: a third of the size
    // of the colour pictures the page burned, or less.
    EXPECT_LE(made.copy->size() * 3, burned.size())
        << "copy " << made.copy->size() << " bytes, pictures alone " << burned.size();
}

// Through the review window: the page's burned copy goes in, the page is
// given the made copy, "Check the copy" searches that copy and the same
// bytes are saved.
class RedactedCopySave : public PageOpsTest {
protected:
    void SetUp() override {
        PageOpsTest::SetUp();
        sourceBytes = letter().bytes();
        const fs::path source = dir / "Letter.pdf";
        ASSERT_TRUE(platform::FileIO::writeAtomic(source, sourceBytes).ok);
        wc = tabFor(source.string());
    }
    std::string sourceBytes;
    std::shared_ptr<ReviewWC> wc;
};

TEST_F(RedactedCopySave, CheckTheCopyFindsAVisibleWordAndNotTheBoxedOne) {
    const auto box = boxOver(sourceBytes, kSecret);
    const std::string burned = platform::crypto::base64Encode(pageCopy(sourceBytes, {box}));
    const std::string audit =
        nlohmann::json{
            {"regions",
             {{{"page", 1}, {"rect", {box.rect.x0, box.rect.y0, box.rect.x1, box.rect.y1}}}}}}
            .dump();
    std::string made;
    page(*wc).evaluateResponder = [&](const std::string &script) {
        if (script == "window.__qmrRedactOut || ''")
            return platform::ScriptResult::success(burned);
        if (script == "window.__qmrRedactAudit || ''")
            return platform::ScriptResult::success(audit);
        if (script == "window.__qmrVerifyB64 || ''")
            return platform::ScriptResult::success(made);
        return platform::ScriptResult::success(nullptr);
    };
    const fs::path target = dir / "Letter (redacted).pdf";
    panels->saveAnswers.push_back(target.string());
    wc->redactSave("qeliz://redactsave?name=Letter&n=1", wc->web);
    settle();

    size_t progress = 0;
    for (const auto &script : page(*wc).evaluatedScripts())
        progress += script.find("qmrRedactProgress(") != std::string::npos;
    EXPECT_EQ(progress, 3u) << "before each page and at the end";
    auto copies = toldTo(page(*wc), "if(window.qmrRedactCopy){qmrRedactCopy(");
    ASSERT_EQ(copies.size(), 1u);
    made = copies[0];
    EXPECT_EQ(platform::FileIO::read(target), platform::crypto::base64Decode(made));
    EXPECT_NE(
        toldTo(page(*wc), "if(window.qmrRedactToast){qmrRedactToast(").back().find("Saved as"),
        std::string::npos);

    // The check the person makes on the redaction page.
    for (const auto &[word, found] : {std::pair<std::string, bool>{"MARIGOLD", true},
                                      {"SIGNED BY", true},
                                      {kSecret, false},
                                      {"ACCOUNT PELICAN", false}}) {
        const size_t before = page(*wc).evaluatedScripts().size();
        std::string query = word;
        for (size_t at; (at = query.find(' ')) != std::string::npos;)
            query.replace(at, 1, "%20");
        wc->verifyText(
            ReviewCommand{"qeliz://verifytext?q=" + query, "verifytext", wc.get(), wc->web.get()});
        settle();
        const auto scripts = page(*wc).evaluatedScripts();
        std::vector<std::string> answers;
        for (size_t i = before; i < scripts.size(); ++i)
            if (scripts[i].find("qmrVerifyResult(") != std::string::npos)
                answers.push_back(scripts[i]);
        ASSERT_EQ(answers.size(), 1u) << word;
        EXPECT_NE(answers[0].find(found ? "qmrVerifyResult(true)" : "qmrVerifyResult(false)"),
                  std::string::npos)
            << word << ": " << answers[0];
    }
}

} // namespace
