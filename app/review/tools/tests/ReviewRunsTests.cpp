// Review runs in a tab, the compare intake's slots, cancelling a run, and the
// grid and timeline pushes. The engine launcher is a stand-in script in the
// agent-skill copy of the private test home, so no real review runs.
#include "PageOpsTestUtil.h"
#include "app/review/core/CommandPathScope.h"
#include "app/review/tools/ReviewRuns.h"
#include "platform/ScriptValue.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Polls every 10 ms for up to 1000 rounds, so about ten seconds at most, then reports whether the
// path exists. A run that starts quickly costs hardly any time, and one that does not start fails
// the test instead of hanging it.
bool waitFor(const fs::path &p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(p);
}

// Splits at line feeds, so an argument that contains one comes back as two entries. A file that
// cannot be opened gives an empty list.
std::vector<std::string> lines(const fs::path &p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Fixture that replaces both ends of a review run. The application's hooks only record their calls
// in the members below, and the engine launcher is a script that writes its arguments into the run
// folder, where launched() picks them up.
class ReviewRunsTest : public PageOpsTest {
protected:
    std::vector<std::string> events;
    std::vector<std::vector<std::string>> recents;
    // One entry for each compare intake asked for; an empty optional means it was opened without a
    // document.
    std::vector<std::optional<std::string>> intakes;
    // The mode passed to the application's chooser, where an empty optional is the plain "open".
    std::vector<std::optional<std::string>> picks;
    int readerPicks = 0;
    int folderAdds = 0;
    // A timeline request kept as it came in. Holding on to "done" lets a test choose when, and
    // with what, the computation answers.
    struct TimelineCall {
        std::vector<std::string> paths;
        // A request without a pair list is stored as an empty list, so the two look the same here.
        std::vector<std::pair<long long, long long>> pairs;
        bool meta = false;
        ReviewRunsHost::TimelineDone done;
    };
    std::vector<TimelineCall> timelineCalls;
    fs::path run; // what the stand-in launcher writes

    void SetUp() override {
        PageOpsTest::SetUp();
        ::umask(022);
        // The script writes args.tmp and then renames it, so once "args" exists it is complete.
        // The sleep runs in the background because bash puts off a trap until a foreground command
        // ends, whereas "wait" is interrupted by the signal and the trap runs at once.
        run = qmtest::makeScratchDir("run");
        // Records its arguments, then waits; a TERM is noted before it ends.
        installLauncher("trap 'touch \"" + (run / "term").string() + "\"; exit 0' TERM\n"
                        "printf '%s\\n' \"$@\" > \"" + (run / "args.tmp").string() + "\"\n"
                        "mv \"" + (run / "args.tmp").string() + "\" \"" + (run / "args").string() + "\"\n"
                        // Not a loop over $(…): bash that takes the TERM while it
                        // parses a command substitution fails to run the trap.
                        "sleep 30 & wait $!\n");
        ReviewRunsHost host;
        // Stands for a running application; the tests for the other case switch it off and keep
        // the recording hooks.
        host.appDelegate = true;
        host.record = [this](const std::string &e) { events.push_back(e); };
        host.recordRecent = [this](const std::vector<std::string> &p) { recents.push_back(p); };
        host.openCompareIntake = [this](const std::optional<std::string> &p) { intakes.push_back(p); };
        host.pick = [this](const std::optional<std::string> &m) { picks.push_back(m); };
        host.pickReaderDoc = [this] { ++readerPicks; };
        host.addFoldersToReview = [this] { ++folderAdds; };
        // Nothing is computed: the request is stored, and no answer comes unless the test calls
        // its "done".
        host.computeTimeline = [this](const std::vector<std::string> &paths,
                                      const std::optional<std::vector<std::pair<long long, long long>>> &pairs,
                                      bool meta, ReviewRunsHost::TimelineDone done) {
            timelineCalls.push_back({paths, pairs.value_or(std::vector<std::pair<long long, long long>>{}),
                                     meta, std::move(done)});
        };
        setReviewRunsHost(host);
        ReviewRuns::install();
    }
    void TearDown() override {
        // The hooks capture this fixture, so they are taken out before it goes away.
        setReviewRunsHost({});
        PageOpsTest::TearDown();
    }
    void installLauncher(const std::string &body) {
        // The launcher lies where an agent skill would under the test home, so the tab starts it
        // through its usual lookup. Writing it again replaces the earlier script.
        fs::path p = platform::Paths::home() / ".claude/skills/_quillmar_use_bundled_engine/app/launch.sh";
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(platform::FileIO::writeAtomic(p, "#!/bin/bash\n" + body).ok);
    }
    // The launcher's arguments, once it has started.
    std::vector<std::string> launched() {
        EXPECT_TRUE(waitFor(run / "args"));
        auto args = lines(run / "args");
        // Removed so that the next call waits for the next run. If the file stayed, waitFor()
        // would return at once and the old arguments would be taken for the new ones.
        fs::remove(run / "args");
        return args;
    }
    // Stops a stand-in run a test left going.
    static void stop(ReviewWC &wc) {
        // A tab that has not started a run has no engineRun. The signal goes to the group, so the
        // script and its background sleep end together, and as SIGKILL cannot be trapped no "term"
        // file appears.
        if (wc.engineRun)
            wc.engineRun->signalGroup(SIGKILL);
    }
    void send(ReviewWC &wc, const std::string &url) {
        // Takes the way a link in the page takes, through the navigation policy, and not straight
        // to a verb, so the routing of the URL is tested as well.
        wc.decidePolicyFor(command(url));
        settle();
    }
    std::shared_ptr<ReviewWC> intakeTab() {
        // A tab on its own loading page, marked as a compare intake that already has content.
        // Tests that need another state change the flags afterwards.
        auto wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
        wc->isCompareIntake = true;
        wc->hasContent = true;
        return wc;
    }
};

TEST_F(ReviewRunsTest, OpenHereCountsRecordsKeepsSetsAndStartsOneRun) {
    const fs::path folder = dir / "Folder";
    fs::create_directories(folder);
    const std::string pdf = writeDoc(1, "a.pdf");
    const std::string docx = (dir / "b.docx").string();
    const std::string zip = (dir / "c.zip").string();
    std::ofstream(docx) << "x";
    std::ofstream(zip) << "x";
    const std::string missing = (dir / "gone.pdf").string();
    // The event list holds one entry per sort of item, files before folders. The paths become a
    // set only when there are at least two and each is a document: the folder and the ZIP each
    // prevent it, while a PDF that is not on disk does not.
    struct Case {
        const char *what;
        std::vector<std::string> paths;
        std::vector<std::string> events;
        bool set; // the paths become setPaths
    } cases[] = {
        {"a PDF and a folder", {pdf, folder.string()}, {"doc.open", "folder.review"}, false},
        {"a PDF and a DOCX", {pdf, docx}, {"doc.open"}, true},
        {"a PDF and a ZIP", {pdf, zip}, {"doc.open"}, false},
        {"a missing PDF counts as a file", {missing, pdf}, {"doc.open"}, true},
        {"one folder", {folder.string()}, {"folder.review"}, false},
        {"one PDF is no set", {pdf}, {"doc.open"}, false},
        {"nothing", {}, {}, false},
    };
    for (const auto &c : cases) {
        events.clear();
        recents.clear();
        auto wc = readerTab(pdf);
        // A set from before, to tell "left alone" from "cleared": the cases that form no set must
        // still hold these two paths.
        const std::vector<std::string> earlier{"/kept/x.pdf", "/kept/y.pdf"};
        wc->setPaths = earlier;
        wc->openHere(c.paths);
        EXPECT_EQ(events, c.events) << c.what;
        EXPECT_EQ(recents, std::vector<std::vector<std::string>>{c.paths}) << c.what << ": recorded, even empty";
        EXPECT_EQ(wc->setPaths, c.set ? c.paths : earlier) << c.what;
        EXPECT_EQ(wc->sourcePaths, c.paths) << c.what;
        EXPECT_EQ(wc->reviewMode, std::nullopt) << c.what;
        // The options end at "--" and the paths follow unchanged. Without paths the run still
        // starts, with nothing after the separator.
        std::vector<std::string> want{"--choose", "--loading-file", *wc->loadingFile, "--"};
        want.insert(want.end(), c.paths.begin(), c.paths.end());
        EXPECT_EQ(launched(), want) << c.what;
        // Each round starts a process that would sleep for 30 seconds, so it is ended before the
        // next one.
        stop(*wc);
    }
}

TEST_F(ReviewRunsTest, WithoutTheApplicationDelegateOnlyTheRunStarts) {
    // A changed copy of the host keeps the recording hooks, so the empty lists below mean that
    // they were not called, not that they were absent.
    ReviewRunsHost host = reviewRunsHost();
    host.appDelegate = false;
    setReviewRunsHost(host);
    const std::string pdf = writeDoc(1, "a.pdf");
    auto wc = readerTab(pdf);
    // Two PDF paths would become a set with the application present, which makes the empty
    // setPaths below meaningful.
    wc->openHere({pdf, pdf});
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(recents.empty());
    EXPECT_TRUE(wc->setPaths.empty());
    EXPECT_EQ(wc->sourcePaths, (std::vector<std::string>{pdf, pdf}));
    launched();
    stop(*wc);
}

TEST_F(ReviewRunsTest, LoadReviewShowsAFreshLoadingPageAndTheModeAfterItsOption) {
    auto wc = intakeTab();
    wc->isOpenSurface = true;
    ASSERT_TRUE(wc->window());
    // Given a colour first so that the check for no background further down can tell that
    // loadReview() took it away.
    wc->window()->setBackground(platform::Rgb{0.933, 0.945, 0.957}); // the library's sheet
    // A dash, quotes and a line feed, which a launcher command put together as shell text would
    // split or misread.
    const std::string odd = "/docs/-dash \"quoted\"\nline.pdf";
    wc->loadReview({"/docs/a.pdf", odd}, std::string("compare"));
    ASSERT_TRUE(wc->loadingFile);
    EXPECT_TRUE(isGeneratedPage(*wc->loadingFile));
    // The page is written to disk and then loaded by its URL, so the file and the last load are
    // both checked.
    EXPECT_EQ(platform::FileIO::read(*wc->loadingFile), kLoadingHTML);
    EXPECT_EQ(page(*wc).loads.back(), platform::fileURLForPath(*wc->loadingFile));
    EXPECT_TRUE(wc->hasContent);
    EXPECT_FALSE(wc->isOpenSurface);
    EXPECT_EQ(wc->window()->background(), std::nullopt) << "the review takes the review background";
    EXPECT_FALSE(wc->isCompareIntake);
    EXPECT_EQ(wc->reviewMode, std::optional<std::string>("compare"));
    // A path with a line feed would split into two lines of the record.
    EXPECT_EQ(launched(), (std::vector<std::string>{"--choose", "--loading-file", *wc->loadingFile, "--mode",
                                                     "compare", "--", "/docs/a.pdf", "/docs/-dash \"quoted\"",
                                                     "line.pdf"}));
    EXPECT_TRUE(wc->loadWatch) << "the result is watched for";
    const std::string first = *wc->loadingFile;
    // The first run is ended before the second starts, since both write their arguments to the
    // same file.
    stop(*wc);
    wc->loadReview({"/docs/a.pdf"}, std::nullopt);
    EXPECT_NE(*wc->loadingFile, first) << "each run gets its own page";
    launched();
    stop(*wc);
}

TEST_F(ReviewRunsTest, CancelTermsOnlyThisTabsRunAndShowsTheCancelledPage) {
    auto other = intakeTab();
    other->loadReview({"/docs/other.pdf"}, std::nullopt);
    // Takes the other run's arguments away, so that the next launched() waits for the second run.
    launched();
    auto wc = intakeTab();
    wc->loadReview({"/docs/a.pdf"}, std::nullopt);
    launched();
    // Kept from before the cancel, because the cancelled page is expected in the same file, loaded
    // again under the same URL.
    const std::string loading = *wc->loadingFile;
    send(*wc, "qeliz://cancel");
    EXPECT_TRUE(waitFor(run / "term")) << "the run's process group got TERM";
    EXPECT_EQ(platform::FileIO::read(loading), cancelledHTML());
    EXPECT_EQ(page(*wc).loads.back(), platform::fileURLForPath(loading));
    EXPECT_FALSE(wc->loadWatch);
    // The other tab's run is still going: its group was not signalled.
    ASSERT_TRUE(other->engineRun);
    // A signal sent to the wrong group needs a moment to show its effect; without the pause the
    // check could pass before that run had ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(other->engineRun->ended->load());
    // Sending to the group succeeds only while it still exists, so this is a last check as well as
    // the clean-up.
    EXPECT_TRUE(other->engineRun->signalGroup(SIGKILL));

    // Without a loading page a cancel does nothing.
    auto idle = readerTab();
    // readerTab() may give the tab a loading page, and the case needs a tab without one.
    idle->loadingFile.reset();
    const size_t loads = page(*idle).loads.size();
    send(*idle, "qeliz://cancel");
    EXPECT_EQ(page(*idle).loads.size(), loads);
}

TEST_F(ReviewRunsTest, ADropFillsTheSlotOfItsHalfOrBothSlotsInOrder) {
    const fs::path folder = dir / "Folder";
    fs::create_directories(folder);
    // Half of the 1340 points that the tab is wide, so 670: a drop at 669 belongs to the left slot
    // and one at 671 to the right.
    const double middle = 1340.0 / 2;
    struct Case {
        const char *what;
        std::vector<std::string> paths;
        double x;
        // The position counts only for a single document. Two or more fill a and then b in the
        // order given, even when dropped far to the right.
        std::vector<std::pair<std::string, std::string>> filled; // slot, path
    } cases[] = {
        {"left half", {"/d/a.pdf"}, middle - 1, {{"a", "/d/a.pdf"}}},
        {"right half", {"/d/a.pdf"}, middle + 1, {{"b", "/d/a.pdf"}}},
        {"two in order", {"/d/new.pdf", "/d/old.pdf"}, middle + 100, {{"a", "/d/new.pdf"}, {"b", "/d/old.pdf"}}},
        {"a third is ignored", {"/d/1.pdf", "/d/2.pdf", "/d/3.pdf"}, 5, {{"a", "/d/1.pdf"}, {"b", "/d/2.pdf"}}},
        {"a folder is left out", {folder.string(), "/d/a.pdf"}, middle + 5, {{"b", "/d/a.pdf"}}},
        {"only a folder", {folder.string()}, 5, {}},
    };
    for (const auto &c : cases) {
        auto wc = intakeTab();
        page(*wc).evaluations.clear();
        // Folders are taken out before the documents are counted. A folder and one PDF at 675 are
        // therefore a single drop on the right half and fill slot b.
        wc->readerDrop(c.paths, {c.x, 300});
        std::vector<std::string> want;
        for (const auto &[slot, path] : c.filled)
            want.push_back(ReviewWC::compareSetJS(slot, path));
        EXPECT_EQ(page(*wc).evaluatedScripts(), want) << c.what;
    }
}

TEST_F(ReviewRunsTest, SlotScriptsCarryAnyPathAsJsonText) {
    // A quote, a line feed, a backslash and markup stay data.
    const std::string odd = "/d/a \"b\"\\\n<x>.pdf";
    EXPECT_EQ(ReviewWC::compareSetJS("b", odd),
              "if(window.qmrCompareSet)qmrCompareSet(\"b\",\"\\/d\\/a \\\"b\\\"\\\\\\n\\u003cx>.pdf\","
              "\"a \\\"b\\\"\\\\\\n\\u003cx>.pdf\")");
}

TEST_F(ReviewRunsTest, ComparePickAsksForTheSideAndFillsItWithTheChoice) {
    struct Case {
        // Only a lower-case "b" picks the newer side. A missing side and "B" both fall back to
        // "a", and the title follows the slot.
        const char *url;
        std::string slot, title;
    } cases[] = {
        {"qeliz://comparepick?side=b", "b", "Choose the newer (B) document. PDF, Word, or text."},
        {"qeliz://comparepick?side=a", "a", "Choose the older (A) document. PDF, Word, or text."},
        {"qeliz://comparepick", "a", "Choose the older (A) document. PDF, Word, or text."},
        {"qeliz://comparepick?side=B", "a", "Choose the older (A) document. PDF, Word, or text."},
    };
    for (const auto &c : cases) {
        auto wc = intakeTab();
        // Queued before the verb is sent, because the chooser takes its reply while send() runs.
        panels->openAnswers.push_back({"/d/chosen.docx"});
        page(*wc).evaluations.clear();
        send(*wc, c.url);
        // back() on an empty list is undefined, so the test stops here when no chooser was opened.
        ASSERT_FALSE(panels->openRequests.empty());
        EXPECT_EQ(panels->openRequests.back().title, c.title) << c.url;
        EXPECT_EQ(panels->openRequests.back().prompt, "Choose");
        EXPECT_FALSE(panels->openRequests.back().chooseFolders);
        EXPECT_EQ(page(*wc).evaluatedScripts(),
                  std::vector<std::string>{ReviewWC::compareSetJS(c.slot, "/d/chosen.docx")})
            << c.url;
    }
    // Cancelled: nothing is filled.
    auto wc = intakeTab();
    page(*wc).evaluations.clear();
    // No reply is queued this time, which the fake chooser treats as a cancel.
    send(*wc, "qeliz://comparepick?side=a");
    EXPECT_TRUE(page(*wc).evaluatedScripts().empty());
}

TEST_F(ReviewRunsTest, CompareChoosersOpenBesideTheDocumentAlreadyGiven) {
    const fs::path cases = dir / "Cases";
    const fs::path other = dir / "Other";
    fs::create_directories(cases);
    fs::create_directories(other);
    // Real files in real folders, so that the start folder can be derived from a document that
    // exists.
    std::ofstream(cases / "old.pdf") << "%PDF-1.4\n";
    std::ofstream(other / "new.pdf") << "%PDF-1.4\n";
    // Returns the start folder of one chooser. The old requests are cleared so that the first
    // entry belongs to this pick, and unless a reply was queued the pick is cancelled and leaves
    // the last choice as it was.
    auto startOfNextPick = [&](ReviewWC &wc, const char *side) {
        panels->openRequests.clear();
        send(wc, std::string("qeliz://comparepick?side=") + side);
        EXPECT_EQ(panels->openRequests.size(), 1u) << side;
        return panels->openRequests.empty() ? std::nullopt : panels->openRequests[0].startFolder;
    };

    // Nothing given yet: the desktop's own start.
    auto wc = intakeTab();
    EXPECT_EQ(startOfNextPick(*wc, "a"), std::nullopt);
    // Chosen in one chooser: the other opens beside it.
    panels->openAnswers.push_back({(cases / "old.pdf").string()});
    // Called for its effect: the queued reply makes old.pdf the last choice, and the folder
    // returned for this first pick does not matter.
    startOfNextPick(*wc, "a");
    EXPECT_EQ(startOfNextPick(*wc, "b"), cases.string());
    // Dropped: beside the dropped document.
    wc->readerDrop({(other / "new.pdf").string()}, {1, 300});
    EXPECT_EQ(startOfNextPick(*wc, "b"), other.string());
    // The document an intake opened with (Compare with…).
    auto given = intakeTab();
    // Set directly, as there is neither a pick nor a drop in this tab that could have set it.
    given->compareLastChoice = (cases / "old.pdf").string();
    EXPECT_EQ(startOfNextPick(*given, "b"), cases.string());
}

TEST_F(ReviewRunsTest, CompareGoNeedsBothPathsAndCountsOnlyANewComparison) {
    auto wc = intakeTab();
    // The documents the person chose in the intake's choosers.
    for (const char *chosen : {"/d/old.pdf", "/d/new one.pdf", "/d/x.pdf", "/d/y.pdf"})
        CommandPathScope::rememberChoice(wc.get(), chosen);
    // With only one side given the verb does nothing: no event is counted and the tab gets no
    // review mode.
    send(*wc, "qeliz://comparego?a=%2Fd%2Fold.pdf");
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(wc->reviewMode);

    // The values are percent-encoded, so "%20" has to arrive as the space in "new one.pdf".
    send(*wc, "qeliz://comparego?a=%2Fd%2Fold.pdf&b=%2Fd%2Fnew%20one.pdf");
    EXPECT_EQ(events, std::vector<std::string>{"doc.compare"});
    EXPECT_EQ(recents, (std::vector<std::vector<std::string>>{{"/d/old.pdf", "/d/new one.pdf"}}));
    EXPECT_EQ(wc->sourcePaths, (std::vector<std::string>{"/d/old.pdf", "/d/new one.pdf"}));
    EXPECT_FALSE(wc->isCompareIntake);
    auto args = launched();
    // The slice below skips "--choose", "--loading-file" and the page's path, whose name differs
    // from run to run. A shorter list would put begin() + 3 past the end.
    ASSERT_GE(args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()),
              (std::vector<std::string>{"--mode", "compare", "--", "/d/old.pdf", "/d/new one.pdf"}));
    stop(*wc);

    // Re-run from inside the comparison: not counted again.
    send(*wc, "qeliz://comparego?a=%2Fd%2Fx.pdf&b=%2Fd%2Fy.pdf");
    EXPECT_EQ(events, std::vector<std::string>{"doc.compare"});
    launched();
    stop(*wc);
}

