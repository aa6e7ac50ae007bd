/*
 * Checks the saving of a signed PDF copy, first its rules and then the whole command. The rule
 * tests call SignSave directly for the note's wording, the name taken from the query and the
 * reading of marks. The SignSaveTest fixture then runs the command on a tab whose fake page hands
 * back marks and a page number, with the save panel's answer queued beforehand. Those tests look
 * at the files on disk, the scripts and toasts the page got, and the state left on the tab. In
 * each of them that compares the source before and after, it must be unchanged.
 */
#include "PageOpsTestUtil.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/tools/CopySave.h"
#include "app/review/tools/SignSave.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/FormFixture.h"

namespace fs = std::filesystem;
using platform::pdf::FormFlattening;

namespace {

// Gives a real PNG as base64, with every second pixel opaque and the others clear, so the picture
// carries transparency.
std::string pngBase64(int w = 40, int h = 16) {
    platform::image::Bitmap b;
    b.width = w;
    b.height = h;
    // The cast comes first so that the product is worked out in size_t and not in int.
    b.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    for (size_t i = 0; i < b.rgba.size(); i += 4) {
        b.rgba[i + 2] = 200; // blue ink
        b.rgba[i + 3] = (i / 4) % 2 ? 255 : 0;
    }
    return platform::crypto::base64Encode(*platform::image::encodePNG(b));
}

// Builds one mark in the shape the page keeps. The rect's numbers go in unchecked, so tests can
// pass too few of them or corners in the wrong order.
nlohmann::json mark(int page, std::vector<double> rect, const std::string &png) {
    return {{"page", page}, {"rect", rect}, {"png", png}};
}

TEST(SignSaveRules, TheNoteSaysWhatWasSaved) {
    const std::string path = "/home/t/Documents/Lease (signed).pdf";
    const std::string head = "Saved as \u201cLease (signed).pdf\u201d in Documents";
    // `hold` is true just when flattening failed, and then the number of marks no longer changes
    // the text: 1 and 5 give the same warning. Otherwise 1 has its own wording, and 0 takes the
    // plural like 3.
    struct Case {
        long long marks;
        FormFlattening form;
        std::string text;
        bool hold;
    } cases[] = {
        {1, FormFlattening::NoForm,
         head + ". The signature is part of the page now. Your original is untouched.", false},
        {3, FormFlattening::Flat,
         head + ". All 3 placements are part of the pages now, and the form fields are gone. Your "
                "original is untouched.",
         false},
        {0, FormFlattening::NoForm,
         head + ". All 0 placements are part of the pages now. Your original is untouched.", false},
        {1, FormFlattening::Failed,
         head + ", but this document\u2019s form fields could not be flattened and are still "
                "editable. Do not send this as a final copy.",
         true},
        {5, FormFlattening::Failed,
         head + ", but this document\u2019s form fields could not be flattened and are still "
                "editable. Do not send this as a final copy.",
         true},
    };
    for (const auto &c : cases) {
        auto note = SignSave::note(path, c.marks, c.form);
        EXPECT_EQ(note.text, c.text) << c.marks;
        EXPECT_EQ(note.hold, c.hold) << c.marks;
    }
}

TEST(SignSaveRules, TheQueryGivesTheNameBase) {
    // Longer than the limit of 160 characters, so the expected base is the first 160.
    const std::string longSuggest(300, 'x');
    struct Case {
        std::string query;
        std::string base;
        bool autoRun, applyAll;
    } cases[] = {
        {"", "Document", false, false},
        {"name=Lease%20%5Bunsigned%5D", "Lease [unsigned]", false, false},
        {"name=Lease&suggest=%20%0A%20", "Lease", false, false},
        {"name=Lease&suggest=%20Offer%0A", "Offer", false, false},
        {"name=Lease&suggest=" + longSuggest, std::string(160, 'x'), false, false},
        // Cut by characters, not bytes: 200 accented letters give 160 of them.
        {"suggest=" + [] {
             // Each letter is two bytes in UTF-8, so 200 of them are 400 bytes and the expected
             // 160 are 320. A cut at 160 bytes would leave just 80 letters.
             std::string s;
             for (int i = 0; i < 200; ++i)
                 s += "%C3%A9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 160; ++i)
                 s += "\u00e9";
             return s;
         }(),
         false, false},
        {"name=A&auto=1&applyall=1", "A", true, true},
        {"name=A&auto=true&applyall=yes", "A", false, false},
    };
    // A `suggest` that is blank once trimmed falls back to the name, and with no name the base is
    // "Document". The two flags are set by "1"; "true" and "yes" leave them off.
    for (const auto &c : cases) {
        auto q = SignSave::readQuery("qeliz://signsave?" + c.query);
        EXPECT_EQ(q.base, c.base) << c.query;
        EXPECT_EQ(q.autoRun, c.autoRun) << c.query;
        EXPECT_EQ(q.applyAll, c.applyAll) << c.query;
    }
    // The name of a signed-copies run's files never takes "suggest".
    EXPECT_EQ(SignSave::readQuery("qeliz://signsave?name=Lease&suggest=Offer").name, "Lease");
    // With `suggest` alone the name still falls back to "Document", although the base would be
    // "Offer".
    EXPECT_EQ(SignSave::readQuery("qeliz://signsave?suggest=Offer").name, "Document");
}

TEST(SignSaveRules, MarksAreReadWholeOrNotAtAll) {
    const std::string png = pngBase64();
    // The same picture as a valid JPEG. It can be decoded, so its refusal below is about the
    // format and not about damage.
    const std::string jpeg = platform::crypto::base64Encode(
        *platform::image::encodeJPEG(*platform::image::decode(*platform::crypto::base64Decode(png)), 80));
    // The corners are given in reverse: 300, 180 comes before 100, 120. Reading must turn them
    // into 100, 120, 300, 180.
    auto good = mark(2, {300, 180, 100, 120}, png);
    auto marks = SignSave::readMarks(nlohmann::json::array({good, mark(1, {0, 0, 10, 10}, png)}));
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->size(), 2u);
    // The mark for page 2 was given first, so finding page 1 here shows that the marks come back
    // ordered by page.
    EXPECT_EQ((*marks)[0].page, 1);
    EXPECT_EQ((*marks)[0].rect, (platform::pdf::Rect{100, 120, 300, 180})) << "corners ordered";
    EXPECT_EQ((*marks)[0].picture.width, 40);

