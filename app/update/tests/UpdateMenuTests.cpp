// The update menus as data: the Software Update submenu and its marks, the
// switch actions, the Help menu's separators, the status line and its
// chaining, the support mail address, and where ensureMenu puts the items.
#include "app/update/VKMenuController.h"
#include "app/update/VKStandard.h"
#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdateMenu.h"
#include "app/update/tests/UpdateTestSupport.h"

#include "platform/testing/FakeDefaultApps.h"
#include "platform/url/UrlComponents.h"

namespace {

using qmupdatetest::UpdateTest;

// Each test works on the one shared VKMenuController, which outlives the test, so the fixture
// clears whatever an earlier test could have left there and swaps in a fake that records opened
// addresses instead of launching anything.
class UpdateMenuData : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        apps = std::make_shared<qmtest::FakeDefaultApps>();
        // Building a help menu stores the addresses it is given in this shared object. Without the
        // resets below, an address from one test would still be there in the next, and the checks
        // that nothing opens would depend on test order.
        VKMenuController &c = VKMenuController::shared();
        c.setDefaultApps(apps);
        c.websiteURL.reset();
        c.releaseNotesURL.reset();
        c.supportEmail.reset();
        c.appName.clear();
        c.statusMenuItem.reset();
    }
    // Undoes SetUp in reverse, with the base class last. The main menu must go too: the test with
    // the add-menu setting off begins by counting on there being none.
    void TearDown() override {
        VKMenuController::shared().setDefaultApps(nullptr);
        VKUpdateExperience::setMainMenu(nullptr);
        VKUpdateExperience::resetForTesting();
        UpdateTest::TearDown();
    }
    // The switches as the store holds them: check, download, install, silent.
    static std::string switches() {
        // One digit per switch in a fixed order, so "1101" means check on, download on, install
        // off, silent on. A fresh store reads "1110".
        std::string out;
        for (bool on : {VKUpdate::autoCheck(), VKUpdate::autoDownload(), VKUpdate::autoInstall(),
                        VKUpdate::silentWhenActive()})
            out += on ? '1' : '0';
        return out;
    }
    // Builds a new submenu on each call, so the dump shows the store as it is now and can be
    // compared with a submenu built earlier.
    static std::string submenuDump() {
        auto item = VKStandard::updateSubmenu("Quillmar");
        return dumpMenu(*item->submenu);
    }
    std::shared_ptr<qmtest::FakeDefaultApps> apps;
};

TEST_F(UpdateMenuData, SubmenuShowsEachSwitchAsStoredAndFollowsItsToggles) {
    auto item = VKStandard::updateSubmenu("Quillmar");
    EXPECT_EQ(item->title, "Software Update");
    EXPECT_TRUE(item->action.empty());
    ASSERT_TRUE(item->submenu);
    EXPECT_EQ(item->submenu->title, "Software Update");
    // The delegate is what lets an already built submenu catch up with the store later; the
    // refresh further down goes through it.
    EXPECT_EQ(item->submenu->delegate, &VKMenuController::shared());
    // A fresh store: check, download and install read on, silent off.
    EXPECT_EQ(dumpMenu(*item->submenu),
              "Automatically keep Quillmar up to date ->updToggleMaster (on)\n"
              "---\n"
              "Automatically check for updates ->updToggleCheck (on)\n"
              "Automatically download updates ->updToggleDownload (on)\n"
              "Automatically install updates ->updToggleInstall (on)\n"
              "Install updates silently, even while I'm using Quillmar "
              "->updToggleSilent (off)\n");

    // Actions are run by name, as a menu would send them. Turning install off also turns the
    // master mark off, because the master is on only while check, download and install all are;
    // silent has no part in it.
    VKMenuController &c = VKMenuController::shared();
    ASSERT_TRUE(c.perform("updToggleInstall"));
    ASSERT_TRUE(c.perform("updToggleSilent"));
    EXPECT_EQ(submenuDump(), "Automatically keep Quillmar up to date ->updToggleMaster (off)\n"
                             "---\n"
                             "Automatically check for updates ->updToggleCheck (on)\n"
                             "Automatically download updates ->updToggleDownload (on)\n"
                             "Automatically install updates ->updToggleInstall (off)\n"
                             "Install updates silently, even while I'm using Quillmar "
                             "->updToggleSilent (on)\n");
    // The submenu built before the toggles is refreshed by its delegate.
    item->submenu->delegate->menuNeedsUpdate(*item->submenu);
    EXPECT_EQ(dumpMenu(*item->submenu), submenuDump());
    // Two toggles were performed, each writing one switch, so two announcements are expected once
    // the queued work has run.
    dispatcher->runUntilIdle();
    EXPECT_EQ(record->policyChanges, 2) << "every write announces a policy change";
}