TEST_F(ReviewRunsTest, ChooserVerbsReachTheApplication) {
    auto wc = readerTab("/d/Contract.pdf");
    // Each verb is sent once, in the order in which the recorded lists are compared below.
    send(*wc, "qeliz://compare");
    send(*wc, "qeliz://comparethis");
    send(*wc, "qeliz://open");
    send(*wc, "qeliz://rank");
    send(*wc, "qeliz://browse");
    send(*wc, "qeliz://versions");
    send(*wc, "qeliz://read");
    send(*wc, "qeliz://addfolder");
    // "compare" opens an empty intake, while "comparethis" hands over the document of this tab.
    EXPECT_EQ(intakes, (std::vector<std::optional<std::string>>{std::nullopt, std::string("/d/Contract.pdf")}));
    // "open" passes no mode, "rank" passes its own name, "browse" becomes "flip" and "versions"
    // becomes "doc".
    EXPECT_EQ(picks, (std::vector<std::optional<std::string>>{std::nullopt, std::string("rank"),
                                                              std::string("flip"), std::string("doc")}));
    EXPECT_EQ(readerPicks, 1);
    EXPECT_EQ(folderAdds, 1);
    // Without a source "comparethis" must not fall back to an empty intake, so the count stays at
    // two.
    wc->sourcePaths.clear();
    send(*wc, "qeliz://comparethis");
    EXPECT_EQ(intakes.size(), 2u) << "a tab without sources has nothing to compare";
}

