// File-manager requests and spreadsheets handed to other applications, over
// fake tabs, a fake desktop and a fake file chooser.
#include "OpenFakes.h"
#include "app/menus/opening/Handoffs.h"
#include "app/support/ProcessValues.h"
#include "platform/Bundle.h"
#include "platform/ScriptValue.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace opentest;
using Strings = std::vector<std::string>;

namespace {

// The office view answers as told and records what it was asked.
class OfficeDestinations : public RecordingDestinations {
public:
    bool officeShows = true;
    // The call is recorded before the answer is given, so a refusal shows in calls as well. Tests
    // can then tell a view that was tried and refused from one that was not asked.
    bool openOfficeView(const std::string& path, const std::string& why) override {
        calls.push_back("office " + path + " | " + why);
        return officeShows;
    }
};

// Paths are appended as they are, without percent-encoding, so callers must use names free of
// reserved characters. count stands for the size of the whole selection and may be larger than the
// number of paths.
std::string finderLink(const std::string& action, const Strings& paths, std::optional<int> count) {
    std::string link = "qeliz://finder?action=" + action;
    if (count) link += "&count=" + std::to_string(*count);
    for (const auto& p : paths) link += "&path=" + p;
    return link;
}

class HandoffsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        dispatcher = qmtest::ManualDispatcher::install();
        apps = std::make_shared<qmtest::FakeDefaultApps>();
        panels = std::make_shared<qmtest::FakeFilePanels>();
        services.defaultApps = apps;
        services.filePanels = panels;
        // Readability is decided by the unreadable set alone, so these tests can use paths that do
        // not exist on disk.
        services.canRead = [this](const std::string& p) { return !unreadable.contains(p); };
        services.record = [this](const std::string& id) { counted.push_back(id); };
        services.postNotice = [this](VKNoticeContent c) { notices.push_back(std::move(c)); };
        services.reveal = [this](const std::string& p) { revealed.push_back(p); };
        // Nothing is written. The note is kept for the checks, and the fixed path lets them
        // predict the address that is opened.
        services.writeWelcomeFile = [this](const std::string& note) {
            welcomeNotes.push_back(note);
            return std::string("/work/.welcome-1.html");
        };
    }
    // The environment belongs to the whole process, so the switch is removed here even when a test
    // ends early. Otherwise it would hide the spreadsheet app from the tests that follow.
    void TearDown() override { unsetenv("QMR_TEST_NO_SHEET_APP"); }

    // Each call makes a new object that is gone at the end of the statement, often before the
    // dispatcher runs the work it queued. Deferred work must therefore not point back to it. A
    // change to services takes effect with the next call.
    Handoffs handoffs() { return Handoffs(host, dest, services); }
    Strings noticeTitles() const {
        Strings out;
        for (const auto& n : notices) out.push_back(n.title);
        return out;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<qmtest::FakeDefaultApps> apps;
    std::shared_ptr<qmtest::FakeFilePanels> panels;
    HandoffServices services;
    std::set<std::string> unreadable;
    FakeHost host;
    OfficeDestinations dest;
    Strings counted, revealed, welcomeNotes;
    std::vector<VKNoticeContent> notices;
};

TEST_F(HandoffsTest, ASelectionLargerThanTheLinkOpensWhatItCarriesAndSaysSo) {
    Strings paths;
    for (int i = 0; i < 200; ++i) paths.push_back("/d/f" + std::to_string(i) + ".zip");
    // The link states 250 items but carries 200 paths. The notice comes from that difference, and
    // the 200 are opened all the same.
    ASSERT_TRUE(handoffs().handleFinderExtensionURL(finderLink("open", paths, 250)));
    dispatcher->runUntilIdle();

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Opened the first 200 of 250 items");
    EXPECT_EQ(notices[0].body, "That selection is larger than one file manager request can carry. Open the rest "
                               "in a second batch, or open the folder itself.");
    EXPECT_EQ(notices[0].id, "finder");
    ASSERT_EQ(dest.calls.size(), 1u);
    EXPECT_EQ(dest.calls[0], "run " + joined(paths)) << "all 200, in order, as one run";
}

TEST_F(HandoffsTest, RequestLinksThatCarryNothingUsableDoNothing) {
    // Each link falls short in its own way: no path, a host other than finder, another scheme, and
    // a count with no path behind it. The last one also shows that a count alone does not raise
    // the notice about a partial selection.
    for (const std::string link : {"qeliz://finder?action=open", "qeliz://reader?path=/d/a.pdf",
                                   "quillmar://finder?path=/d/a.pdf", "qeliz://finder?action=open&count=3"}) {
        EXPECT_FALSE(handoffs().handleFinderExtensionURL(link)) << link;
    }
    dispatcher->runUntilIdle();
    EXPECT_TRUE(dest.calls.empty());
    EXPECT_TRUE(notices.empty());
}

