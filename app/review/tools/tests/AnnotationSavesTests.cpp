// The reader's annotations outside the page: the annotated copy through the
// save panel, the quiet sidecar of working annotations, and the reading notes
// as Markdown, on a fake page that holds the base64 globals.
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/CopySave.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/LinksStore.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/AnnotatedPdf.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The openings of the two scripts that show a message; `told` uses them to pick out the messages
// sent to the page.
const char *const kToast = "window.__qmrToast && __qmrToast(";
const char *const kNotesToast = "if(window.qmrNotesToast){qmrNotesToast(";

// A saved text that is not empty wins. Otherwise a suggested name ending in "(measured).pdf", in
// either case of letters, gives the measurement sentence with the name really saved. The fourth
// row shows that "(measured)" in the saved name alone does not count, the fifth that the opening
// bracket is needed.
TEST(SavedCopyWording, TheSavedTextThenMeasurementsThenTheDefault) {
    struct Case {
        std::optional<std::string> saved;
        std::string name, suggested, want;
    } cases[] = {
        {"Kept \u201cit\u201d", "x.pdf", "Plan (measured).pdf", "Kept \u201cit\u201d"},
        {"", "Site.pdf", "Plan (measured).pdf", "Saved Site.pdf with your measurements"},
        {std::nullopt, "Plan.pdf", "PLAN (MEASURED).PDF", "Saved Plan.pdf with your measurements"},
        {std::nullopt, "Plan (measured).pdf", "Plan (annotated).pdf", "Saved annotated PDF"},
        {std::nullopt, "a.pdf", "measured).pdf", "Saved annotated PDF"},
        {std::nullopt, "a.pdf", "", "Saved annotated PDF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.suggested + " / " + c.name);
        EXPECT_EQ(ReviewWC::qmrSavedCopyWording(c.saved, c.name, c.suggested), c.want);
    }
}

// A tab open on a two-page Plan.pdf, with a fake page and fake panels, and an empty folder for the
// saved files.
class AnnotationSavesTest : public PageOpsTest {
protected:
    void SetUp() override {
        PageOpsTest::SetUp();
        source = writeDoc(2, "Plan.pdf");
        // Kept so that tests can show the source document is unchanged byte for byte.
        sourceBytes = *platform::FileIO::read(source);
        wc = tabFor(source);
        out = dir / "Out";
        fs::create_directories(out);
    }
    // The page answers each global with what the test put there (null for
    // a global it never set).
    void pageHolds(const std::string &global, nlohmann::json value) {
        // Values stay until they are set again, and the responder reads the map when a script
        // runs. It matches the whole script text, so a global read in any other form gets null.
        held[global] = std::move(value);
        page(*wc).evaluateResponder = [this](const std::string &script) {
            for (const auto &[name, value] : held)
                if (script == "window." + name + " || ''")
                    return platform::ScriptResult::success(value);
            return platform::ScriptResult::success(nullptr);
        };
    }
    // The texts handed to a page function, in order.
    std::vector<std::string> told(const std::string &prefix) { return toldTo(page(*wc), prefix); }
    // `query` includes its own question mark, or is empty. The queued work is run before this
    // returns, so a test can check the result at once.
    void saveannot(const std::string &query) {
        wc->exportAnnotatedPDF("qeliz://saveannot" + query);
        settle();
    }

    std::string source, sourceBytes;
    std::shared_ptr<ReviewWC> wc;
    fs::path out;
    // What the fake page holds, by the name of the global.
    std::map<std::string, nlohmann::json> held;
};

// The page's bytes must reach the chosen file unchanged. The suggested name comes from the
// command, or is "Document (annotated).pdf" without one, and the message follows the wording rules
// tested above.
TEST_F(AnnotationSavesTest, TheAnnotatedCopyIsWrittenWhereChosenAndToldInTheRightWords) {
    // Three pages against the source's two, so the copy cannot be mistaken for the window's own
    // document.
    const std::string copy = writeDoc(3, "copy-source.pdf");
    const std::string copyBytes = *platform::FileIO::read(copy);
    pageHolds("__qmrAnnotB64", platform::crypto::base64Encode(copyBytes));
    struct Case {
        std::string query, chosen, wantSuggested, wantToast;
    } cases[] = {
        {"", "A.pdf", "Document (annotated).pdf", "Saved annotated PDF"},
        {"?name=Plan%20(annotated).pdf", "B.pdf", "Plan (annotated).pdf", "Saved annotated PDF"},
        // The person changed the name in the panel: the toast names the file.
        {"?name=Plan%20(measured).pdf", "Site walk.pdf", "Plan (measured).pdf",
         "Saved Site walk.pdf with your measurements"},
        {"?name=Plan.pdf&saved=Copy%20%3Cb%3E%22kept%22", "C.pdf", "Plan.pdf", "Copy <b>\"kept\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        const fs::path target = out / c.chosen;
        // Queued before the command is sent, because the fake panel answers from this list.
        panels->saveAnswers.push_back(target.string());
        saveannot(c.query);
        ASSERT_FALSE(panels->saveRequests.empty());
        EXPECT_EQ(panels->saveRequests.back().suggestedName, c.wantSuggested);
        EXPECT_EQ(panels->saveRequests.back().extensions, std::vector<std::string>{"pdf"});
        // The panel must let the person make a new folder for the copy.
        EXPECT_TRUE(panels->saveRequests.back().canCreateFolders);
        EXPECT_EQ(platform::FileIO::read(target), std::optional<std::string>(copyBytes));
        ASSERT_FALSE(told(kToast).empty());
        EXPECT_EQ(told(kToast).back(), c.wantToast);
    }
    // The toast text goes through the quoting helper: nothing of it can end the script.
    EXPECT_TRUE(page(*wc).evaluatedContaining(R"(__qmrToast("Copy \u003cb>\"kept\""))"));
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));
}

