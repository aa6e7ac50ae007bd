// The open-with list over fake desktop entries: one copy per desktop id,
// chosen by folder, version and age; trashed copies; the default in front;
// labels that tell apart applications of one name.
#include "app/menus/docmenu/OpenWithMenu.h"
#include "app/menus/docmenu/QmrOpenWith.h"
#include "platform/Paths.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/FakeWorkspace.h"

#include <gtest/gtest.h>

namespace {

using Entry = QmrOpenWith::Entry;

// Asked of Paths at run time, because the per-user folder depends on the environment the tests run
// in.
std::string userApps() { return (platform::Paths::dataHome() / "applications").string(); }

// An empty name turns into "Viewer", so entries share one name unless a case says otherwise. A
// case that needs a nameless entry therefore has to pass blanks, as " \t" does in the label test.
// The command line is not set here.
Entry entry(std::string id, std::string file, std::string version = "", std::int64_t modified = 0,
            std::string name = "") {
    Entry e;
    e.id = std::move(id);
    e.file = std::move(file);
    e.version = std::move(version);
    e.modified = modified;
    e.name = name.empty() ? "Viewer" : std::move(name);
    return e;
}

// Reduces a list to its paths in order, so a single comparison checks both which copy survived and
// where it stands.
std::vector<std::string> files(const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.file);
    return out;
}

