// Redacted and compressed copies from a review window: the page's copy and
// audit, the question, the save panel, the check before the copy takes its
// name, the audit file beside it, and every sentence the page is told.
#include "app/feedback/Feedback.h"
#include "app/review/tools/CopySave.h"
#include "app/review/tools/RedactedCopy.h"
#include "app/review/tools/SavedCopyVerbs.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "app/support/FailureRecords.h"
#include "platform/ByteCount.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PdfMetadata.h"
#include "platform/testing/FakeRecognizer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using qmtest::FixturePage;
using qmtest::PdfFixture;

namespace {

// These prefixes are matched against the scripts a page was asked to run, guard included, so a
// sentence is found only while the application writes its call in exactly this form. Everything
// after the opening bracket is the argument.
const char *const kRedactToast = "if(window.qmrRedactToast){qmrRedactToast(";
const char *const kSavedCopyToast = "if(window.__qmrToast){__qmrToast(";
const char *const kRedactCopy = "if(window.qmrRedactCopy){qmrRedactCopy(";

// A copy as the redaction page makes it: `count` pages without text or
// metadata (a black bar stands for the burned picture).
PdfFixture cleanCopy(int count) {
    // Starts from no pages at all, because each page is added below with its own settings.
    PdfFixture f = PdfFixture::pages(0);
    for (int i = 0; i < count; ++i) {
        FixturePage page;
        // The fixture's own marker would put text on the page, and a copy with readable text could
        // not stand for a clean one.
        page.useDefaultMarker = false;
        page.bar = true;
        f.add(page);
    }
    return f;
}

// A copy as the redaction page burns it: `count` white Letter pages, each a
// picture a pixel a point, with the boxes of the audit black.
std::string burnedCopy(int count, const std::string &auditJSON) {
    std::vector<RedactedCopy::Page> pages;
    for (int i = 0; i < count; ++i) {
        // Four bytes a pixel, all 255, make an opaque white page. Only the first three bytes of a
        // pixel are blackened later, so the opacity stays as it is.
        platform::image::Bitmap white{612, 792, std::vector<std::uint8_t>(612 * 792 * 4, 255)};
        // With an empty audit there are no boxes to draw and the pages stay white. The refusal
        // test uses that to get a picture that does not hide what its audit lists.
        for (const auto &box : RedactionCheck::auditBoxes(auditJSON)) {
            // The audit counts pages from 1 and this loop from 0.
            if (box.page != i + 1)
                continue;
            // PDF heights run up from the bottom and picture rows run down from the top, so the
            // box's upper edge gives the first row. The box [95,495,170,515] blackens rows
            // 792-515=277 to 297 and columns 95 to 170. The extra one at the far edges covers
            // pixels that a box only partly touches, and the limits keep a box that leaves the
            // page inside the buffer.
            for (int y = std::max(0, int(792 - box.rect.y1));
                 y < std::min(792, int(793 - box.rect.y0)); ++y)
                for (int x = std::max(0, int(box.rect.x0)); x < std::min(612, int(box.rect.x1 + 1));
                     ++x)
                    std::fill_n(white.rgba.data() + (size_t(y) * 612 + x) * 4, 3, 0);
        }
        RedactedCopy::Page page;
        // A failed encoding leaves an empty picture here and does not stop the helper, so it would
        // only show later, in the test that uses the copy.
        page.picture = platform::image::encodeJPEG(white, 90).value_or("");
        // Pixels and points get the same numbers, which is why box coordinates can be used as
        // pixel positions above without scaling.
        page.width = page.widthPt = 612;
        page.height = page.heightPt = 792;
        pages.push_back(std::move(page));
    }
    return RedactedCopy::write(pages);
}

// "SECRET" on page 2 of a three-page document, at x 100, baseline 500.
PdfFixture withSecretOnPage2() {
    PdfFixture f = PdfFixture::pages(3);
    // The word starts at x 100 on baseline 500, inside the audit's box of x 95 to 170 and y 495 to
    // 515. The two must be moved together, or the tests no longer have text under the box.
    f.pageList()[1].texts.push_back({100, 500, 14, "SECRET"});
    return f;
}

// A box over that word, as the audit lists it.
const char *const kAuditOverSecret =
    R"({"tool":"Quillmar Redact","regions":[{"page":2,"rect":[95,495,170,515]}],"pages":3})";

// Sets up one review window on a three-page contract with a secret word, plus an empty folder to
// save into. A test loads the page's answers with pageHolds, queues answers for the question and
// the save panel, runs redactSave, and then reads what the page was told, which failures were
// recorded and which files exist.
class SavedCopyTest : public PageOpsTest {
protected:
    void SetUp() override {
        PageOpsTest::SetUp();
        SavedCopyVerbs::install();
        FailureRecords::resetForTests();
        // The records go to the test's own folder, so counts start from nothing and no store
        // outside the test is touched.
        FailureRecords::setStoreURL(dir / "records" / "records.json");
        Feedback::recordsEnabled = true;
        recognizer = std::make_unique<qmtest::ScopedRecognizer>();
        source = withSecretOnPage2().write(dir / "Contract.pdf").string();
        // Kept from before any save, so that a test can show the document was left byte for byte
        // as it was.
        sourceBytes = *platform::FileIO::read(source);
        wc = tabFor(source);
        // Apart from the folder of the source and the records, so whatever appears in here was
        // written by a save. Its name is also the folder name in the sentences the page is told.
        out = dir / "Deals";
        fs::create_directories(out);
    }
    void TearDown() override {
        // Work still queued runs first, while the recogniser and the test's record store are in
        // place. Taking those away earlier would let late work run without them.
        d->runUntilIdle();
        recognizer.reset();
        FailureRecords::resetForTests();
        FailureRecords::setStoreURL(std::nullopt);
        PageOpsTest::TearDown();
    }