TEST_F(HandoffsTest, AShareOpensOnlyTheFirstDocumentAndSharesItOnceItsReaderIsInFront) {
    // The reader comes to the front at the given look (0: never); the share
    // starts then, and the looks stop after the twelfth.
    struct Case {
        std::string what;
        int readerAtLook;
        int looks;
        bool shared;
    };
    const Case cases[] = {
        {"reader at once", 1, 1, true},
        {"reader at the fifth look", 5, 5, true},
        {"reader at the last look", 12, 12, true},
        {"never a reader", 0, 12, false},
    };
    for (const auto& c : cases) {
        dest.calls.clear(), notices.clear();
        int looks = 0;
        bool shared = false;
        // false asks for another look later and true ends the looks. With readerAtLook 5, looks
        // one to four return false and the fifth shares. It is set before handoffs() is called,
        // because that is when services is handed over.
        services.shareKeyReader = [&] {
            ++looks;
            if (c.readerAtLook == 0 || looks < c.readerAtLook) return false;
            shared = true;
            return true;
        };
        ASSERT_TRUE(handoffs().handleFinderExtensionURL(
            finderLink("share", {"/d/one.docx", "/d/two.docx", "/d/three.docx"}, 5)));
        dispatcher->runUntilIdle();
        // The first document reaches the reader route alone.
        EXPECT_EQ(dest.calls, Strings{"unconvertible /d/one.docx"}) << c.what;
        // The numbers compare the link with the selection, 3 paths of 5 items, and not what was
        // opened, which for a share is a single document.
        EXPECT_EQ(noticeTitles(), Strings{"Opened the first 3 of 5 items"}) << c.what;
        EXPECT_EQ(looks, 0) << c.what << ": nothing is looked at before 0.8 s";
        // Stops one millisecond short of the 800 ms at which the first look is due, so a look that
        // came early would be caught.
        dispatcher->advance(std::chrono::milliseconds(799));
        EXPECT_EQ(looks, 0) << c.what;
        // Thirty seconds are more than twelve looks take, so a count of 12 shows that the looking
        // stopped by itself and was not cut off by the clock.
        dispatcher->advance(std::chrono::seconds(30));
        EXPECT_EQ(looks, c.looks) << c.what;
        EXPECT_EQ(shared, c.shared) << c.what;
    }
}

TEST_F(HandoffsTest, UnreadablePathsAreOfferedInTheChooserAndThoseNotPickedAreNamed) {
    const Strings paths{"/d/a.zip", "/d/b.zip", "/d/c.zip", "/d/d.zip", "/d/e.zip"};
    unreadable = {"/d/b.zip", "/d/d.zip"};
    struct Case {
        std::string what;
        Strings picked;
        std::string opened;
        std::string named; // in the notice; empty: none
    };
    // a, c and e are readable and keep their order, and what the person picks is added behind
    // them. Picking only d therefore opens a, c, e, d and leaves b to be named in the notice.
    // Cancelling still opens the three readable files and names both others.
    const Case cases[] = {
        {"one picked", {"/d/d.zip"}, "run /d/a.zip,/d/c.zip,/d/e.zip,/d/d.zip", "\u201Cb.zip\u201D"},
        {"cancelled", {}, "run /d/a.zip,/d/c.zip,/d/e.zip", "\u201Cb.zip\u201D, \u201Cd.zip\u201D"},
        {"both picked", {"/d/b.zip", "/d/d.zip"}, "run /d/a.zip,/d/c.zip,/d/e.zip,/d/b.zip,/d/d.zip", ""},
    };
    for (const auto& c : cases) {
        dest.calls.clear(), notices.clear(), counted.clear(), panels->openRequests.clear();
        // One answer for the one request expected in this case. An empty list stands for a
        // cancelled chooser.
        panels->openAnswers = {c.picked};
        handoffs().finderOpen(paths);
        dispatcher->runUntilIdle();

        ASSERT_EQ(panels->openRequests.size(), 1u) << c.what;
        const auto& asked = panels->openRequests[0];
        // The 2 counts only the unreadable files out of the five, as the others need no choosing.
        EXPECT_EQ(asked.title, "To open these 2 items, select them here and click Open.");
        EXPECT_EQ(asked.prompt, "Open");
        EXPECT_TRUE(asked.multiple);
        EXPECT_FALSE(asked.chooseFolders);
        EXPECT_EQ(asked.startFolder, std::optional<std::string>("/d"));
        EXPECT_EQ(dest.calls, Strings{c.opened}) << c.what;
        // Asking is counted in every case, but the grant only when something was picked, so the
        // two counters show how often people cancel.
        Strings expectCounts{"finder.access_ask"};
        if (!c.picked.empty()) expectCounts.push_back("finder.access_granted");
        EXPECT_EQ(counted, expectCounts) << c.what;
        if (c.named.empty()) {
            EXPECT_TRUE(notices.empty()) << c.what;
        } else {
            ASSERT_EQ(notices.size(), 1u) << c.what;
            EXPECT_NE(notices[0].body.find(c.named), std::string::npos) << notices[0].body;
        }
    }
}