    // One bad mark spoils the whole list: the case with `good` and a 3 is refused although its
    // first mark is fine.
    struct Case {
        nlohmann::json value;
        const char *why;
    } bad[] = {
        {"", "the page has none"},
        {nullptr, "nothing came back"},
        {nlohmann::json::array(), "no marks"},
        {nlohmann::json::object(), "not a list"},
        {nlohmann::json::array({good, 3}), "one mark is not a record"},
        {nlohmann::json::array({mark(0, {0, 0, 10, 10}, png)}), "page 0"},
        {nlohmann::json::array({{{"page", "1"}, {"rect", {0, 0, 10, 10}}, {"png", png}}}),
         "a page number as text"},
        {nlohmann::json::array({{{"page", 1.5}, {"rect", {0, 0, 10, 10}}, {"png", png}}}),
         "half a page"},
        {nlohmann::json::array({mark(1, {0, 0, 10}, png)}), "three numbers"},
        {nlohmann::json::array({mark(1, {0, 5, 10, 5}, png)}), "no height"},
        {nlohmann::json::array({{{"page", 1}, {"rect", {0, 0, "10", 10}}, {"png", png}}}),
         "a corner as text"},
        {nlohmann::json::array({{{"page", 1}, {"rect", {0, 0, 10, 10}}}}), "no picture"},
        {nlohmann::json::array({mark(1, {0, 0, 10, 10}, "not base64!")}), "not base64"},
        {nlohmann::json::array({mark(1, {0, 0, 10, 10}, png.substr(0, png.size() / 2))}),
         "a cut picture"},
        {nlohmann::json::array({mark(1, {0, 0, 10, 10}, jpeg)}), "a JPEG, not a PNG"},
    };
    for (const auto &c : bad)
        EXPECT_FALSE(SignSave::readMarks(c.value)) << c.why;
}