// Bytes are checked before the person is asked anything: each unusable answer gives one message
// and no save panel.
TEST_F(AnnotationSavesTest, NoUsableBytesMeansNoPanelAndOneSentence) {
    // No value, empty text, a number, text that is not base64, and base64 with a line break in it,
    // which is refused as well.
    for (const nlohmann::json &answer : {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json(42),
                                         nlohmann::json("not base64!"), nlohmann::json("QUJD\nRA==")}) {
        SCOPED_TRACE(answer.dump());
        pageHolds("__qmrAnnotB64", answer);
        // The messages of earlier rounds are still in the list, so the test looks for exactly one
        // more.
        const size_t before = told(kToast).size();
        saveannot("?name=x.pdf");
        ASSERT_EQ(told(kToast).size(), before + 1);
        EXPECT_EQ(told(kToast).back(), "Could not prepare the PDF");
    }
    // Checked after the loop, so it covers all five answers.
    EXPECT_TRUE(panels->saveRequests.empty());
}

TEST_F(AnnotationSavesTest, CancelWriteFailureAndTheOwnDocumentLeaveEveryFileAsItWas) {
    const std::string copyBytes = *platform::FileIO::read(writeDoc(1, "other.pdf"));
    pageHolds("__qmrAnnotB64", platform::crypto::base64Encode(copyBytes));

    // Cancelled: nothing written, nothing said.
    panels->saveAnswers.push_back(std::nullopt);
    saveannot("");
    EXPECT_TRUE(told(kToast).empty());

    // A folder that takes no new file: "Save failed", the old file intact.
    const fs::path locked = out / "locked";
    fs::create_directories(locked);
    // Written before the folder is locked, since nothing new can be created in it afterwards.
    ASSERT_TRUE(platform::FileIO::writeAtomic(locked / "Kept.pdf", "old").ok);
    ASSERT_TRUE(lockFolder(locked, true));
    panels->saveAnswers.push_back((locked / "Kept.pdf").string());
    saveannot("");
    // Unlocked before the checks, so that the folder can be listed now and removed later.
    lockFolder(locked, false);
    ASSERT_FALSE(told(kToast).empty());
    EXPECT_EQ(told(kToast).back(), "Save failed");
    EXPECT_EQ(platform::FileIO::read(locked / "Kept.pdf"), std::optional<std::string>("old"));
    // One entry, the old file: the failed save left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator{}), 1);

    // The window's own document, by another spelling: refused, unchanged.
    panels->saveAnswers.push_back((dir / "." / "Plan.pdf").string());
    saveannot("");
    // The "." in the path makes it differ as text, so the refusal must come from comparing the
    // files and not the spelling.
    EXPECT_EQ(told(kToast).back(), CopySave::kOwnDocument);
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));
}

