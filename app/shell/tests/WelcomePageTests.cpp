/*
 * Checks the welcome page as AppDelegate writes it, and the saved lists of recent items and pinned
 * folders that feed it. Settings go in through the standard defaults and the config, and come out
 * as text in the written HTML file or through the list readers. The defaults are shared by all the
 * tests here, so each one sets or removes the keys it depends on before it reads. Many inputs hold
 * closing script tags or line separators, because the values end up inside inline script.
 */
#include "app/shell/AppDelegate.h"
#include "app/support/DemoProfile.h"
#include "app/support/ProcessValues.h"
#include "app/support/RecentItems.h"
#include "app/support/ConfigDocument.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {
// Makes the page ask for the disk access tip. The plain ShellServices used further down leaves the
// tip off, so both values of the global are covered.
struct NoDiskAccess : ShellServices {
    bool hasFullDiskAccess() override { return false; }
};

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}
} // namespace

TEST(WelcomePage, CarriesThePageGlobalsAndTheEnginesScriptSafely) {
    setProcessValues();
    setProcessArguments({"quillmar"});
    unsetenv("QMR_DEMO");
    fs::path res = qmtest::makeScratchDir("res");
    fs::create_directories(res / "engine");
    // The closing tag is in upper case because HTML matches tag names without regard to case. The
    // escape has to catch it and still keep its letters as they are.
    std::ofstream(res / "engine/welcome.js") << "draw();\n// </SCRIPT><script>alert(1)</script>\n";
    platform::Bundle::setResourcesDirForTesting(res);

    fs::path folder = qmtest::makeScratchDir("Pinned One");
    auto& defaults = platform::Defaults::standard();
    defaults.set("pinnedFolders", {folder.string()});
    nlohmann::json recents = nlohmann::json::array();
    // Times rise with the index, so the newest items stand last. The page takes the first twelve
    // as stored, entries 0 to 11, without sorting: doc11 is in, and the newer doc12 is out.
    for (int i = 0; i < 14; ++i)
        recents.push_back({{"path", "/gone/doc" + std::to_string(i) + ".pdf"}, {"dir", false}, {"ts", 1700000000 + i}});
    recents[0]["path"] = folder.string();
    recents[0]["dir"] = true;
    // The fraction .375 is three eighths, which a double holds exactly, so the text in the page
    // can be compared digit for digit.
    recents[1]["ts"] = 1700000001.375; // opened between two whole seconds
    defaults.set("recentItems", recents);
    updateConfig([](ConfigDict& c) { c["welcome_shape"] = "open</script>"; });

    qmtest::FakeApplication app;
    auto delegate = std::make_shared<AppDelegate>(app, std::make_shared<NoDiskAccess>());
    // U+2028 ends a line in older JavaScript, even within a string literal, so the note must reach
    // the page as an escape.
    std::string path = delegate->writeWelcomeFile(std::string("Line\u2028two"), std::string("legal"));
    platform::Bundle::setResourcesDirForTesting({});

    EXPECT_EQ(fs::path(path).parent_path(), fs::path(kArchive));
    EXPECT_TRUE(fs::path(path).filename().string().starts_with(".welcome-"));
    EXPECT_EQ(fs::path(path).extension(), ".html");
    auto page = platform::FileIO::read(path);
    ASSERT_TRUE(page);
    EXPECT_TRUE(contains(*page, "<title>Quillmar</title>"));
    EXPECT_TRUE(contains(*page, "window.QMR_BRAND={\"modules\":{\"compare\":true,\"read\":true,\"sort\":true},"
                                "\"name\":\"Quillmar\",\"tagline\":\"One window, your whole library.\"};"));
    EXPECT_TRUE(contains(*page, "window.QMR_PINS=[{\"name\":\"Pinned One"));
    // The pinned folder exists on disk, so its mark is empty. The documents under /gone do not,
    // and they give the "1" checked below.
    EXPECT_TRUE(contains(*page, "\"kind\":\"folder\",\"missing\":\"\""));
    EXPECT_TRUE(contains(*page, "doc11.pdf")) << "twelve recents";
    EXPECT_FALSE(contains(*page, "doc12.pdf"));
    EXPECT_TRUE(contains(*page, "\"missing\":\"1\""));
    // Each time whole, as the number's own text.
    EXPECT_TRUE(contains(*page, "\"ts\":\"1700000001.375\"")) << *page;
    // A whole number of seconds keeps a decimal part: 1700000002 is written as "1700000002.0".
    EXPECT_TRUE(contains(*page, "\"ts\":\"1700000002.0\"")) << *page;
    EXPECT_TRUE(contains(*page, "window.QMR_FDA_TIP=true;"));
    // In a value both the "<" and the slash are escaped. The engine's script, checked below, only
    // gets a backslash in its closing tags, and its opening tag stays as it was.
    EXPECT_TRUE(contains(*page, "window.QMR_WELCOME_SHAPE=\"open\\u003c\\/script>\";"));
    EXPECT_TRUE(contains(*page, "window.QMR_NOTE=\"Line\\u2028two\";"));
    EXPECT_TRUE(contains(*page, "window.QMR_DEMO=\"legal\";"));
    EXPECT_TRUE(contains(*page, "draw();\n// <\\/SCRIPT><script>alert(1)<\\/script>\n</script>"));

    // Defaults: no note, no demo, the folded shape, the tip off.
    updateConfig([](ConfigDict& c) { c.erase("welcome_shape"); });
    auto plain = std::make_shared<AppDelegate>(app, std::make_shared<ShellServices>());
    auto second = platform::FileIO::read(plain->writeWelcomeFile());
    ASSERT_TRUE(second);
    // Writes one more page, whose name must differ from the first one's.
    EXPECT_NE(plain->writeWelcomeFile(), path) << "a new file each time";
    EXPECT_TRUE(contains(*second, "window.QMR_WELCOME_SHAPE=\"folded\";"));
    // Note and demo are the last globals, straight before the end of their script, and are written
    // as empty strings when not given.
    EXPECT_TRUE(contains(*second, "window.QMR_NOTE=\"\";\nwindow.QMR_DEMO=\"\";</script>"));
    EXPECT_TRUE(contains(*second, "window.QMR_FDA_TIP=false;"));
    // Nothing comes from the network: no remote address, and a policy that
    // allows only the page's own inline script and style.
    EXPECT_FALSE(contains(*second, "https:"));
    EXPECT_FALSE(contains(*second, "http:"));
    EXPECT_TRUE(contains(*second, "Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'"));
}