class SignSaveTest : public PageOpsTest {
protected:
    // The bridge host is fetched, changed and set again, so its other callbacks stay as the base
    // set them up. The two replaced ones write into this fixture's lists.
    void SetUp() override {
        PageOpsTest::SetUp();
        SignSave::install();
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.notice = [this](const std::string &title, const std::string &body) {
            notices.push_back(title + "|" + body);
        };
        bridge.scoreAskRecordWin = [this](const std::string &win) { wins.push_back(win); };
        setReviewBridgeHost(bridge);
    }
    // A reader tab on `path` whose page keeps `marks` and shows `shownPage`.
    std::shared_ptr<ReviewWC> signingTab(const std::string &path, nlohmann::json marks,
                                         int shownPage = 2) {
        auto wc = tabFor(path);
        // The scripts are matched by their full text. If the command words one differently, the
        // page answers null, which for the marks means that nothing came back. Marks and page are
        // captured by value, as the responder outlives this call.
        page(*wc).evaluateResponder = [marks, shownPage](const std::string &script) {
            if (script == "window.__qmrSignMarks || ''")
                return platform::ScriptResult::success(marks);
            if (script == "window.pdfViewer ? pdfViewer.currentPageNumber : 0")
                return platform::ScriptResult::success(shownPage);
            return platform::ScriptResult::success(nullptr);
        };
        return wc;
    }
    void signSave(ReviewWC &wc, const std::string &query = "name=Lease%20%5Bunsigned%5D") {
        // Hands the command straight to the dispatcher. The last argument runs when no handler is
        // installed for the verb, and fails the test.
        ReviewVerbs::dispatch(
            ReviewCommand{"qeliz://signsave?" + query, "signsave", &wc, wc.web.get()},
            [](const ReviewCommand &) { FAIL() << "signsave is installed"; });
        settle();
    }
    // The toasts of __qmrToast, as "<text>|<hold>".
    static std::vector<std::string> toasts(qmtest::FakeWebView &web) {
        std::vector<std::string> out;
        // A toast script must begin with exactly this text. Others are skipped, so the result
        // holds just toasts, in the order they were sent.
        const std::string head = "if(window.__qmrToast){__qmrToast(";
        for (const auto &s : web.evaluatedScripts()) {
            if (s.rfind(head, 0) != 0)
                continue;
            // Drops the closing ")}" and puts the arguments in brackets, so the text and the hold
            // flag parse as one JSON array.
            auto args = nlohmann::json::parse("[" + s.substr(head.size(), s.size() - head.size() - 2) + "]");
            out.push_back(args[0].get<std::string>() + "|" + (args[1].get<bool>() ? "hold" : "brief"));
        }
        return out;
    }
    // The file's name agrees with the default query of signSave, which is "Lease [unsigned]" once
    // decoded.
    std::string source() {
        return qmtest::PdfFixture::pages(2).write(dir / "Lease [unsigned].pdf").string();
    }

    std::vector<std::string> notices, wins;
};

