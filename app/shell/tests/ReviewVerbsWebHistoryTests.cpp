// The history, library and preference commands, and sharing a file, through
// the real router of real review tabs: the history page's answers, the covers
// made for real, the choosers, file manager and engine runs as recording
// fakes; Share from the reader's own status bar opens the real popover.
#include "app/library/history/HistoryStore.h"
#include "app/support/RecentItems.h"
#include "app/shell/ShareMenu.h"
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "app/shell/ui/SharePopover.h"
#include "app/support/ConfigDocument.h"
#include "platform/Paths.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/ScopedEnv.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The popover's entry titled `title`, or null.
GtkWidget* popoverEntry(GtkPopover* popover, const std::string& title) {
    GtkWidget* column = popover ? gtk_popover_get_child(popover) : nullptr;
    for (GtkWidget* child = column ? gtk_widget_get_first_child(column) : nullptr; child;
         child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_BUTTON(child) && gtk_button_get_label(GTK_BUTTON(child)) == title) return child;
    return nullptr;
}

} // namespace

TEST_F(ReviewVerbsWeb, HistoryLibraryAndPreferenceCommands) {
    const fs::path dir = qmtest::makeScratchDir("verbs203");
    const std::string doc = qmtest::PdfFixture::pages(2).write(dir / "Brief & Notes.pdf").string();
    const std::string folder = (dir / "Library").string();
    fs::create_directories(folder);
    auto tab = testPageTab({doc});
    ASSERT_TRUE(tab);
    // The library folder is one the person opened before.
    HistoryStore::record(folder, true, "open");
    // The sending page stands for a history page, which shows something:
    // pinning refreshes empty tabs to the welcome page, and that load would
    // replace this page (and its recorders) whenever it came through before
    // the next command.
    tab->hasContent = true;
    recordPageFunctions(*tab, {"__qmrFavDone", "__qmrPinDone", "__qmrPinsDone", "__qmrCovers", "__qmrToast"});

    // Opening by kind, through the shell's router, for both names.
    for (const char* verb : {"openrecent", "histopen"}) {
        ASSERT_TRUE(send(*tab, std::string("qeliz://") + verb + "?path=" + enc(doc))) << verb;
        ASSERT_FALSE(services->engineRuns.empty()) << verb;
        EXPECT_EQ(services->engineRuns.back().paths, Strings{doc}) << verb;
        EXPECT_EQ(services->engineRuns.back().mode, std::nullopt) << verb;
    }
    ASSERT_TRUE(send(*tab, "qeliz://openroot?path=" + enc(folder)));
    EXPECT_EQ(services->engineRuns.back().paths, Strings{folder});
    EXPECT_EQ(services->engineRuns.size(), 3u);

    // The file manager shows the item, for both names.
    for (const char* verb : {"histreveal", "reveal"}) {
        ASSERT_TRUE(send(*tab, std::string("qeliz://") + verb + "?p=" + enc(doc))) << verb;
        ASSERT_FALSE(workspace->revealed.empty()) << verb;
        EXPECT_EQ(workspace->revealed.back(), Strings{doc}) << verb;
    }

    // Marks answer the page with the new state.
    ASSERT_TRUE(send(*tab, "qeliz://histfav?path=" + enc(doc)));
    EXPECT_EQ(waitForCall(*tab, "__qmrFavDone"), (nlohmann::json{doc, true}));
    ASSERT_TRUE(send(*tab, "qeliz://histpin?path=" + enc(doc)));
    EXPECT_EQ(waitForCall(*tab, "__qmrPinDone"), (nlohmann::json{doc, true}));
    ASSERT_TRUE(send(*tab, "qeliz://histpinclear"));
    EXPECT_EQ(waitForCall(*tab, "__qmrPinsDone"), nlohmann::json::array({nlohmann::json::array()}));
    EXPECT_TRUE(HistoryStore::pinnedPaths().empty());

    // Covers are made for real and come back later, keyed by document.
    ASSERT_TRUE(send(*tab, "qeliz://histcovers?p=" + enc("/no/such.pdf\n" + doc + "\n")));
    const nlohmann::json covers = waitForCall(*tab, "__qmrCovers", 30);
    ASSERT_TRUE(covers.is_array() && covers.size() == 1 && covers[0].is_object()) << covers;
    EXPECT_EQ(covers[0].size(), 1u);
    EXPECT_EQ(covers[0].value(doc, "").rfind("file://", 0), 0u) << covers;

    HistoryStore::record(doc, false, "open");
    ASSERT_TRUE(send(*tab, "qeliz://histforget?path=" + enc(doc)));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
        for (const auto& row : HistoryStore::all())
            if (row.path == doc) return false;
        return true;
    }));

    // Pinned folders.
    ASSERT_TRUE(send(*tab, "qeliz://pin?path=" + enc(folder)));
    EXPECT_EQ(pinnedFolders(), Strings{folder});
    ASSERT_TRUE(send(*tab, "qeliz://unpin?path=" + enc(folder)));
    EXPECT_TRUE(pinnedFolders().empty());

    // The folder chooser of a new review.
    const size_t asked = panels->openRequests.size();
    ASSERT_TRUE(send(*tab, "qeliz://histbrowse"));
    EXPECT_EQ(panels->openRequests.size(), asked + 1);

    // One document in the reader, at its page.
    ASSERT_TRUE(send(*tab, "qeliz://reader?path=" + enc(doc) + "&page=2"));
    EXPECT_EQ(services->readers, Strings{doc});

    // Settings… opens the Settings panel; the appearance flips and flips back.
    ASSERT_TRUE(send(*tab, "qeliz://prefs"));
    EXPECT_EQ(services->panelsOpened, Strings{"settings"});
    ASSERT_TRUE(send(*tab, "qeliz://fda"));
    EXPECT_EQ(services->panelsOpened, (Strings{"settings", "fda"}));
    const std::string before = loadConfig().value("appearance", "auto");
    ASSERT_TRUE(send(*tab, "qeliz://appearance"));
    const std::string flipped = loadConfig().value("appearance", "");
    EXPECT_TRUE(flipped == "light" || flipped == "dark") << flipped;
    ASSERT_TRUE(send(*tab, "qeliz://appearance"));
    EXPECT_NE(loadConfig().value("appearance", ""), flipped);
    updateConfig([&](ConfigDict& config) { config["appearance"] = before; });

    // Rebuilding the view loads it again.
    qmtest::evaluate(*tab, "window.__beforeRebuild = 1; true");
    ASSERT_TRUE(send(*tab, "qeliz://recache"));
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return qmtest::evaluate(*tab, "window.__beforeRebuild === undefined") == true; }, 20));

    // The listed items that exist, as one review in this tab.
    tab->hasContent = false;
    ASSERT_TRUE(send(*tab, "qeliz://histlib?p=" + enc("/no/such\n" + folder + "\n" + doc + "\n")));
    EXPECT_EQ(tab->sourcePaths, (Strings{folder, doc}));
    EXPECT_TRUE(tab->hasContent);

    // The history window closes as its close button would close it.
    auto closing = testPageTab();
    ASSERT_TRUE(closing);
    ASSERT_TRUE(send(*closing, "qeliz://histclose"));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !closing->window() || !closing->window()->group(); }, 10));
}

