// Editing, document-set, version and surface commands through the real router
// of real review tabs: the reader asks for its state and for a waiting
// signature, the office, grid and timeline views report in, a document set
// switches only for its two exact modes, and chosen documents open separately
// only when two or more of them are reader documents.
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "app/support/ConfigDocument.h"
#include "app/support/VersionStore.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// The names of the recorded calls, in order.
Strings callNames(const nlohmann::json &calls) {
    Strings names;
    for (const auto &call : calls)
        names.push_back(call[0].get<std::string>());
    return names;
}

// Starts the page's record of calls afresh.
void forgetCalls(ReviewWC &tab) {
    qmtest::evaluate(tab, "window.__verbCalls = []; true");
}

// Gives the page time to be called back after a handler ran.
void settle(double seconds = 0.6) {
    qmtest::gtk::pumpUntil([] { return false; }, seconds);
}

} // namespace

TEST_F(ReviewVerbsWeb, TheReaderAsksForItsStateItsSignatureAndItsViewAndEditsAndRestores) {
    const fs::path dir = qmtest::makeScratchDir("verbs-edit-sets");
    // An earlier copy of the document, so the version menu has one to offer.
    const fs::path pdf = dir / "Brief.pdf";
    qmtest::PdfFixture::pages(1).write(pdf);
    ASSERT_TRUE(snapshotVersionFile(pdf.string()));
    qmtest::PdfFixture::pages(2).write(pdf);
    auto reader = openDoc(pdf);
    ASSERT_TRUE(reader);
    // The edit probe's answer, so the edit state has something to tell.
    qmtest::gtk::pumpUntil([&] { return reader->editProbeEditable.has_value(); }, 10);
    reader->editProbeEditable = true;
    reader->setPaths = {pdf.string(), (dir / "Annex.pdf").string()};
    settle();

    const Strings pushes = {"qmrEditState", "qmrWordButton", "qmrSetState"};
    recordPageFunctions(*reader, {"qmrEditState", "qmrWordButton", "qmrSetState", "__qmrSignReplay",
                                  "__qmrRestoreView", "qmrShowVersions", "__qmrToast"});
    forgetCalls(*reader);
    ASSERT_TRUE(send(*reader, "qeliz://editstate"));
    ASSERT_FALSE(waitForCall(*reader, "qmrSetState").is_null());
    Strings got = callNames(pageCalls(*reader));
    got.resize(std::min<size_t>(got.size(), 3));
    EXPECT_EQ(got, pushes) << pageCalls(*reader).dump();
    auto calls = pageCalls(*reader);
    auto edit = callsOf(calls, "qmrEditState").at(0);
    ASSERT_EQ(edit.size(), 3u) << edit.dump();
    EXPECT_EQ(edit[0], true);
    EXPECT_TRUE(edit[1].is_array());
    EXPECT_EQ(callsOf(calls, "qmrWordButton").at(0), nlohmann::json({false, nullptr, nullptr}))
        << "no application for the type here";
    EXPECT_EQ(callsOf(calls, "qmrSetState").at(0), nlohmann::json({2, "separately"}));

    // A signing run's copy asks twice for its waiting signature: it gets it once.
    reader->signApplyPending = true;
    reader->signApplySpec = "{\"marks\":[{\"page\":1,\"name\":\"J. \\\"Q\\\" </script>\"}]}";
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(send(*reader, "qeliz://signreplayready"));
    ASSERT_FALSE(waitForCall(*reader, "__qmrSignReplay").is_null());
    settle();
    auto replays = callsOf(pageCalls(*reader), "__qmrSignReplay");
    ASSERT_EQ(replays.size(), 1u);
    EXPECT_EQ(replays[0], nlohmann::json::array({*reader->signApplySpec}))
        << "the stored signature arrives as it was stored";
    EXPECT_FALSE(reader->signApplyPending);
    // Pending without a stored signature: nothing, and the flag waits for a later ask.
    reader->signApplyPending = true;
    reader->signApplySpec.reset();
    ASSERT_TRUE(send(*reader, "qeliz://signreplayready"));
    settle();
    EXPECT_EQ(callsOf(pageCalls(*reader), "__qmrSignReplay").size(), 1u);
    EXPECT_TRUE(reader->signApplyPending);
    reader->signApplyPending = false;

    // The page and zoom kept across a reload go back to the page that asks.
    reader->pendingViewRestore = "{\"page\":2,\"zoom\":\"page-fit\"}";
    ASSERT_TRUE(send(*reader, "qeliz://viewready"));
    EXPECT_EQ(waitForCall(*reader, "__qmrRestoreView"),
              nlohmann::json::array({"{\"page\":2,\"zoom\":\"page-fit\"}"}));
    EXPECT_FALSE(reader->pendingViewRestore);

    // Restore: the menu of the earlier copy.
    ASSERT_TRUE(send(*reader, "qeliz://restoreversion"));
    auto versions = waitForCall(*reader, "qmrShowVersions");
    ASSERT_EQ(versions.size(), 1u) << versions.dump();
    EXPECT_EQ(versions[0].size(), 1u) << versions.dump();

    // Edit: the editor takes only what it can edit, and says so.
    ASSERT_TRUE(send(*reader, "qeliz://editmode"));
    auto toast = waitForCall(*reader, "__qmrToast");
    ASSERT_FALSE(toast.is_null());
    EXPECT_EQ(toast[0].get<std::string>().rfind("Could not open for editing", 0), 0u)
        << toast.dump();
    EXPECT_FALSE(reader->editor);
}