// The master reads as on only when check, download and install are all on. Toggling it writes the
// opposite of that reading to all three, so a mixed state such as "1101" goes to all on first, not
// to all off.
TEST_F(UpdateMenuData, MasterTurnsThreeOnThenOffAndLeavesSilentAlone) {
    VKMenuController &c = VKMenuController::shared();
    VKUpdate::setAutoInstall(false);
    VKUpdate::setSilentWhenActive(true);
    ASSERT_EQ(switches(), "1101");
    c.updToggleMaster(); // read false: all three on
    EXPECT_EQ(switches(), "1111");
    c.updToggleMaster(); // read true: all three off
    EXPECT_EQ(switches(), "0001");
    // Repeats the round with silent off, so the fourth digit is seen to stay put at either value.
    c.updToggleSilent();
    c.updToggleMaster();
    EXPECT_EQ(switches(), "1110");
    c.updToggleMaster();
    EXPECT_EQ(switches(), "0000");
}

// Each row starts from "1110" and expects exactly one digit to differ: check gives "0110",
// download "1010", install "1100", and silent, which starts off, "1111".
TEST_F(UpdateMenuData, EachSwitchActionFlipsOnlyItsOwnSwitch) {
    struct Row {
        const char *action;
        const char *after;
    } rows[] = {{"updToggleCheck", "0110"},
                {"updToggleDownload", "1010"},
                {"updToggleInstall", "1100"},
                {"updToggleSilent", "1111"}};
    for (const auto &row : rows) {
        // Removing the stored keys, rather than writing values, brings back the defaults, so no
        // row inherits the flip made by the row before.
        for (const char *key : qmupdatetest::kAllUpdateKeys)
            VKUpdate::defaults().remove(key);
        ASSERT_EQ(switches(), "1110");
        EXPECT_TRUE(VKMenuController::shared().perform(row.action));
        EXPECT_EQ(switches(), row.after) << row.action;
    }
    // An unknown action name is reported as not performed, and a name that belongs to a menu
    // builder is not taken for an action.
    EXPECT_FALSE(VKMenuController::shared().perform("toggleTheme"));
    EXPECT_FALSE(VKMenuController::handles("updateSubmenu"));
}

TEST_F(UpdateMenuData, MenuNeedsUpdateTouchesOnlyTheSoftwareUpdateMenu) {
    auto item = VKStandard::updateSubmenu("Quillmar");
    // The copy differs from the real submenu by one letter in its title, which is enough for the
    // refresh to pass it by.
    VKMenu other = *item->submenu;
    other.title = "Software Updates";
    for (auto &entry : other.items) {
        // Copying the menu copies shared pointers, so the entries must be cloned. Otherwise
        // clearing the marks here would clear them in the real submenu as well.
        entry = std::make_shared<VKMenuItem>(*entry);
        entry->checked = false;
    }
    auto status = VKMenuItem::make("Updates: on · up to date");
    item->submenu->add(status);
    // With check off, download and install are still on. A refresh that wrongly reached the copy
    // would therefore mark those two entries, and the loop below would catch it.
    VKUpdate::setAutoCheck(false);

    VKMenuController::shared().menuNeedsUpdate(other);
    for (const auto &entry : other.items)
        EXPECT_FALSE(entry->checked) << entry->title;
    VKMenuController::shared().menuNeedsUpdate(*item->submenu);
    // Index 1 is the separator, so the check switch sits at 2 and download at 3.
    EXPECT_FALSE(item->submenu->items[0]->checked) << "the master follows the three";
    EXPECT_FALSE(item->submenu->items[2]->checked);
    EXPECT_TRUE(item->submenu->items[3]->checked);
    EXPECT_EQ(status->title, "Updates: on · up to date") << "no status line is touched";
    EXPECT_FALSE(status->checked);
}

