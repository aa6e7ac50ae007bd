// Discovery of older copies, the tools, the reset plan and its application.
// Copies are install roots made in the test home; the registry is desktop
// entries in the test's own data folders; grants live in a permission store
// on a private session bus.
#include "app/permissions/model/QmrFinderExtension.h"
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/repair/VKBundleTwins.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/testing/PrivateDbus.h"
#include "platform/testing/TestHome.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace Repair = VKLegacyIdentityRepair;
using Disposition = VKOwnedBundleFolder::Disposition;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The assertion sits in a void helper, so a failed write marks the test as failed and ends this
// helper, but the calling test runs on. Parent folders are created first, so callers can name
// files in folders that do not exist yet.
void writeFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::FileIO::writeAtomic(path, text).ok) << path;
}

// An unreadable file comes back as the text "<missing>" instead of an empty optional, so a check
// on its contents fails with a readable message and nothing is dereferenced.
std::string readFile(const fs::path &path) {
    return platform::FileIO::read(path).value_or("<missing>");
}

// An install root: bin/<exe>, share/quillmar/bundle.info and its own desktop
// entry (relative Exec, as the build installs it).
fs::path makeRoot(const fs::path &root, const std::string &id, const std::string &name,
                  const std::string &exe = "quillmar", const std::string &displayName = {}) {
    // Building a root registers nothing: its desktop entry stays under the root's own
    // share/applications, which is no data folder of the test. A test that wants the copy known to
    // the registry must also call writeEntry or Repair::registerCopy.
    writeFile(root / "bin" / exe, "#!/bin/sh\nexit 0\n");
    std::string info = "identifier=" + id + "\nname=" + name + "\nversion=1.0\nbuild=1\n" +
                       "executable=" + exe + "\n";
    // Without a display name the key is left out altogether, not written empty, so tests can tell
    // a copy that has one from a copy that has none.
    if (!displayName.empty())
        info += "displayName=" + displayName + "\n";
    writeFile(root / "share/quillmar/bundle.info", info);
    // With the id com.example.old and the program oldquill this writes
    // share/applications/com.example.old.desktop with "Exec=oldquill %U". The program has no
    // folder, so registration has to work out the absolute path from the root.
    writeFile(root / "share/applications" / (id + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exe + " %U\n");
    return root;
}

// A registry entry in an applications folder that runs `program`.
void writeEntry(const fs::path &applications, const std::string &id, const std::string &name,
                const fs::path &program) {
    // Unlike the entry makeRoot writes, this one carries the program's full path, passed through
    // execArgument because roots such as "Old Quill" have a space in their name. The id becomes
    // the file name, so a second entry for the same id in the same folder replaces the first.
    writeFile(applications / (id + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=" + name +
                  "\nExec=" + QmrFinderExtension::execArgument(program.string()) + " %F\n");
}

// Data folders of the test's own (the user's and one standing for the
// system's), fresh for each test, so the machine's entries never enter the
// registry the tests read.
class RegistryTest : public ::testing::Test {
protected:
    // The variables are set before Paths::dataHome() is read, since userApps is derived from it.
    // In the other order the tests would write their entries to one folder and look them up in
    // another.
    void SetUp() override {
        const fs::path scratch = qmtest::makeScratchDir("registry");
        systemData = scratch / "system-data";
        setenv("XDG_DATA_HOME", (scratch / "data-home").c_str(), 1);
        setenv("XDG_DATA_DIRS", systemData.c_str(), 1);
        userApps = platform::Paths::dataHome() / "applications";
        systemApps = systemData / "applications";
        fs::create_directories(userApps);
        fs::create_directories(systemApps);
        copies = scratch / "copies";
        fs::create_directories(copies);
    }
    // The data home goes back to the test home's usual folder, not to whatever value it had
    // before. GoogleTest also runs this after a skipped SetUp, which works because no member set
    // there is used here.
    void TearDown() override {
        setenv("XDG_DATA_HOME", (qmtest::testHome() / ".local/share").c_str(), 1);
        unsetenv("XDG_DATA_DIRS");
    }

    // userApps and systemApps are the two places the registry is read from. The copies folder lies
    // outside both, so roots in it stay unknown until an entry in one of the two names their
    // program.
    fs::path systemData, userApps, systemApps, copies;
};

} // namespace

// ---- the dump parser and isInside ---------------------------------------------

TEST(LegacyRepairParseDump, KeepsRootsAndDropsEntryFilesAndBrokenRecords) {
    // Six blocks go in and three records come out. The helper is dropped because its path is a
    // .desktop file, /opt/cut-short because it has no identifier, and com.example.orphan because
    // it has no path.
    const std::string dump = "--------------------------------\n"
                             "path:        /tmp/x/Old App (0x1a2b)\n"
                             "name:        Old App\n"
                             "identifier:  com.example.old\n"
                             "--------------------------------\n"
                             "path:        /usr/share/applications/com.example.old.finder.desktop\n"
                             "identifier:  com.example.old.finder\n"
                             "name:        Old App Helper\n"
                             "--------------------------------\n"
                             "path:        /opt/second\n"
                             "  path:      /opt/nested\n"
                             "identifier:  com.example.first\n"
                             "identifier:  com.example.second\n"
                             "name:        \n"
                             "displayName: Second One\n"
                             "name:        Second\n"
                             "no colon here\n"
                             "--------------------------------\n"
                             "path:        /opt/cut-short\n"
                             "--------------------------------\n"
                             "identifier:  com.example.orphan\n"
                             "--------------------------------\n"
                             "path:\t/opt/last\t\n"
                             "identifier: com.example.last";
    const auto records = Repair::parseDump(dump);
    ASSERT_EQ(records.size(), 3u);
    // The "(0x1a2b)" behind the path is cut off while the space inside "Old App" stays, so the
    // path can't simply be ended at its first blank.
    EXPECT_EQ(records[0], (Repair::DumpRecord{"/tmp/x/Old App", "com.example.old", {"Old App"}}));
    // The indented path and the second identifier do not replace the first.
    EXPECT_EQ(records[1],
              (Repair::DumpRecord{"/opt/second", "com.example.first", {"Second One", "Second"}}));
    // The last record closes without a separator behind it.
    EXPECT_EQ(records[2], (Repair::DumpRecord{"/opt/last", "com.example.last", {}}));
    EXPECT_TRUE(Repair::parseDump("").empty());
}

// A plain prefix test would put /ab.app inside /a, so the match has to end at a folder boundary. A
// folder is not inside itself, even when written as /a/, and a slash at the end of the folder
// argument makes no difference.
TEST(LegacyRepairIsInside, ComparesWholeFolderNames) {
    struct Case {
        const char *path, *folder;
        bool inside;
    } cases[] = {
        {"/a/b.app", "/a", true}, {"/a", "/a", false},  {"/ab.app", "/a", false},
        {"/a/b", "/a/", true},    {"/a/", "/a", false}, {"/x/a/b", "/a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Repair::isInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(LegacyRepairServices, MapsPanesInOrderWithoutRepeats) {
    namespace Pane = VKPermissionProbes::Pane;
    // The permissions differ only in their pane, as services() is tested on the pane alone. The
    // probe that reads false is there to complete the object.
    auto on = [](const std::string &pane) {
        return VKPermission::make("p", "P", "b", {}, "Never.", pane, [] { return false; });
    };
    // Screen recording is given twice and yields one ScreenCapture at its first position. Login
    // items have no matching service and are left out without an error.
    EXPECT_THAT(Repair::services({on(Pane::screenRecording()), on(Pane::accessibility()),
                                  on(Pane::screenRecording()), on(Pane::loginItems())}),
                ElementsAre("ScreenCapture", "Accessibility"));
    // An empty result is a valid outcome. Repair::plan then falls back to its default list of
    // services for the legacy ids, as the plan test below shows.
    EXPECT_TRUE(Repair::services({on(Pane::loginItems())}).empty());
}

// ---- the tool runner ------------------------------------------------------------

TEST(LegacyRepairRun, JoinsOutputAndReportsStartFailuresAndTimeouts) {
    // The tool's own exit status comes through unchanged, and both streams end up in one string.
    // The checks look for each line separately, so they don't depend on which stream is read
    // first.
    auto both = Repair::run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, 30);
    EXPECT_EQ(both.status, 3);
    EXPECT_THAT(both.out, HasSubstr("out\n"));
    EXPECT_THAT(both.out, HasSubstr("err\n"));

    // A tool that can't be started gives -1, which no normal exit status can be, and the reason
    // takes the place of its output. Callers can therefore log the output in either case.
    auto missing = Repair::run("/nonexistent/tool", {}, 30);
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.out.empty()) << "the start error's description";

    // The sleep would last 30 seconds and is given 0.2. The check asks for a status other than 0
    // and not for a certain number, so callers should test for success and not for one timeout
    // value.
    auto hung = Repair::run("/bin/sleep", {"30"}, 0.2);
    EXPECT_NE(hung.status, 0) << "a tool ended at its time-out counts as failed";
}

// ---- the registry -----------------------------------------------------------------

TEST_F(RegistryTest, LookupDumpAndRegistrationFollowTheEntriesPrograms) {
    // Both roots carry the same identifier but lie in different folders and have different
    // programs. A lookup by identifier has to return each of them, told apart by the program its
    // entry runs.
    const fs::path old = makeRoot(copies / "Old Quill", "com.example.old", "Old Quill", "oldquill");
    const fs::path other = makeRoot(copies / "elsewhere", "com.example.old", "Old Quill");
    // A root's helper entry, an entry outside every root.
    writeEntry(systemApps, "com.example.old.finder", "Old Quill", old / "bin/oldquill-finder");
    writeEntry(systemApps, "org.example.editor", "Old Quill", "/usr/bin/editor");
    writeEntry(systemApps, "com.example.old", "Old Quill", other / "bin/quillmar");

    // One root is found although two exist, because the old copy has so far only the entry inside
    // its own root. The helper's entry does not count for the identifier either, as its id ends in
    // .finder.
    EXPECT_TRUE(Repair::registeredRoots("com.example.old").size() == 1);
    // Registering takes the root's own entry, "Exec=oldquill %U", and puts it in the user's
    // applications folder with the program's full path.
    ASSERT_TRUE(Repair::registerCopy(old.string()));
    const std::string written = readFile(userApps / "com.example.old.desktop");
    EXPECT_THAT(written, HasSubstr((old / "bin/oldquill").string()))
        << "the program is made absolute in the root";
    EXPECT_THAT(written, HasSubstr(" %U\n")) << "its arguments stay";
    // The user's entry comes first, as the desktop searches.
    EXPECT_THAT(Repair::registeredRoots("com.example.old"),
                ElementsAre(old.string(), other.string()));
    EXPECT_TRUE(Repair::registeredRoots("com.example.none").empty());

    // dumpText and parseDump are tested as a pair: whatever the one writes, the other has to read
    // back into the same roots. The two copies share an identifier and still remain two records.
    const auto dump = Repair::dumpText();
    ASSERT_TRUE(dump);
    const auto records = Repair::parseDump(*dump);
    std::vector<std::string> paths;
    for (const auto &record : records)
        paths.push_back(record.path);
    EXPECT_THAT(paths, ElementsAre(old.string(), other.string()))
        << "helper entries and entries outside a root are dropped";
    EXPECT_THAT(records[0].names, ElementsAre("Old Quill"));

    // Unregistering takes away the user's entry that runs a program in this root. The return value
    // says whether something was removed, so a second call gives false, as does a copy known only
    // through a system entry.
    EXPECT_TRUE(Repair::unregister(old.string()));
    EXPECT_FALSE(fs::exists(userApps / "com.example.old.desktop"));
    EXPECT_FALSE(Repair::unregister(old.string())) << "nothing of it left to remove";
    EXPECT_FALSE(Repair::unregister(other.string())) << "a system entry is not removed";
    EXPECT_TRUE(fs::exists(systemApps / "com.example.old.desktop"));
}

// ---- discovery ----------------------------------------------------------------------

TEST_F(RegistryTest, DiscoverFindsLegacyAndSameNameCopiesButNeverItself) {
    // Four roots cover the four outcomes: the running copy is left out, the legacy one matches by
    // identifier, the twin matches by name under another identifier, and the stranger matches
    // neither way.
    const fs::path own = makeRoot(copies / "own", "com.lumevaro.quillmar", "Quillmar");
    const fs::path legacy = makeRoot(copies / "legacy", "com.example.old", "Quill Classic");
    const fs::path twin = makeRoot(copies / "twin", "org.example.quillmar", "Quillmar");
    const fs::path stranger = makeRoot(copies / "stranger", "org.example.other", "Other");
    writeEntry(userApps, "com.example.old", "Quill Classic", legacy / "bin/quillmar");
    writeEntry(systemApps, "org.example.quillmar", "QUILLMAR", twin / "bin/quillmar");
    writeEntry(systemApps, "org.example.other", "Other", stranger / "bin/quillmar");
    // The running copy, registered under the legacy identifier too and under
    // its own name.
    writeEntry(systemApps, "com.example.old", "Quillmar", own / "bin/quillmar");
    writeEntry(systemApps, "com.lumevaro.quillmar", "Quillmar", own / "bin/quillmar");
    const auto dump = Repair::dumpText();
    ASSERT_TRUE(dump);
    // The empty name stands for an app without a second name. It must match nothing, or copies
    // such as the stranger would turn up in the result.
    const std::vector<std::string> names = {"Quillmar", ""};

    // The own path is passed with a slash at the end, which must not stop it from matching the
    // root in the registry. Copies found by identifier come before those found by name.
    const auto found = Repair::discover({"com.example.old"}, names, "com.lumevaro.quillmar",
                                        own.string() + "/", dump);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (Repair::Copy{legacy.string(), "com.example.old", true}));
    EXPECT_EQ(found[1], (Repair::Copy{twin.string(), "org.example.quillmar", false}));
    EXPECT_EQ(found[0].description(), legacy.string() + "  [com.example.old, legacy id]");
    EXPECT_EQ(found[1].description(),
              twin.string() + "  [org.example.quillmar, same name, other id]");

    // With no dump the names are not searched, and a legacy id equal to the app's own is skipped.
    // If it weren't, the app would reset and unregister copies of its current self.
    EXPECT_TRUE(
        Repair::discover({"com.example.old"}, names, "com.example.old", own.string(), std::nullopt)
            .empty())
        << "a legacy id equal to the own id finds nothing";
    // The twin is registered at this point and its name is asked for, yet nothing is found.
    // Matching by name depends on the dump passed in; discover does not fetch one itself.
    EXPECT_TRUE(
        Repair::discover({}, names, "com.lumevaro.quillmar", own.string(), std::nullopt).empty());
    const auto byName = Repair::discover({}, names, "com.lumevaro.quillmar", own.string(), dump);
    EXPECT_THAT(byName, ElementsAre(found[1])) << "the legacy copy's entry lists no name of ours";
}

