// The page-operation, organize, Bates, redaction and print commands through
// the real router of real review tabs: the reader page for the commands on
// its document, test pages for the tool tabs' commands. The tools' own work
// runs for real (page edits, the organizer and Bates runs, the form and
// notes readers); choosers and the print dialog are recording fakes.
#include "app/menus/printing/PrintRunner.h"
#include "app/menus/tools/ToolWindows.h"
#include "app/shell/VisualCompareShell.h"
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/FormFixture.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using nlohmann::json;

TEST_F(ReviewVerbsWeb, PageOperationOrganizeBatesRedactionAndPrintCommands) {
    // The print dialog and the beep, recorded.
    struct Printed {
        int pages;
        std::optional<std::string> title;
    };
    std::vector<Printed> printed;
    PrintRunner::set({[&](ReviewWC &, platform::pdf::PdfDocumentRef doc, const std::optional<std::string> &title) {
                          printed.push_back({doc ? doc->pageCount() : 0, title});
                      },
                      [&] { ++services->beeps; }});
    // The tool windows and the visual comparison open tabs as the application's do.
    ToolWindowServices toolServices;
    toolServices.filePanels = panels;
    ToolWindows::setShared(std::make_shared<ToolWindows>(*routes, destinations, toolServices));
    ReviewWCHost host = reviewWCHost();
    host.openVisualCompare = [this](const std::string &a, const std::string &b) {
        VisualCompareShell::openVisualCompareDocs(*routes, destinations, a, b);
    };
    setReviewWCHost(std::move(host));
    struct Restore {
        ~Restore() {
            PrintRunner::set({});
            ToolWindows::setShared(nullptr);
        }
    } restore;

    const fs::path dir = qmtest::makeScratchDir("verbs205");
    const std::string doc = qmtest::PdfFixture::pages(2).write(dir / "Doc.pdf").string();
    const fs::path matter = dir / "Matter";
    fs::create_directories(matter);
    const std::string a = qmtest::PdfFixture::pages(1).write(matter / "A.pdf").string();
    const std::string b = qmtest::PdfFixture::pages(3).write(matter / "B.pdf").string();
    const std::vector<std::string> answers = {"qmrToast", "__qmrToast", "qmrPageCmdReply", "qmrPageOpDone",
                                              "qmrFormInfo", "qmrSignedSignatures", "qmrNotesToast",
                                              "qmrOrgInit", "qmrOrgProgress", "qmrOrgPlan", "qmrOrgApplied",
                                              "qmrOrgUndone", "qmrBatesInit", "qmrBatesProgress", "qmrBatesDone",
                                              "qmrRedactToast", "qmrVisualDiff"};
    auto fresh = [&](ReviewWC &tab) {
        recordPageFunctions(tab, answers);
        qmtest::evaluate(tab, "window.__verbCalls = []; true");
    };

    // --- The reader's own document: form info, notes, printing, page commands, page operations.
    auto reader = openDoc(doc);
    ASSERT_TRUE(reader);
    fresh(*reader);
    ASSERT_TRUE(send(*reader, "qeliz://forminfo"));
    json info = waitForCall(*reader, "qmrSignedSignatures");
    EXPECT_EQ(info, json::array({json::array()})) << "a document without signed fields";
    // (The reader asks once by itself as well.)
    auto infos = callsOf(pageCalls(*reader), "qmrFormInfo");
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back()[0]["isForm"], false);
    EXPECT_EQ(infos.back()[0]["ok"], true);

    // The notes of the document the page hands over: it has none.
    qmtest::evaluate(*reader, "window.__qmrAnnotB64 = " +
                                  BridgeValues::quote(platform::crypto::base64Encode(*platform::FileIO::read(doc))) +
                                  "; true");
    ASSERT_TRUE(send(*reader, "qeliz://exportannots?name=Doc"));
    EXPECT_EQ(waitForCall(*reader, "qmrNotesToast"), json::array({"No annotations to export yet"}));
    EXPECT_TRUE(panels->saveRequests.empty());

    // Printing: the page offers no bytes, so the document's file is printed, untitled.
    qmtest::evaluate(*reader, "window.__qmrPrintB64 = ''; true");
    ASSERT_TRUE(send(*reader, "qeliz://printdoc"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !printed.empty(); }, 10));
    EXPECT_EQ(printed[0].pages, 2);
    EXPECT_FALSE(printed[0].title);

    // A plain-English command about the shown document (no path: the window's first).
    ASSERT_TRUE(send(*reader, "qeliz://pagecmd?op=ask&seq=7&text=" + enc("rotate page 2") + "&n=2&cur=1&pdf=1"));
    json reply = waitForCall(*reader, "qmrPageCmdReply", 20);
    ASSERT_TRUE(reply.is_array() && !reply.empty()) << pageCalls(*reader);
    EXPECT_EQ(reply[0]["seq"], "7");
    EXPECT_TRUE(reply[0]["kind"].is_string());

    // A page operation changes the file and answers the page.
    ASSERT_TRUE(send(*reader, "qeliz://pageop?op=rotate&path=" + enc(doc) + "&pages=2&deg=90"));
    json done = waitForCall(*reader, "qmrPageOpDone", 20);
    ASSERT_TRUE(done.is_array()) << pageCalls(*reader);
    {
        auto opened = platform::pdf::PdfDocument::open(doc);
        ASSERT_TRUE(opened.document);
        EXPECT_EQ(opened.document->rotation(1), 90);
        EXPECT_EQ(opened.document->rotation(0), 0);
    }

    // Filling a form: the page's filled copy is written over its document.
    const std::string formBytes =
        qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(), {qmtest::textField("Name", "", 700)});
    const fs::path form = dir / "Form.pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(form, formBytes).ok);
    auto formReader = openDoc(form);
    ASSERT_TRUE(formReader);
    fresh(*formReader);
    const std::string filled =
        qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(), {qmtest::textField("Name", "Ada", 700)});
    qmtest::evaluate(*formReader,
                     "window.__qmrFilledB64 = " + BridgeValues::quote(platform::crypto::base64Encode(filled)) + "; true");
    ASSERT_TRUE(send(*formReader, "qeliz://fillform?path=" + enc(form.string())));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return platform::FileIO::read(form) == filled; }, 20));
    bool savedToast = false;
    qmtest::gtk::pumpUntil([&] {
        const json calls = pageCalls(*formReader);
        for (const auto &name : {"qmrToast", "__qmrToast"})
            for (const auto &args : callsOf(calls, name))
                savedToast = savedToast || (!args.empty() && args[0] == "Saved 1 field");
        return savedToast;
    }, 10);
    EXPECT_TRUE(savedToast) << pageCalls(*formReader);

    // --- A page of no document: the choosers, printing chosen files.
    auto plain = testPageTab();
    ASSERT_TRUE(plain);
    plain->hasContent = true; // the tools open beside it, not in its place
    fresh(*plain);
    ASSERT_TRUE(send(*plain, "qeliz://pagecmd?op=ask&seq=1&text=x"));
    json refused = waitForCall(*plain, "qmrPageCmdReply");
    ASSERT_TRUE(refused.is_array() && !refused.empty());
    EXPECT_EQ(refused[0]["kind"], "refuse");
    // Its items from here on: the folder it shows.
    plain->sourcePaths = {dir.string()};

    // "organize": any item at "dir" opens the organizer on it; anything else asks for a folder.
    const size_t tabsBefore = delegate->windows.size();
    ASSERT_TRUE(send(*plain, "qeliz://organize?dir=" + enc(a)));
    ASSERT_EQ(delegate->windows.size(), tabsBefore + 1);
    EXPECT_TRUE(delegate->windows.back()->isOrganize);
    EXPECT_EQ(delegate->windows.back()->sourcePaths, std::vector<std::string>{a});
    EXPECT_TRUE(panels->openRequests.empty());
    ASSERT_TRUE(send(*plain, "qeliz://organize?dir=" + enc((dir / "Gone").string())));
    ASSERT_TRUE(send(*plain, "qeliz://organize"));
    ASSERT_TRUE(send(*plain, "qeliz://redact"));
    ASSERT_EQ(panels->openRequests.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(panels->openRequests[i].prompt, "Organize");
        EXPECT_TRUE(panels->openRequests[i].chooseFolders);
    }
    EXPECT_EQ(panels->openRequests[2].prompt, "Redact");
    EXPECT_FALSE(panels->openRequests[2].chooseFolders);
    EXPECT_EQ(panels->openRequests[2].extensions, std::vector<std::string>{"pdf"});
    EXPECT_EQ(delegate->windows.size(), tabsBefore + 1) << "cancelled choosers open nothing";

    // Printing chosen files: none chosen is a sentence; two make one job.
    ASSERT_TRUE(send(*plain, "qeliz://printpaths"));
    EXPECT_EQ(waitForCall(*plain, "qmrToast"), json::array({"Select a file, then press Ctrl+P to print it"}));
    ASSERT_TRUE(send(*plain, "qeliz://printpaths?paths=" + enc(json::array({a, b}).dump())));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return printed.size() == 2; }, 10));
    EXPECT_EQ(printed[1].pages, 4);
    EXPECT_EQ(printed[1].title, "2 files");

    // Visual compare: two PDFs chosen open the comparison, whose page asks for one page at a time.
    panels->openAnswers.push_back({a, b});
    ASSERT_TRUE(send(*plain, "qeliz://pickvisualcompare"));
    panels->answerPending();
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        if (delegate->windows.size() != tabsBefore + 2) return false;
        auto &web = *delegate->windows.back()->web;
        return !web.isLoading() && web.url().find(".vdiff-") != std::string::npos;
    }, 30));
    auto compare = delegate->windows.back();
    EXPECT_EQ(compare->sourcePaths, (std::vector<std::string>{a, b}));
    fresh(*compare);
    // The page asks by itself too; only the pages asked for here are looked for.
    ASSERT_TRUE(send(*compare, "qeliz://visualdiff?a=" + enc(a) + "&page=3"));
    ASSERT_TRUE(send(*compare, "qeliz://visualdiff?a=" + enc(a) + "&b=" + enc(b) + "&page=2"));
    auto diffPages = [&] {
        std::vector<int> pages;
        for (const auto &args : callsOf(pageCalls(*compare), "qmrVisualDiff"))
            if (!args.empty() && args[0].contains("page")) pages.push_back(args[0]["page"].get<int>());
        return pages;
    };
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        auto pages = diffPages();
        return std::find(pages.begin(), pages.end(), 2) != pages.end();
    }, 30));
    qmtest::gtk::pumpUntil([] { return false; }, 1);
    auto pages = diffPages();
    EXPECT_EQ(std::count(pages.begin(), pages.end(), 3), 0) << "without b nothing is compared";

    // --- A folder's tool tab: the organizer and Bates numbering.
    auto folderTab = testPageTab({matter.string()});
    ASSERT_TRUE(folderTab);
    fresh(*folderTab);
    ASSERT_TRUE(send(*folderTab, "qeliz://organizeready?folder=" + enc(matter.string())));
    json init = waitForCall(*folderTab, "qmrOrgInit");
    ASSERT_TRUE(init.is_array() && !init.empty());
    EXPECT_EQ(init[0]["name"], "Matter");
    EXPECT_EQ(init[0]["files"].size(), 2u);
    ASSERT_TRUE(send(*folderTab, "qeliz://organizeplan?folder=" + enc(matter.string())));
    EXPECT_TRUE(waitForCall(*folderTab, "qmrOrgPlan", 90).is_array()) << pageCalls(*folderTab);

    const json plan = {{"folder", matter.string()}, {"moves", {{{"from", "A.pdf"}, {"to", "Sorted/A.pdf"}}}}};
    qmtest::evaluate(*folderTab, "window.__qmrOrgApprove = " + BridgeValues::quote(plan.dump()) + "; true");
    ASSERT_TRUE(send(*folderTab, "qeliz://organizeapply?folder=" + enc(matter.string()) + "&n=1"));
    json applied = waitForCall(*folderTab, "qmrOrgApplied", 60);
    ASSERT_TRUE(applied.is_array() && !applied.empty()) << pageCalls(*folderTab);
    EXPECT_EQ(applied[0]["ok"], true) << applied;
    EXPECT_TRUE(fs::exists(matter / "Sorted" / "A.pdf"));
    ASSERT_TRUE(applied[0]["manifest"].is_string());
    ASSERT_TRUE(send(*folderTab, "qeliz://organizeundo?manifest=" + enc(applied[0]["manifest"].get<std::string>())));
    json undone = waitForCall(*folderTab, "qmrOrgUndone", 60);
    ASSERT_TRUE(undone.is_array() && !undone.empty());
    EXPECT_EQ(undone[0]["ok"], true) << undone;
    EXPECT_TRUE(fs::exists(a));

    ASSERT_TRUE(send(*folderTab, "qeliz://batesready?folder=" + enc(matter.string())));
    json bates = waitForCall(*folderTab, "qmrBatesInit");
    ASSERT_TRUE(bates.is_array() && !bates.empty());
    EXPECT_EQ(bates[0]["count"], 2);
    EXPECT_EQ(bates[0]["pages"], 4);
    qmtest::evaluate(*folderTab, "window.__qmrBatesConfig = " +
                                     BridgeValues::quote(json{{"prefix", "SMITH"}, {"start", 1}, {"pad", 6}}.dump()) +
                                     "; true");
    ASSERT_TRUE(send(*folderTab, "qeliz://batesapply"));
    json stamped = waitForCall(*folderTab, "qmrBatesDone", 60);
    ASSERT_TRUE(stamped.is_array() && !stamped.empty()) << pageCalls(*folderTab);
    EXPECT_FALSE(stamped[0].contains("error")) << stamped;
    EXPECT_TRUE(fs::is_directory(matter / "Bates-Stamped"));

    // --- A document's tool tab: the Bates chooser opens at its folder; a
    // redaction page that hands over nothing is told so.
    auto docTab = testPageTab({doc});
    ASSERT_TRUE(docTab);
    fresh(*docTab);
    ASSERT_TRUE(send(*docTab, "qeliz://bates"));
    ASSERT_EQ(panels->openRequests.size(), 5u);
    const auto &batesPanel = panels->openRequests.back();
    EXPECT_EQ(batesPanel.prompt, "Choose");
    EXPECT_EQ(batesPanel.title, "Choose a folder of documents to Bates-number (PDFs and scanned images)");
    EXPECT_TRUE(batesPanel.chooseFolders);
    EXPECT_EQ(batesPanel.startFolder, dir.string());
    ASSERT_TRUE(send(*docTab, "qeliz://redactsave?name=Doc&n=1"));
    EXPECT_EQ(waitForCall(*docTab, "qmrRedactToast"), json::array({"Could not read the redacted document."}));
    EXPECT_TRUE(panels->saveRequests.empty());

    EXPECT_TRUE(services->engineRuns.empty()) << "no review run was started";
}