TEST_F(ReviewVerbsWeb, SurfacesReportInAndWordAndTheLaterVerbsAnswer) {
    const fs::path dir = qmtest::makeScratchDir("verbs-edit-sets");
    // Open in the word processor: the document is its one argument.
    const std::string docx = (dir / "Memo.docx").string();
    platform::FileIO::writeAtomic(docx, "not really a document");
    apps->types["docx"] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    apps->defaults[apps->types["docx"]] = {"libreoffice-writer.desktop", "LibreOffice Writer"};
    auto word = testPageTab({docx});
    ASSERT_TRUE(word);
    ASSERT_TRUE(send(*word, "qeliz://openinword"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !apps->launched.empty(); }, 10));
    EXPECT_EQ(apps->launched, Strings{"libreoffice-writer.desktop " + docx});

    // The office view reports what it showed: one log line each.
    auto office = testPageTab({(dir / "Budget.xlsx").string()});
    ASSERT_TRUE(office);
    ASSERT_TRUE(send(*office, "qeliz://officeready?ok=1&kind=xlsx&detail=2%20sheets%0Aforged"));
    ASSERT_TRUE(send(*office, "qeliz://officeready?ok=true"));
    const std::string log = qmtest::readerLogText();
    EXPECT_NE(log.find("office view: rendered Budget.xlsx (xlsx, 2 sheets forged)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("office view: could not read Budget.xlsx (unknown error)"),
              std::string::npos)
        << log;

    // The grid and the timeline ask for their data.
    auto grid = testPageTab({(dir / "Table.csv").string()});
    ASSERT_TRUE(grid);
    grid->isGrid = true;
    grid->gridJSON = "{\"rows\":[[\"a\",\"b\"]]}";
    recordPageFunctions(*grid, {"qmrGrid"});
    forgetCalls(*grid);
    ASSERT_TRUE(send(*grid, "qeliz://gridready"));
    EXPECT_EQ(waitForCall(*grid, "qmrGrid"),
              nlohmann::json::array(
                  {nlohmann::json::parse(grid->gridJSON), (dir / "Table.csv").string()}));

    const Strings drafts = {(dir / "Draft 1.txt").string(), (dir / "Draft 2.txt").string()};
    platform::FileIO::writeAtomic(drafts[0], "The fee is ten dollars.\n");
    platform::FileIO::writeAtomic(drafts[1], "The fee is twelve dollars.\n");
    auto timeline = testPageTab(drafts);
    ASSERT_TRUE(timeline);
    timeline->isTimeline = true;
    timeline->timelinePaths = drafts;
    timeline->timelineDraftsJSON =
        nlohmann::json::array({{{"name", "Draft 1"}}, {{"name", "Draft 2"}}}).dump();
    recordPageFunctions(*timeline, {"qmrTimeline", "qmrTimelineDiffs"});
    forgetCalls(*timeline);
    ASSERT_TRUE(send(*timeline, "qeliz://timelineready"));
    auto pushed = waitForCall(*timeline, "qmrTimeline");
    ASSERT_EQ(pushed.size(), 2u) << pushed.dump();
    EXPECT_EQ(pushed[0].size(), 2u);
    // A new order needs the comparison of a pair not compared yet.
    ASSERT_TRUE(send(*timeline, "qeliz://timelinereorder?order=1%2C0"));
    auto diffs = waitForCall(*timeline, "qmrTimelineDiffs", 60);
    ASSERT_EQ(diffs.size(), 1u) << diffs.dump() << qmtest::readerLogText();
    EXPECT_TRUE(diffs[0].is_object() && !diffs[0].empty())
        << "the pair's comparison: " << diffs.dump();

    // The file-access note opens in its panel.
    auto later = testPageTab();
    ASSERT_TRUE(later);
    ASSERT_TRUE(send(*later, "qeliz://fda"));
    EXPECT_EQ(services->panelsOpened, Strings{"fda"});
}