TEST_F(RegistryTest, DiscoverOwnedKeepsToRootsInsideTheFolder) {
    const fs::path apps = platform::Paths::home() / "Apps";
    const fs::path own = makeRoot(apps / "Quillmar", "com.lumevaro.quillmar", "Quillmar");
    const fs::path legacy = makeRoot(apps / "Quill Classic", "com.example.old", "Quill Classic");
    // Neither the identifier nor the plain name nor the program matches here. The copy is found
    // through its display name alone, compared without regard to case.
    makeRoot(apps / "Named", "org.example.named", "Named", "named", "QUILLMAR");
    // This is what an earlier rename leaves behind: the bundle information still carries the
    // legacy id, but the folder name ends in that id and ".disabled". It has to be passed over, or
    // each launch would rename it once more.
    makeRoot(apps / "Quill Classic.com.example.old.disabled", "com.example.old", "Quill Classic");
    makeRoot(apps / "Unrelated", "org.example.unrelated", "Unrelated");
    fs::create_directories(apps / "Plain folder");
    const fs::path outside = makeRoot(copies / "outside", "com.example.old", "Quill Classic");
    // The link leads to a copy with the legacy id outside Apps. Entries are judged by where they
    // resolve to, so owning a folder gives no right to change what its links point at.
    fs::create_directory_symlink(outside, apps / "Link out");
    fs::create_directory_symlink(legacy, apps / "Link in");

    // The missing folder and the root folder both add no action, which shows in the result: no
    // action with the remove disposition appears. The running copy also lies in Apps and is left
    // out by its path.
    const auto actions = Repair::discoverOwned({{"~/Apps", Disposition::rename},
                                                {"~/Missing", Disposition::remove},
                                                {"/", Disposition::remove}},
                                               {"com.example.old"}, {"Quillmar"},
                                               "com.lumevaro.quillmar", own.string());
    // Actions carry resolved paths, so the expected values are resolved too; they would differ if
    // the test home itself were reached through a link. The legacy copy is listed twice, once
    // through "Link in" and once directly, as repeats are not merged.
    const std::string real = fs::canonical(legacy).string();
    // In entry order: "Link in" resolves to the legacy copy inside the
    // folder, "Link out" leaves the folder, "Named" wears our name.
    const Repair::OwnedAction legacyAction{real, "com.example.old", Disposition::rename};
    EXPECT_THAT(actions, ElementsAre(legacyAction,
                                     Repair::OwnedAction{fs::canonical(apps / "Named").string(),
                                                         "org.example.named", Disposition::rename},
                                     legacyAction));
    EXPECT_EQ(legacyAction.description(),
              "rename " + real + "  [com.example.old, in a folder this app owns]");
    EXPECT_EQ(legacyAction.renamedPath(), real + ".com.example.old.disabled");
}