// Covers three things: unusable bytes create no sidecar, good bytes are written without a message
// and without touching the source, and a document that is not a PDF is skipped.
TEST_F(AnnotationSavesTest, WorkingAnnotationsGoQuietlyIntoTheSidecarOfAPdfOnly) {
    const std::string sidecar = annotSidecarPath(source);
    // A page that never set its global, or set nothing usable: no sidecar.
    for (const nlohmann::json &answer : {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("%%%")}) {
        pageHolds("__qmrAutosaveB64", answer);
        wc->autosaveAnnotatedPDF();
        settle();
        EXPECT_FALSE(fs::exists(sidecar));
    }

    // A one-page document, different from the source, so the sidecar's content shows where it came
    // from.
    const std::string working = *platform::FileIO::read(writeDoc(1, "working.pdf"));
    pageHolds("__qmrAutosaveB64", platform::crypto::base64Encode(working));
    wc->autosaveAnnotatedPDF();
    settle();
    EXPECT_EQ(platform::FileIO::read(sidecar), std::optional<std::string>(working));
    EXPECT_TRUE(annotSidecarExists(source));
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));
    // The autosave must stay silent on success too.
    EXPECT_TRUE(told(kToast).empty());
    EXPECT_EQ(std::count_if(fs::directory_iterator(annotSidecarDir()), fs::directory_iterator{},
                            [](const fs::directory_entry &) { return true; }),
              1)
        << "no temporary file left beside it";

    // A word-processing document in the window: nothing is asked or written.
    const fs::path letter = dir / "Letter.docx";
    ASSERT_TRUE(platform::FileIO::writeAtomic(letter, "PK").ok);
    wc->sourcePaths = {letter.string()};
    // The number of scripts run so far; if it has not grown afterwards, the page was not even
    // asked for its annotations.
    const size_t asked = page(*wc).evaluatedScripts().size();
    wc->autosaveAnnotatedPDF();
    settle();
    EXPECT_EQ(page(*wc).evaluatedScripts().size(), asked);
    EXPECT_FALSE(fs::exists(annotSidecarPath(letter.string())));
}