TEST(QmrOpenWith, ScoreByTheDesktopFilesFolder) {
    // A higher score wins a merge. Only the direct parent folder earns 3: kde/v.desktop under
    // /usr/share/applications drops to 2 because its parent is kde. The Downloads path ends in
    // share/applications too, yet gets 1, so matching the tail of a path is not enough.
    const struct {
        std::string file;
        int score;
    } cases[] = {
        {"/usr/share/applications/v.desktop", 3},
        {"/usr/local/share/applications/v.desktop", 3},
        {userApps() + "/v.desktop", 3},
        {userApps() + "/wine/Programs/v.desktop", 1}, // a subfolder is not the folder itself
        {"/usr/share/applications/kde/v.desktop", 2},
        {"/var/lib/flatpak/exports/share/applications/v.desktop", 2},
        {"/opt/viewer/v.desktop", 2},
        {"/home/someone/Downloads/share/applications/v.desktop", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QmrOpenWith::score(c.file), c.score) << c.file;
}

TEST(QmrOpenWith, VersionsCompareDigitRunsAsNumbers) {
    // As text "10.2" would sort before "9.9", since '1' is less than '9'; as numbers 10 beats 9.
    EXPECT_GT(QmrOpenWith::compareVersions("10.2", "9.9"), 0);
    EXPECT_LT(QmrOpenWith::compareVersions("2.1", "3.0"), 0);
    // Leading zeros carry no weight: the runs 02 and 2 are both the number 2.
    EXPECT_EQ(QmrOpenWith::compareVersions("1.02", "1.2"), 0);
    // When one version runs out with everything equal so far, the longer one is greater. By the
    // same rule an empty version loses to "1".
    EXPECT_GT(QmrOpenWith::compareVersions("1.2.1", "1.2"), 0);
    EXPECT_LT(QmrOpenWith::compareVersions("", "1"), 0);
    // The runs 10 and 9 decide before the letters are reached; comparing b with z would give the
    // opposite answer.
    EXPECT_GT(QmrOpenWith::compareVersions("1.10b", "1.9z"), 0);
}

TEST(QmrOpenWith, CopiesOfOneApplicationMergeIntoTheBestOne) {
    // The cases follow the order of the tie-breakers: folder score, version, modification time,
    // then position in the list. In the first one the download has version 9.0 but score 1, and
    // loses to version 1.0 with score 3. In the case about places, v.desktop is first seen in /opt
    // (score 2) ahead of w.desktop; the later copy in /usr/share/applications (score 3) takes over
    // that slot, so it still comes out before w.desktop.
    const struct {
        const char* what;
        std::vector<Entry> system;
        std::vector<std::string> want;
    } cases[] = {
        {"the application folder beats a download, whatever the versions",
         {entry("v.desktop", "/home/x/Downloads/apps/v.desktop", "9.0"),
          entry("v.desktop", "/usr/share/applications/v.desktop", "1.0")},
         {"/usr/share/applications/v.desktop"}},
        {"equal folders: the greater version",
         {entry("v.desktop", "/usr/share/applications/v.desktop", "9.9"),
          entry("v.desktop", userApps() + "/v.desktop", "10.2")},
         {userApps() + "/v.desktop"}},
        {"equal versions: the later modified",
         {entry("v.desktop", "/usr/share/applications/v.desktop", "2", 200),
          entry("v.desktop", userApps() + "/v.desktop", "2", 100)},
         {"/usr/share/applications/v.desktop"}},
        {"equal in everything: the first seen stays",
         {entry("v.desktop", "/usr/share/applications/v.desktop", "2", 100),
          entry("v.desktop", userApps() + "/v.desktop", "2", 100)},
         {"/usr/share/applications/v.desktop"}},
        {"a replaced copy keeps its place; entries without an id come last, never merged",
         {entry("", "/opt/a/x.desktop"), entry("v.desktop", "/opt/v/v.desktop"),
          entry("w.desktop", "/usr/share/applications/w.desktop"),
          entry("v.desktop", "/usr/share/applications/v.desktop"), entry("", "/opt/b/x.desktop")},
         {"/usr/share/applications/v.desktop", "/usr/share/applications/w.desktop", "/opt/a/x.desktop",
          "/opt/b/x.desktop"}},
        {"trashed copies are dropped",
         {entry("v.desktop", "/home/x/.local/share/Trash/files/v.desktop", "99"),
          entry("w.desktop", "/media/x/.Trash-1000/files/w.desktop"),
          entry("v.desktop", "/opt/v/v.desktop", "1")},
         {"/opt/v/v.desktop"}},
    };
    // With no default given, the outcome rests on the ranking and trash rules alone.
    for (const auto& c : cases)
        EXPECT_EQ(files(QmrOpenWith::apps(c.system, std::nullopt)), c.want) << c.what;
}

TEST(QmrOpenWith, TheDefaultComesFirstAndWinsItsMerge) {
    // Loses on every count to the installed copy below, by folder and by version 1 against 5, so
    // it can only come out on top because it is the default.
    const Entry trashedDefault = entry("v.desktop", "/home/x/.local/share/Trash/files/v.desktop", "1");
    // The trashed u.desktop is a control: it must vanish from both results, which shows that the
    // exemption from the trash rule covers the default alone.
    const std::vector<Entry> system = {entry("w.desktop", "/usr/share/applications/w.desktop"),
                                       entry("v.desktop", "/usr/share/applications/v.desktop", "5"),
                                       entry("u.desktop", "/home/x/.local/share/Trash/files/u.desktop")};
    // Missing from the system's list: put in front; in the trash: still
    // listed; the better copy of its id does not replace it.
    EXPECT_EQ(files(QmrOpenWith::apps(system, trashedDefault)),
              (std::vector<std::string>{trashedDefault.file, "/usr/share/applications/w.desktop"}));

    // Present in the list but not first: it keeps its own place.
    const Entry listed = system[1];
    // The default is compared by being in the list, not by rank: w.desktop stays in front although
    // it is not the default.
    EXPECT_EQ(files(QmrOpenWith::apps(system, listed)),
              (std::vector<std::string>{"/usr/share/applications/w.desktop", listed.file}));
}

TEST(QmrOpenWith, LabelsTellApartApplicationsOfOneName) {
    // The Wine mark is added before names are compared. In that case two entries become "Viewer
    // (Windows)" and get versions, which leaves the third as the only plain "Viewer", so its
    // version 7 is not shown.
    const struct {
        const char* what;
        std::vector<Entry> apps;
        std::vector<std::string> want;
    } cases[] = {
        {"two of one name get their versions",
         {entry("a.desktop", "/a/a.desktop", "2.1"), entry("b.desktop", "/b/b.desktop", "3.0")},
         {"Viewer (2.1)", "Viewer (3.0)"}},
        {"a lone application keeps its plain name", {entry("a.desktop", "/a/a.desktop", "2.1")}, {"Viewer"}},
        {"a Wine entry is marked; two of them get versions",
         {entry("wine-Programs-Viewer.desktop", "/w/1.desktop", "1"),
          entry("", "/w/2.desktop", "2", 0, "Viewer"), entry("n.desktop", "/n/n.desktop", "7")},
         {"Viewer (Windows) (1)", "Viewer (Windows) (2)", "Viewer"}},
        {"shared name but no version: plain", {entry("a.desktop", "/a/a.desktop"), entry("b.desktop", "/b/b.desktop")},
         {"Viewer", "Viewer"}},
        {"no name: the file name without .desktop in any case",
         {entry("t.desktop", "/t/Tool.DESKTOP", "", 0, " \t")}, {"Tool"}},
    };
    // Gives one entry a Wine command line, which entry() has no parameter for. That entry has no
    // id, so the command line is the only thing that can mark it, whereas its neighbour is
    // recognised by its id. Lists without that file pass through unchanged.
    auto wineByExec = [](std::vector<Entry> list) {
        for (auto& e : list)
            if (e.file == "/w/2.desktop") e.commandLine = "env WINEPREFIX=\"/home/x/.wine\" /usr/bin/wine64 C:\\\\v.exe";
        return list;
    };
    for (const auto& c : cases) {
        const auto apps = wineByExec(c.apps);
        const auto labels = QmrOpenWith::labels(apps);
        std::vector<std::string> got;
        // Labels are looked up by file, not by id, since an id may be empty; walking the list puts
        // them back in its order.
        for (const auto& e : apps) got.push_back(labels.at(e.file));
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// Two applications share the name Viewer and differ in version, and the default is the last of
// three, so a test can see both the version labels and a default that is marked without being
// moved.
struct OpenWithMenuTest : ::testing::Test {
    qmtest::FakeDefaultApps desktop;
    const std::string type = "application/pdf";

    void SetUp() override {
        desktop.entries[type] = {entry("a.desktop", "/usr/share/applications/a.desktop", "1", 0, "Viewer"),
                                 entry("b.desktop", "/opt/b/b.desktop", "2", 0, "Viewer"),
                                 entry("c.desktop", "/usr/share/applications/c.desktop", "", 0, "Painter")};
        desktop.defaultEntries[type] = desktop.entries[type][2];
    }
    // Writes each separator as "---", so comparing titles also checks where the sections break.
    static std::vector<std::string> titles(const std::vector<DocMenuItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.kind == DocMenuItem::Kind::separator ? "---" : i.title);
        return out;
    }
};

TEST_F(OpenWithMenuTest, PopupAndSubmenuMarkTheDefaultDifferently) {
    const auto popup = OpenWithMenu::openAppsMenu(desktop, "/docs/a.pdf");
    EXPECT_EQ(titles(popup), (std::vector<std::string>{"Open in Viewer (1)", "Open in Viewer (2)",
                                                       "Open in Painter  (default)", "---", "Show in File Manager"}));
    // The command carries the path of the desktop file, not its id, so it names one exact copy.
    EXPECT_EQ(popup[1].cmd, "openapp:/opt/b/b.desktop");
    EXPECT_EQ(popup[4].cmd, "reveal");
    EXPECT_EQ(popup[4].path, "/docs/a.pdf");

    const auto sub = OpenWithMenu::openWithSubmenu(desktop, "/docs/a.pdf");
    EXPECT_EQ(titles(sub), (std::vector<std::string>{"Viewer (1)", "Viewer (2)", "Painter (default)"}));
    // The icon field holds the desktop file's path; iconFor in DocMenuGtk.cpp turns such a path
    // into the application's icon.
    EXPECT_EQ(sub[2].icon, "/usr/share/applications/c.desktop");
}

TEST_F(OpenWithMenuTest, NothingOpensTheFile) {
    // The fake has entries for PDF only. The popup still offers the file manager, while the
    // submenu would be empty and so gets one disabled item that explains itself.
    const auto popup = OpenWithMenu::openAppsMenu(desktop, "/docs/a.unknown");
    EXPECT_EQ(titles(popup), (std::vector<std::string>{"---", "Show in File Manager"}));
    const auto sub = OpenWithMenu::openWithSubmenu(desktop, "/docs/a.unknown");
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].title, "No App Can Open This");
    EXPECT_FALSE(sub[0].enabled);
    EXPECT_FALSE(sub[0].reason.empty());
}