TEST_F(ReviewRunsTest, ChooserVerbsNeedTheApplicationDelegate) {
    ReviewRunsHost host = reviewRunsHost();
    host.appDelegate = false;
    setReviewRunsHost(host);
    auto wc = readerTab("/d/Contract.pdf");
    // The same verbs as in the test above, on a tab that has a document, so the missing
    // application is the only reason for nothing to happen.
    for (const char *verb : {"open", "rank", "browse", "versions", "read", "addfolder", "compare", "comparethis"})
        send(*wc, std::string("qeliz://") + verb);
    EXPECT_TRUE(picks.empty());
    EXPECT_TRUE(intakes.empty());
    EXPECT_EQ(readerPicks + folderAdds, 0);
}

TEST_F(ReviewRunsTest, ReviewChoicesReadEveryItemInOrder) {
    // A later value replaces an earlier one, but the text "null" does not: "a,b" followed by
    // "null" stays "a,b". "remember" is true once an item equals "1", whatever comes after it;
    // "true" and a bare name do not count. A plus sign stays a plus sign, and a URL with a raw
    // space yields no choices at all.
    struct Case {
        const char *url;
        std::optional<std::string> folders, types;
        bool remember;
    } cases[] = {
        {"qeliz://review?folders=a%2Cb&folders=null", "a,b", std::nullopt, false},
        {"qeliz://review?folders=a&folders=b&types=&types=pdf", "b", "pdf", false},
        {"qeliz://review?remember=0&remember=1&remember=0", std::nullopt, std::nullopt, true},
        {"qeliz://review?remember&remember=true&folders", std::nullopt, std::nullopt, false},
        {"qeliz://review?types=pdf+docx", std::nullopt, "pdf+docx", false},
        {"qeliz://review", std::nullopt, std::nullopt, false},
        {"qeliz://review?folders=a b", std::nullopt, std::nullopt, false}, // not a readable URL
    };
    for (const auto &c : cases) {
        const ReviewChoices got = reviewChoices(c.url);
        EXPECT_EQ(got.folders, c.folders) << c.url;
        EXPECT_EQ(got.types, c.types) << c.url;
        EXPECT_EQ(got.remember, c.remember) << c.url;
    }
}