TEST_F(SignSaveTest, SavesTheSignedCopyAndShowsItAtTheSamePage) {
    const std::string doc = source();
    const auto before = platform::FileIO::read(doc);
    // The mark lies on the second of the two pages, which is also the page the fake viewer reports
    // by default.
    auto wc = signingTab(doc, nlohmann::json::array({mark(2, {300, 100, 500, 180}, pngBase64())}));
    auto &web = page(*wc);
    const fs::path copy = dir / "Lease (signed).pdf";
    panels->saveAnswers.push_back(copy.string());
    signSave(*wc);

    ASSERT_EQ(panels->saveRequests.size(), 1u);
    // The "[unsigned]" of the name gives way to "(signed)" and is not kept beside it.
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "Lease (signed).pdf");
    EXPECT_EQ(panels->saveRequests[0].extensions, std::vector<std::string>{"pdf"});
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(platform::FileIO::read(doc), before) << "the source is never written";
    EXPECT_EQ(order(copy.string()), (std::vector<int>{0, 1}));

    EXPECT_TRUE(web.evaluatedContaining("if(window.__qmrSignDone){__qmrSignDone()}"));
    // The path is quoted the way the bridge does it, so characters that need escaping do not break
    // the match.
    EXPECT_TRUE(web.evaluatedContaining("qmrSignSaveDone(" + BridgeValues::quote(copy.string())));
    EXPECT_EQ(wc->lastSignedSavePath, copy.string());
    EXPECT_EQ(wins, std::vector<std::string>{"sign"});

    // The tab shows the copy now, at page 2, and the note waits for it.
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{copy.string()});
    EXPECT_EQ(wc->loadedPdfParam(), copy.string());
    ASSERT_FALSE(web.loads.empty());
    // The page number comes from the viewer's answer, so the reader stays where they were when the
    // copy replaces the document.
    EXPECT_NE(web.loads.back().find("page=2"), std::string::npos) << web.loads.back();
    EXPECT_NE(web.loads.back().find("justsigned=1"), std::string::npos) << web.loads.back();
    EXPECT_EQ(wc->window()->title(), "Lease (signed).pdf");
    // Loading the copy replaces the page, and a toast sent to the old one would be lost with it.
    // The note is therefore kept on the tab.
    ASSERT_TRUE(wc->pendingToast);
    EXPECT_EQ(wc->pendingToast->text, "Saved as \u201cLease (signed).pdf\u201d in " +
                                          dir.filename().string() +
                                          ". The signature is part of the page now. Your original "
                                          "is untouched.");
    EXPECT_FALSE(wc->pendingToast->bad);
    EXPECT_TRUE(notices.empty());
}

TEST_F(SignSaveTest, NothingIsWrittenWhenThePanelIsCancelledOrPointsAtTheSource) {
    const std::string doc = source();
    const auto before = platform::FileIO::read(doc);
    const auto marks = nlohmann::json::array({mark(1, {10, 10, 60, 30}, pngBase64())});

    auto wc = signingTab(doc, marks);
    // No value stands for a cancelled panel. The marks stay placed, and the toast is brief.
    panels->saveAnswers.push_back(std::nullopt);
    signSave(*wc);
    EXPECT_EQ(toasts(page(*wc)),
              std::vector<std::string>{"Save canceled: your signature is still placed.|brief"});

    // The document itself, by another spelling of its path.
    auto again = signingTab(doc, marks);
    // The "." makes the text differ from the path the tab was opened with. Comparing the two as
    // strings would miss that they are one file and let the source be overwritten.
    panels->saveAnswers.push_back((dir / "." / "Lease [unsigned].pdf").string());
    signSave(*again);
    ASSERT_EQ(toasts(page(*again)).size(), 1u);
    EXPECT_EQ(toasts(page(*again))[0], std::string(CopySave::kOwnDocument) + "|hold");
    EXPECT_EQ(platform::FileIO::read(doc), before);
    // Neither a signed copy nor a leftover whose name begins with "L" may lie beside the source.
    EXPECT_EQ(filesStarting("L"), std::vector<std::string>{"Lease [unsigned].pdf"});
    EXPECT_EQ(again->sourcePaths, std::vector<std::string>{doc});
}