    // The page answers the two questions of a redaction save with these.
    void pageHolds(nlohmann::json copy, nlohmann::json audit) {
        // Scripts are compared as whole strings, and any other script gets a null answer. If the
        // application words one of these two questions differently, its save sees null and reports
        // an unreadable document. The values are captured by copy, since the answer may be asked
        // for after pageHolds has returned.
        page(*wc).evaluateResponder = [copy, audit](const std::string &script) {
            if (script == "window.__qmrRedactOut || ''")
                return platform::ScriptResult::success(copy);
            if (script == "window.__qmrRedactAudit || ''")
                return platform::ScriptResult::success(audit);
            return platform::ScriptResult::success(nullptr);
        };
    }
    void redactSave(const std::string &query) {
        // Calls the window directly with its own page as the sender, then lets the queued steps
        // finish, so a test can check the outcome on the next line.
        wc->redactSave("qeliz://redactsave?" + query, wc->web);
        settle();
    }
    // The texts handed to a page function, in order.
    std::vector<std::string> told(const std::string &prefix) { return toldTo(page(*wc), prefix); }
    std::vector<FailureRecords::Entry> failures() {
        // Recording may still be queued when a save has ended, so the queue is emptied before the
        // snapshot is taken.
        d->runUntilIdle();
        return FailureRecords::snapshot().pending;
    }
    nlohmann::json auditFile(const fs::path &path) {
        auto text = platform::FileIO::read(path);
        // A missing file gives a null value and malformed text a discarded one, without an
        // exception from the parser. Neither is an object, so reading a key with value() from it
        // would throw.
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }

    std::unique_ptr<qmtest::ScopedRecognizer> recognizer;
    std::string source;
    std::string sourceBytes;
    // Tests that close the window drop this pointer. After that told() and pageHolds() must not be
    // called, because both reach the page through it.
    std::shared_ptr<ReviewWC> wc;
    fs::path out;
};

// Runs four saves into the same file, so each one after the first also replaces an earlier copy
// and its audit. The box count comes from the n of the query: "3" and "1" choose the plural and
// singular sentence, and "abc" counts as 0, the same as "0".
TEST_F(SavedCopyTest, ARedactedCopyIsSavedWithItsAuditAndTheSentenceForItsBoxCount) {
    struct Case {
        std::string n;
        long long regions;
        std::string audit;
        std::string ending;
    } cases[] = {
        {"3", 3,
         R"({"regions":[{"page":1,"rect":[0,0,10,10]},{"page":2,"rect":[95,495,170,515]},{"page":3,"rect":[1,1,9,9]}]})",
         ". Text under the 3 boxes is gone and metadata is stripped."},
        {"1", 1, kAuditOverSecret, ". Text under the 1 box is gone and metadata is stripped."},
        {"0", 0, "", ". Metadata stripped (no regions were marked)."},
        {"abc", 0, "", ". Metadata stripped (no regions were marked)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        const fs::path target = out / "Contract (redacted).pdf";
        const std::string copy = burnedCopy(3, c.audit);
        pageHolds(platform::crypto::base64Encode(copy), c.audit);
        panels->saveAnswers.push_back(target.string());
        // Counted before the save so that exactly one new sentence is required; a second one, or
        // none, fails the case.
        const size_t before = told(kRedactToast).size();
        redactSave("name=Contract&n=" + c.n);

        ASSERT_EQ(told(kRedactToast).size(), before + 1);
        EXPECT_EQ(told(kRedactToast).back(), "Saved as \u201cContract (redacted).pdf\u201d in Deals" + c.ending);
        // What is saved is the copy the page was given back: its pictures
        // with the text read from them.
        ASSERT_EQ(told(kRedactCopy).size(), before + 1);
        // The file must equal the bytes handed back to the page, not those the page gave, because
        // the save adds a text layer in between.
        const auto saved = platform::FileIO::read(target);
        EXPECT_EQ(saved, platform::crypto::base64Decode(told(kRedactCopy).back()));
        auto reread = platform::pdf::PdfDocument::openBytes(saved.value_or("")).document;
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->pageCount(), 3);
        // The burned pages are pictures with no text of their own, so any text found here must
        // come from the layer added during the save.
        EXPECT_NE(reread->text(0).find("LINE"), std::string::npos) << reread->text(0);
        auto audit = auditFile(out / "Contract (redacted).redaction-audit.json");
        EXPECT_EQ(audit.value("totalRegions", -1), c.regions);
        EXPECT_EQ(audit.value("output", ""), "Contract (redacted).pdf");
        EXPECT_EQ(audit.value("tool", ""), "Quillmar Redact");
        EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));
    }
    ASSERT_EQ(panels->saveRequests.size(), 4u);
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "Contract (redacted).pdf");
    EXPECT_EQ(panels->saveRequests[0].extensions, std::vector<std::string>{"pdf"});
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs[0].title, "Save \u201cContract (redacted).pdf\u201d?");
    EXPECT_TRUE(failures().empty());
}

// Calls the audit writer alone, without a copy on disk. The audit's name is the target's with its
// extension replaced, so Memo.pdf gives Memo.redaction-audit.json. The count argument 2 wins over
// the page's 99, and the target's name over the page's output, while an unknown key such as note
// passes through.
TEST_F(SavedCopyTest, TheAuditKeepsThePagesToolAndReplacesWhatTheApplicationOwns) {
    const fs::path target = out / "Memo.pdf";
    ReviewWC::writeRedactAudit(target.string(), 2,
                               R"({"tool":"Page Tool 2","output":"forged.pdf","totalRegions":99,"note":"kept"})");
    auto audit = auditFile(out / "Memo.redaction-audit.json");
    EXPECT_EQ(audit["tool"], "Page Tool 2");
    EXPECT_EQ(audit["output"], "Memo.pdf");
    EXPECT_EQ(audit["totalRegions"], 2);
    EXPECT_EQ(audit["note"], "kept");
    EXPECT_TRUE(audit["redacted"].is_string());
    EXPECT_TRUE(audit.contains("appVersion"));

    // Not JSON, or JSON that is not an object: the five native keys alone.
    for (const char *broken : {"{not json", "[1,2]", ""}) {
        ReviewWC::writeRedactAudit(target.string(), 0, broken);
        audit = auditFile(out / "Memo.redaction-audit.json");
        ASSERT_TRUE(audit.is_object()) << broken;
        std::vector<std::string> keys;
        // The JSON library walks an object's keys in sorted order, so the expected list has to be
        // alphabetical.
        for (auto it = audit.begin(); it != audit.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "output", "redacted", "tool", "totalRegions"}))
            << broken;
        EXPECT_EQ(audit["tool"], "Quillmar Redact");
    }
    // Sorted keys, pretty-printed.
    auto text = platform::FileIO::read(out / "Memo.redaction-audit.json").value_or("");
    // Searching backwards from position 0 can only match at the very start, so this is a test of
    // how the file begins. It reads the file left by the last broken input, the empty string.
    EXPECT_EQ(text.rfind("{\n  \"appVersion\"", 0), 0u) << text;
}