// The items form up to three groups: help and release notes, website and support, then the update
// items. A separator stands only between groups that have items, so with support alone there is
// one line, and with no addresses none. The website address brings both the help and the website
// item.
TEST_F(UpdateMenuData, HelpMenuSeparatorsLeaveNoLeadingOrDoubledOne) {
    struct Row {
        std::optional<std::string> website, support, notes;
        const char *dump;
    } rows[] = {
        {std::nullopt, std::nullopt, std::nullopt,
         "Check for Updates… ->checkNow\nUpdates: automatic (disabled)\n"},
        {std::nullopt, "help@quillmar.test", std::nullopt,
         "Contact Support… ->contactSupport\n---\nCheck for Updates… ->checkNow\n"
         "Updates: automatic (disabled)\n"},
        {"https://quillmar.test", "help@quillmar.test", "https://quillmar.test/new",
         "Quillmar Help ->openHelp\nWhat's New ->openReleaseNotes\n---\n"
         "Quillmar Website ->openWebsite\nContact Support… ->contactSupport\n---\n"
         "Check for Updates… ->checkNow\nUpdates: automatic (disabled)\n"},
        {std::nullopt, std::nullopt, "https://quillmar.test/new",
         "What's New ->openReleaseNotes\n---\nCheck for Updates… ->checkNow\n"
         "Updates: automatic (disabled)\n"},
    };
    for (const auto &row : rows) {
        auto menu = VKStandard::helpMenu("Quillmar", row.website, row.support, row.notes);
        EXPECT_EQ(menu->title, "Help");
        EXPECT_EQ(dumpMenu(*menu), row.dump);
    }
    // The last row passes no website and no support address, so these two values come from the row
    // before it: a missing argument leaves the stored address alone instead of clearing it.
    VKMenuController &c = VKMenuController::shared();
    EXPECT_EQ(c.websiteURL, "https://quillmar.test") << "the last given address stays";
    EXPECT_EQ(c.supportEmail, "help@quillmar.test");
    EXPECT_EQ(c.releaseNotesURL, "https://quillmar.test/new");
}

// A held update takes precedence over the check switch. The line names its version, 2.1, but not
// its build, 40, and turning automatic checks back on does not change it.
TEST_F(UpdateMenuData, StatusLineFollowsPendingUpdateElseTheCheckSwitch) {
    VKMenuController &c = VKMenuController::shared();
    EXPECT_EQ(c.statusLine(), "Updates: automatic");
    VKUpdate::setAutoCheck(false);
    EXPECT_EQ(c.statusLine(), "Updates: manual (auto-check off)");
    VKUpdate::Appcast cast;
    cast.version = "2.1";
    cast.build = 40;
    VKUpdate::hold("/staged/2.1", cast);
    EXPECT_EQ(c.statusLine(), "Update v2.1 ready: choose Check for Updates to install");
    VKUpdate::setAutoCheck(true);
    EXPECT_EQ(c.statusLine(), "Update v2.1 ready: choose Check for Updates to install");
}

TEST_F(UpdateMenuData, StatusTextsReachTheEarlierHandlerFirstAndSpareAReleasedMenu) {
    std::vector<std::string> seen;
    // This handler has to be in place before chainIntoStatus, which wraps the handler it finds.
    // Assigned afterwards, it would replace the chain and the menu title would no longer follow.
    VKUpdate::onStatus = [&seen](const std::string &s) { seen.push_back(s); };
    VKMenuController::shared().chainIntoStatus();
    auto menu = VKStandard::helpMenu("Quillmar", std::nullopt, std::nullopt, std::nullopt);
    // The status line is the last item of the help menu. The controller refers to it weakly, so
    // this pointer and the menu are what keep it alive.
    std::shared_ptr<VKMenuItem> status = menu->items.back();
    ASSERT_EQ(status->title, "Updates: automatic");

    VKUpdate::onStatus("up to date");
    EXPECT_EQ(seen, std::vector<std::string>{"up to date"});
    EXPECT_EQ(status->title, "Updates: automatic") << "the title changes in a later step";
    dispatcher->runUntilIdle();
    EXPECT_EQ(status->title, "Updates: on · up to date");

    // Both owners must be dropped before the weak reference can expire. The next status text then
    // still reaches the earlier handler, and the queued title change finds no item and does
    // nothing.
    menu.reset();
    status.reset();
    EXPECT_TRUE(VKMenuController::shared().statusMenuItem.expired());
    VKUpdate::onStatus("checking");
    dispatcher->runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"up to date", "checking"}));
}

