// The application's permission: the file-manager extension's registry reading,
// its state over real XDG folders in the test home, the registration a press
// makes; the serving-helper check (tables and a live process); the survival
// self-test; the drag companion over a fake drag helper host.
#include "app/permissions/model/QmrFinderExtension.h"
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKSurvivalCore.h"
#include "app/permissions/screens/VKDragCompanion.h"
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKDragHelperModel.h"
#include "platform/FileIO.h"
#include "platform/crypto/Digest.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace fx = QmrFinderExtension;

namespace {

const std::string kPermAppID = "com.lumevaro.quillmar.finder";

// Makes the parent folders first, as a file stream does not create them. The stream is a
// temporary, so the text is flushed and the file closed before the next statement reads it.
void permAppWrite(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
}

// A file that cannot be read gives a marker text, so a failed comparison shows the file was
// missing rather than empty.
std::string permAppRead(const fs::path &file) {
    return platform::FileIO::read(file).value_or("<missing>");
}

// A copy's entry, its action running `program`.
std::string permAppEntry(const std::string &program, bool hidden = false) {
    // Two Exec lines: the entry's own one runs a fixed application path, the action's one runs
    // `program`. The tests tell one copy from another by the action's program. The version 1.4
    // comes back in the registry listing.
    return std::string("[Desktop Entry]\nType=Application\nVersion=1.4\nName=Quillmar\n") +
           (hidden ? "Hidden=true\n" : "") + "Exec=" + fx::execArgument("/x/bin/quillmar") +
           " %u\nMimeType=x-scheme-handler/qeliz;\nActions=open-in-quillmar;\n\n"
           "[Desktop Action open-in-quillmar]\nName=Open in Quillmar\nExec=" +
           fx::execArgument(program) + " open -- %F\n";
}

// An install root with the programs and the two entries the build ships.
struct PermAppRoot {
    fs::path root;
    explicit PermAppRoot(const fs::path &at) : root(at) {
        permAppWrite(root / "bin/quillmar", "app");
        permAppWrite(root / "bin/quillmar-finder", "finder");
        // Names a program in a build tree, not in this root, so the press test can see that
        // registering rewrote the path.
        permAppWrite(root / "share/applications" / (kPermAppID + ".desktop"),
                     permAppEntry("/build/tree/bin/quillmar-finder"));
        // Holds one Exec that names a build program and one that runs gapplication. The press test
        // expects the first rewritten for this root and the second left alone.
        permAppWrite(
            root / "share/applications/com.lumevaro.quillmar.desktop",
            "[Desktop Entry]\nType=Application\nName=Quillmar\nExec=\"/build/tree/bin/quillmar\" "
            "%U\n"
            "Actions=new-window;\n\n[Desktop Action new-window]\nName=New Window\n"
            "Exec=gapplication action com.lumevaro.quillmar newWindow\n");
    }
    // Takes the path from the code under test, so an entry written with it matches what that code
    // looks for.
    std::string finder() const { return fx::finderProgram(root); }
};

// Nothing is created here: each folder comes into being when a test writes to it, so a test starts
// with no entry and no default handler.
fx::Folders permAppFolders(const fs::path &base) {
    fx::Folders folders;
    folders.dataHome = base / "data-home";
    folders.dataDirs = {base / "data-a", base / "data-b"};
    folders.configHome = base / "config-home";
    folders.configDirs = {base / "config-a"};
    return folders;
}

// Replaces the folder's whole list, so a second call for the same folder drops what the first one
// set.
void permAppSetHandler(const fs::path &configFolder, const std::string &id) {
    permAppWrite(configFolder / "mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/qeliz=" + id + "\n");
}

} // namespace

