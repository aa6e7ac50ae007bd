/*
 * Checks what the base OpenDestinations does when nothing overrides it: requests it cannot serve
 * post a caution notice instead of opening something. Each case clears the last notice, makes one
 * call, drains the manual dispatcher and reads the notice back through shown(). The last test puts
 * real OpeningRoutes over the same defaults, so the way from an incoming document to its notice is
 * covered as well. A notice can be read only after the dispatcher has run.
 */
#include "app/menus/opening/OpenDestinations.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/notices/QuillmarNotice.h"
#include "platform/testing/ManualDispatcher.h"
#include "app/support/ProcessValues.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

class OpenDestinationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        setProcessValues(); // the working folder inside the test home
        // Notices are held in static state that outlives the fixture. Clearing here and again in
        // TearDown keeps a card from one test from satisfying the next.
        VKNotice::resetForTesting();
        QuillmarNotice::resetForTesting();
        dir = qmtest::makeScratchDir("dest");
        std::ofstream(dir / "notes.docx") << "x";
        fs::create_directories(dir / "Folder");
    }
    void TearDown() override {
        QuillmarNotice::resetForTesting();
        VKNotice::resetForTesting();
    }

    // The notice a default posted, once the main queue has run.
    VKNoticeContent shown() {
        dispatcher->runUntilIdle();
        EXPECT_TRUE(VKNotice::lastShown());
        // The expectation above does not stop the test, so a missing notice turns into an empty
        // card and the caller's comparisons fail with their case name instead of reading an empty
        // optional.
        return VKNotice::lastShown().value_or(VKNoticeContent{});
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path dir;
};

} // namespace

TEST_F(OpenDestinationsTest, EveryDefaultTellsThePersonWhatIsNotSupportedYet) {
    OpenDestinations d;
    const std::string docx = (dir / "notes.docx").string();
    const std::string folder = (dir / "Folder").string();
    struct {
        const char* what;
        // Captures d, docx and folder by reference, so the table must be used while those locals
        // live.
        std::function<void()> call;
        std::string title;
        std::string bodyHas;
        std::string id;
    } cases[] = {
        {"finder", [&] { EXPECT_FALSE(d.handleFinderExtensionURL("qeliz://finder?path=%2Fa")); },
         "Requests from the file manager are not supported yet", "Nothing was opened", "open-unsupported-finder"},
        {"share", [&] { EXPECT_FALSE(d.openShare("quillmar://share/AbC12x")); },
         "Share links are not supported yet", "browser", "open-unsupported-share"},
        {"account", [&] { d.accountCallback("quillmar://pair?code=1"); },
         "Account links are not supported yet", "not used", "open-unsupported-account"},
        {"web", [&] { d.openWebTab("/x/page.html"); }, "Web pages are not supported yet",
         "\u201Cpage.html\u201D was not opened", "open-unsupported-html"},
        {"conversion", [&] { d.convertToPDF({}, docx, std::nullopt, std::nullopt); },
         "Office and text documents are not supported yet", "\u201Cnotes.docx\u201D", "open-unsupported-convert"},
        {"grid", [&] { d.openGrid("/x/data.csv"); }, "Tables are not supported yet", "data.csv",
         "open-unsupported-grid"},
        {"spreadsheet", [&] { d.openInDefaultApp("/x/book.xlsx"); }, "Spreadsheets are not supported yet",
         "book.xlsx", "open-unsupported-spreadsheet"},
        {"set", [&] { d.openDocumentSet({"/x/a.pdf", "/x/b.pdf"}); },
         "Opening several documents at once is not supported yet", "The 2 documents", "open-unsupported-set"},
        {"folder review", [&] { d.openReviewDirect({folder}, std::nullopt); }, "Folder reviews are not supported yet",
         "\u201CFolder\u201D", "open-unsupported-review"},
        {"other file", [&] { d.openReviewDirect({"/x/archive.zip"}, std::nullopt); },
         "This file type is not supported yet", "archive.zip", "open-unsupported-review"},
        {"several files", [&] { d.openReviewDirect({"/x/a.zip", "/x/b.zip"}, std::nullopt); },
         "Reviews of several files are not supported yet", "Nothing was opened", "open-unsupported-review"},
    };
    for (const auto& c : cases) {
        // Without this reset, a default that posted nothing would leave the previous card to be
        // read, and the three review cases, which share one id, could hide that.
        VKNotice::resetForTesting();
        c.call();
        VKNoticeContent card = shown();
        EXPECT_EQ(card.title, c.title) << c.what;
        EXPECT_NE(card.body.find(c.bodyHas), std::string::npos) << c.what << ": " << card.body;
        EXPECT_EQ(card.tone, VKNoticeTone::caution) << c.what;
        EXPECT_EQ(card.id, c.id) << c.what;
    }
}

TEST_F(OpenDestinationsTest, DefaultsOpenNothingForSharesAndConversions) {
    OpenDestinations d;
    EXPECT_FALSE(d.convertsToPDF());
    // Recognising a share link is separate from opening it: the link passes here although
    // openShare returns false, which lets the routes go on to the default's own notice.
    EXPECT_TRUE(d.isShareLink("quillmar://share/AbC12x", "share"));
    EXPECT_FALSE(d.isShareLink("quillmar://auth?code=1", "auth"));
}

TEST_F(OpenDestinationsTest, RoutesOverTheDefaultsNoteADocumentAndExplainTheRest) {
    OpenRoutesHost host;
    OpenDestinations d;
    OpeningRoutes routes(host, d);
    routes.record = [](const std::string&) {};
    const std::string docx = (dir / "notes.docx").string();
    // True means the file was taken and routed, not that it was shown; the notice below tells the
    // person the rest.
    EXPECT_TRUE(routes.applicationOpen({docx}));
    VKNoticeContent card = shown();
    EXPECT_EQ(card.title, "Office and text documents are not supported yet");
    // The base host has no chooser and answers as a cancelled one would.
    EXPECT_EQ(host.chooseFolders("Review", std::nullopt), std::nullopt);
}