TEST_F(ReviewRunsTest, ReviewRetryAndAdjustRerunThisTabsSources) {
    auto wc = intakeTab();
    wc->isCompareIntake = false;
    wc->sourcePaths = {"/d/Folder"};
    wc->loadingFile = newLoadingFile();
    // The three verbs run again on the page the tab already has, so the same path is expected for
    // each command, unlike loadReview(), which makes a new page.
    const std::string loading = *wc->loadingFile;
    // "review" passes the choices from the URL and leaves out "--choose", since the person has
    // just chosen. "retry" and "adjust" ask again, and "adjust" also adds "--reset-pref".
    struct Case {
        const char *command;
        std::vector<std::string> options;
    } cases[] = {
        {"qeliz://review?folders=%5B%22%2Fd%2FFolder%2FA%22%5D&folders=null&types=pdf&remember=0&remember=1",
         {"--loading-file", loading, "--include-folders=[\"/d/Folder/A\"]", "--include-types=pdf", "--remember"}},
        {"qeliz://review", {"--loading-file", loading}},
        {"qeliz://retry", {"--choose", "--loading-file", loading}},
        {"qeliz://adjust", {"--choose", "--loading-file", loading, "--reset-pref"}},
    };
    for (const auto &c : cases) {
        send(*wc, c.command);
        auto expected = c.options;
        // The tab's own source follows the separator in each case, as the URLs carry choices but
        // no document.
        expected.insert(expected.end(), {"--", "/d/Folder"});
        EXPECT_EQ(launched(), expected) << c.command;
        stop(*wc);
    }
}