TEST_F(UpdateMenuData, SupportMailCarriesTheEncodedSubjectAsOneAddress) {
    // Fixes version and build so the subject is the same on any machine: "(v2.1 (40))" becomes
    // "%28v2.1%20%2840%29%29", with blanks as %20 and brackets as %28 and %29.
    VKUpdate::runningVersionForTesting = std::make_pair(std::string("2.1"), 40);
    VKMenuController &c = VKMenuController::shared();
    c.contactSupport();
    EXPECT_TRUE(apps->opened.empty()) << "no support address: nothing opens";

    // The returned menu is dropped at once; the call is made because it stores the support address
    // in the controller.
    VKStandard::helpMenu("Quillmar", std::nullopt, "help@quillmar.test", std::nullopt);
    c.contactSupport();
    ASSERT_EQ(apps->opened.size(), 1u);
    EXPECT_EQ(apps->opened[0],
              "mailto:help@quillmar.test?subject=Quillmar%20support%20%28v2.1%20%2840%29%29");
    // The first equals sign is the one after "subject", so the rest is the encoded subject alone,
    // and decoding it must give back the plain text.
    auto decoded = platform::percentDecode(apps->opened[0].substr(apps->opened[0].find('=') + 1));
    EXPECT_EQ(decoded, "Quillmar support (v2.1 (40))");

    // An address that would not be one link is never handed on.
    c.supportEmail = "help@quillmar.test; rm -rf ~";
    // The count stays at one, from the valid address before. The blanks and the semicolon keep
    // this one from being opened.
    c.contactSupport();
    EXPECT_EQ(apps->opened.size(), 1u);
}

TEST_F(UpdateMenuData, AddressesOpenOnlyWhenSetAndWellFormed) {
    VKMenuController &c = VKMenuController::shared();
    c.openHelp();
    c.openWebsite();
    c.openReleaseNotes();
    EXPECT_TRUE(apps->opened.empty());
    VKStandard::helpMenu("Quillmar", "https://quillmar.test", std::nullopt,
                         "https://quillmar.test/whats new");
    // Help and website both open the website address, so the same entry is expected twice, while
    // the release notes address adds none.
    c.openHelp();
    c.openWebsite();
    c.openReleaseNotes(); // a blank: not a link
    EXPECT_EQ(apps->opened,
              (std::vector<std::string>{"https://quillmar.test", "https://quillmar.test"}));
}

// An application menu of the given titles under a main menu.
std::shared_ptr<VKMenu> mainMenuWith(std::vector<std::string> titles) {
    auto app = VKMenu::make("App");
    for (auto &t : titles)
        app->add(VKMenuItem::make(t));
    auto main = VKMenu::make("probe");
    // The application menu is the submenu of the main menu's first item, so the titles hang one
    // level below a holder item.
    auto holder = VKMenuItem::make("Probe");
    holder->submenu = app;
    main->add(holder);
    return main;
}

// Lists titles and actions without marks or nested menus. It needs a main menu whose first item
// has a submenu, since it follows those pointers unchecked.
std::string applicationMenuTitles() {
    std::string out;
    for (const auto &item : VKUpdateExperience::mainMenu()->items.front()->submenu->items)
        out += item->title + (item->action.empty() ? "" : " ->" + item->action) + "\n";
    return out;
}

// The rows cover the choice of place: after an existing check item, else after the About item,
// else at the top. In the third row "Check for Update Now" already counts as the check item, so no
// second one is added and only the submenu goes in behind it.
TEST_F(UpdateMenuData, EnsureMenuPlacesTheItemsOnceAfterCheckOrAbout) {
    struct Row {
        std::vector<std::string> before;
        const char *after;
    } rows[] = {
        {{"About Quillmar"}, "About Quillmar\nCheck for Updates… ->checkNow\nSoftware Update\n"},
        {{"Settings…"}, "Check for Updates… ->checkNow\nSoftware Update\nSettings…\n"},
        {{"About Probe", "Check for Update Now", "Quit"},
         "About Probe\nCheck for Update Now\nSoftware Update\nQuit\n"},
        {{}, "Check for Updates… ->checkNow\nSoftware Update\n"},
    };
    // The last argument allows the items to be added to the menu; the next test passes false and
    // sees the menu left as it was.
    VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, true);
    for (const auto &row : rows) {
        VKUpdateExperience::setMainMenu(mainMenuWith(row.before));
        VKUpdateExperience::ensureMainMenu();
        // The second call must find the items already in place and leave the menu unchanged.
        VKUpdateExperience::ensureMainMenu();
        EXPECT_EQ(applicationMenuTitles(), row.after);
    }
    // This looks at the last row, which began empty, so index 0 is the check item and index 1 the
    // submenu.
    auto submenu = VKUpdateExperience::mainMenu()->items.front()->submenu->items[1]->submenu;
    ASSERT_TRUE(submenu);
    EXPECT_EQ(submenu->items[0]->title, "Automatically keep Quillmar up to date");

    // The guard is all that keeps the placement to once.
    VKUpdateExperience::setMainMenu(mainMenuWith({"About Probe"}));
    auto &app = *VKUpdateExperience::mainMenu()->items.front()->submenu;
    // Called directly, the insertion does not look for an existing submenu. The second call finds
    // the check item from the first and adds just another "Software Update" behind it.
    VKUpdateExperience::insertUpdateItems(app);
    VKUpdateExperience::insertUpdateItems(app);
    EXPECT_EQ(applicationMenuTitles(),
              "About Probe\nCheck for Updates… ->checkNow\nSoftware Update\nSoftware Update\n");
}

