/*
 * Drives ToolWindows against a fake host, fake file panels and fake pages, then reads the outcome
 * from what those fakes recorded. A tab keeps its calls as text in the order they came, so the
 * tests can check both which page was loaded and what came before or after it. The fixture resets
 * the test home and the saved settings, and the tests that act on windows build their own rig, so
 * tabs, counts and answers start empty. The address tests need no rig, because they call static
 * functions and take the resulting address apart.
 */
#include "app/menus/opening/tests/OpenFakes.h"
#include "app/menus/tools/ToolWindows.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace opentest;
using Strings = std::vector<std::string>;

namespace {

// Builds the tool windows over recording fakes. The service callbacks capture this, so a rig must
// stay where it was built: a copy would go on writing to the first one.
struct Rig {
    FakeHost host;
    RecordingDestinations dest;
    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    Strings counted, confirms;
    // Read when the question is asked, so a test can change the answer after the rig is built. The
    // default declines.
    bool confirmAnswer = false;
    // Declared last and so destroyed first, while the host, destinations and lists it works with
    // still exist.
    std::shared_ptr<ToolWindows> tools;
    Rig() {
        ToolWindowServices services;
        services.filePanels = panels;
        services.record = [this](const std::string& id) { counted.push_back(id); };
        services.scheme = [] { return std::string("dark"); };
        services.shortVersion = [] { return std::string("2.4.1"); };
        services.confirm = [this](const std::string& title, const std::string&, const std::string& verb) {
            confirms.push_back(title + " | " + verb);
            return confirmAnswer;
        };
        services.writeWelcomeFile = [] { return std::string("/work/.welcome-1.html"); };
        tools = std::make_shared<ToolWindows>(host, dest, services);
    }
};

// The query items of an address, in order.
std::vector<platform::QueryItem> items(const std::string& url) {
    // An address that does not parse and one without a query both give an empty list, so a check
    // against expected items fails instead of crashing.
    auto parts = platform::UrlComponents::split(url);
    return parts ? parts->queryItems().value_or(std::vector<platform::QueryItem>{})
                 : std::vector<platform::QueryItem>{};
}
std::string pagePath(const std::string& url) {
    // Without a question mark, find gives npos and substr takes the whole address. An address that
    // is not a file URL gives an empty path.
    return platform::pathOfFileURL(url.substr(0, url.find('?'))).value_or("");
}

class ToolWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues(); // the working folder for "preparing" pages
        // Clears settings such as open_in, which would otherwise change where a tool is placed.
        saveConfig({});
    }
};