TEST_F(SavedCopyTest, CancelsAndUnreadableCopiesSaveNothing) {
    const std::string copy = platform::crypto::base64Encode(burnedCopy(3, kAuditOverSecret));
    // Cancel at the question, then at the panel.
    pageHolds(copy, kAuditOverSecret);
    // One answer is queued, and the first save uses it up. The second save therefore gets past the
    // question and is canceled at the panel instead.
    answers.push_back(VKDialogResult::Kind::canceled);
    redactSave("name=Contract&n=1");
    EXPECT_TRUE(panels->saveRequests.empty());
    panels->saveAnswers.push_back(std::nullopt);
    redactSave("name=Contract&n=1");
    EXPECT_EQ(told(kRedactToast), (std::vector<std::string>{"Nothing was saved. Your marks are still here.",
                                                            "Save canceled: your marks are still here."}));

    // Missing, empty, not text, not base64: no question, no panel.
    const size_t questions = dialogs.size();
    // Each value fails at reading or decoding the copy, before the user is asked anything, so the
    // dialog count must not move. The one panel request counted below is from the second cancel
    // above.
    for (const nlohmann::json &bad : {nlohmann::json(""), nlohmann::json(nullptr), nlohmann::json(42),
                                      nlohmann::json("%%not base64%%")}) {
        pageHolds(bad, "");
        redactSave("name=Contract&n=1");
        EXPECT_EQ(told(kRedactToast).back(), "Could not read the redacted document.") << bad.dump();
    }
    EXPECT_EQ(dialogs.size(), questions);
    EXPECT_EQ(panels->saveRequests.size(), 1u);
    auto recorded = failures();
    // Equal failures are gathered into one entry with a count, here 4 for the four bad values. The
    // two cancels add nothing, since a user's choice is not a failure.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].feature, "save");
    EXPECT_EQ(recorded[0].code, "redacted_copy_unreadable");
    EXPECT_EQ(recorded[0].count, 4);
    EXPECT_TRUE(fs::is_empty(out));
}

// The alternate button answers yes and also turns the question off. Two saves then show one dialog
// and refresh the settings once, and the two file names prove that the second save still went
// through.
TEST_F(SavedCopyTest, TheDontAskAgainAnswerSkipsTheQuestionNextTime) {
    pageHolds(platform::crypto::base64Encode(cleanCopy(3).bytes()), "");
    answers.push_back(VKDialogResult::Kind::alternate);
    panels->saveAnswers.push_back((out / "a.pdf").string());
    panels->saveAnswers.push_back((out / "b.pdf").string());
    redactSave("name=Contract&n=0");
    redactSave("name=Contract&n=0");
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(settingsRefreshes, 1);
    EXPECT_TRUE(fs::exists(out / "a.pdf") && fs::exists(out / "b.pdf"));
}

// Every case has n=1 and should fail the final check for its own reason, such as two pages where
// the source has three, or an audit with no regions against a count of one. The target already
// holds another file, so a refusal must also leave that untouched and write no audit.
TEST_F(SavedCopyTest, TheCheckRefusesCopiesThatKeepTextOrMetadataAndSavesNothing) {
    struct Case {
        const char *what;
        std::string copy;
        std::string audit;
    } cases[] = {
        {"the word still under the box", withSecretOnPage2().bytes(), kAuditOverSecret},
        {"document information", cleanCopy(3).info("Contract").bytes(), kAuditOverSecret},
        {"XMP metadata", cleanCopy(3).xmp("<x:xmpmeta/>").bytes(), kAuditOverSecret},
        {"a page missing", cleanCopy(2).bytes(), kAuditOverSecret},
        {"boxes the audit does not list", cleanCopy(3).bytes(), R"({"regions":[]})"},
        {"a box the picture shows through", burnedCopy(3, ""), kAuditOverSecret},
    };
    const fs::path target = out / "Contract (redacted).pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(target, "an earlier copy").ok);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pageHolds(platform::crypto::base64Encode(c.copy), c.audit);
        panels->saveAnswers.push_back(target.string());
        redactSave("name=Contract&n=1");
        EXPECT_NE(told(kRedactToast).back().find("did not pass the final check"), std::string::npos)
            << told(kRedactToast).back();
        EXPECT_EQ(platform::FileIO::read(target), std::optional<std::string>("an earlier copy"));
        EXPECT_FALSE(fs::exists(out / "Contract (redacted).redaction-audit.json"));
    }
    EXPECT_EQ((std::vector<std::string>{fs::directory_iterator(out)->path().filename().string()}),
              std::vector<std::string>{"Contract (redacted).pdf"})
        << "no temporary file is left behind";
    auto recorded = failures();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].feature, "save");
    EXPECT_EQ(recorded[0].code, "redaction_check_failed");
    // One entry again, with a count equal to the number of cases; a new case above needs this
    // number raised.
    EXPECT_EQ(recorded[0].count, 6);
}