TEST_F(UpdateMenuData, EnsureMenuWithAddMenuOffOrNoMenuChangesNothing) {
    VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, false);
    VKUpdateExperience::ensureMainMenu(); // no main menu: nothing to do
    VKUpdateExperience::setMainMenu(mainMenuWith({"About Quillmar"}));
    VKUpdateExperience::ensureMainMenu();
    EXPECT_EQ(applicationMenuTitles(), "About Quillmar\n");

    // The setting can be changed after adoption, and the same menu that was left alone a moment
    // ago then receives both items.
    VKUpdateExperience::setAddMenu(true);
    VKUpdateExperience::ensureMenu();
    EXPECT_EQ(applicationMenuTitles(),
              "About Quillmar\nCheck for Updates… ->checkNow\nSoftware Update\n");
    // A main menu whose first item has no submenu has no application menu.
    auto bare = VKMenu::make("probe");
    bare->add(VKMenuItem::make("Probe"));
    VKUpdateExperience::setMainMenu(bare);
    VKUpdateExperience::ensureMainMenu();
    EXPECT_EQ(bare->items.size(), 1u);
}

// The name is taken from the argument if there is one, then from the adopted name, then from the
// display name.
TEST_F(UpdateMenuData, MenuItemsNameTheProductByArgumentAdoptionOrDisplayName) {
    auto items = VKUpdateExperience::menuItems("Probe");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->title, "Check for Updates…");
    EXPECT_EQ(items[0]->action, "checkNow");
    EXPECT_EQ(items[1]->submenu->items[0]->title, "Automatically keep Probe up to date");
    // Before adoption the adopted name is empty: the display name stands in.
    EXPECT_EQ(VKUpdateExperience::menuItems(std::nullopt)[1]->submenu->items[0]->title,
              "Automatically keep " + VKUpdate::appDisplayName() + " up to date");
    VKUpdateExperience::adopt("Quillmar", std::nullopt, std::nullopt, nullptr, false);
    // Index 5 is the silent switch: the master is at 0, the separator at 1, and the three switches
    // at 2 to 4.
    EXPECT_EQ(VKUpdateExperience::menuItems(std::nullopt)[1]->submenu->items[5]->title,
              "Install updates silently, even while I'm using Quillmar");
}

TEST_F(UpdateMenuData, DeclaredMenuRedrawsWithAllThreeOnAfterTheMasterToggle) {
    // Starts from check off, download on, install off, so the master draws as off and switching it
    // on has two values to change.
    VKUpdate::setAutoCheck(false);
    VKUpdate::setAutoInstall(false);
    VKUpdateCommands commands{"Quillmar"};
    auto body = commands.body();
    EXPECT_EQ(body.checkTitle, "Check for Updates…");
    auto drawn = body.menu.body();
    // The declared menu lists no separator among its toggles, so there are five entries: the
    // master at 0, the three switches at 1 to 3, and silent at 4.
    ASSERT_EQ(drawn.toggles.size(), 5u);
    EXPECT_EQ(drawn.title, "Software Update");
    EXPECT_FALSE(drawn.toggles[0].on);
    // Setting the toggle writes through to the stored switches. The body already drawn is not
    // consulted again; a new one is requested below, and its id equals the tick.
    drawn.toggles[0].set(true);
    EXPECT_EQ(body.menu.tick(), 1) << "a change moves the tick, so the menu is drawn again";
    auto again = body.menu.body();
    EXPECT_EQ(again.id, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(again.toggles[i].on) << again.toggles[i].title;
    EXPECT_FALSE(again.toggles[4].on) << "silent untouched";
    EXPECT_EQ(switches(), "1110");
}

} // namespace
