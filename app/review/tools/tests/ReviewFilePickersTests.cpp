/*
 * Exercises the review tab's choosers for PDFs, a save path and a folder, and its reveal command,
 * on fake panels and a fake file manager. A test installs a host, creates a tab, scripts the
 * panels' answers and starts a chooser with a completion. On a tab with a host window the
 * completion waits for answerPending(); with no window or no panels it runs before the chooser
 * returns. Two environment variables can answer the folder prompt without a panel.
 */
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "platform/SystemLog.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using Path = std::optional<std::string>;

namespace {

// The fakes are shared between the host and the fixture, so a test can script answers and read
// recorded requests, and they outlive a second install().
struct ReviewFilePickersTest : ::testing::Test {
    std::shared_ptr<qmtest::FakeWebViewFactory> factory =
        std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        // The environment belongs to the whole process: a value left by another test would answer
        // folder prompts here, so both variables are cleared before and after.
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_DIR");
        install(true);
    }
    void TearDown() override {
        setReviewWCHost({});
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_DIR");
    }
    // With tabs, a window lives in a tab group's host window; without, it has none.
    void install(bool withWindows) {
        // Starts from an empty host, not the current one, so install(false) after install(true)
        // really takes the tab groups away.
        ReviewWCHost host;
        host.webViews = factory;
        if (withWindows)
            host.tabs = tabs;
        host.filePanels = panels;
        host.workspace = workspace;
        setReviewWCHost(host);
    }

    // Runs a chooser: its answer goes to `into`; the outcome counts the
    // calls of the completion, and whether one had come when it returned.
    struct Outcome {
        int calls = 0;
        bool beforeReturn = false;
    };
    template <class Value, class Start>
    static std::shared_ptr<Outcome> run(Start start, Value &into) {
        // Shared with the completion, which may run long after this function has returned. The
        // caller's `into` is held by reference and must live until then.
        auto out = std::make_shared<Outcome>();
        start([out, &into](Value v) {
            ++out->calls;
            into = std::move(v);
        });
        // Taken before anyone can call answerPending(), so it is true only when the chooser
        // answered within its own call.
        out->beforeReturn = out->calls > 0;
        return out;
    }

    // The system-log lines a call writes.
    template <class F> static std::string systemLogOf(F f) {
        // The echo sends the log to stderr, where it can be captured; it is switched off again so
        // later tests stay quiet.
        platform::SystemLog::setEcho(true);
        ::testing::internal::CaptureStderr();
        f();
        std::string text = ::testing::internal::GetCapturedStderr();
        platform::SystemLog::setEcho(false);
        return text;
    }
};

TEST_F(ReviewFilePickersTest, WithoutAHostWindowEachChooserHasAnsweredBeforeItReturns) {
    install(false);
    auto wc = ReviewWC::create("file:///tmp/a.html");
    ASSERT_EQ(wc->window(), nullptr);
    // The PDF and folder choosers both use the open panel and take these answers in call order;
    // the save panel has its own list.
    panels->openAnswers = {{"/docs/a.pdf"}, {"/docs/out"}};
    panels->saveAnswers = {"/docs/a copy.pdf"};

    Paths picked;
    auto o = run<Paths>([&](auto done) { wc->pickPDFs("Insert PDF", done); }, picked);
    EXPECT_TRUE(o->beforeReturn);
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(picked, Paths{"/docs/a.pdf"});

    Path saved;
    o = run<Path>([&](auto done) { wc->savePanelPDF("a copy.pdf", done); }, saved);
    EXPECT_TRUE(o->beforeReturn);
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(saved, "/docs/a copy.pdf");

    Path folder;
    o = run<Path>([&](auto done) { wc->chooseDir("Split Into", done); }, folder);
    EXPECT_TRUE(o->beforeReturn);
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(folder, "/docs/out");

    // Panels are still shown without a window, with 0 as their parent.
    EXPECT_EQ(panels->parents, (std::vector<platform::WindowId>{0, 0, 0}));

    // A window whose tab was closed has no host window either.
    install(true);
    auto closed = ReviewWC::create("file:///tmp/b.html");
    // The review object lives on through the shared pointer; only its place in a window is gone.
    closed->window()->close();
    o = run<Paths>([&](auto done) { closed->pickPDFs("Merge", done); }, picked);
    EXPECT_TRUE(o->beforeReturn);
    EXPECT_EQ(panels->parents.back(), 0u);
}