TEST_F(SavedCopyTest, TheDocumentItselfAndAnUnwritableFolderAreNotSavedOver) {
    pageHolds(platform::crypto::base64Encode(burnedCopy(3, kAuditOverSecret)), kAuditOverSecret);
    // The panel's answer is the open document itself. The copy is good, so it is the choice of
    // target alone that gets refused.
    panels->saveAnswers.push_back(source);
    redactSave("name=Contract&n=1");
    EXPECT_EQ(told(kRedactToast).back(), CopySave::kOwnDocument);
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));

    const fs::path target = out / "Contract (redacted).pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(target, "old").ok);
    // A folder that cannot be written to makes the save fail after the panel. The old file must
    // survive that, and no audit may appear for a copy that was not saved.
    ASSERT_TRUE(lockFolder(out, true));
    panels->saveAnswers.push_back(target.string());
    redactSave("name=Contract&n=1");
    // Unlocked right after the save, before the results are checked, so that the folder is not
    // left locked behind the test.
    ASSERT_TRUE(lockFolder(out, false));
    EXPECT_EQ(told(kRedactToast).back(), "Could not save the file.");
    EXPECT_EQ(platform::FileIO::read(target), std::optional<std::string>("old"));
    EXPECT_FALSE(fs::exists(out / "Contract (redacted).redaction-audit.json"));
}

TEST_F(SavedCopyTest, TheTextLayerHasNothingTheRecogniserPlacesOverABox) {
    // The box of page 2 is x 95 to 170, y 495 to 515 on a 612 x 792 page,
    // black in the burned picture. The recogniser is given that picture
    // white where the box is; whatever it then tells of that place is left
    // out, with its words or without.
    std::optional<bool> whiteUnderBox;
    recognizer->fake->answer = [&](const platform::image::Bitmap &image, int n) {
        using platform::ocr::Line;
        if (n != 2)
            return std::optional<std::vector<Line>>(std::vector<Line>{});
        // The middle of the box is at about x 132 and y 505, which is 287 points below the top
        // edge. It is scaled by the picture's own size because the recogniser may be given another
        // resolution than a pixel a point.
        const auto *middle =
            image.pixel(int(132 * image.width / 612.0), int((792 - 505) * image.height / 792.0));
        whiteUnderBox = middle[0] == 255 && middle[1] == 255 && middle[2] == 255;
        // Positions are fractions of the page, measured from the bottom. 496 to 514 lies within
        // the box's 495 to 515, so the first two lines are at its height and only their horizontal
        // position decides what stays.
        const double y = 496 / 792.0, h = 18 / 792.0;
        Line told{"VISIBLE SECRET", 20 / 612.0, y, 150 / 612.0, h, {}};
        // With word positions given, each word is judged alone: VISIBLE spans 20 to 80 and stays
        // clear of the box, SECRET spans 100 to 160 and lies inside it.
        told.words = {{"VISIBLE", 20 / 612.0, y, 60 / 612.0, h},
                      {"SECRET", 100 / 612.0, y, 60 / 612.0, h}};
        // No word positions here, so they must be worked out from the line. Spreading 200 points
        // evenly over 19 characters puts LEFT at about 40 to 82, ACROSS at 93 to 156 and SECRETS
        // at 166 to 240. The box spans 95 to 170, so only LEFT is clear of it.
        Line spread{"LEFT ACROSS SECRETS", 40 / 612.0, y, 200 / 612.0, h, {}};
        // Shares the box's columns but spans 470 to 488, under its lower edge at 495, so it must
        // be kept: overlap in one direction is not enough.
        Line below{"BELOW", 95 / 612.0, 470 / 792.0, 75 / 612.0, h, {}};
        return std::optional<std::vector<Line>>(std::vector<Line>{told, spread, below});
    };
    pageHolds(platform::crypto::base64Encode(burnedCopy(3, kAuditOverSecret)), kAuditOverSecret);
    const fs::path target = out / "Contract (redacted).pdf";
    panels->saveAnswers.push_back(target.string());
    redactSave("name=Contract&n=1");
    // An empty value here would mean that the recogniser was not asked about page 2 at all, which
    // this comparison also fails.
    EXPECT_EQ(whiteUnderBox, std::optional<bool>(true));
    auto saved = platform::pdf::PdfDocument::open(target.string()).document;
    ASSERT_TRUE(saved);
    auto shown = saved->render(1, {.scale = 1.0});
    ASSERT_TRUE(shown);
    // Red and green together may reach 59 instead of having to be 0, which leaves room for the
    // small errors of JPEG compression.
    EXPECT_LT(shown->pixel(132, 792 - 505)[0] + shown->pixel(132, 792 - 505)[1], 60)
        << "black in the copy";
    const std::string text = saved->text(1);
    EXPECT_NE(text.find("VISIBLE"), std::string::npos) << text;
    EXPECT_NE(text.find("LEFT"), std::string::npos) << text;
    EXPECT_NE(text.find("BELOW"), std::string::npos) << text;
    // This also catches SECRETS from the line without word positions.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("ACROSS"), std::string::npos) << text;
}