TEST_F(ReviewVerbsWeb, ShareFromTheReaderStatusBar) {
    const fs::path dir = qmtest::makeScratchDir("verbs-share");
    const std::string doc = qmtest::PdfFixture::pages(2).write(dir / "Offer 2.pdf").string();

    // The sending page first, so the reader opened after it is the tab on show.
    auto page = testPageTab({dir.string()});
    ASSERT_TRUE(page);
    page->hasContent = true; // a page that shows something keeps its tab
    auto reader = openDoc(doc);
    ASSERT_TRUE(reader);

    // A file that has gone only beeps: no popover.
    ASSERT_TRUE(send(*page, "qeliz://share?path=" + enc((dir / "gone.pdf").string())));
    EXPECT_EQ(services->beeps, 1);
    EXPECT_EQ(share_ui::shownPopover(), nullptr);
    ASSERT_TRUE(send(*page, "qeliz://share"));
    EXPECT_EQ(services->beeps, 1) << "no path: nothing at all";

    wc = reader;
    reader->window()->makeKeyAndOrderFront();
    snapshotBothThemes("reader-statusbar-share");
    ASSERT_TRUE(qmtest::clickOn(*reader, "#sharebtn"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return share_ui::shownPopover() != nullptr; }, 10));
    GtkPopover* popover = share_ui::shownPopover();
    EXPECT_EQ(qpath(dispatched.back()), doc);

    // It points over the status bar, 150 in from the page's right edge.
    GtkWidget* web = qmtest::webWidget(*reader);
    const auto at = ShareMenu::anchor(gtk_widget_get_width(web), gtk_widget_get_height(web));
    GdkRectangle pointing{};
    ASSERT_TRUE(gtk_popover_get_pointing_to(popover, &pointing));
    graphene_point_t inHost;
    const graphene_point_t inPage = GRAPHENE_POINT_INIT(float(at.x), float(at.y));
    ASSERT_TRUE(gtk_widget_compute_point(web, gtk_widget_get_parent(GTK_WIDGET(popover)), &inPage, &inHost));
    EXPECT_EQ(pointing.x, int(inHost.x));
    EXPECT_EQ(pointing.y, int(inHost.y));
    EXPECT_EQ(gtk_popover_get_position(popover), GTK_POS_TOP);

    // Copy File puts the file on the clipboard and closes the popover.
    GtkWidget* copy = popoverEntry(popover, "Copy File");
    ASSERT_TRUE(copy);
    ASSERT_TRUE(popoverEntry(popover, "Email\u2026"));
    ASSERT_TRUE(popoverEntry(popover, "Show in Files"));
    gtk_widget_activate(copy);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return workspace->clipboard == "file:" + doc; }, 5)) << workspace->clipboard;
    EXPECT_TRUE(qmtest::gtk::pumpUntil([] { return share_ui::shownPopover() == nullptr; }, 5));

    // Email hands the file to the mail command as its own argument. On a
    // computer without a mail program xdg-email answers 3: the reader says
    // so, what to do instead, and the log keeps why.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    ASSERT_TRUE(platform::FileIO::writeAtomic(bin / "xdg-email",
                                              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                                              "echo \"xdg-email: no method available for opening 'mailto:'\" >&2\nexit 3\n",
                                              0755)
                    .ok);
    qmtest::ScopedEnv path("PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    ASSERT_TRUE(send(*reader, "qeliz://share?path=" + enc(doc)));
    ASSERT_TRUE(share_ui::shownPopover());
    const int beeps = services->beeps;
    gtk_widget_activate(popoverEntry(share_ui::shownPopover(), "Email\u2026"));
    EXPECT_EQ(toastSays(ShareMenu::kNoMailProgram), ShareMenu::kNoMailProgram);
    snapshotBothThemes("reader-share-no-mail-program");
    EXPECT_EQ(platform::FileIO::read(bin / "xdg-email.args").value_or(""), "--attach\n" + doc + "\n");
    EXPECT_EQ(services->beeps, beeps + 1);
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [] {
            auto log = platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value_or("");
            return log.find("share: xdg-email ended with status 3 (xdg-email: no method available") != std::string::npos;
        },
        5));

    ASSERT_TRUE(send(*reader, "qeliz://share?path=" + enc(doc)));
    ASSERT_TRUE(share_ui::shownPopover());
    const size_t shown = workspace->revealed.size();
    gtk_widget_activate(popoverEntry(share_ui::shownPopover(), "Show in Files"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return workspace->revealed.size() > shown; }, 5));
    EXPECT_EQ(workspace->revealed.back(), Strings{doc});
    EXPECT_EQ(services->beeps, 2) << "only the Email that found no mail program";
    EXPECT_TRUE(qmtest::gtk::pumpUntil([] { return share_ui::shownPopover() == nullptr; }, 5));
}