TEST_F(HandoffsTest, OneUnreadableFileIsAskedForByName) {
    // With a single unreadable file the title gives its name instead of a number, and the chooser
    // allows only one choice.
    unreadable = {"/d/secret.pdf"};
    handoffs().finderOpen({"/d/secret.pdf"});
    dispatcher->runUntilIdle();
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests[0].title, "To open \u201Csecret.pdf\u201D, select it here and click Open.");
    EXPECT_FALSE(panels->openRequests[0].multiple);
    EXPECT_TRUE(dest.calls.empty()) << "cancelled, and nothing else was readable";
}

TEST(FinderCanRead, MissingPathsFoldersAndReadableFilesCount) {
    qmtest::resetTestHome();
    const fs::path dir = qmtest::makeScratchDir("read");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its permissions are taken away below.
    std::ofstream(dir / "plain.txt") << "x";
    std::ofstream(dir / "locked.txt") << "x";
    fs::permissions(dir / "locked.txt", fs::perms::none);
    // A missing path counts as readable, and so does a folder. Only an existing file that cannot
    // be read gives false, and that is the answer that leads finderOpen to the chooser.
    EXPECT_TRUE(Handoffs::finderCanRead((dir / "missing.pdf").string()));
    EXPECT_TRUE(Handoffs::finderCanRead(dir.string()));
    EXPECT_TRUE(Handoffs::finderCanRead((dir / "plain.txt").string()));
    // The superuser reads everything; the check is only meaningful for others.
    if (geteuid() != 0) {
        EXPECT_FALSE(Handoffs::finderCanRead((dir / "locked.txt").string()));
    }
}

// The spreadsheet hand-off: another application, this one, none.
TEST_F(HandoffsTest, SpreadsheetsGoToTheirApplicationOrTheOfficeViewOrTheFileManager) {
    const std::string xlsxType = apps->types.at("xlsx");
    const std::string xlsmType = apps->types.at("xlsm");
    // The desktop id under which this application would be registered. When the default is this
    // id, the hand-off must not launch it, or the file would come straight back here.
    const std::string own = platform::Bundle::identifier() + ".desktop";
    struct Case {
        std::string what;
        std::string path;
        std::optional<std::string> defaultApp; // desktop id
        bool noSheetAppSwitch = false;
        bool officeShows = true;
        bool launchFails = false;
        Strings calls;       // destinations, after the recent item
        Strings launched;
        std::string note;    // the toast's text, quoted; empty: none
        bool revealed = false;
    };
    const std::string brand = kBrand.name;
    // The rows follow one chain. A default app other than this one is launched, and a note says
    // so. If there is none, it is hidden, it is this application or it fails to start, the office
    // view is tried with the reason. If that refuses too, a note explains why and the file is
    // revealed. A failed start thus appears in launched and is followed by the office view with
    // the reason for no app.
    const Case cases[] = {
        {"another app", "/d/book.xlsx", "org.test.Sheets.desktop", false, true, false, {},
         {"org.test.Sheets.desktop /d/book.xlsx"},
         "book.xlsx opened in Sheets. " + brand + " reads documents; spreadsheets open in your spreadsheet app."},
        {"ours, office view", "/d/book.xlsx", own, false, true, false,
         {"office /d/book.xlsx | " + brand + " is the default app for it"}, {}, ""},
        {"none, office view", "/d/book.xlsx", std::nullopt, false, true, false,
         {"office /d/book.xlsx | no spreadsheet app on this computer"}, {}, ""},
        {"none, not an office type", "/d/book.xlsm", std::nullopt, false, false, false,
         {"office /d/book.xlsm | no spreadsheet app on this computer"}, {},
         "No app on this computer opens book.xlsm. Install a spreadsheet app, or pick one in the file manager.",
         true},
        {"ours, no office view", "/d/book.xlsm", own, false, false, false,
         {"office /d/book.xlsm | " + brand + " is the default app for it"}, {},
         "book.xlsm opens in " + brand + ", but " + brand +
             " doesn't read spreadsheets. Pick another app for it in the file manager, or set one as the default "
             "there.",
         true},
        {"test switch hides the app", "/d/book.xlsx", "org.test.Sheets.desktop", true, true, false,
         {"office /d/book.xlsx | no spreadsheet app on this computer"}, {}, ""},
        {"the app cannot start", "/d/book.xlsx", "org.test.Sheets.desktop", false, true, true,
         {"office /d/book.xlsx | no spreadsheet app on this computer"},
         {"org.test.Sheets.desktop /d/book.xlsx"}, ""},
    };
    for (const auto& c : cases) {
        // A fresh key tab for each case receives the note, so its calls hold nothing but what this
        // hand-off sent.
        auto key = host.addTab(true, true, {"/d/open.pdf"}, 1);
        host.key = key;
        dest.calls.clear(), revealed.clear();
        apps->launched.clear();
        apps->defaults.clear();
        // The defaults were just cleared, so a case without an app leaves both types unassigned.
        // Setting both lets one table serve the .xlsx and the .xlsm paths.
        if (c.defaultApp) {
            apps->defaults[xlsxType] = {*c.defaultApp, "Sheets"};
            apps->defaults[xlsmType] = {*c.defaultApp, "Sheets"};
        }
        apps->failWith = c.launchFails ? std::optional<std::string>("exec failed") : std::nullopt;
        dest.officeShows = c.officeShows;
        if (c.noSheetAppSwitch) {
            setenv("QMR_TEST_NO_SHEET_APP", "1", 1);
            setenv("QMR_TEST", "1", 1);
        }
        handoffs().openInDefaultApp(c.path);
        // Removed right after the call, since the next row expects the default app to be found
        // again.
        unsetenv("QMR_TEST_NO_SHEET_APP");

        // The recent item comes first in every case, even when nothing on the computer can open
        // the file.
        Strings expected{"recent " + c.path};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(dest.calls, expected) << c.what;
        EXPECT_EQ(apps->launched, c.launched) << c.what;
        if (c.note.empty()) {
            EXPECT_TRUE(key->calls.empty()) << c.what;
        } else {
            ASSERT_EQ(key->calls.size(), 1u) << c.what;
            // The note travels inside a script, so the search uses the quoted form that
            // scriptValue produces and not the plain text.
            EXPECT_NE(key->calls[0].find(platform::scriptValue(c.note)), std::string::npos)
                << c.what << ": " << key->calls[0];
        }
        EXPECT_EQ(revealed, c.revealed ? Strings{c.path} : Strings{}) << c.what;
        host.tabs.clear();
    }
}