// Covers the three outcomes of placing a tool. An empty front tab wins over the open_in setting;
// that setting matters once the front tab shows a document.
TEST_F(ToolWindowsTest, PlacingReusesAnEmptyFrontTabElseMakesATabOrAWindow) {
    struct Case {
        const char* what;
        bool front, frontHasContent;
        const char* openIn; // "open_in"; empty: not set
        bool reused, tabbed;
    };
    const Case cases[] = {
        {"no review window: a new one", false, false, "", false, false},
        {"empty front window is reused", true, false, "", true, false},
        {"front window shows a document: a new tab of it", true, true, "", false, true},
        {"windows open apart: a new window", true, true, "window", false, false},
        {"empty front window is reused also when windows open apart", true, false, "window", true, false},
    };
    for (const auto& c : cases) {
        ConfigDict config;
        // Tests the first character, so an empty string leaves the key out of the settings
        // altogether, which is not the same as storing an empty value.
        if (*c.openIn) config["open_in"] = c.openIn;
        saveConfig(config);
        Rig rig;
        std::shared_ptr<FakeTab> front;
        // The front tab also becomes the host's key window; without that the opener would have no
        // front window to find. With no front, both stay null.
        if (c.front) rig.host.key = front = rig.host.addTab(c.frontHasContent, c.frontHasContent, {"/d/x.pdf"}, 7);
        rig.tools->openBatesFolder("/cases/Smith Production");

        // The last tab is the one that took the tool: the front tab when it was reused, the new
        // one otherwise.
        auto tab = rig.host.tabs.back();
        EXPECT_EQ(tab == front, c.reused) << c.what;
        EXPECT_EQ(rig.host.made.size(), c.reused ? 0u : 1u) << c.what;
        if (!c.reused) {
            EXPECT_TRUE(tab->loading.has_value()) << c.what << ": the new tab's preparing page";
        }
        // Joining is recorded on the front tab as "tab+" and the number of the new tab's window. A
        // separate window leaves no such entry, which is how the two cases are told apart.
        bool tabbed = front && std::find(front->calls.begin(), front->calls.end(),
                                         "tab+" + std::to_string(tab->window)) != front->calls.end();
        EXPECT_EQ(tabbed, c.tabbed) << c.what;
        EXPECT_EQ(tab->tool, ToolKind::bates) << c.what;
        EXPECT_TRUE(tab->content) << c.what;
        EXPECT_EQ(tab->sources, Strings{"/cases/Smith Production"}) << c.what;
        EXPECT_EQ(tab->title, "Smith Production") << c.what;
        EXPECT_EQ(tab->represented, "/cases/Smith Production") << c.what;
        ASSERT_FALSE(tab->calls.empty()) << c.what;
        // rfind with position 0 is a test for the start of the text. The tool's page must be the
        // last call, after any preparing page.
        EXPECT_EQ(tab->calls.back().rfind("page file://", 0), 0u) << c.what << ": " << tab->calls.back();
    }
}

// Opens three tools in one rig and checks the counted ids, the recent entries and the page
// addresses. The names hold a space, an ampersand and a hash, which would break a query that was
// not encoded.
TEST_F(ToolWindowsTest, OpenersCountRememberAndLoadTheirPageWithItsItems) {
    Rig rig;
    rig.tools->openOrganizeFolder("/f/In Box");
    rig.tools->openBatesFolder("/f/Prod & Co");
    rig.tools->openRedactFile("/f/Memo #2.pdf");
    EXPECT_EQ(rig.counted, (Strings{"folder.organize", "doc.bates", "doc.redact"}));
    EXPECT_EQ(rig.dest.calls, (Strings{"recent /f/In Box", "recent /f/Prod & Co", "recent /f/Memo #2.pdf"}));
    ASSERT_EQ(rig.host.tabs.size(), 3u) << "each opener after the first finds the front tab busy";

    const std::string resources = platform::Bundle::resourcesDir().string();
    struct Want {
        ToolKind kind;
        std::string page;
        std::vector<platform::QueryItem> items;
        std::string readable;
    };
    const Want want[] = {
        {ToolKind::organize, resources + "/engine/organize.html", {{"folder", "/f/In Box"}, {"theme", "dark"}}, ""},
        {ToolKind::bates, resources + "/engine/bates.html", {{"folder", "/f/Prod & Co"}, {"theme", "dark"}}, ""},
        {ToolKind::redact,
         resources + "/engine/redact.html",
         {{"file", "/f/Memo #2.pdf"}, {"name", "Memo #2.pdf"}, {"ver", "2.4.1"}, {"theme", "dark"}},
         "/f/Memo #2.pdf"},
    };
    // Tabs stand in the order they were opened, so the index pairs each one with its expected row.
    for (size_t i = 0; i < 3; ++i) {
        auto& tab = *rig.host.tabs[i];
        EXPECT_EQ(tab.tool, want[i].kind) << i;
        auto loaded = std::find_if(tab.calls.begin(), tab.calls.end(),
                                   [](const std::string& call) { return call.rfind("page ", 0) == 0; });
        ASSERT_NE(loaded, tab.calls.end()) << i;
        const std::string& load = *loaded;
        // Skips the five characters of "page " and takes the text up to the next space. A space in
        // a folder name must therefore arrive encoded. With no further space the length is huge
        // and substr stops at the end of the text.
        std::string url = load.substr(5, load.find(' ', 5) - 5);
        EXPECT_EQ(pagePath(url), want[i].page);
        EXPECT_EQ(items(url), want[i].items) << url;
        const std::string readable = " readable=";
        auto at = load.find(readable);
        // A missing marker counts as an empty path, which is what the organize and Bates rows
        // expect. The redact row expects exactly its own document.
        EXPECT_EQ(at == std::string::npos ? "" : load.substr(at + readable.size()), want[i].readable)
            << "only the redact page may read its document";
    }
}