TEST_F(OpenWithMenuTest, OpenInAppStartsThatCopyWithTheOneFile) {
    std::vector<std::string> failures;
    auto failed = [&](const std::string& why) { failures.push_back(why); };
    // The arguments are the document and then the desktop file. The space in the name must
    // survive, as the document is one argument.
    EXPECT_TRUE(OpenWithMenu::openInApp(desktop, {"/docs/a b.pdf", "/opt/b/b.desktop"}, failed));
    EXPECT_EQ(desktop.launched, (std::vector<std::string>{"/opt/b/b.desktop /docs/a b.pdf"}));
    EXPECT_TRUE(failures.empty());

    // Too few arguments, an empty desktop file and one argument too many are all refused with
    // false, and nothing is started.
    for (const auto& bad : std::vector<std::vector<std::string>>{{}, {"/docs/a.pdf"}, {"/docs/a.pdf", ""},
                                                                 {"/docs/a.pdf", "/opt/b/b.desktop", "x"}})
        EXPECT_FALSE(OpenWithMenu::openInApp(desktop, bad, failed));
    EXPECT_EQ(desktop.launched.size(), 1u);

    desktop.failWith = "the application could not be started";
    // The result only says that the arguments were usable: a failed start still returns true and
    // reports its reason through the callback.
    EXPECT_TRUE(OpenWithMenu::openInApp(desktop, {"/docs/a.pdf", "/opt/b/b.desktop"}, failed));
    EXPECT_EQ(failures, (std::vector<std::string>{"the application could not be started"}));
}

TEST(OpenWithMenu, RevealPathShowsTheOneFile) {
    qmtest::FakeWorkspace workspace;
    OpenWithMenu::revealPath(workspace, "/docs/a \"b\".pdf");
    // An empty path is ignored, so two calls leave one record; the quotes in the first path arrive
    // unescaped.
    OpenWithMenu::revealPath(workspace, "");
    EXPECT_EQ(workspace.revealed, (std::vector<std::vector<std::string>>{{"/docs/a \"b\".pdf"}}));
}

} // namespace