// No answers are loaded, so the save stays waiting on its first script. The view is held
// separately from the window so that it can still answer once the window is gone.
TEST_F(SavedCopyTest, AWindowClosedBeforeThePageAnswersEndsTheSaveSilently) {
    redactSave("name=Contract&n=1"); // the page does not answer yet
    auto &fake = page(*wc);
    ASSERT_EQ(fake.evaluations.size(), 1u);
    auto web = wc->web;
    std::weak_ptr<ReviewWC> weak = wc;
    wc->windowWillClose();
    wc.reset();
    d->runUntilIdle();
    // Proves that the waiting save does not itself keep the window alive; otherwise the late
    // answer would find a window and go on to the question.
    ASSERT_TRUE(weak.expired());
    static_cast<qmtest::FakeWebView &>(*web).answerEvaluation(
        0, platform::ScriptResult::success(platform::crypto::base64Encode(cleanCopy(3).bytes())));
    settle();
    EXPECT_TRUE(panels->saveRequests.empty());
    EXPECT_TRUE(dialogs.empty());
}

// ---- Compressed copies.

class CompressCopyTest : public SavedCopyTest {
protected:
    void SetUp() override {
        SavedCopyTest::SetUp();
        ReviewWCHost host = reviewWCHost();
        host.presentCompress = [this](ReviewWC &, const std::string &path,
                                      std::function<void(std::shared_ptr<const std::string>)> save) {
            presented.push_back(path);
            if (!panelReads)
                return false;
            pendingSave = std::move(save);
            return true;
        };
        setReviewWCHost(host);
    }
    // The Compress window closes with Save and these bytes.
    void panelSaves(std::string bytes) {
        ASSERT_TRUE(pendingSave);
        // The callback is taken out and the member cleared before the call, so each one runs once
        // and a later panel can store its own.
        auto save = std::move(pendingSave);
        pendingSave = nullptr;
        save(std::make_shared<const std::string>(std::move(bytes)));
        settle();
    }
    std::vector<std::string> presented;
    bool panelReads = true;
    std::function<void(std::shared_ptr<const std::string>)> pendingSave;
};