TEST_F(ReviewRunsTest, CompareGoCountsOnlyANewComparison) {
    // A comparison counts as new when it comes from an intake or from a tab that is not in compare
    // mode. The last row has both the intake flag and the old mode, and there the intake decides.
    struct Case {
        const char *what;
        bool intake;
        std::optional<std::string> mode; // the tab's review mode before
        const char *command;
        bool counted, loaded;
    } cases[] = {
        {"a only", true, std::nullopt, "qeliz://comparego?a=%2Fd%2Fa.pdf", false, false},
        {"b only", true, std::nullopt, "qeliz://comparego?b=%2Fd%2Fb.pdf", false, false},
        {"from the intake", true, std::nullopt, "qeliz://comparego?a=%2Fd%2Fa.pdf&b=%2Fd%2Fb.pdf", true, true},
        {"from a comparison", false, "compare", "qeliz://comparego?a=%2Fd%2Fa.pdf&b=%2Fd%2Fb.pdf", false, true},
        {"from a plain review", false, std::nullopt, "qeliz://comparego?a=%2Fd%2Fa.pdf&b=%2Fd%2Fb.pdf", true,
         true},
        {"the intake of a tab that compared before", true, "compare",
         "qeliz://comparego?a=%2Fd%2Fa.pdf&b=%2Fd%2Fb.pdf", true, true},
    };
    for (const auto &c : cases) {
        auto wc = intakeTab();
        // Both paths are remembered for the tab in each case, so the rows with one side fail for
        // the side that is missing and not for an unknown path.
        for (const char *chosen : {"/d/a.pdf", "/d/b.pdf"})
            CommandPathScope::rememberChoice(wc.get(), chosen);
        wc->isCompareIntake = c.intake;
        wc->reviewMode = c.mode;
        events.clear();
        recents.clear();
        send(*wc, c.command);
        EXPECT_EQ(events, c.counted ? std::vector<std::string>{"doc.compare"} : std::vector<std::string>{})
            << c.what;
        // Being listed among the recents goes with loading, not with counting: the re-run from a
        // comparison adds an entry there but no event.
        EXPECT_EQ(recents.size(), c.loaded ? 1u : 0u) << c.what;
        if (!c.loaded) {
            EXPECT_EQ(wc->isCompareIntake, c.intake) << c.what << ": the tab is untouched";
            // No run was started, so launched() would wait out its ten seconds and fail.
            continue;
        }
        EXPECT_EQ(wc->reviewMode, std::optional<std::string>("compare")) << c.what;
        EXPECT_EQ(wc->sourcePaths, (std::vector<std::string>{"/d/a.pdf", "/d/b.pdf"})) << c.what;
        launched();
        stop(*wc);
    }
}