// The older list counts only while "recentItems" is absent. Its entries are all read as folders,
// and the 7 is skipped because it is not a string.
TEST(WelcomePage, RecentItemsFallBackToTheOlderFolderList) {
    auto& defaults = platform::Defaults::standard();
    defaults.remove("recentItems");
    defaults.set("recentFolders", {"/a", 7, "/b"});
    auto items = recentItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].path, "/a");
    EXPECT_TRUE(items[0].isDir && items[1].isDir);
    // The old list has no times, so falling ones are made up to keep its order when items are
    // sorted by time.
    EXPECT_GT(items[0].ts, items[1].ts);

    // An entry without a path is dropped, and one without "dir" is a file. The old folder list is
    // still stored here but is no longer used.
    defaults.set("recentItems", nlohmann::json::array({{{"path", "/x.pdf"}, {"ts", 5}}, {{"dir", true}}}));
    EXPECT_EQ(recentItems(), (std::vector<RecentItem>{{"/x.pdf", false, 5}}));
}

TEST(RecentItems, TheSetterSortsCapsAndKeepsTheFolderList) {
    auto& defaults = platform::Defaults::standard();
    std::vector<RecentItem> items;
    // Even numbers are folders and odd ones files, with times from 1000 to 1050. That is one item
    // more than the cap allows.
    for (int i = 0; i < 51; ++i) items.push_back({"/r/" + std::to_string(i), i % 2 == 0, double(1000 + i)});
    std::swap(items[0], items[30]); // stored order does not matter, time does
    setRecentItems(items);
    auto stored = recentItems();
    ASSERT_EQ(stored.size(), kRecentCap);
    EXPECT_EQ(stored.front().path, "/r/50");
    EXPECT_EQ(stored.back().path, "/r/1") << "the oldest, /r/0, is dropped";
    auto folders = defaults.get("recentFolders");
    ASSERT_TRUE(folders && folders->is_array());
    // The even numbers from 0 to 50 make 26 folders. /r/0 fell to the cap, which leaves 25, from
    // /r/50 down to /r/2.
    EXPECT_EQ(folders->size(), 25u);
    EXPECT_EQ(folders->front(), "/r/50");
    EXPECT_EQ(folders->back(), "/r/2");

    // An empty list stays empty even with folders left from before.
    defaults.set("recentItems", nlohmann::json::array());
    // An empty "recentItems" is still a stored answer. Falling back here would bring old folders
    // back after the list was cleared.
    defaults.set("recentFolders", {"/old"});
    EXPECT_TRUE(recentItems().empty());
}

TEST(RecentItems, PinnedFoldersKeepTheFirstOfEachAndFeedPages) {
    platform::Defaults::standard().remove("pinnedFolders");
    EXPECT_EQ(pinnedJSON(), "[]");
    // The repeated folder keeps its first place, so three of the four remain in the order given.
    setPinnedFolders({"/Users/x/Cases", "/b", "/Users/x/Cases", "/c/</script>"});
    EXPECT_EQ(pinnedFolders(), (std::vector<std::string>{"/Users/x/Cases", "/b", "/c/</script>"}));
    auto pins = nlohmann::json::parse(pinnedJSON());
    ASSERT_EQ(pins.size(), 3u);
    // The name shown is the last part of the path. Parsing the text first also proves that the
    // folder holding a closing tag leaves the JSON valid.
    EXPECT_EQ(pins[0], (nlohmann::json{{"path", "/Users/x/Cases"}, {"name", "Cases"}}));
}