// The exported notes combine the annotations in the page's PDF with the stored links of the source
// document.
TEST_F(AnnotationSavesTest, TheNotesExportSavesMarkdownWithLinksAndCountsBoth) {
    using qmtest::FixtureText;
    // The first highlight lies exactly over this line, so its words are what the export should
    // quote.
    const FixtureText line{.onPage = 0, .x = 72, .y = 600, .text = "Fees are due monthly"};
    const auto span = qmtest::spanOf(line);
    qmtest::PdfFixture blank = qmtest::PdfFixture::pages(0);
    qmtest::FixturePage plain;
    // No marker text, so the second highlight really has nothing under it.
    plain.useDefaultMarker = false;
    blank.add(plain);
    // The second highlight lies over nothing: it is left out.
    const std::string annotated = qmtest::withAnnotations(
        blank.bytes(), {line},
        {{.onPage = 0, .subtype = "Highlight", .x0 = span.x0, .y0 = span.y0, .x1 = span.x1, .y1 = span.y1,
          .contents = std::string("check"), .quadPoints = qmtest::quadOf(span)},
         {.onPage = 0, .subtype = "Highlight", .x0 = 400, .y0 = 100, .x1 = 450, .y1 = 120,
          .quadPoints = qmtest::quadOf({400, 100, 450, 120})}});
    pageHolds("__qmrAnnotB64", platform::crypto::base64Encode(annotated));
    // One link from page 1 of the source to another file. The far end's page is "x", not a number,
    // and its text has blanks around it; the Markdown is expected to show "p.?" and the trimmed
    // text.
    ASSERT_TRUE(saveLinks(nlohmann::json::array(
                              {{{"id", "l1"},
                                {"a", {{"path", source}, {"page", 1}, {"text", "Fees"}}},
                                {"b", {{"path", "/docs/annex.pdf"}, {"page", "x"}, {"text", " annex "}}}}}))
                    .ok);

    const fs::path target = out / "Plan notes.md";
    panels->saveAnswers.push_back(target.string());
    wc->exportAnnotations("qeliz://exportannots?name=Plan", wc->web);
    settle();
    ASSERT_FALSE(panels->saveRequests.empty());
    // Built from the command's name, "Plan", and not from the file name.
    EXPECT_EQ(panels->saveRequests.back().suggestedName, "Plan - annotations.md");
    EXPECT_EQ(panels->saveRequests.back().extensions, (std::vector<std::string>{"md", "txt"}));
    // The highlight over nothing is left out: one annotation and one link.
    ASSERT_FALSE(told(kNotesToast).empty());
    // One annotation and one link make 2, while the header inside the file counts the annotation
    // alone.
    EXPECT_EQ(told(kNotesToast).back(), "Exported 2 annotations");
    auto text = platform::FileIO::read(target);
    ASSERT_TRUE(text);
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // how the file begins.
    EXPECT_EQ(text->rfind("# Annotations: Plan.pdf\n\n_1 annotation \u00B7 exported by Quillmar_\n", 0), 0u) << *text;
    EXPECT_NE(text->find("> Fees are due monthly\n>\n> check\n\n_Highlight_\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("  \u27F6 **annex.pdf, p.?** \u201Cannex\u201D\n"), std::string::npos) << *text;
    // After a successful save the new file is shown in the file manager.
    ASSERT_FALSE(workspace->revealed.empty());
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{target.string()});
}

// Bytes that are missing or are not a PDF give one message, and a readable PDF with no annotations
// gives another; neither opens a panel. The second half covers a write that fails.
TEST_F(AnnotationSavesTest, TheNotesExportSaysWhyWhenThereIsNothingToSave) {
    struct Case {
        nlohmann::json answer;
        std::string want;
    } cases[] = {
        {nullptr, "Could not read the document"},
        {"", "Could not read the document"},
        {platform::crypto::base64Encode("not a pdf"), "Could not read the document"},
        {platform::crypto::base64Encode(qmtest::PdfFixture::pages(1).bytes()), "No annotations to export yet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        pageHolds("__qmrAnnotB64", c.answer);
        wc->exportAnnotations("qeliz://exportannots", wc->web);
        settle();
        ASSERT_FALSE(told(kNotesToast).empty());
        EXPECT_EQ(told(kNotesToast).back(), c.want);
    }
    EXPECT_TRUE(panels->saveRequests.empty());

    // A failed write says so and leaves no file.
    pageHolds("__qmrAnnotB64", platform::crypto::base64Encode(qmtest::PdfFixture::pages(1).bytes()));
    // The same PDF without annotations now gets as far as the panel, because a single link is
    // enough to export.
    ASSERT_TRUE(saveLinks(nlohmann::json::array(
                              {{{"id", "l1"}, {"a", {{"path", source}, {"page", 2}}}, {"b", {{"path", "/x.pdf"}}}}}))
                    .ok);
    // The parent folder does not exist, which makes the write fail.
    panels->saveAnswers.push_back((out / "missing" / "n.md").string());
    wc->exportAnnotations("qeliz://exportannots", wc->web);
    settle();
    EXPECT_EQ(told(kNotesToast).back(), "Could not save the file");
    // The export must not create the missing folder by itself.
    EXPECT_FALSE(fs::exists(out / "missing"));
    // The name used when the command carries none.
    EXPECT_EQ(panels->saveRequests.back().suggestedName, "Document - annotations.md");
}

// ---- the last annotations, when the tab or the application goes

// A page that answers the close's flush with `flush` and the take of its
// annotations with `take` (held for the test to answer when none).
class ClosingAnnotationsTest : public AnnotationSavesTest {
protected:
    // Adds to the base set-up the bytes the page will hand over; they differ from the source's.
    void SetUp() override {
        AnnotationSavesTest::SetUp();
        working = *platform::FileIO::read(writeDoc(1, "working.pdf"));
    }
    // A close talks to the page twice: a flush script, whose answer says whether work is waiting
    // (1 or 0 here), then an asynchronous call that takes the annotations. Without `take` that
    // call stays open until the test answers it by hand.
    void pageAnswers(std::shared_ptr<ReviewWC> tab, nlohmann::json flush,
                     std::optional<platform::ScriptResult> take) {
        page(*tab).evaluateResponder = [flush](const std::string &script) {
            return platform::ScriptResult::success(
                script.find("__qmrFlush") != std::string::npos ? flush : nullptr);
        };
        // Clears a responder left from an earlier call, which would otherwise answer at once.
        page(*tab).asyncResponder = nullptr;
        if (take) {
            page(*tab).asyncResponder = [take](const std::string &, const nlohmann::json &) {
                return *take;
            };
        }
    }
    static bool closed(ReviewWC &tab) {
        return static_cast<qmtest::FakeTabWindow &>(*tab.window()).closed();
    }
    // Counts the asynchronous calls that ask for the annotations; adding the comparison adds 1 for
    // a match and 0 otherwise.
    static size_t takes(ReviewWC &tab) {
        size_t n = 0;
        for (const auto &call : page(tab).asyncCalls)
            n += call.body.find("__qmrTakeAnnotations") != std::string::npos;
        return n;
    }
    std::string working; // the bytes the page hands over
};

// The tab goes at once when the page hands over text, even empty text, or when nothing needs
// taking. If the take gives null or fails, the tab waits out the grace and then closes all the
// same.
TEST_F(ClosingAnnotationsTest, ClosingTakesTheAnnotationsNotKeptYetAndGoesOnceTheyAreWritten) {
    const std::string sidecar = annotSidecarPath(source);
    using platform::ScriptResult;
    struct Case {
        const char *name;
        nlohmann::json flush;
        std::optional<ScriptResult> take;
        bool showsAnother; // the page shows another document than the tab's
        // How many times the page is asked for its annotations: not at all when the flush answers
        // 0 or the page shows another document.
        size_t asked;
        bool written;
        bool closedAtOnce; // else only when the grace is over
    } cases[] = {
        {"annotations waiting", 1, ScriptResult::success(platform::crypto::base64Encode(working)),
         false, 1, true, true},
        {"all kept already", 1, ScriptResult::success(""), false, 1, false, true},
        {"nothing waiting", 0, ScriptResult::success("unused"), false, 0, false, true},
        {"other work, no annotation tools", 1, ScriptResult::success(nullptr), false, 1, false,
         false},
        {"the take failed", 1, ScriptResult::failure("TypeError"), false, 1, false, false},
        {"another document on the page", 1,
         ScriptResult::success(platform::crypto::base64Encode(working)), true, 0, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the sidecar of the previous case, so that finding one means this case wrote it.
        fs::remove(sidecar);
        auto tab = tabFor(source);
        if (c.showsAnother) {
            const std::string other = writeDoc(1, "Other.pdf");
            // Marks the page as showing Other.pdf in the tab's current load, so its annotations do
            // not belong to the tab's own file.
            tab->docDisplayed =
                std::make_shared<const DocDisplayed>(DocDisplayed{tab->loadGen, other, other});
        }
        pageAnswers(tab, c.flush, c.take);
        tab->window()->performClose();
        // Checked before the clock moves, so these are the effects of the close itself.
        EXPECT_EQ(takes(*tab), c.asked);
        EXPECT_EQ(fs::exists(sidecar), c.written);
        if (c.written) {
            EXPECT_EQ(platform::FileIO::read(sidecar), std::optional<std::string>(working));
        }
        EXPECT_EQ(closed(*tab), c.closedAtOnce);
        // Once the grace has passed, every case must have closed, including the two that were
        // still waiting.
        d->advance(ReviewLifecycleDelay::flushGrace);
        EXPECT_TRUE(closed(*tab));
        settle();
    }
    EXPECT_TRUE(logHas("identity: HELD the working annotations"));
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));
}

TEST_F(ClosingAnnotationsTest, AnAnswerAfterTheGraceIsStillWrittenThoughTheTabHasGone) {
    const std::string sidecar = annotSidecarPath(source);
    // The take stays unanswered, so only the grace can close the tab.
    pageAnswers(wc, 1, std::nullopt);
    wc->window()->performClose();
    ASSERT_EQ(takes(*wc), 1u);
    d->advance(ReviewLifecycleDelay::flushGrace);
    EXPECT_TRUE(closed(*wc));
    settle();
    auto &view = page(*wc);
    // Tells whether something still holds the window after the test lets go of it.
    std::weak_ptr<ReviewWC> weak = wc;
    auto keepView = wc->web; // the view outlives its tab while an answer is due, as WebKit's does
    wc.reset();
    settle();
    EXPECT_TRUE(weak.expired()) << "the page's answer does not hold the window";
    // Nothing may be written before the page has answered.
    EXPECT_FALSE(fs::exists(sidecar));
    // Answers the first open call. The window no longer exists, so the write cannot depend on it.
    view.answerAsyncCall(0,
                         platform::ScriptResult::success(platform::crypto::base64Encode(working)));
    EXPECT_EQ(platform::FileIO::read(sidecar), std::optional<std::string>(working));
}

// Three runs of the quit: a page that answers in time, one that never answers, and a host that has
// no loop to run.
TEST_F(ClosingAnnotationsTest, TheQuitWaitsForEveryReadersAnnotationsWithinTheGrace) {
    const std::string second = writeDoc(1, "Second.pdf");
    auto other = tabFor(second);
    auto tool = ReviewWC::create("file:///tmp/.review.html"); // a tool page is not asked
    // The main loop as the application runs it, on the test's clock.
    platform::Duration waited{};
    // Called once per turn of the loop, which lets the test act while the quit is waiting.
    std::function<void()> meanwhile;
    ReviewWCHost host = reviewWCHost();
    // Moves the test's clock in steps of 0.1 s until `done` holds or the limit is reached. `done`
    // is checked first, so a quit with nothing to wait for takes no time.
    host.runLoopUntil = [&](const std::function<bool()> &done, platform::Duration limit) {
        const auto start = d->manualClock().now();
        while (!done() && d->manualClock().now() - start < limit) {
            if (meanwhile)
                meanwhile();
            d->advance(platform::seconds(0.1));
        }
        // Kept outside the loop so that the checks can see how long the quit was held.
        waited = d->manualClock().now() - start;
    };
    setReviewWCHost(host);

    // One page answers after 0.3 s, the other had nothing waiting.
    pageAnswers(wc, 1, std::nullopt);
    // This page reports nothing waiting, so it must not be asked for annotations or add to the
    // wait.
    pageAnswers(other, 0, std::nullopt);
    int rounds = 0;
    meanwhile = [&] {
        // Three turns bring the clock to 0.3 s and the fourth answers before its own step. The
        // loop therefore ends at 0.4 s, inside the 0.5 s checked below.
        if (++rounds == 4)
            page(*wc).answerAsyncCall(
                0, platform::ScriptResult::success(platform::crypto::base64Encode(working)));
    };
    ReviewWC::flushPagesBeforeQuit({wc, other, tool}, ReviewLifecycleDelay::flushGrace);
    EXPECT_EQ(platform::FileIO::read(annotSidecarPath(source)), std::optional<std::string>(working))
        << "written before the quit goes on";
    EXPECT_LT(waited, platform::seconds(0.5));
    EXPECT_EQ(takes(*other), 0u);
    // The tool page must see no script at all, not even the flush.
    EXPECT_TRUE(page(*tool).evaluatedScripts().empty());

    // A page that never hands its annotations over holds the quit for the grace only.
    meanwhile = nullptr;
    // Forgets the answered calls, so the next run starts with an empty list.
    page(*wc).asyncCalls.clear();
    ReviewWC::flushPagesBeforeQuit({wc, other}, ReviewLifecycleDelay::flushGrace);
    // The loop stops at the first step that reaches the limit, so this equality needs a grace that
    // is a whole number of 0.1 s steps.
    EXPECT_EQ(waited, ReviewLifecycleDelay::flushGrace);

    // Without a main loop to run, nothing waits; a later answer is still written.
    fs::remove(annotSidecarPath(source));
    // With no loop function the quit must return without waiting, leaving the take open.
    host.runLoopUntil = nullptr;
    setReviewWCHost(host);
    page(*wc).asyncCalls.clear();
    ReviewWC::flushPagesBeforeQuit({wc}, ReviewLifecycleDelay::flushGrace);
    // The page was still asked, which is what makes the late answer below possible.
    ASSERT_EQ(takes(*wc), 1u);
    page(*wc).answerAsyncCall(
        0, platform::ScriptResult::success(platform::crypto::base64Encode(working)));
    // The sidecar was removed before this run, so its content can come only from the late answer.
    EXPECT_EQ(platform::FileIO::read(annotSidecarPath(source)),
              std::optional<std::string>(working));
}

} // namespace