TEST_F(ReviewRunsTest, TimelineReorderAsksOnlyForMissingPairs) {
    struct Case {
        // The order is a list of indexes into the paths, and each neighbouring pair needs a diff.
        // "2,0,1" needs 2>0 and 0>1, of which only the first is missing. A single index has no
        // neighbour, so "5" asks for nothing although there is no such path.
        const char *order;
        std::vector<std::pair<long long, long long>> asked; // empty: no run
    } cases[] = {
        {"2,0,1", {{2, 0}}},        // 0>1 is known
        {"3,x,1", {{3, 1}}},        // x is skipped
        {"1,1", {{1, 1}}},          // computed like any other
        {"0,1,2", {}},              // all known
        {"2,,0,2,0", {{2, 0}, {0, 2}}}, // a repeated pair is asked once
        {"5", {}},
    };
    for (const auto &c : cases) {
        timelineCalls.clear();
        auto wc = readerTab();
        wc->isReader = false;
        wc->isTimeline = true;
        wc->timelinePaths = {"/d/0.txt", "/d/1.txt", "/d/2.txt", "/d/3.txt"};
        // Keyed by "from>to" with the JSON text of the diff as the value. The direction counts, so
        // 0>2 and 2>0 are different pairs.
        wc->timelineDiffs = {{"0>1", "{\"added\":1}"}, {"1>2", "{\"added\":2}"}};
        wc->handleTimelineReorder(std::string("qeliz://timelinereorder?order=") + c.order);
        if (c.asked.empty()) {
            EXPECT_TRUE(timelineCalls.empty()) << c.order;
            continue;
        }
        // Stops before the first element is read, and also shows that several missing pairs go out
        // in one request.
        ASSERT_EQ(timelineCalls.size(), 1u) << c.order;
        EXPECT_EQ(timelineCalls[0].pairs, c.asked) << c.order;
        EXPECT_EQ(timelineCalls[0].paths, wc->timelinePaths);
        // A reorder leaves the drafts as they are, so only diffs are requested.
        EXPECT_FALSE(timelineCalls[0].meta);
    }

    // The answer joins the known pairs and only the new ones reach the page.
    auto wc = readerTab();
    wc->isTimeline = true;
    wc->timelinePaths = {"/d/0.txt", "/d/1.txt", "/d/2.txt"};
    wc->timelineDiffs = {{"0>1", "{}"}, {"1>2", "{}"}};
    timelineCalls.clear();
    // The commas are percent-encoded here and must give the same pairs as the plain ones above.
    wc->handleTimelineReorder("qeliz://timelinereorder?order=2%2C0%2C1");
    ASSERT_EQ(timelineCalls.size(), 1u);
    page(*wc).evaluations.clear();
    // Answers the stored request with one pair and no drafts. The note holds a closing script tag,
    // to check that the stored JSON is escaped on its way into the page.
    timelineCalls[0].done(std::nullopt, {{"2>0", "{\"note\":\"</script>\"}"}});
    // The two known pairs and the new one. The script below carries 2>0 alone, so the page has to
    // keep the diffs it already has.
    EXPECT_EQ(wc->timelineDiffs.size(), 3u);
    EXPECT_EQ(page(*wc).evaluatedScripts(),
              std::vector<std::string>{
                  "if(window.qmrTimelineDiffs){try{qmrTimelineDiffs({\"2>0\":{\"note\":\"\\u003c\\/script>\"}})}"
                  "catch(e){}}"});
    // Without "order", or outside a timeline, nothing is asked.
    timelineCalls.clear();
    wc->handleTimelineReorder("qeliz://timelinereorder");
    // This time the order is valid and 2>1 is not known, so the timeline flag is the only thing
    // that holds the request back.
    wc->isTimeline = false;
    wc->handleTimelineReorder("qeliz://timelinereorder?order=2,1");
    EXPECT_TRUE(timelineCalls.empty());
}