TEST_F(HandoffsTest, WithoutADocumentTabTheNoteOpensAWelcomePage) {
    // No key tab is set, so there is no page to show the note on. It goes into a welcome file,
    // which is opened in a new tab and brought to the front.
    handoffs().noteHandoff("book.xlsx opened in Sheets.");
    EXPECT_EQ(welcomeNotes, Strings{"book.xlsx opened in Sheets."});
    ASSERT_EQ(host.made.size(), 1u);
    EXPECT_EQ(host.made[0], "file:///work/.welcome-1.html");
    EXPECT_EQ(host.tabs.back()->calls, Strings{"front"});

    // An empty tab shows the page itself instead of a new one.
    auto empty = host.addTab(false, false, {}, 4);
    host.key = empty;
    handoffs().noteHandoff("again");
    // Still one made tab from the first note: the second one loaded its page into the empty key
    // tab.
    EXPECT_EQ(host.made.size(), 1u);
    EXPECT_EQ(empty->calls, (Strings{"page file:///work/.welcome-1.html", "front"}));
}

TEST_F(HandoffsTest, AnHTMLFileGetsAWebTabOfItsOwnTabbedIntoTheKeyWindow) {
    auto key = host.addTab(true, true, {"/d/a.pdf"}, 1);
    host.key = key;
    host.makesWebTabs = true;
    handoffs().openWebTab("/d/my page.html");
    // The space is encoded as %20 in the address, while the title further down keeps the plain
    // file name.
    EXPECT_EQ(host.madeWeb, Strings{"file:///d/my%20page.html"});
    EXPECT_TRUE(host.made.empty()) << "never a reader's tab";
    auto web = host.tabs.back();
    EXPECT_TRUE(web->content);
    EXPECT_FALSE(web->reader);
    EXPECT_EQ(web->title, "my page.html");
    // The new tab is attached through the key tab, which gets the number of the new window. The
    // key tab itself is neither reloaded nor raised.
    EXPECT_EQ(key->calls, Strings{"tab+" + std::to_string(web->window)});
    EXPECT_TRUE(dest.calls.empty()) << "no recent item";

    // No tab can be made: the person hears why nothing opened.
    host.makesWebTabs = false;
    handoffs().openWebTab("/d/page.html");
    EXPECT_EQ(noticeTitles(), Strings{"That page could not be opened"});
}

} // namespace