// ---- the plan ------------------------------------------------------------------------

TEST(LegacyRepairPlan, BranchesAndLines) {
    // The last field of a copy says whether it was found by its legacy id. It picks between
    // "legacy id" and "same name, other id" in the text but does not decide whether the copy is
    // unregistered.
    const Repair::Copy copy{"/opt/old", "com.example.old", true};
    const Repair::OwnedAction owned{"/home/u/Apps/Old", "com.example.old", Disposition::remove};
    struct Case {
        const char *name;
        std::vector<std::string> legacy;
        std::vector<Repair::Copy> copies;
        std::vector<std::string> services;
        // This has three states. True means the app's own grant reads off and a reset is planned,
        // false means it reads on and only a note is added, and no value leaves the decision to
        // run time, again with a note.
        std::optional<bool> ownOff;
        // These are the identifiers whose grants were already reset through a stub. One of them
        // with no copy registered gets a note in place of another stub reset.
        std::set<std::string> done;
        std::vector<std::string> lines;
        bool empty;
    } cases[] = {
        {"registered copy, own reading off",
         {"com.example.old"},
         {copy},
         {"ScreenCapture"},
         true,
         {},
         {"reset ScreenCapture for legacy id com.example.old",
          "unregister /opt/old  [com.example.old, legacy id]",
          "remove /home/u/Apps/Old  [com.example.old, in a folder this app owns]",
          "reset ScreenCapture for this app (com.lumevaro.quillmar) so its prompt re-arms"},
         false},
        {"no copy, not done",
         {"com.example.old"},
         {},
         {"ScreenCapture", "Accessibility"},
         false,
         {},
         {"reset ScreenCapture,Accessibility for legacy id com.example.old (no copy registered: "
          "via a stub bundle)",
          "remove /home/u/Apps/Old  [com.example.old, in a folder this app owns]",
          "note: own Screen Recording reads on (here or in a fresh process): not reset"},
         false},
        {"no copy, done, own reading unknown",
         {"com.example.old"},
         {},
         {"ScreenCapture"},
         std::nullopt,
         {"com.example.old"},
         {"remove /home/u/Apps/Old  [com.example.old, in a folder this app owns]",
          "note: com.example.old: no copy registered and its grants were already reset on an "
          "earlier launch",
          "note: own Screen Recording reset decided at run time: only when it reads off here and "
          "in a fresh process"},
         false},
        {"no services: the default list, no own reset",
         {"com.example.old"},
         {copy},
         {},
         true,
         {},
         {"reset ScreenCapture,Accessibility,AppleEvents for legacy id com.example.old",
          "unregister /opt/old  [com.example.old, legacy id]",
          "remove /home/u/Apps/Old  [com.example.old, in a folder this app owns]"},
         false},
        {"no legacy ids: copies and owned actions only",
         {},
         {copy},
         {"ScreenCapture"},
         true,
         {},
         {"unregister /opt/old  [com.example.old, legacy id]",
          "remove /home/u/Apps/Old  [com.example.old, in a folder this app owns]"},
         false},
    };
    // The same owned action goes into each case, so none of these plans is empty. The expected
    // lines also fix the order: legacy resets, unregistering, owned copies, own resets and then
    // notes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = Repair::plan(c.legacy, c.copies, c.services, c.ownOff, c.done, {owned});
        EXPECT_EQ(plan.lines("com.lumevaro.quillmar"), c.lines);
        EXPECT_EQ(plan.isEmpty(), c.empty);
    }
    // Notes alone leave a plan empty.
    const auto onlyNotes = Repair::plan({"com.example.old"}, {}, {"ScreenCapture"}, std::nullopt,
                                        {"com.example.old"}, {});
    // One note says the identifier is already done, the other that the own reset is decided at run
    // time. Neither is work to carry out, so isEmpty() leaves them out of account.
    EXPECT_EQ(onlyNotes.notes.size(), 2u);
    EXPECT_TRUE(onlyNotes.isEmpty());
    // A copy found by name under the legacy id counts as registered.
    const auto byName = Repair::plan({"com.example.old"}, {{"/opt/n", "com.example.old", false}},
                                     {"Accessibility"}, true, {}, {});
    // The last field says whether the reset goes through a stub. It is false here because a copy
    // with this identifier exists, even though that copy was found by its name.
    EXPECT_THAT(byName.legacyResets,
                ElementsAre(Repair::LegacyReset{"com.example.old", {"Accessibility"}, false}));
    // The own reading is off, yet nothing is planned for the app itself. An own reset is made for
    // ScreenCapture, and this plan names only Accessibility.
    EXPECT_TRUE(byName.ownResets.empty());
}