TEST_F(ReviewRunsTest, GridAndTimelinePushesNeedTheirData) {
    auto wc = readerTab("/d/table.csv");
    page(*wc).evaluations.clear();
    // The tab is not a grid yet, and the next call has the flag but no data; either one alone must
    // send nothing.
    wc->pushGrid();
    wc->isGrid = true;
    wc->pushGrid();
    EXPECT_TRUE(page(*wc).evaluatedScripts().empty()) << "no grid data yet";
    wc->gridJSON = "[[\"a\",\"b\"]]";
    wc->pushGrid();
    // The grid goes in as JSON, not as quoted text, followed by the path of the tab's document as
    // a string.
    EXPECT_EQ(page(*wc).evaluatedScripts(),
              std::vector<std::string>{
                  "if(window.qmrGrid){try{qmrGrid([[\"a\",\"b\"]],\"\\/d\\/table.csv\")}catch(e){}}"});

    page(*wc).evaluations.clear();
    wc->isTimeline = true;
    wc->pushTimeline();
    EXPECT_TRUE(page(*wc).evaluatedScripts().empty()) << "no drafts yet";
    wc->timelineDraftsJSON = "[{\"name\":\"v1\"}]";
    wc->pushTimeline();
    // No diffs are known yet, so the second argument is an empty object and the drafts can be
    // shown without them.
    EXPECT_EQ(page(*wc).evaluatedScripts(),
              std::vector<std::string>{"if(window.qmrTimeline){try{qmrTimeline([{\"name\":\"v1\"}],{})}catch(e){}}"});
}

} // namespace
