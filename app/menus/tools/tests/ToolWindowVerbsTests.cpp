// The review pages' tool commands ("organize", "redactcurrent", "home") reaching
// the real tool windows, over a review tab with a fake page and the opening
// routes' fakes.
#include "app/menus/opening/tests/OpenFakes.h"
#include "app/menus/tools/ToolWindows.h"
#include "app/review/tools/OrganizeVerbs.h"
#include "app/review/tools/ToolWindowVerbs.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Runs the commands from a review tab whose folder exists on disk. The verbs are installed for
// each test, while the shared tool windows are left for the test to set, because one case needs
// them missing.
class ToolWindowVerbsTest : public PageOpsTest {
protected:
    fs::path folder;
    std::shared_ptr<ReviewWC> wc;

    void SetUp() override {
        PageOpsTest::SetUp();
        ToolWindowVerbs::install();
        OrganizeVerbs::install();
        folder = dir / "Inbox";
        fs::create_directories(folder);
        wc = readerTab(folder.string());
        // readerTab makes a reader; clearing the flag turns it into the review tab these commands
        // come from.
        wc->isReader = false;
    }
    void TearDown() override {
        // An ASSERT that fails leaves the test body early and skips its own reset, so the shared
        // object is also dropped here before the next test.
        ToolWindows::setShared(nullptr);
        PageOpsTest::TearDown();
    }

    // Sends a command through the window's router, as the page does.
    void send(const std::string &url) {
        wc->decidePolicyFor(command(url));
        settle();
    }
};

// Checks that the document comes from the tab's sourcePaths and not from the command, then that a
// tool verb without shared tool windows ends in a message on the page.
TEST_F(ToolWindowVerbsTest, RedactCurrentOpensOnlyTheTabsOwnPdfAndToolVerbsNeedTheToolWindows) {
    opentest::FakeHost host;
    opentest::RecordingDestinations destinations;
    ToolWindowServices services;
    services.record = [](const std::string &) {};
    ToolWindows::setShared(std::make_shared<ToolWindows>(host, destinations, services));
    // The ending is matched without regard to case, so Brief.PDF opens. A file merely named pdf
    // has no extension and does not.
    struct Case {
        std::string source;
        bool opens;
    } cases[] = {{"/d/Brief.PDF", true}, {"/d/notes.docx", false}, {"/d/pdf", false}};
    for (const auto &c : cases) {
        host.tabs.clear();
        wc->sourcePaths = {c.source};
        // The command names /other.pdf on purpose, so opening that path instead of the tab's
        // source would fail the test.
        send("qeliz://redactcurrent?path=%2Fother.pdf");
        ASSERT_EQ(host.tabs.size(), c.opens ? 1u : 0u) << c.source;
        if (c.opens) {
            EXPECT_EQ(host.tabs[0]->tool, ToolKind::redact);
            EXPECT_EQ(host.tabs[0]->sources, Strings{c.source}) << "never a path the page names";
        }
    }
    // With no shared tool windows, the home command must make the page show the not-available
    // text.
    ToolWindows::setShared(nullptr);
    send("qeliz://home");
    EXPECT_TRUE(page(*wc).evaluatedContaining(ReviewVerbs::kNotAvailableYet));
}

// Each query ends in one of two ways: the organizer opens on the path and the use is counted, or a
// folder chooser appears and nothing is counted.
TEST_F(ToolWindowVerbsTest, OrganizeOpensTheOrganizerOnAnyItemThatExistsElseAsksForAFolder) {
    const fs::path file = folder / "Loose.pdf";
    std::ofstream(file) << "%PDF-1.4";
    const std::string enc = platform::percentEncodeQueryPart(folder.string());
    struct Case {
        const char *what;
        std::string query;
        std::string organized; // the path the organizer opens on; empty: the chooser
    };
    // The first dir item decides. In the case with two, the first has no value, so the valid
    // folder in the second is not used and the chooser opens.
    const Case cases[] = {
        {"a folder", "?dir=" + enc, folder.string()},
        {"a file: no test that it is a folder",
         "?dir=" + platform::percentEncodeQueryPart(file.string()), file.string()},
        {"nothing at the path", "?dir=" + platform::percentEncodeQueryPart((dir / "Gone").string()),
         ""},
        {"an empty dir", "?dir=", ""},
        {"a dir item without a value", "?dir&dir=" + enc, ""},
        {"no dir at all", "", ""},
    };
    for (const auto &c : cases) {
        // Fresh fakes for each case keep tabs, counts and chooser requests from carrying over, so
        // exact sizes can be expected.
        opentest::FakeHost host;
        opentest::RecordingDestinations destinations;
        auto toolPanels = std::make_shared<qmtest::FakeFilePanels>();
        Strings counted;
        ToolWindowServices services;
        services.filePanels = toolPanels;
        services.record = [&counted](const std::string &id) { counted.push_back(id); };
        services.scheme = [] { return std::string("light"); };
        ToolWindows::setShared(std::make_shared<ToolWindows>(host, destinations, services));

        send("qeliz://organize" + c.query);
        // Dropped before the checks, since a failing ASSERT returns at once and the host and the
        // counted list live only as long as this pass of the loop.
        ToolWindows::setShared(nullptr);

        if (c.organized.empty()) {
            EXPECT_TRUE(counted.empty()) << c.what;
            ASSERT_EQ(toolPanels->openRequests.size(), 1u) << c.what;
            EXPECT_TRUE(toolPanels->openRequests[0].chooseFolders) << c.what;
            EXPECT_EQ(toolPanels->openRequests[0].prompt, "Organize") << c.what;
            EXPECT_EQ(toolPanels->openRequests[0].title,
                      "Choose a folder of documents to organize with AI (on-device)")
                << c.what;
        } else {
            EXPECT_TRUE(toolPanels->openRequests.empty()) << c.what;
            EXPECT_EQ(counted, Strings{"folder.organize"}) << c.what;
            ASSERT_FALSE(host.tabs.empty()) << c.what;
            EXPECT_EQ(host.tabs.back()->sources, Strings{c.organized}) << c.what;
            EXPECT_EQ(host.tabs.back()->tool, ToolKind::organize) << c.what;
        }
    }
}

} // namespace