TEST(QmrFinderExtension, ElectedStateReadsTheFirstLineForThisPathOnly) {
    const std::string path = "/opt/quillmar/bin/quillmar-finder";
    const std::string tail = "\tuid\t2026-01-01 00:00:00 +0000\t";
    struct Case {
        const char *name;
        std::string listing;
        std::optional<bool> expected;
    };
    // Three answers are kept apart: true for a line marked plus, false for a line with any other
    // mark or none, and no value when no line names this path. The path has to end at a blank, a
    // tab or the line's end, which is why the same path with "-old" after it gives no value.
    const Case cases[] = {
        {"plus", "+    id(1)" + tail + path + "\n", true},
        {"plus after leading blanks", "   \t+    id(1)" + tail + path + "\n", true},
        {"minus", "-    id(1)" + tail + path + "\n", false},
        {"no mark", "     id(1)" + tail + path + "\n", false},
        {"only the first line for the path counts",
         "-    id(1)" + tail + path + "\n+    id(1)" + tail + path, false},
        {"a longer path is another copy", "+    id(1)" + tail + path + "-old\n", std::nullopt},
        {"the path followed by a tab", "+    id(1)\t" + path + "\tmore\n", true},
        {"the path followed by a space", "+    id(1)\t" + path + " (x)\n", true},
        {"another copy only", "+    id(1)" + tail + "/tmp/build/bin/quillmar-finder\n",
         std::nullopt},
        {"empty lines dropped", "\n\n+    id(1)" + tail + path + "\n\n", true},
        {"empty", "", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fx::electedState(c.listing, path), c.expected) << c.name;
}

TEST(QmrFinderExtension, IdentityAndPage) {
    // An empty application id falls back to the built-in one; a given id gets ".finder" added.
    EXPECT_EQ(fx::bundleID(""), "com.lumevaro.quillmar.finder");
    EXPECT_EQ(fx::bundleID("org.example.app"), "org.example.app.finder");
    EXPECT_EQ(fx::desktopID(), kPermAppID + ".desktop");
    EXPECT_EQ(fx::settingsURL(), VKPermissionProbes::Pane::loginItems());
    EXPECT_FALSE(VKPermissionProbes::Pane::settingsPanel(fx::settingsURL()));
}

TEST(QmrFinderExtension, ExecArgumentsRoundTripAsTheBuildQuotesThem) {
    for (const std::string path :
         {"/opt/quillmar/bin/quillmar-finder", "/home/a b/100%/bin/quillmar-finder",
          "/x/\"q\"/$HOME/`t`/back\\slash/bin/quillmar-finder"}) {
        // execArgument quotes the path and execProgram takes the first argument back out, dropping
        // " open -- %F". The three paths cover a plain one, one with a blank and a percent sign,
        // and one with each character that needs a backslash inside the quotes.
        EXPECT_EQ(fx::execProgram(fx::execArgument(path) + " open -- %F"), path) << path;
    }
    // The build's own quoting of a plain path and of the reserved characters.
    EXPECT_EQ(fx::execArgument("/a b/q"), "\"/a b/q\"");
    // The written text is "/a\\$b%%c" with two backslashes: one is used up when the entry's string
    // value is read, the other when the quoted argument is. The percent sign is doubled because a
    // single one starts a field code such as %F.
    EXPECT_EQ(fx::execArgument("/a$b%c"), "\"/a\\\\$b%%c\"");
    // A program without quotes is read as well, up to the first blank.
    EXPECT_EQ(fx::execProgram("/usr/bin/quillmar-finder share -- %F"), "/usr/bin/quillmar-finder");
}

TEST(QmrFinderExtension, EnabledOverTheXdgFolders) {
    struct Case {
        const char *name;
        // What is placed in the folders before the reading.
        std::function<void(const fx::Folders &, const PermAppRoot &, const PermAppRoot &)> arrange;
        // `registry` keeps "no entry found" (no value) apart from "found but not in force"
        // (false); `enabled` is false for both.
        bool enabled;
        std::optional<bool> registry;
    };
    const std::string desktopFile = kPermAppID + ".desktop";
    const Case cases[] = {
        {"nothing registered", [](auto &, auto &, auto &) {}, false, std::nullopt},
        {"ours, the links ours",
         [&](const fx::Folders &f, const PermAppRoot &ours, const PermAppRoot &) {
             permAppWrite(f.dataHome / "applications" / desktopFile, permAppEntry(ours.finder()));
             permAppSetHandler(f.configHome, desktopFile);
         },
         true, true},
        {"ours registered, the links unset",
         [&](const fx::Folders &f, const PermAppRoot &ours, const PermAppRoot &) {
             // Being registered is not enough: without a default handler for the scheme the entry
             // is listed but counts as off.
             permAppWrite(f.dataHome / "applications" / desktopFile, permAppEntry(ours.finder()));
         },
         false, false},
        {"another copy first",
         [&](const fx::Folders &f, const PermAppRoot &ours, const PermAppRoot &other) {
             // The data home is searched before the data folders, so the other copy's entry
             // shadows ours under the same file name. The handler names that file name, and so
             // leads to the other copy.
             permAppWrite(f.dataHome / "applications" / desktopFile, permAppEntry(other.finder()));
             permAppWrite(f.dataDirs[0] / "applications" / desktopFile,
                          permAppEntry(ours.finder()));
             permAppSetHandler(f.configHome, desktopFile);
         },
         false, false},
        {"ours Hidden",
         [&](const fx::Folders &f, const PermAppRoot &ours, const PermAppRoot &) {
             // A Hidden entry counts as deleted and also masks entries of the same name in later
             // folders, so the visible copy in the second data folder does not bring the
             // permission back.
             permAppWrite(f.dataHome / "applications" / desktopFile,
                          permAppEntry(ours.finder(), true));
             permAppWrite(f.dataDirs[1] / "applications" / desktopFile,
                          permAppEntry(ours.finder()));
             permAppSetHandler(f.configHome, desktopFile);
         },
         false, false},
        {"the links go to another application",
         [&](const fx::Folders &f, const PermAppRoot &ours, const PermAppRoot &) {
             permAppWrite(f.dataHome / "applications" / desktopFile, permAppEntry(ours.finder()));
             // The other application's entry has to exist. Without it the handler would count as
             // not installed and the search would move on to the lower list, which names ours, and
             // the case would read on.
             permAppWrite(f.dataDirs[0] / "applications/org.example.Other.desktop",
                          "[Desktop Entry]\nType=Application\nName=Other\nExec=other %u\n");
             permAppSetHandler(f.configHome, "org.example.Other.desktop");
             // A lower list naming ours does not override the higher one.
             permAppSetHandler(f.configDirs[0], desktopFile);
         },
         false, false},
        {"a handler that is not installed passes to the next list",
         [&](const fx::Folders &f, const PermAppRoot &ours, const PermAppRoot &) {
             permAppWrite(f.dataDirs[0] / "applications" / desktopFile,
                          permAppEntry(ours.finder()));
             // No folder holds an entry by this name, so the config home's choice is passed over.
             // The next list that names a handler is the one beside our entry in the first data
             // folder.
             permAppSetHandler(f.configHome, "org.example.Gone.desktop");
             permAppWrite(f.dataDirs[0] / "applications/mimeapps.list",
                          "[Default Applications]\nx-scheme-handler/qeliz=" + desktopFile + "\n");
         },
         true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so entries and handler lists from one case cannot decide
        // the next.
        const fs::path base = qmtest::makeScratchDir("xdg");
        const PermAppRoot ours(base / "ours"), other(base / "other");
        const fx::Folders folders = permAppFolders(base);
        c.arrange(folders, ours, other);
        EXPECT_EQ(fx::registrySaysEnabled(ours.root, folders), c.registry)
            << fx::registryListing(folders);
        EXPECT_EQ(fx::isEnabled(ours.root, folders), c.enabled);
        // A root that does not ship the entry is never on, whatever is listed.
        fs::remove(ours.root / "share/applications" / desktopFile);
        // The XDG folders still hold what the case arranged. In the cases that read on a moment
        // ago, the change to off therefore comes from the missing shipped entry alone.
        EXPECT_FALSE(fx::isInstalled(ours.root));
        EXPECT_FALSE(fx::isEnabled(ours.root, folders));
    }
}

TEST(QmrFinderExtension, RegistryListsEveryCopyInSearchOrder) {
    const fs::path base = qmtest::makeScratchDir("xdg-list");
    const PermAppRoot ours(base / "ours"), other(base / "other");
    const fx::Folders folders = permAppFolders(base);
    const std::string desktopFile = kPermAppID + ".desktop";
    permAppWrite(folders.dataHome / "applications" / desktopFile, permAppEntry(ours.finder()));
    // Goes into the last data folder and leaves the one before it empty, so the listing has to
    // pass over a folder without an entry and still find this copy.
    permAppWrite(folders.dataDirs[1] / "applications" / desktopFile, permAppEntry(other.finder()));
    permAppSetHandler(folders.configHome, desktopFile);
    const std::string listing = fx::registryListing(folders);
    std::istringstream lines(listing);
    std::string first, second, extra;
    ASSERT_TRUE(std::getline(lines, first));
    ASSERT_TRUE(std::getline(lines, second));
    // Two entries give two lines; the empty data folder adds none.
    EXPECT_FALSE(std::getline(lines, extra));
    // A search from position 0 that returns 0 is a starts-with test. The line opens with the mark,
    // four blanks, the id with the entry's version in brackets, a tab, the entry's file and
    // another tab. What follows up to the program is not checked.
    EXPECT_EQ(first.rfind("+    " + kPermAppID + "(1.4)\t" +
                              (folders.dataHome / "applications" / desktopFile).string() + "\t",
                          0),
              0u)
        << first;
    // The line must end in a tab and the program's path. The size is compared first because the
    // subtraction is unsigned and would wrap round on a line that is too short.
    EXPECT_TRUE(first.size() > ours.finder().size() &&
                first.substr(first.size() - ours.finder().size() - 1) == "\t" + ours.finder());
    // Both copies share the file name the handler list gives, but just the first in search order
    // gets the plus.
    EXPECT_EQ(second.rfind("-    ", 0), 0u) << second;
    // The shadowed copy is listed without a plus, so asking about it gives false and not "no
    // value".
    EXPECT_EQ(fx::electedState(listing, other.finder()), false);
}

TEST(QmrFinderExtension, APressRegistersThisCopyForTheUser) {
    const fs::path base = qmtest::makeScratchDir("xdg-press");
    // A root whose path needs the Exec quoting.
    const PermAppRoot ours(base / "my apps" / "50%");
    const fx::Folders folders = permAppFolders(base);
    // The person's other defaults stay as they were.
    permAppWrite(folders.configHome / "mimeapps.list",
                 "[Default Applications]\ntext/html=org.example.Browser.desktop\n\n"
                 "[Added Associations]\napplication/pdf=org.example.Reader.desktop;\n");
    // Checks the starting point: the entry ships in the root, but nothing is registered yet, so a
    // later "on" is the work of the press.
    ASSERT_FALSE(fx::isEnabled(ours.root, folders));

    // No value means success; a value stands for a failure.
    ASSERT_EQ(fx::registerForUser(ours.root, folders), std::nullopt);

    const std::string finderEntry =
        permAppRead(folders.dataHome / "applications" / (kPermAppID + ".desktop"));
    // The expected text is quoted from the plain path, so the folder "50%" has to appear as "50%%"
    // in the entry, and the blank in "my apps" stays inside the quotes.
    EXPECT_NE(
        finderEntry.find("Exec=" + fx::execArgument((ours.root / "bin/quillmar-finder").string()) +
                         " open -- %F\n"),
        std::string::npos)
        << finderEntry;
    // The entry's own Exec is rewritten to this root's application too, and keeps its %u.
    EXPECT_NE(finderEntry.find("Exec=" + fx::execArgument((ours.root / "bin/quillmar").string()) +
                               " %u\n"),
              std::string::npos)
        << finderEntry;
    const std::string appEntry =
        permAppRead(folders.dataHome / "applications/com.lumevaro.quillmar.desktop");
    // The application's entry is registered along with the extension's, with its program moved to
    // this root and its %U kept.
    EXPECT_NE(
        appEntry.find("Exec=" + fx::execArgument((ours.root / "bin/quillmar").string()) + " %U\n"),
        std::string::npos)
        << appEntry;
    // This command is not a program of the install root, so it is copied unchanged.
    EXPECT_NE(appEntry.find("Exec=gapplication action com.lumevaro.quillmar newWindow\n"),
              std::string::npos);

    const std::string defaults = permAppRead(folders.configHome / "mimeapps.list");
    // The whole file is compared. The new line goes at the end of its own group, before the blank
    // line, and the person's lines keep their text and order.
    EXPECT_EQ(defaults, "[Default Applications]\ntext/html=org.example.Browser.desktop\n"
                        "x-scheme-handler/qeliz=" +
                            kPermAppID +
                            ".desktop\n\n"
                            "[Added Associations]\napplication/pdf=org.example.Reader.desktop;\n");
    // Reads the handler back through the search over the lists, which also requires the entry it
    // names to be installed.
    EXPECT_EQ(fx::defaultHandler(folders, fx::schemeType), kPermAppID + ".desktop");
    EXPECT_TRUE(fx::isEnabled(ours.root, folders));

    // Again: the same files, the handler line replaced rather than repeated.
    ASSERT_EQ(fx::registerForUser(ours.root, folders), std::nullopt);
    EXPECT_EQ(permAppRead(folders.configHome / "mimeapps.list"), defaults);

    // A copy that ships no entry registers nothing.
    const PermAppRoot bare(base / "bare");
    fs::remove(bare.root / "share/applications" / (kPermAppID + ".desktop"));
    EXPECT_NE(fx::registerForUser(bare.root, permAppFolders(base / "elsewhere")), std::nullopt);
    // The refusal has to come before the first write: not even the base folder may exist
    // afterwards.
    EXPECT_FALSE(fs::exists(base / "elsewhere"));
}

TEST(QmrFinderExtension, SelftestPrintsSixCasesAndPasses) {
    std::ostringstream out;
    EXPECT_TRUE(fx::selftestElectedState(out));
    // The whole text is compared, so a case added, reordered or reworded in the self-test needs
    // the same change here. One case must read on; the other five guard against reading on
    // wrongly.
    EXPECT_EQ(out.str(),
              "PASS  this appex listed + reads ON (control)\n"
              "PASS  this appex listed - reads OFF (decoy)\n"
              "PASS  this appex listed with no mark reads OFF (decoy)\n"
              "PASS  only a stale build copy listed + is NO answer for this app (decoy)\n"
              "PASS  this appex - beside a stale copy + reads OFF (decoy: the stale copy must not "
              "answer)\n"
              "PASS  empty registry output is NO answer (decoy: fails open)\n"
              "finder-extension-state selftest OK (1 control, 5 decoys)\n");
}

TEST(QmrPermissions, TheOnePermissionAndTheProduct) {
    const VKWizardProduct product = QmrPermissions::product();
    EXPECT_EQ(product.slug, "quillmar");
    EXPECT_FALSE(product.headline);
    EXPECT_TRUE(product.legacyBundleIdentifiers.empty());
    const auto permissions = QmrPermissions::permissions();
    // Stops the test here when the count is wrong, since front() on an empty list is undefined.
    ASSERT_EQ(permissions.size(), 1u);
    const VKPermission &p = permissions.front();
    EXPECT_EQ(p.id, "findersync");
    EXPECT_EQ(p.title, "File Manager Extension");
    EXPECT_EQ(p.settingsURL, VKPermissionProbes::Pane::loginItems());
    EXPECT_TRUE(p.isOptional);
    EXPECT_TRUE(p.restartsOnStaleGrant);
    EXPECT_FALSE(p.requiresManualDrag);
    EXPECT_FALSE(p.dialogImageName);
    // The row the person is told to tick carries the product's name, so the two have to change
    // together.
    EXPECT_EQ(p.rowsToTick, std::vector<std::string>{product.name});
    ASSERT_TRUE(p.probe && p.request);
    // The texts must not contain the word "Finder"; the search is case-sensitive. A missing
    // costOfSkipping is searched as an empty text and passes.
    for (const std::string &text : {p.benefit, p.boundary, p.costOfSkipping.value_or("")})
        EXPECT_EQ(text.find("Finder"), std::string::npos) << text;
    const VKResolvedBrand dark(QmrPermissions::brand(), true),
        light(QmrPermissions::brand(), false);
    // Components in 0..1 (a double division once made every colour near black).
    EXPECT_EQ(dark.accent, (VKColor{0xCE / 255.0, 0xB0 / 255.0, 0x6B / 255.0, 1}));
    EXPECT_EQ(light.accentText, (VKColor{0x8A / 255.0, 0x64 / 255.0, 0x14 / 255.0, 1}));
    EXPECT_GT(light.ground->red, 0.9);
}

TEST(VKSurvivalServing, OwnPathAndServingTables) {
    using namespace VKSurvivalCore;
    const std::string root = "/opt/quillmar";
    const std::string h = "010203", other = "090909";
    // Maps a helper's file name to the hash of its code. The hashes in this test are plain marker
    // texts that are just compared for equality.
    const OwnHashes own{{"quillmar-finder", h}};
    struct PathCase {
        std::string path;
        bool own;
    };
    // The first three spell the same file, so the path is normalised before it is compared. The
    // root is matched as a whole folder name, which keeps "quillmar2" out, and the helper must lie
    // directly in bin, which keeps "bin/sub" and "lib" out. The application itself is not a
    // helper.
    const PathCase paths[] = {
        {"/opt/quillmar/bin/quillmar-finder", true},
        {"/opt/quillmar/./bin//quillmar-finder", true},
        {"/opt/x/../quillmar/bin/quillmar-finder", true},
        {"/tmp/b/quillmar/bin/quillmar-finder", false},
        {"/opt/quillmar2/bin/quillmar-finder", false},
        {"/opt/quillmar/bin/quillmar", false},
        {"/opt/quillmar/bin", false},
        {"/opt/quillmar/bin/sub/quillmar-finder", false},
        {"/opt/quillmar/lib/quillmar-finder", false},
    };
    for (const auto &c : paths)
        EXPECT_EQ(isOwnExtensionPath(c.path, root), c.own) << c.path;

    struct ServesCase {
        std::optional<std::string> path;
        std::optional<std::string> hash;
        OwnHashes hashes;
        std::optional<Serves> expected;
    };
    // Away from this root, a process counts when its hash equals the one kept under its file name
    // and it lies in the bin of some install folder; a bare "/bin" or a file outside a bin is
    // refused even with the right hash. With no path, the hash alone decides. In the last two rows
    // the path is this root's own, so a missing or different hash does not matter.
    const ServesCase serves[] = {
        {"/opt/quillmar.usc-old/bin/quillmar-finder", h, own, Serves::code},
        {"/opt/quillmar.usc-old/bin/quillmar-finder", other, own, std::nullopt},
        {"/opt/quillmar.usc-old/bin/quillmar-finder", std::nullopt, own, std::nullopt},
        {"/opt/quillmar.usc-old/bin/quillmar-finder", std::string(), own, std::nullopt},
        {"/tmp/x/bin/other-helper", h, own, std::nullopt},
        {"/tmp/quillmar-finder", h, own, std::nullopt},
        {"/bin/quillmar-finder", h, own, std::nullopt},
        {std::nullopt, h, own, Serves::code},
        {std::nullopt, other, own, std::nullopt},
        {"/opt/quillmar/bin/quillmar-finder", std::nullopt, {}, Serves::path},
        {"/opt/quillmar/bin/quillmar-finder", other, own, Serves::path},
    };
    for (const auto &c : serves)
        EXPECT_EQ(extensionServes(c.path, root, c.hash, c.hashes), c.expected)
            << c.path.value_or("<none>") << " " << c.hash.value_or("<none>");
}

TEST(VKSurvivalServing, ScanPrefersPathAndReadsHashesOnlyWhereTheyCount) {
    using namespace VKSurvivalCore;
    const std::string root = "/opt/quillmar";
    const OwnHashes own{{"quillmar-finder", "aa"}};
    // Each process sets one trap: 10 has our hash under a foreign name, 11 has no readable path,
    // 12 is the helper in another root, and 13 is ours by path while its hash differs.
    const std::map<int, std::optional<std::string>> paths = {
        {10, "/usr/bin/true"},
        {11, std::nullopt},
        {12, "/old/quillmar/bin/quillmar-finder"},
        {13, "/opt/quillmar/bin/quillmar-finder"},
    };
    const std::map<int, std::string> hashes = {{10, "aa"}, {11, "aa"}, {12, "aa"}, {13, "bb"}};
    std::vector<int> hashed;
    auto pathOf = [&](int pid) { return paths.at(pid); };
    auto hashOf = [&](int pid) -> std::optional<std::string> {
        // Notes which processes had their hash read, so the test can check that the scan asks for
        // it just where it can change the answer.
        hashed.push_back(pid);
        return hashes.at(pid);
    };
    // 10 and 11: the unreadable path is judged by its code.
    EXPECT_EQ(findServingExtension(root, own, {10, 11}, pathOf, hashOf),
              (ServingProcess{11, Serves::code}));
    // 10 is ruled out by its file name, so its hash is not read although it would have matched.
    EXPECT_EQ(hashed, std::vector<int>{11});
    // A later code match replaces an earlier one; a path match ends the scan.
    hashed.clear();
    // Both match by code, and the later one is returned.
    EXPECT_EQ(findServingExtension(root, own, {11, 12}, pathOf, hashOf),
              (ServingProcess{12, Serves::code}));
    // 11 matches by code first, then 13 matches by path and wins. 12 comes after it and would
    // match by code, but no longer replaces the result.
    EXPECT_EQ(findServingExtension(root, own, {11, 13, 12}, pathOf, hashOf),
              (ServingProcess{13, Serves::path}));
    // A matching hash does not help a process whose known path is not a helper's.
    EXPECT_EQ(findServingExtension(root, own, {10}, pathOf, hashOf), std::nullopt);
    EXPECT_EQ(findServingExtension(root, own, {}, pathOf, hashOf), std::nullopt);
}

TEST(VKSurvivalServing, LiveProcessesByPathThenByCodeAfterDeletion) {
    using namespace VKSurvivalCore;
    auto own = livePIDs();
    // The list is optional, so it is checked before the next line looks into it.
    ASSERT_TRUE(own);
    EXPECT_NE(std::find(own->begin(), own->end(), static_cast<int>(::getpid())), own->end());
    // The process link is resolved to the real file, so livePath has to give the resolved path and
    // not a link to it.
    EXPECT_EQ(livePath(::getpid()), fs::canonical("/proc/self/exe").string());
    // 64 characters is the length of a SHA-256 in hex, the form ownExtensionHashes gives, so the
    // two can be compared as text.
    EXPECT_EQ(kernelCodeHash(::getpid())->size(), 64u);
    // Process 0 has no entry under /proc, so there is no path to read.
    EXPECT_FALSE(livePath(0));

    // Googletest allows one capture of stdout at a time, so it has to be ended by
    // GetCapturedStdout before another test starts its own.
    testing::internal::CaptureStdout();
    const bool passed = liveExtensionSelftest(QM_SERVING_HOLD_PROGRAM);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(passed);
    EXPECT_EQ(
        out,
        "live extension selftest: OK (in place by path, deleted copy by code, another build's code "
        "refused)\n");
}

TEST(VKSurvivalServing, OwnHashesAreThisRootsHelpers) {
    const fs::path base = qmtest::makeScratchDir("own-hashes");
    permAppWrite(base / "bin/quillmar", "app");
    permAppWrite(base / "bin/quillmar-finder", "finder");
    const auto hashes = VKSurvivalCore::ownExtensionHashes(base.string());
    // The application lies in the same bin but is left out: the map holds the helper alone, keyed
    // by file name, with the hash of the file's content.
    EXPECT_EQ(hashes, (VKSurvivalCore::OwnHashes{
                          {"quillmar-finder", platform::crypto::sha256Hex("finder")}}));
    // A root that does not exist gives an empty map rather than an error. With an empty map a
    // process can still count by its path, but not by its code.
    EXPECT_TRUE(VKSurvivalCore::ownExtensionHashes((base / "missing").string()).empty());
}

TEST(VKSurvivalServing, SurvivalSelftestPasses) {
    testing::internal::CaptureStdout();
    // Stderr is captured as well and shown when the self-test fails.
    testing::internal::CaptureStderr();
    const bool passed = VKSurvivalCore::selftest();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(passed) << err;
    EXPECT_EQ(
        out,
        "permission survival selftest: OK (8 build-copy decoys refused, held once kept across 4 "
        "decoys, login clock, forced windows a to d, act hook gated)\n");
}

namespace {

// A desktop where nothing is going on: no windows, no screens, no settings process. It records
// what a panel was made with and how often the application was returned to, which is what the
// tests below check.
class PermAppDragHost final : public VKDragHelperHost {
public:
    std::unique_ptr<VKDragHelperPanelWindow> makePanel(const std::shared_ptr<VKDragHelperModel> &model,
                                                       VKPermissionDragHelper::Style style,
                                                       const std::string &title,
                                                       std::function<void()> back) override {
        titles.push_back(title);
        // Keeps the back action for the test to run. The panel gets an empty function instead, so
        // the action runs just when a test calls it from `backs`.
        backs.push_back(std::move(back));
        // A panel that only keeps what it is told, as without a display.
        return headless->makePanel(model, style, title, {});
    }
    std::vector<VKPermissionDragHelper::WindowInfo> onScreenWindows() override { return {}; }
    std::vector<std::int32_t> settingsPIDs() override { return {}; }
    std::optional<std::int32_t> frontmostPID() override { return std::nullopt; }
    std::int32_t ownPID() override { return 900; }
    std::optional<std::int32_t> secureInputPID() override { return std::nullopt; }
    std::vector<VKPermissionDragHelper::Screen> screens() override { return {}; }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override { return std::nullopt; }
    void returnToApp() override { ++returns; }
    std::optional<std::int32_t> startSettings(const std::string &) override { return std::nullopt; }

    // `titles` and `backs` grow together, one of each for a panel made, so equal positions belong
    // to the same panel.
    std::vector<std::string> titles;
    std::vector<std::function<void()>> backs;
    int returns = 0;

private:
    std::shared_ptr<VKDragHelperHost> headless = makeHeadlessDragHelperHost();
};

class DragCompanionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        // The helper and the companion are shared objects that outlive a test. The helper is reset
        // before the host is set, so the reset cannot undo the new host.
        VKPermissionDragHelper::resetForTesting();
        host = std::make_shared<PermAppDragHost>();
        VKPermissionDragHelper::setHost(host);
        VKDragCompanion::shared().resetForTesting();
    }
    void TearDown() override {
        // Resets both again, so that no panel, permission id or host of this test reaches the next
        // one.
        VKDragCompanion::shared().resetForTesting();
        VKPermissionDragHelper::resetForTesting();
    }
    // A permission with just the fields the companion needs here: the id it reports back and the
    // page that decides whether the helper serves it. The title repeats the id.
    static VKPermission on(const std::string &id, const std::string &pane) {
        VKPermission permission;
        permission.id = id;
        permission.title = id;
        permission.settingsURL = pane;
        return permission;
    }
    VKDragCompanion &companion() { return VKDragCompanion::shared(); }
    VKPermissionDragHelper &helper() { return VKPermissionDragHelper::shared(); }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<PermAppDragHost> host;
    const VKWizardProduct product = VKWizardProduct::make("Quillmar", "quillmar");
    const VKWizardBrand brand = QmrPermissions::brand();
};

} // namespace

