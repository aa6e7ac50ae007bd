// Sign runs through the real router of real review tabs: a page sends the
// run's documents, the run shows each real PDF in the real reader with its
// place in the run, and the run's steps come from the reader's own run bar as
// well as from the commands.
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "platform/testing/PdfFixture.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string runCommand(const std::vector<std::string> &paths) {
    return "qeliz://signrun?paths=" + platform::percentEncodeQueryPart(nlohmann::json(paths).dump());
}

// The delegate's window in a sign run, if any.
std::shared_ptr<ReviewWC> runWindow(const AppDelegate &delegate) {
    for (const auto &window : delegate.windows)
        if (!window->signRunPaths.empty()) return window;
    return nullptr;
}

// The run window shows run document `index` in its reader, and its run bar
// says so. What the page confirmed it shows counts, not the newest load
// number: a load that a newer one overtakes may never report.
bool showsRunDocument(ReviewWC &run, long long index, size_t total) {
    const std::string place = std::to_string(index + 1) + " of " + std::to_string(total);
    return qmtest::gtk::pumpUntil([&] {
               return run.signRunIndex == index && run.docDisplayed &&
                      static_cast<size_t>(index) < run.signRunPaths.size() &&
                      run.docDisplayed->orig == run.signRunPaths[index];
           }, 60) &&
           qmtest::settled(run, "(document.getElementById('runplace') || {}).textContent || ''", place) == place;
}

} // namespace

TEST_F(ReviewVerbsWeb, SignRunVerbsOpenAndStepARunOfRealDocuments) {
    const fs::path dir = qmtest::makeScratchDir("signrun");
    const std::string a = qmtest::PdfFixture::pages(2).write(dir / "a.pdf").string();
    const std::string b = qmtest::PdfFixture::pages(2).write(dir / "b.pdf").string();
    const std::string wide = qmtest::PdfFixture::pages(2, 792, 612).write(dir / "wide.pdf").string();
    const std::string folder = (dir / "Folder").string();
    fs::create_directories(folder);
    const std::string odd = (dir / "notes.xyz").string();
    std::ofstream(odd) << "x";
    auto tab = testPageTab({dir.string()});
    ASSERT_TRUE(tab);
    tab->hasContent = true; // a page that shows something keeps its tab

    // One document left after the filter opens as an ordinary document.
    ASSERT_TRUE(send(*tab, runCommand({a, folder, odd})));
    EXPECT_EQ(services->readers, std::vector<std::string>{a});
    EXPECT_FALSE(runWindow(*delegate));

    ASSERT_TRUE(send(*tab, runCommand({a, folder, b, odd, wide})));
    auto run = runWindow(*delegate);
    ASSERT_TRUE(run);
    EXPECT_NE(run, tab) << "the sending page keeps its tab";
    EXPECT_EQ(run->signRunPaths, (std::vector<std::string>{a, b, wide}));
    ASSERT_TRUE(showsRunDocument(*run, 0, 3));
    wc = run;
    EXPECT_EQ(run->window()->title(), "a.pdf \u00B7 signing 1 of 3");
    EXPECT_EQ(evaluate("document.getElementById('rungroup').title"),
              "Signing a.pdf: document 1 of 3 (1 later document is a copy of this form)");
    EXPECT_EQ(evaluate("[document.getElementById('runprev').disabled, document.getElementById('runnext').disabled]"),
              nlohmann::json({true, false}));
    EXPECT_EQ(settled("document.getElementById('signbtn').getAttribute('aria-pressed')", "true"), "true")
        << "a run document opens in Sign mode";

    // The reader sends commands of its own as it loads ("links",
    // "forminfo"); a command a page sends while another is still on its way
    // replaces it, as a second click would (`send` sends a lost one again).
    // A step sent while such a command is on its way can also cancel the
    // load the step starts, so each step waits until the page's own
    // commands have gone quiet.
    auto step = [&](const std::string &command) {
        qmtest::awaitQuietCommands(dispatched);
        return send(*run, command);
    };
    ASSERT_TRUE(step("qeliz://signrunnext"));
    ASSERT_TRUE(showsRunDocument(*run, 1, 3));
    EXPECT_EQ(run->sourcePaths, std::vector<std::string>{b});
    ASSERT_TRUE(step("qeliz://signrunprev"));
    ASSERT_TRUE(showsRunDocument(*run, 0, 3));
    const long long loads = run->loadGen;
    ASSERT_TRUE(step("qeliz://signrunprev"));
    EXPECT_EQ(run->signRunIndex, 0);
    EXPECT_EQ(run->loadGen, loads) << "no wrap past the first document";

    // A page that is not a run steps nothing.
    ASSERT_TRUE(send(*tab, "qeliz://signrunnext"));
    EXPECT_TRUE(tab->signRunPaths.empty());
    EXPECT_EQ(run->signRunIndex, 0);
}