// ---- stubs and owned actions ------------------------------------------------------------

TEST_F(RegistryTest, StubWearsTheIdentifierUntilRemoved) {
    // The stub is a small install root with bundle information and a program, so registerCopy and
    // registeredRoots treat it like a real copy. It is built in the cache folder, which the
    // fixture does not redirect, so the test has to remove it again.
    const auto stub = Repair::makeStub("com.example.old", "quillmar");
    ASSERT_TRUE(stub);
    const fs::path root = *stub;
    EXPECT_EQ(root, platform::Paths::cacheHome() / "quillmar/tcc-stub/com.example.old");
    struct stat st {};
    ASSERT_EQ(::stat((root / "bin/stub").c_str(), &st), 0);
    // The mode is checked because the stub's program is run next, which takes the execute bit. The
    // permission bits are masked out, as st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(Repair::run((root / "bin/stub").string(), {}, 30).status, 0);
    EXPECT_EQ(Repair::bundleInfo(root.string())->at("identifier"), "com.example.old");
    ASSERT_TRUE(Repair::registerCopy(root.string()));
    EXPECT_THAT(Repair::registeredRoots("com.example.old"), ElementsAre(root.string()));
    // removeStub has to take away the registry entry along with the folder. An entry left behind
    // would keep pointing at a program that no longer exists.
    Repair::removeStub(root.string());
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(Repair::registeredRoots("com.example.old").empty());

    // The optional arguments replace the folder name, the place it is built in, single keys of the
    // bundle information and the script. A given key overrides the default, as "name" does here,
    // and an unknown one such as "extra" is added.
    const auto named =
        Repair::makeStub("com.example.x", "quillmar", "Decoy", copies.string(),
                         {{"name", "Renamed"}, {"extra", "1"}}, "#!/bin/sh\nexit 4\n");
    ASSERT_TRUE(named);
    EXPECT_EQ(fs::path(*named), copies / "Decoy");
    EXPECT_EQ(Repair::bundleInfo(*named)->at("name"), "Renamed");
    EXPECT_EQ(Repair::bundleInfo(*named)->at("extra"), "1");
    EXPECT_EQ(Repair::run(*named + "/bin/stub", {}, 30).status, 4);

    // An identifier that would climb out of the stub folder builds nothing.
    EXPECT_FALSE(Repair::makeStub("..", "quillmar"));
    // The identifier is used as a folder name, so ".." below quillmar/tcc-stub would mean the
    // quillmar cache folder itself. Building or removing such a stub could then delete the whole
    // folder, which the last check shows is still there.
    EXPECT_FALSE(Repair::makeStub("a/../../b", "quillmar"));
    EXPECT_TRUE(fs::exists(platform::Paths::cacheHome() / "quillmar"));
}