TEST_F(CompressCopyTest, TheSentenceCarriesBothSizesAndTheTruncatedSaving) {
    // A document of exactly 1,000,000 bytes (the panel is a stand-in, so any bytes do).
    ASSERT_TRUE(platform::FileIO::writeAtomic(source, std::string(1'000'000, 'x')).ok);
    const fs::path target = out / "Contract (compressed).pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(target, "an older copy").ok);
    // A second name for the same file on disk. Writing into the target in place would change what
    // this name reads, while replacing the target by a rename leaves it with the old bytes.
    fs::create_hard_link(target, dir / "older-copy-reader");
    wc->compressPDF(wc->web);
    ASSERT_EQ(presented, std::vector<std::string>{source});
    panels->saveAnswers.push_back(target.string());
    panelSaves(std::string(456'789, 'y'));

    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "Contract (compressed).pdf");
    EXPECT_EQ(told(kSavedCopyToast),
              std::vector<std::string>{"Saved as \u201cContract (compressed).pdf\u201d in Deals. " +
                                       platform::formatByteCountFile(1'000'000) + " \u2192 " +
                                       platform::formatByteCountFile(456'789) +
                                       ", 55% smaller. Text stays selectable; your original is "
                                       "untouched."});
    EXPECT_EQ(fs::file_size(target), 456'789u);
    EXPECT_EQ(platform::FileIO::read(dir / "older-copy-reader"), std::optional<std::string>("an older copy"))
        << "replaced by a rename: the old file was not rewritten in place";
    EXPECT_EQ(fs::file_size(source), 1'000'000u);
}

TEST_F(CompressCopyTest, ThePercentTruncatesAndAnUnknownSizeSavesZero) {
    const struct {
        std::uint64_t from, to;
        int percent;
    } cases[] = {{1'000'000, 456'789, 55}, {12'000'000, 3'000'000, 75}, {100, 100, 0}, {0, 5, 0}, {3, 1, 67}};
    for (const auto &c : cases)
        EXPECT_EQ(ReviewWC::compressedPercent(c.from, c.to), c.percent) << c.from << " -> " << c.to;
}

TEST_F(CompressCopyTest, CancelUnreadableOwnDocumentAndAClosedWindow) {
    // Cancel at the panel.
    wc->compressPDF(wc->web);
    panels->saveAnswers.push_back(std::nullopt);
    panelSaves("small");
    EXPECT_EQ(told(kSavedCopyToast), std::vector<std::string>{"Save canceled: nothing was written."});

    // The document itself is refused.
    wc->compressPDF(wc->web);
    panels->saveAnswers.push_back(source);
    panelSaves("small");
    EXPECT_EQ(told(kSavedCopyToast).back(), CopySave::kOwnDocument);
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));

    // The panel cannot read the PDF.
    panelReads = false;
    wc->compressPDF(wc->web);
    EXPECT_EQ(told(kSavedCopyToast).back(), "Could not read this PDF.");
    auto recorded = failures();
    // Only the unreadable PDF is recorded; the cancel and the refused target before it are not
    // failures.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].feature, "open");
    EXPECT_EQ(recorded[0].code, "pdf_unreadable");

    // The window closes while the panel is open: no save panel, no sentence.
    panelReads = true;
    wc->compressPDF(wc->web);
    // Both counts are taken before the window closes, because told() cannot be used without it.
    // The scripts are then counted on the view itself, which is held past the window's end.
    const size_t toasts = told(kSavedCopyToast).size();
    const size_t requests = panels->saveRequests.size();
    auto web = wc->web;
    wc->windowWillClose();
    wc.reset();
    d->runUntilIdle();
    auto save = std::move(pendingSave);
    // The panel outlives the window here, so its callback has to notice that the window is gone
    // and do nothing.
    save(std::make_shared<const std::string>("small"));
    settle();
    EXPECT_EQ(panels->saveRequests.size(), requests);
    std::size_t after = 0;
    for (const auto &s : static_cast<qmtest::FakeWebView &>(*web).evaluatedScripts())
        after += s.rfind(kSavedCopyToast, 0) == 0;
    EXPECT_EQ(after, toasts);
}

TEST_F(CompressCopyTest, OnlyAPdfIsOfferedAndOnlyTheWindowsOwnPageIsHeard) {
    wc->sourcePaths = {(dir / "notes.txt").string()};
    wc->compressPDF(wc->web);
    EXPECT_TRUE(presented.empty());

    // Back to a PDF, so that the sender is the only thing that can stop the next command.
    wc->sourcePaths = {source};
    qmtest::FakeWebView stranger;
    ReviewVerbs::dispatch(ReviewCommand{"qeliz://compress", "compress", wc.get(), &stranger}, {});
    EXPECT_TRUE(presented.empty()) << "a page of another view";
    // The same command from the window's own page goes through, which shows that the refusal
    // before it came from the sending view. These dispatches rely on the verbs installed in SetUp.
    ReviewVerbs::dispatch(ReviewCommand{"qeliz://compress", "compress", wc.get(), wc->web.get()}, {});
    EXPECT_EQ(presented, std::vector<std::string>{source});
}

} // namespace