TEST_F(ReviewFilePickersTest, OnAHostWindowTheAnswerComesAfterTheCallOnceAndInThePanelsOrder) {
    auto wc = ReviewWC::create("file:///tmp/a.html");
    ASSERT_NE(wc->window(), nullptr);
    const platform::WindowId host = wc->window()->hostWindow();
    // A host id of 0 would make the parent check below unable to tell a window from none.
    ASSERT_NE(host, 0u);
    panels->openAnswers = {{"/d/3.pdf", "/d/1.pdf", "/d/2.pdf"}, {"/d/folder"}};
    panels->saveAnswers = {"/d/out.pdf"};

    Paths picked;
    Path saved, folder;
    // All three are started before any is answered, which shows that each answer finds its own
    // completion.
    auto p = run<Paths>([&](auto done) { wc->pickPDFs("Add PDFs to Merge", done); }, picked);
    auto s = run<Path>([&](auto done) { wc->savePanelPDF("out.pdf", done); }, saved);
    auto f = run<Path>([&](auto done) { wc->chooseDir("Split Into", done); }, folder);
    EXPECT_FALSE(p->beforeReturn || s->beforeReturn || f->beforeReturn);

    panels->answerPending();
    panels->answerPending(); // nothing is answered twice
    EXPECT_EQ(p->calls, 1);
    EXPECT_EQ(s->calls, 1);
    EXPECT_EQ(f->calls, 1);
    // The paths are scripted out of order, so sorting them to 1, 2, 3 would fail here.
    EXPECT_EQ(picked, (Paths{"/d/3.pdf", "/d/1.pdf", "/d/2.pdf"}));
    EXPECT_EQ(saved, "/d/out.pdf");
    EXPECT_EQ(folder, "/d/folder");
    EXPECT_EQ(panels->parents, (std::vector<platform::WindowId>{host, host, host}));

    // What each panel was asked to be.
    ASSERT_EQ(panels->openRequests.size(), 2u);
    // The save panel is recorded apart, so the folder request comes second although it was the
    // third call.
    const auto &pick = panels->openRequests[0];
    EXPECT_EQ(pick.prompt, "Add PDFs to Merge");
    EXPECT_FALSE(pick.chooseFolders);
    EXPECT_TRUE(pick.multiple);
    EXPECT_EQ(pick.extensions, Paths{"pdf"});
    const auto &dir = panels->openRequests[1];
    EXPECT_EQ(dir.prompt, "Split Into");
    EXPECT_TRUE(dir.chooseFolders);
    EXPECT_FALSE(dir.multiple);
    EXPECT_TRUE(dir.extensions.empty());
}

TEST_F(ReviewFilePickersTest, CancellingGivesAnEmptyListOrNone) {
    for (bool withWindow : {false, true}) {
        install(withWindow);
        auto wc = ReviewWC::create("file:///tmp/a.html");
        // Nothing scripted: the fake panels cancel.
        std::optional<Paths> picked;
        // Two layers of optional: the outer one is set once the completion has run, the inner one
        // is its answer. A cancel is therefore distinct from a completion that never came.
        std::optional<Path> saved, folder;
        wc->pickPDFs("Merge", [&](Paths v) { picked = v; });
        wc->savePanelPDF("x.pdf", [&](Path v) { saved = v; });
        wc->chooseDir("Split Into", [&](Path v) { folder = v; });
        // Needed only for the pass with a window; in the other pass the answers have already come.
        panels->answerPending();
        ASSERT_TRUE(picked && saved && folder) << "withWindow " << withWindow;
        EXPECT_TRUE(picked->empty());
        EXPECT_EQ(*saved, std::nullopt);
        EXPECT_EQ(*folder, std::nullopt);
    }
}