TEST_F(RegistryTest, ApplyOwnedRenamesRemovesAndLeavesChangedCopiesAlone) {
    const fs::path apps = copies / "Apps";
    const fs::path renamed = makeRoot(apps / "Old", "com.example.old", "Old");
    const fs::path removed = makeRoot(apps / "Gone", "com.example.gone", "Gone");
    // The action planned for this root expects com.example.old, but the root now carries
    // com.example.new. It stands for a copy that was replaced between discovery and application.
    const fs::path changed = makeRoot(apps / "Changed", "com.example.new", "Changed");
    const fs::path target = apps / "Old.com.example.old.disabled";
    // The target of the rename already exists and is not empty. A plain rename onto such a folder
    // fails, so the old one has to be cleared away first.
    writeFile(target / "stale", "an earlier rename");
    // The entry runs a program inside the folder about to be renamed. After the move it would name
    // a path that is gone, so it is taken out along with the rename.
    writeEntry(userApps, "com.example.old", "Old", renamed / "bin/quillmar");

    std::vector<std::string> log;
    const int done =
        Repair::applyOwned({{changed.string(), "com.example.old", Disposition::rename},
                            {renamed.string(), "com.example.old", Disposition::rename},
                            {removed.string(), "com.example.gone", Disposition::remove}},
                           [&log](const std::string &line) { log.push_back(line); });
    // Only actions that were carried out are counted, while each of the three writes one log line.
    // The skipped first action does not keep the other two from running.
    EXPECT_EQ(done, 2);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "legacy repair: " + changed.string() +
                          " no longer carries com.example.old; left alone");
    EXPECT_TRUE(fs::exists(changed / "share/quillmar/bundle.info"));
    EXPECT_EQ(log[1], "legacy repair: renamed to " + target.string() + " " + renamed.string() +
                          " [com.example.old], a copy in a folder this app owns, so the desktop "
                          "cannot register it again");
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_TRUE(fs::exists(target / "share/quillmar/bundle.info"));
    EXPECT_FALSE(fs::exists(target / "stale")) << "the old target made way";
    EXPECT_FALSE(fs::exists(userApps / "com.example.old.desktop")) << "unregistered first";
    EXPECT_THAT(log[2], HasSubstr("legacy repair: removed " + removed.string()));
    EXPECT_FALSE(fs::exists(removed));
}