// Checks the addresses without opening a window: the order of the query items, the version item
// kept when empty, and which folder each page is taken from.
TEST_F(ToolWindowsTest, AddressesFollowTheLocatorsAndKeepAnEmptyVersion) {
    // No short version: "ver" is there, empty.
    auto redact = ToolWindows::redactURL("/a/b.pdf", "", "light");
    ASSERT_TRUE(redact);
    EXPECT_EQ(items(*redact), (std::vector<platform::QueryItem>{
                                  {"file", "/a/b.pdf"}, {"name", "b.pdf"}, {"ver", ""}, {"theme", "light"}}));

    // The skill copy of the Bates page is preferred; the redact page never is.
    ::umask(022);
    // The mask set above gives the folders created here mode 0755, whatever mask the test run
    // inherited.
    fs::path skill = platform::Paths::home() / ".claude/skills/_quillmar_use_bundled_engine/app";
    fs::create_directories(skill);
    ASSERT_TRUE(platform::FileIO::writeAtomic(skill / "bates.html", "<!doctype html>").ok);
    // A redact page is put in the skill folder as well, so the last check shows that it is passed
    // over and not merely absent.
    ASSERT_TRUE(platform::FileIO::writeAtomic(skill / "redact.html", "<!doctype html>").ok);
    EXPECT_EQ(pagePath(*ToolWindows::batesURL("/x", "light")), (skill / "bates.html").string());
    // No organize page was written to the skill folder, so this shows the bundled page being used
    // when there is no other copy.
    EXPECT_EQ(pagePath(*ToolWindows::organizeURL("/x", "light")),
              platform::Bundle::resourcesDir().string() + "/engine/organize.html");
    EXPECT_EQ(pagePath(*ToolWindows::redactURL("/x.pdf", "1", "light")),
              platform::Bundle::resourcesDir().string() + "/engine/redact.html");
}

TEST_F(ToolWindowsTest, ChoosersOpenTheirToolOnlyWhenSomethingIsChosen) {
    Rig rig;
    // The panels use up one answer per chooser, in this order: cancelled, a folder, a PDF. The
    // three opener calls below must keep the same order.
    rig.panels->openAnswers = {{}, {"/chosen/folder"}, {"/chosen/doc.pdf"}};
    rig.tools->openBates(std::string("/start/here"));
    EXPECT_TRUE(rig.host.tabs.empty()) << "a cancelled chooser opens nothing";
    rig.tools->openBates();
    rig.tools->openRedact();
    ASSERT_EQ(rig.panels->openRequests.size(), 3u);
    EXPECT_TRUE(rig.panels->openRequests[0].chooseFolders);
    EXPECT_EQ(rig.panels->openRequests[0].startFolder, std::optional<std::string>("/start/here"));
    EXPECT_EQ(rig.panels->openRequests[0].prompt, "Choose");
    EXPECT_FALSE(rig.panels->openRequests[2].chooseFolders);
    EXPECT_EQ(rig.panels->openRequests[2].extensions, Strings{"pdf"});
    EXPECT_EQ(rig.panels->openRequests[2].prompt, "Redact");
    // Three choosers but two tabs, because the cancelled one opened nothing. The indexes below
    // therefore run one behind the requests.
    ASSERT_EQ(rig.host.tabs.size(), 2u);
    EXPECT_EQ(rig.host.tabs[0]->tool, ToolKind::bates);
    EXPECT_EQ(rig.host.tabs[0]->sources, Strings{"/chosen/folder"});
    EXPECT_EQ(rig.host.tabs[1]->tool, ToolKind::redact);

}