TEST_F(ReviewVerbsWeb, ADocumentSetSwitchesOnlyForItsTwoExactModes) {
    const fs::path dir = qmtest::makeScratchDir("verbs-edit-sets");
    const Strings set = {(dir / "Brief.pdf").string(), (dir / "Exhibit.pdf").string()};
    auto tab = testPageTab(set);
    ASSERT_TRUE(tab);
    tab->setPaths = set;
    auto mode = [] { return loadConfig().value("multidoc_open_mode", std::string("(none)")); };
    const struct {
        const char *command;
        bool reader; // the tab shows the set as readers do
        const char *kept;
    } cases[] = {
        {"qeliz://multidoc?mode=Together", false, "(none)"},
        {"qeliz://multidoc?mode=TOGETHER", false, "(none)"},
        {"qeliz://multidoc?mode=together%20", false, "(none)"},
        {"qeliz://multidoc?mode=separate", false, "(none)"},
        {"qeliz://multidoc?mode=", false, "(none)"},
        {"qeliz://multidoc?mode", false, "(none)"},
        {"qeliz://multidoc", false, "(none)"},
        {"qeliz://multidoc?mode=together", false, "together"},
        {"qeliz://multidoc?mode=Separately", true, "together"},
        {"qeliz://multidoc?mode=separately", true, "separately"},
    };
    for (const auto &c : cases) {
        tab->isReader = c.reader;
        recordPageFunctions(*tab, {"qmrSetState"});
        forgetCalls(*tab);
        ASSERT_TRUE(send(*tab, c.command)) << c.command;
        const bool switched = std::string(c.kept) != "(none)" &&
                              std::string(c.command).find(c.kept) != std::string::npos;
        if (switched)
            EXPECT_FALSE(waitForCall(*tab, "qmrSetState").is_null())
                << c.command << ": the set's tabs hear it";
        else
            settle(0.3);
        EXPECT_EQ(mode(), c.kept) << c.command;
        if (!switched) {
            EXPECT_TRUE(pageCalls(*tab).empty()) << c.command;
        }
    }
    tab->isReader = false;
}

TEST_F(ReviewVerbsWeb, OpenSeparatelyOpensOnlyTwoOrMoreReaderDocuments) {
    const fs::path dir = qmtest::makeScratchDir("verbs-edit-sets");
    const fs::path a = qmtest::PdfFixture::pages(1).write(dir / "A.pdf");
    const fs::path b = qmtest::PdfFixture::pages(1).write(dir / "B.PDF");
    fs::create_directories(dir / "Folder.pdf");
    platform::FileIO::writeAtomic(dir / "photo.jpg", "x");
    auto list = [](const Strings &paths) {
        return "qeliz://openseparately?paths=" +
               platform::percentEncodeQueryPart(nlohmann::json(paths).dump());
    };
    auto tab = testPageTab({dir.string()});
    ASSERT_TRUE(tab);
    // What the delegate's tabs show, in their order (the first reader may
    // take the test page's own tab, which shows no document).
    auto shown = [&] {
        Strings out;
        for (const auto &w : delegate->windows)
            if (w->isReader && !w->sourcePaths.empty())
                out.push_back(w->sourcePaths.front());
        return out;
    };
    // One reader document among other files, a folder named like a document,
    // a list that is not JSON: nothing opens.
    for (const std::string &command :
         {list({a.string(), (dir / "photo.jpg").string(), (dir / "Table.csv").string()}),
          list({a.string(), (dir / "Folder.pdf").string()}), list({a.string()}),
          std::string("qeliz://openseparately?paths=") +
              platform::percentEncodeQueryPart(a.string())}) {
        ASSERT_TRUE(send(*tab, command)) << command;
    }
    settle(1);
    EXPECT_EQ(shown(), Strings{});

    // Two reader documents (any letter case), in their order; the picture stays out.
    ASSERT_TRUE(send(*tab, list({b.string(), (dir / "photo.jpg").string(), a.string()})));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return shown().size() >= 2; }, 30))
        << qmtest::readerLogText();
    settle(1);
    EXPECT_EQ(shown(), (Strings{b.string(), a.string()}));
}

// The folder page's own control: two chosen documents open each in a reader
// tab of its own.
class FolderPageOpenSeparately : public ReaderDesktopTest {
protected:
    void TearDown() override {
        ReaderDesktopTest::TearDown();
        ReviewVerbs::resetForTests(); // the handlers hold this test's routes
    }
};

TEST_F(FolderPageOpenSeparately, TwoChosenDocumentsOpenEachInItsOwnReaderTab) {
    DocumentSetVerbs::install(*routes, destinations);
    const fs::path folder = qmtest::makeScratchDir("open-separately") / "Matter";
    fs::create_directories(folder);
    for (const char *name : {"Brief.pdf", "Exhibit.pdf"})
        qmtest::PdfFixture::pages(1).write(folder / name);
    ASSERT_TRUE(dropFolder(folder, "input.pick", 2)) << evaluate("document.body.innerText");
    auto page = wc;

    ASSERT_TRUE(qmtest::clickUntil(*page, "input.pick[data-path$='Brief.pdf']",
                                   "!document.getElementById('toolsbar').hidden", true));
    EXPECT_EQ(settled("document.getElementById('open-separately').disabled", true), true)
        << "one is not enough";
    ASSERT_TRUE(clickOn("input.pick[data-path$='Exhibit.pdf']"));
    ASSERT_EQ(settled("document.getElementById('open-separately').disabled", false), false);
    snapshotByDesktopScheme("folder-open-separately");

    ASSERT_TRUE(clickOn("#open-separately"));
    auto readerOf = [&](const std::string &name) {
        for (const auto &w : windows)
            if (w->isReader && w->sourcePaths == Strings{(folder / name).string()})
                return true;
        return false;
    };
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return readerOf("Brief.pdf") && readerOf("Exhibit.pdf"); }, 30))
        << qmtest::readerLogText();
}