TEST_F(RegistryTest, ApplyOwnedFollowsNoLinksAndNoUnsafeNames) {
    const fs::path apps = copies / "Apps";
    const fs::path real = makeRoot(copies / "real", "com.example.old", "Old");
    fs::create_directories(apps);
    // The identifier behind this link does match the action, so the link itself is the reason to
    // refuse. Discovery hands out resolved paths, so a link in that place means the folder has
    // changed since.
    fs::create_directory_symlink(real, apps / "Linked");
    // The action's identifier equals the one in the bundle information, so the check for a changed
    // copy passes and the rename itself has to refuse. The entry makeRoot writes climbs two
    // folders up from share/applications and so still lands inside this root.
    const fs::path odd = makeRoot(apps / "Odd", "../../escape", "Odd");

    std::vector<std::string> log;
    const int done =
        Repair::applyOwned({{(apps / "Linked").string(), "com.example.old", Disposition::remove},
                            {odd.string(), "../../escape", Disposition::rename}},
                           [&log](const std::string &line) { log.push_back(line); });
    EXPECT_EQ(done, 0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_THAT(log[0], HasSubstr("no longer carries com.example.old; left alone"));
    EXPECT_TRUE(fs::exists(real / "bin/quillmar")) << "nothing behind the link was removed";
    // A refused rename is logged as a failure and not counted, and the copy stays complete where
    // it was.
    EXPECT_THAT(log[1], HasSubstr("legacy repair: could not rename " + odd.string()));
    EXPECT_TRUE(fs::exists(odd / "share/quillmar/bundle.info"));
    EXPECT_FALSE(fs::exists(copies / "escape.disabled"));
}

// ---- grants in the permission store -------------------------------------------------------

namespace {

// A private session bus with the desktop's permission store on it; the
// process's session bus variable points there while a test runs.
class GrantStoreTest : public RegistryTest {
protected:
    // The buses and the store live for the whole suite, so a grant set in one test is still there
    // in the next. The tests therefore use different identifiers. emptyBus is a working bus
    // without a store, on which resets fail.
    static inline std::unique_ptr<qmtest::PrivateDbus> bus;
    static inline std::unique_ptr<qmtest::PrivateDbus> emptyBus;
    static inline std::string skipReason;

    // A reason found here is only recorded, and SetUp skips each test with it. That way a machine
    // without the needed tools reports skipped tests instead of failed ones.
    static void SetUpTestSuite() {
        bus = std::make_unique<qmtest::PrivateDbus>();
        emptyBus = std::make_unique<qmtest::PrivateDbus>();
        if (!bus->start() || !emptyBus->start()) {
            // If the first bus does not start, the second is not tried. Joining both reasons gives
            // the right text whichever one failed.
            skipReason = bus->skipReason + emptyBus->skipReason;
            return;
        }
        if (platform::Process::which("gdbus").empty()) {
            skipReason = "gdbus is not installed (libglib2.0-bin)";
            return;
        }
        // The store gets a data folder of its own, so the grants made here are written there and
        // not in the user's real permission store.
        const fs::path data = qmtest::makeScratchDir("store-data");
        if (!bus->startService({"/usr/libexec/xdg-permission-store", "--replace"},
                               {"XDG_DATA_HOME=" + data.string()})) {
            skipReason = "xdg-permission-store is not installed (xdg-desktop-portal)";
            return;
        }
        // This has to come before the first call(), because gdbus finds the session bus through
        // this variable.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), 1);
        // The service has been started but may not have its name on the bus yet. A hundred tries
        // with 50 ms between them allow about 5 seconds, plus the time of the calls, before the
        // suite is skipped.
        for (int i = 0; i < 100; ++i) {
            // Up once it answers, if only that the table is still empty.
            const auto lookup = call({"Lookup", "screenshot", "screenshot"});
            // A NotFound error counts as up, since it is the store itself that sends it for a
            // table nobody has written to. Other errors lead to another try.
            if (lookup.status == 0 || lookup.out.find("NotFound") != std::string::npos)
                return;
            ::usleep(50'000);
        }
        skipReason = "the permission store did not come up";
    }
    static void TearDownTestSuite() {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        bus.reset();
        emptyBus.reset();
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, so neither the data folders nor the bus address is
        // set for a skipped test, and its body is not run.
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        RegistryTest::SetUp();
        // The address is set again for each test because some of them switch to emptyBus part way
        // through and do not switch back.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), 1);
    }

    // A method of the store, through gdbus on the test's bus.
    static Repair::ToolResult call(std::vector<std::string> methodAndArgs) {
        std::vector<std::string> args = {"call",
                                         "--session",
                                         "--dest",
                                         "org.freedesktop.impl.portal.PermissionStore",
                                         "--object-path",
                                         "/org/freedesktop/impl/portal/PermissionStore",
                                         "--method",
                                         "org.freedesktop.impl.portal.PermissionStore." +
                                             methodAndArgs[0],
                                         "--"};
        // The arguments go behind the "--", which keeps gdbus from reading one that starts with a
        // dash as an option of its own.
        args.insert(args.end(), methodAndArgs.begin() + 1, methodAndArgs.end());
        return Repair::run(platform::Process::which("gdbus").string(), args, 30);
    }
    static void grantScreenshot(const std::string &app) {
        // The "true" lets the store create the entry when it does not exist yet. Without it the
        // first grant on a fresh store would fail.
        auto result = call({"SetPermission", "screenshot", "true", "screenshot", app, "['yes']"});
        ASSERT_EQ(result.status, 0) << result.out;
    }
    static std::string screenshotTable() {
        return call({"Lookup", "screenshot", "screenshot"}).out;
    }
};

} // namespace

TEST_F(GrantStoreTest, ResetTakesTheLegacyGrantAndLeavesOthers) {
    // Two apps hold a grant in the same table entry. The reset has to take out the one app and
    // must not delete the entry, which would cost the other app its grant too.
    grantScreenshot("com.example.old");
    grantScreenshot("com.example.other");
    const fs::path legacy = makeRoot(copies / "legacy", "com.example.old", "Old");
    writeEntry(userApps, "com.example.old", "Old", legacy / "bin/quillmar");
    // No dump is passed, so the copy is found by its identifier alone. The own path matches no
    // root, so nothing is left out as the running copy.
    const auto copiesFound = Repair::discover({"com.example.old"}, {}, "com.lumevaro.quillmar",
                                              "/nowhere", std::nullopt);
    ASSERT_EQ(copiesFound.size(), 1u);

    const auto plan = Repair::plan({"com.example.old"}, copiesFound,
                                   {"ScreenCapture", "Accessibility"}, std::nullopt, {}, {});
    std::vector<std::string> log;
    const auto cleared = Repair::apply(
        plan, "com.lumevaro.quillmar", "legacytest", [] { return true; },
        [&log](const std::string &line) { log.push_back(line); });
    // Accessibility is reported as cleared although no grant for it was set. The result lists the
    // services whose legacy reset succeeded, and having nothing to remove counts as success.
    EXPECT_EQ(cleared, (std::set<std::string>{"ScreenCapture", "Accessibility"}));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "legacy repair: reset ScreenCapture,Accessibility for com.example.old: ok");
    // Unregistering leaves the files in place, and no owned action covers this copy, so the line
    // tells the user to remove it. Otherwise its own desktop entry could bring it back.
    EXPECT_EQ(log[1], "legacy repair: unregistered " + copiesFound[0].description() +
                          " ok; the file is still there, remove it so the desktop cannot "
                          "register it again");
    const std::string table = screenshotTable();
    EXPECT_THAT(table, Not(HasSubstr("com.example.old")));
    EXPECT_THAT(table, HasSubstr("'com.example.other'"));
    // Applying the plan also records an epoch under the app's name, here "legacytest". Each test
    // uses a name of its own, so a record from another one can't make this check pass.
    EXPECT_TRUE(VKSystemSettingsRefresh::epoch("legacytest"));

    // Nothing left for the id, and a service the store has no table for.
    EXPECT_TRUE(Repair::tccReset("ScreenCapture", "com.example.old"));
    EXPECT_TRUE(Repair::tccReset("Microphone", "com.example.never"));
}

TEST_F(GrantStoreTest, StubResetMarksItsIdentifierDoneOnlyWhenEveryResetWent) {
    grantScreenshot("com.example.stubbed");
    // No copy is registered for this identifier and it is not marked done, so the plan chooses the
    // way through a stub. The own reading is on, which adds a note and no own reset.
    const auto plan = Repair::plan({"com.example.stubbed"}, {}, {"ScreenCapture"}, false, {}, {});
    std::vector<std::string> log;
    auto sink = [&log](const std::string &line) { log.push_back(line); };
    EXPECT_TRUE(Repair::apply(plan, "com.lumevaro.quillmar", "stubtest", {}, sink).empty())
        << "stub resets clear nothing of this app";
    // A single line is logged. The stub's registration and removal are part of the reset and are
    // not reported as an unregistered copy.
    EXPECT_THAT(log, ElementsAre("legacy repair: reset ScreenCapture for com.example.stubbed via "
                                 "a stub: ok"));
    EXPECT_THAT(screenshotTable(), Not(HasSubstr("com.example.stubbed")));
    // The identifier is remembered under the app's name, so the next plan can be given stubDone()
    // and skip it. Without that each launch would build the stub again.
    EXPECT_EQ(Repair::stubDone("stubtest"), (std::set<std::string>{"com.example.stubbed"}));
    EXPECT_FALSE(
        fs::exists(platform::Paths::cacheHome() / "stubtest/tcc-stub/com.example.stubbed"));

    // With the store gone from the bus, every reset fails.
    setenv("DBUS_SESSION_BUS_ADDRESS", emptyBus->address.c_str(), 1);
    log.clear();
    // The done list holds com.example.stubbed and not this identifier, so a stub reset is planned
    // although the list is not empty.
    const auto failing =
        Repair::plan({"com.example.second"}, {}, {"ScreenCapture", "Accessibility"}, std::nullopt,
                     Repair::stubDone("stubtest"), {});
    Repair::apply(failing, "com.lumevaro.quillmar", "stubtest", {}, sink);
    EXPECT_THAT(log, ElementsAre("legacy repair: reset ScreenCapture,Accessibility for "
                                 "com.example.second via a stub: FAILED"));
    // A failed reset must not mark the identifier as done, so that a later launch tries again. The
    // entry from the successful run is kept.
    EXPECT_EQ(Repair::stubDone("stubtest"), (std::set<std::string>{"com.example.stubbed"}));
    // The stub is cleaned up after a failure as well, both its folder and its entry. One left
    // behind would be found as a registered legacy copy at the next launch.
    EXPECT_FALSE(fs::exists(platform::Paths::cacheHome() / "stubtest/tcc-stub/com.example.second"));
    EXPECT_TRUE(Repair::registeredRoots("com.example.second").empty());
}

TEST_F(GrantStoreTest, ApplyReportsFailuresAndRechecksTheOwnGrant) {
    setenv("DBUS_SESSION_BUS_ADDRESS", emptyBus->address.c_str(), 1);
    const fs::path apps = copies / "Apps";
    const fs::path owned = makeRoot(apps / "Old", "com.example.old", "Old");
    writeEntry(userApps, "com.example.old", "Old", owned / "bin/quillmar");
    // The plan is filled in by hand because Repair::plan would not list the same own reset twice.
    // This brings failures and successes of each kind into one run.
    Repair::Plan plan;
    plan.legacyResets = {{"com.example.old", {"ScreenCapture"}, false}};
    plan.copies = {{owned.string(), "com.example.old", true},
                   {"/nowhere/else", "com.example.old", false}};
    plan.ownedActions = {{owned.string(), "com.example.old", Disposition::remove}};
    // Two entries make apply ask the recheck twice. The callback returns true the first time, so a
    // reset is tried and fails, and false the second time, so the grant now reads on and is left
    // alone.
    plan.ownResets = {"ScreenCapture", "ScreenCapture"};
    int rechecks = 0;
    std::vector<std::string> log;
    const auto cleared = Repair::apply(
        plan, "com.lumevaro.quillmar", "failtest", [&rechecks] { return ++rechecks == 1; },
        [&log](const std::string &line) { log.push_back(line); });
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(rechecks, 2);
    // A failed step does not end the run; all six lines appear in the order of the plan. The owned
    // copy's line has no advice to remove the file, since the owned action deletes it next, while
    // the copy that nothing else handles gets that advice.
    EXPECT_THAT(
        log,
        ElementsAre(
            "legacy repair: reset ScreenCapture for com.example.old: FAILED",
            "legacy repair: unregistered " + owned.string() + "  [com.example.old, legacy id] ok",
            "legacy repair: unregistered /nowhere/else  [com.example.old, same name, other id] "
            "FAILED"
            "; the file is still there, remove it so the desktop cannot register it again",
            "legacy repair: removed " + owned.string() +
                " [com.example.old], a copy in a folder this app owns, so the desktop cannot "
                "register it again",
            "legacy repair: reset own ScreenCapture (com.lumevaro.quillmar) so its prompt re-arms: "
            "FAILED",
            "legacy repair: own ScreenCapture now reads on; not reset"));
    EXPECT_TRUE(VKSystemSettingsRefresh::epoch("failtest")) << "recorded whatever the outcome";
}

// ---- twins ----------------------------------------------------------------------------------

TEST_F(RegistryTest, TwinsNameTheOtherCopiesOnce) {
    const fs::path self = makeRoot(copies / "self", "com.example.app", "App");
    // The name and the display name differ only in case, and the program has a name of its own.
    // Three sources therefore give two listed names.
    const fs::path first =
        makeRoot(copies / "first", "com.example.app", "quill old", "quill-old", "Quill Old");
    // This copy shares its program name with the first, so in the scan it adds only "Quill
    // Second".
    const fs::path second =
        makeRoot(copies / "second", "com.example.app", "Quill Second", "quill-old");
    writeEntry(userApps, "com.example.app", "App", first / "bin/quill-old");
    writeEntry(systemApps, "com.example.app", "App", second / "bin/quill-old");
    fs::create_directories(copies / "data3/applications");
    // All three entries have the same id, so they need three data folders: one file name can exist
    // only once in each. This one registers the running copy, which the scan has to leave out.
    writeEntry(copies / "data3/applications", "com.example.app", "App", self / "bin/quillmar");
    // The new folder is added behind the old one, so the order of the search stays user, system,
    // data3. TearDown clears the variable again.
    setenv("XDG_DATA_DIRS", (systemData.string() + ":" + (copies / "data3").string()).c_str(), 1);

    EXPECT_THAT(VKBundleTwins::listedNames(first.string()), ElementsAre("Quill Old", "quill-old"))
        << "names that differ only in case are listed once, as the display name writes it";
    // The names follow the order of the registry, the user's copy before the system's. The entries
    // all say "App", which is missing from the result: the names come from each root's bundle
    // information.
    EXPECT_THAT(VKBundleTwins::scan("com.example.app", self.string()),
                ElementsAre("Quill Old", "quill-old", "Quill Second"));
    // Without an identifier there is nothing to look up, so the result is empty and not a list of
    // all copies.
    EXPECT_TRUE(VKBundleTwins::scan(std::nullopt, self.string()).empty());
    EXPECT_EQ(VKBundleTwins::displayName(first.string()), "Quill Old");
    // The folder "bare" is not created at all. With no bundle information to read, displayName
    // falls back to the last part of the path, so it has something to show where listedNames has
    // nothing.
    EXPECT_EQ(VKBundleTwins::displayName((copies / "bare").string()), "bare");
    // A build tree or any folder without bundle information is listed by no
    // name at all.
    EXPECT_TRUE(VKBundleTwins::listedNames(copies.string()).empty());
}