TEST_F(ReviewFilePickersTest, WithoutTheDesktopsPanelsEveryChooserAnswersCancelledAtOnce) {
    ReviewWCHost host = reviewWCHost();
    // Only the panels are removed. The tab keeps its window, yet has to answer without
    // answerPending(), since there is nothing to wait for.
    host.filePanels = nullptr;
    setReviewWCHost(host);
    auto wc = ReviewWC::create("file:///tmp/a.html");
    int calls = 0;
    // Each completion adds 1 only for a cancelled answer, so a total of 3 means that all three
    // choosers reported one.
    wc->pickPDFs("Merge", [&](Paths v) { calls += v.empty(); });
    wc->savePanelPDF("x.pdf", [&](Path v) { calls += !v; });
    wc->chooseDir("Split Into", [&](Path v) { calls += !v; });
    EXPECT_EQ(calls, 3);
}

TEST_F(ReviewFilePickersTest, ATestLaunchAnswersTheFolderPromptFromItsFolder) {
    const fs::path folder = qmtest::makeScratchDir("answer");
    const fs::path file = folder / "plain.pdf";
    // Exists but is not a directory, unlike "missing" below, which does not exist at all.
    std::ofstream(file) << "%PDF-1.4\n";
    const std::string answered =
        "[qmr] QMR_TEST_DIR answered the folder prompt: " + folder.string();
    const std::string refused =
        "[qmr] QMR_TEST_DIR is not an existing directory, using the real panel: ";

    // The override needs QMR_TEST to be exactly "1" and QMR_TEST_DIR to name an existing
    // directory. A non-empty path that is no directory is logged and the panel is shown; an empty
    // one, or any other QMR_TEST, goes to the panel without a log line.
    struct Case {
        const char *test;
        std::string dir;
        bool panel;          // the real panel is shown
        std::string logLine; // what the system log got ("" for nothing)
        const char *label;
    } cases[] = {
        {"1", folder.string(), false, answered, "a folder answers at once"},
        {"1", file.string(), true, refused + file.string(), "a file falls through to the panel"},
        {"1", (folder / "missing").string(), true, refused + (folder / "missing").string(),
         "a missing folder"},
        {"1", "", true, "", "an empty QMR_TEST_DIR is not an answer"},
        {"true", folder.string(), true, "", "QMR_TEST other than 1 is ignored"},
        {"0", folder.string(), true, "", "QMR_TEST=0 is ignored"},
        {nullptr, folder.string(), true, "", "QMR_TEST unset"},
    };
    auto wc = ReviewWC::create("file:///tmp/a.html"); // on a window: a panel answers later
    for (const auto &c : cases) {
        // A null pointer stands for an unset variable, as setenv() needs a real string.
        if (c.test)
            setenv("QMR_TEST", c.test, 1);
        else
            unsetenv("QMR_TEST");
        setenv("QMR_TEST_DIR", c.dir.c_str(), 1);
        panels->openRequests.clear();

        int calls = 0;
        // A starting value that neither a cancel nor the folder gives, so the checks below prove
        // that the completion wrote it.
        Path got = "unset";
        std::string log = systemLogOf([&] {
            wc->chooseDir("Split Into", [&](Path v) {
                ++calls;
                got = v;
            });
        });
        EXPECT_EQ(panels->openRequests.size(), c.panel ? 1u : 0u) << c.label;
        if (c.panel) {
            EXPECT_EQ(calls, 0) << c.label;
            // No answer is scripted, so the panel cancels and `got` becomes nullopt.
            panels->answerPending();
            EXPECT_EQ(got, std::nullopt) << c.label;
        } else {
            // Already answered here, without answerPending(), even though the tab has a window.
            EXPECT_EQ(got, folder.string()) << c.label;
        }
        EXPECT_EQ(calls, 1) << c.label;
        if (c.logLine.empty()) {
            // Looks only for this message's prefix, so other log lines do not matter.
            EXPECT_EQ(log.find("[qmr] QMR_TEST_DIR"), std::string::npos) << c.label << ": " << log;
        } else {
            // The added line break checks that the path ends the line, with nothing after it.
            EXPECT_NE(log.find(c.logLine + "\n"), std::string::npos) << c.label << ": " << log;
        }
    }
}