// Follows a menu command through its possible ends: the page of a visible folder review, the
// organize chooser, or a question that leads to the review chooser.
TEST_F(ToolWindowsTest, ToolsMenuGoesToTheVisibleFolderReviewElseChoosesOrAsks) {
    {
        // A folder review behind a reader: the command goes to the review's page.
        Rig rig;
        auto review = rig.host.addTab(true, false, {"/folder"}, 3);
        review->folderReview = true;
        auto reader = rig.host.addTab(true, true, {"/folder/a.pdf"}, 4);
        rig.host.key = reader;
        // The argument holds a quote and a closing script tag to test the quoting. The result says
        // whether the action name was known, as the last check of this test shows with an unknown
        // one.
        EXPECT_TRUE(rig.tools->menuAction("toolMenuAction:", "dedupe\"</script>"));
        ASSERT_FALSE(review->calls.empty());
        // The quote, the angle bracket and the slash come out escaped, so the argument stays one
        // string literal. The script does nothing on a page that has no qmrTool and swallows
        // errors from one that has.
        EXPECT_EQ(review->calls.back(),
                  R"(js if(window.qmrTool){try{qmrTool("dedupe\"\u003c\/script>")}catch(e){}})");
        EXPECT_TRUE(reader->calls.empty());
        EXPECT_TRUE(rig.confirms.empty());

        // Hidden (minimised): not the front folder review any more.
        review->visible = false;
        // With the review hidden, the same command asks to open a folder. The rig declines, so
        // just the question is recorded.
        rig.tools->toolMenuAction("dedupe");
        EXPECT_EQ(rig.confirms, Strings{"Open a folder to use this tool | Open Folder\u2026"});
    }
    // These two ids skip the question and go straight to the organize chooser.
    for (const char* id : {"rename", "organize"}) {
        Rig rig;
        rig.tools->toolMenuAction(id);
        ASSERT_EQ(rig.panels->openRequests.size(), 1u) << id;
        EXPECT_EQ(rig.panels->openRequests[0].prompt, "Organize") << id;
        EXPECT_TRUE(rig.confirms.empty()) << id;
    }
    {
        // Confirmed: the folder chooser of a review runs.
        Rig rig;
        rig.confirmAnswer = true;
        rig.tools->toolMenuAction("compress");
        // The review chooser is reached through the host, so it shows in asked and not in the
        // rig's own panels.
        EXPECT_EQ(rig.host.asked, Strings{"Review"});
    }
    Rig rig;
    EXPECT_FALSE(rig.tools->menuAction("openSomethingElse:"));
}

// The tab is found by its page object, so the test uses one page that belongs to a tab and one
// that belongs to none.
TEST_F(ToolWindowsTest, HomeEmptiesTheTabOfThatPageOrOpensANewOne) {
    Rig rig;
    qmtest::FakeWebView mine, stray;
    auto tab = rig.host.addTab(true, false, {"/prod"}, 5);
    tab->page = &mine;
    tab->tool = ToolKind::bates;
    rig.tools->goHome(mine);
    EXPECT_FALSE(tab->content);
    EXPECT_TRUE(tab->sources.empty());
    EXPECT_EQ(tab->tool, ToolKind::bates) << "kind flags stay until the next tool names them";
    ASSERT_GE(tab->calls.size(), 2u);
    // The welcome page is loaded before the tab is brought to the front, so the load is the last
    // call but one.
    EXPECT_EQ(tab->calls[tab->calls.size() - 2], "page file:///work/.welcome-1.html");
    EXPECT_EQ(tab->calls.back(), "front");
    EXPECT_TRUE(rig.host.made.empty());

    rig.tools->goHome(stray);
    // No tab holds this page, so the welcome file opens in a new one.
    EXPECT_EQ(rig.host.made, Strings{"file:///work/.welcome-1.html"});
}

} // namespace