TEST_F(DragCompanionTest, DragCapablePanes) {
    namespace Pane = VKPermissionProbes::Pane;
    EXPECT_TRUE(VKDragCompanion::isDragCapable(on("x", Pane::fullDisk())));
    EXPECT_TRUE(VKDragCompanion::isDragCapable(on("x", Pane::screenRecording())));
    EXPECT_FALSE(VKDragCompanion::isDragCapable(on("x", Pane::microphone())));
    EXPECT_FALSE(VKDragCompanion::isDragCapable(on("x", Pane::loginItems())));
    // Two of the four are checked by name above; the count makes a pane added to or dropped from
    // the list show up here.
    EXPECT_EQ(VKDragCompanion::dragCapablePanes().size(), 4u);
}

TEST_F(DragCompanionTest, ShowConfirmAndHide) {
    namespace Pane = VKPermissionProbes::Pane;
    // A pane the helper does not serve changes nothing.
    companion().show(product, brand, on("findersync", Pane::loginItems()));
    // permissionID is the permission the helper shows for now, lastShownID the last one it was
    // shown for. A refused pane must set neither and make no panel.
    EXPECT_FALSE(companion().permissionID);
    EXPECT_FALSE(companion().lastShownID);
    EXPECT_TRUE(host->titles.empty());

    companion().show(product, brand, on("screen", Pane::screenRecording()));
    EXPECT_EQ(companion().permissionID, "screen");
    EXPECT_EQ(companion().lastShownID, "screen");
    ASSERT_EQ(host->titles.size(), 1u);
    EXPECT_NE(host->titles.front().find("for Quillmar"), std::string::npos) << host->titles.front();
    // The helper's own pane is derived from the permission's settings page.
    EXPECT_EQ(helper().pane(), VKPermissionDragHelper::Pane::screenRecording);
    // On a dark ground the helper uses the brand's accentText, the shade for text, and not its
    // plain accent.
    EXPECT_EQ(helper().model()->accent(true), VKResolvedBrand(brand, true).accentText);

    // Another permission's confirmation leaves it showing.
    companion().confirm("other");
    EXPECT_EQ(companion().permissionID, "screen");
    EXPECT_FALSE(helper().confirming());
    companion().confirm("screen");
    // The companion lets go of the permission at once, while the helper goes on to show the
    // confirmation. That is why a second confirm for the same id finds nothing to act on.
    EXPECT_FALSE(companion().permissionID);
    EXPECT_TRUE(helper().confirming());
    EXPECT_TRUE(helper().model()->granted());
    companion().confirm("screen"); // nothing shows for it any more
    EXPECT_EQ(companion().lastShownID, "screen");

    companion().show(product, brand, on("files", Pane::fullDisk()));
    // A new permission can be shown while the helper is still confirming the one before; the
    // companion takes up the new id.
    EXPECT_EQ(companion().permissionID, "files");
    companion().hide();
    EXPECT_FALSE(companion().permissionID);
    // Hiding clears the current id but keeps the last one shown, just as confirming does.
    EXPECT_EQ(companion().lastShownID, "files");
    EXPECT_FALSE(helper().isShowing());

    // The helper's back action returns to the application.
    companion().show(product, brand, on("files", Pane::fullDisk()));
    ASSERT_FALSE(host->backs.empty());
    // Runs the action of the newest panel, as pressing back in it would. The check before it is
    // needed because back() on an empty list is undefined.
    host->backs.back()();
    // Asks for at least one return, so the action may bring the application back more than once.
    EXPECT_GE(host->returns, 1);
}

TEST_F(DragCompanionTest, SelftestFoldsTheHelpersOwn) {
    testing::internal::CaptureStdout();
    const bool passed = VKDragCompanion::selftest();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(passed) << out;
    // Looks for the adapter's line within the output, as other lines may be printed around it.
    EXPECT_NE(out.find("drag-companion adapter selftest OK (2 capable, 2 decoys; headline 5)\n"),
              std::string::npos)
        << out;
}