TEST_F(ReviewFilePickersTest, TheTestFolderAnswersOnlyTheFolderPrompt) {
    setenv("QMR_TEST", "1", 1);
    setenv("QMR_TEST_DIR", qmtest::makeScratchDir("only-dirs").c_str(), 1);
    auto wc = ReviewWC::create("file:///tmp/a.html");
    wc->pickPDFs("Merge", [](Paths) {});
    wc->savePanelPDF("x.pdf", [](Path) {});
    // Both variables are valid here, and still the PDF and save choosers show their panels.
    EXPECT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests.size(), 1u);
    panels->answerPending();
}

TEST_F(ReviewFilePickersTest, TheSavePanelOffersOnlyPdfAndStartsBesideAnOrdinarySource) {
    auto wc = ReviewWC::create("file:///tmp/a.html");
    // Runs one save with the given sources and returns the request the panel received. Clearing
    // the list first makes entry 0 belong to this call.
    auto startFor = [&](std::vector<std::string> sources) {
        wc->sourcePaths = std::move(sources);
        panels->saveRequests.clear();
        wc->savePanelPDF("Lease (signed).pdf", [](Path) {});
        panels->answerPending();
        EXPECT_EQ(panels->saveRequests.size(), 1u);
        // A failed EXPECT does not leave the lambda, so an empty list must not be indexed.
        return panels->saveRequests.empty() ? platform::SavePanelRequest{}
                                            : panels->saveRequests[0];
    };

    platform::SavePanelRequest none = startFor({});
    EXPECT_EQ(none.suggestedName, "Lease (signed).pdf");
    EXPECT_EQ(none.extensions, Paths{"pdf"});
    EXPECT_TRUE(none.canCreateFolders);
    EXPECT_EQ(none.startFolder, std::nullopt) << "no source: the desktop's choice";

    // A temporary folder is not proposed, even a writable one.
    std::string inbox = (fs::temp_directory_path() / "qm-inbox-XXXXXX").string();
    // mkdtemp() creates the folder and writes its real name over the X's in place, so the path is
    // taken from the string only afterwards.
    ASSERT_NE(mkdtemp(inbox.data()), nullptr);
    const fs::path temp = inbox;
    EXPECT_EQ(startFor({(temp / "lease.pdf").string()}).startFolder, std::nullopt);
    // From here on only the path is used; the rows below name files in a folder that is gone.
    fs::remove_all(temp);
    // The home folder is the person's own even where it lies in a temporary
    // folder (as the test home does): Extract, Save Redacted Copy and Save
    // Compressed Copy open beside the document.
    const fs::path inHome = qmtest::makeScratchDir("Case files");
    // Expected with symbolic links resolved, like the ordinary folder further down.
    EXPECT_EQ(startFor({(inHome / "lease.pdf").string()}).startFolder,
              fs::canonical(inHome).string());

    const fs::path ordinary = qmtest::makeScratchDirOutsideTemp("forms");
    // The checks above have already run; only those that need a folder outside the temporary one
    // are skipped.
    if (ordinary.empty())
        GTEST_SKIP() << "the working folder is itself temporary";
    const std::string real = fs::canonical(ordinary).string();
    // The first source decides.
    EXPECT_EQ(startFor({(ordinary / "lease.pdf").string(), (temp / "b.pdf").string()}).startFolder,
              real);
    // A temporary first source gives no proposal at all: the ordinary second one is not tried in
    // its place.
    EXPECT_EQ(startFor({(temp / "b.pdf").string(), (ordinary / "lease.pdf").string()}).startFolder,
              std::nullopt);
}

TEST_F(ReviewFilePickersTest, RevealHandsThePathsToTheFileManager) {
    ReviewWC::reveal({"/d/a.pdf", "/d/b.pdf"});
    ReviewWC::reveal({});
    // Two calls but one entry: an empty list is not passed to the file manager.
    EXPECT_EQ(workspace->revealed, (std::vector<Paths>{{"/d/a.pdf", "/d/b.pdf"}}));

    ReviewWCHost host = reviewWCHost();
    host.workspace = nullptr;
    setReviewWCHost(host);
    ReviewWC::reveal({"/d/a.pdf"}); // no file manager: nothing happens
    // The fixture still holds the fake, so its record can show that the call did not reach it.
    EXPECT_EQ(workspace->revealed.size(), 1u);
}

} // namespace