TEST_F(ReviewVerbsWeb, SignRunStepsFromTheReadersRunBar) {
    const fs::path dir = qmtest::makeScratchDir("signrun");
    const std::string a = qmtest::PdfFixture::pages(1).write(dir / "Lease.pdf").string();
    const std::string b = qmtest::PdfFixture::pages(1).write(dir / "Lease copy.pdf").string();
    auto tab = testPageTab({dir.string()});
    ASSERT_TRUE(tab);
    tab->hasContent = true; // a page that shows something keeps its tab
    ASSERT_TRUE(send(*tab, runCommand({a, b})));
    auto run = runWindow(*delegate);
    ASSERT_TRUE(run);
    ASSERT_TRUE(showsRunDocument(*run, 0, 2));
    wc = run;
    EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('docname').closest('.group')).display"), "none")
        << "the run takes the place of the name, which cannot be renamed out of the run";
    snapshotBothThemes("reader-sign-run-first");

    ASSERT_TRUE(qmtest::clickUntil(*run, "#runnext", "document.getElementById('runplace') ? "
                                                     "document.getElementById('runplace').textContent : ''",
                                   "2 of 2"));
    ASSERT_TRUE(showsRunDocument(*run, 1, 2));
    EXPECT_EQ(run->window()->title(), "Lease copy.pdf \u00B7 signing 2 of 2");
    EXPECT_EQ(evaluate("[document.getElementById('runprev').disabled, document.getElementById('runnext').disabled]"),
              nlohmann::json({false, true}));
    snapshotBothThemes("reader-sign-run-last");

    ASSERT_TRUE(clickOn("#runprev"));
    EXPECT_TRUE(showsRunDocument(*run, 0, 2));
}

TEST_F(ReviewVerbsWeb, SignRunStartsFromAFolderPagesSelection) {
    const fs::path folder = qmtest::makeScratchDir("signrun") / "Leases";
    fs::create_directories(folder);
    const std::string first = qmtest::PdfFixture::pages(1).write(folder / "1 First.pdf").string();
    const std::string second = qmtest::PdfFixture::pages(1).write(folder / "2 Second.pdf").string();
    qmtest::PdfFixture::pages(1).write(folder / "3 Third.pdf");
    const auto photo = folder / "Photo.png";
    std::ofstream(photo) << "not really a picture";

    // The folder's review page, in a tab of the delegate.
    wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
    delegate->windows.push_back(wc);
    ASSERT_TRUE(wc->container.performDrop({platform::fileURLForPath(folder.string())}, {200, 200}));
    ASSERT_EQ(settled("document.querySelectorAll('input.pick').length", 4, 90), 4) << evaluate("document.body.innerText");
    auto folderTab = wc;

    ASSERT_TRUE(qmtest::clickUntil(*wc, "input.pick[data-path$='2 Second.pdf']",
                                   "!document.getElementById('toolsbar').hidden", true));
    ASSERT_TRUE(clickOn("input.pick[data-path$='Photo.png']"));
    ASSERT_TRUE(clickOn("input.pick[data-path$='1 First.pdf']"));
    ASSERT_EQ(settled("document.querySelector('#toolsbar .count').textContent", "3 files selected"), "3 files selected");
    snapshotByDesktopScheme("folder-sign-in-order");

    ASSERT_TRUE(clickOn("#fa-signrun"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return runWindow(*delegate) != nullptr; }, 10));
    auto run = runWindow(*delegate);
    EXPECT_NE(run, folderTab);
    EXPECT_EQ(run->signRunPaths, (std::vector<std::string>{first, second})) << "in the page's order, the picture left out";
    EXPECT_TRUE(showsRunDocument(*run, 0, 2));
}