TEST_F(SignSaveTest, UnreadableMarksNeverReachThePanel) {
    const std::string doc = source();
    // The first value is what the page answers when it keeps no marks. The second is a well-formed
    // list whose picture is not base64.
    for (const nlohmann::json &marks :
         {nlohmann::json(""), nlohmann::json::array({mark(1, {0, 0, 10, 10}, "%%%")})}) {
        // Both rounds share the fixture's list, so it is emptied for the count of one below to
        // hold.
        notices.clear();
        auto wc = signingTab(doc, marks);
        signSave(*wc);
        EXPECT_TRUE(panels->saveRequests.empty());
        EXPECT_EQ(toasts(page(*wc)),
                  std::vector<std::string>{"Could not read the signed document.|brief"});
        ASSERT_EQ(notices.size(), 1u);
        // Compares just the beginning, title and body joined by "|", so the rest of the message
        // may change.
        EXPECT_EQ(notices[0].rfind("The signed copy could not be saved|Quillmar built the signed "
                                   "document but could not hand it back",
                                   0),
                  0u);
    }
}

TEST_F(SignSaveTest, AFailedWriteLeavesNothingAndSaysSo) {
    const std::string doc = source();
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    // If the folder could still be written to, the save would succeed and the test would prove
    // nothing, so it stops here.
    ASSERT_TRUE(lockFolder(locked, true));
    auto wc = signingTab(doc, nlohmann::json::array({mark(1, {0, 0, 10, 10}, pngBase64())}));
    panels->saveAnswers.push_back((locked / "Lease (signed).pdf").string());
    signSave(*wc);
    // Unlocked before the checks, so that the folder can be listed and later removed.
    lockFolder(locked, false);
    // Not even a partly written file may stay behind.
    EXPECT_TRUE(fs::is_empty(locked));
    EXPECT_EQ(toasts(page(*wc)), std::vector<std::string>{"Could not save the file.|brief"});
    // The path is recorded for a save that worked, so here it must still be unset, and the tab
    // must still show the source.
    EXPECT_FALSE(wc->lastSignedSavePath);
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{doc});
}

TEST_F(SignSaveTest, ASignRunOrAFormThatStaysEditableKeepsTheNoteInThePage) {
    const std::string doc = qmtest::PdfFixture::pages(1).write(dir / "Form.pdf").string();
    // A ticked box that has nothing to draw it with cannot become page content.
    auto check = qmtest::checkBox("Agree", true, 600);
    // The box is first built as a proper form field. The loop below then takes away its appearance
    // entries, which makes flattening fail.
    const std::string form = qmtest::withFormFields(platform::FileIO::read(doc).value(), {check});
    std::string broken = form;
    // The new key is as long as the old one, so no byte moves and the offsets stored in the PDF
    // stay right.
    for (size_t at = broken.find("/AP"); at != std::string::npos; at = broken.find("/AP", at + 1))
        broken.replace(at, 3, "/XX");
    ASSERT_TRUE(platform::FileIO::writeAtomic(doc, broken).ok);

    auto wc = signingTab(doc, nlohmann::json::array({mark(1, {0, 0, 10, 10}, pngBase64())}));
    // Puts the tab in a sign run, whose window must stay on its own document after the save.
    wc->signRunPaths = {doc};
    const fs::path copy = dir / "Form (signed).pdf";
    panels->saveAnswers.push_back(copy.string());
    // Counted before the command, because opening the tab may already have loaded a page.
    const size_t loads = page(*wc).loads.size();
    signSave(*wc, "name=Form");
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(page(*wc).loads.size(), loads) << "a sign run's window is not reloaded";
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{doc});
    // With no reload the page lives on, so the note goes to it at once as a toast. It is held
    // because the copy's fields can still be edited.
    EXPECT_EQ(toasts(page(*wc)),
              std::vector<std::string>{"Saved as \u201cForm (signed).pdf\u201d in " +
                                       dir.filename().string() +
                                       ", but this document\u2019s form fields could not be "
                                       "flattened and are still editable. Do not send this as a "
                                       "final copy.|hold"});
}

} // namespace
