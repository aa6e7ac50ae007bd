/*
 * Checks how Ctrl+W and Ctrl+Q are decided and carried out, in two layers. The first tests call
 * the pure rule functions with plain values: a key is classified, then combined with the menu's
 * claim, a running modal dialog and the kind of front window to give one action. The fixture tests
 * send key presses through the handler against a fake application, which records each resulting
 * call as text such as "performClose(3)", so the order of calls is checked too. The handler's
 * state is shared by the whole process, so the fixture resets it around each test.
 */
#include "app/shell/VKWindowCommands.h"
#include "platform/testing/FakeApplication.h"

#include <gtest/gtest.h>

using namespace VKWindowCommandRule;
using platform::KeyDown;

namespace {
constexpr unsigned ctrl = platform::modControl;
}

// Caps Lock and Num Lock are ignored, so "W" with Ctrl and Caps Lock still closes. Shift, Alt or
// Super beside Ctrl makes the key an ordinary one, and the text must be exactly one known letter:
// "ww" and an empty string do not match.
TEST(VKWindowCommandRule, KeyNeedsTheShortcutModifierAlone) {
    struct Case {
        std::string chars;
        unsigned mods;
        Key expected;
    };
    const Case cases[] = {
        {"w", ctrl, Key::closeWindow},
        {"W", ctrl | platform::modCapsLock, Key::closeWindow},
        {"q", ctrl | platform::modNumLock, Key::quit},
        {"w", ctrl | platform::modShift, Key::other},
        {"w", ctrl | platform::modAlt, Key::other},
        {"w", ctrl | platform::modSuper, Key::other},
        {"w", 0, Key::other},
        {"w", platform::modSuper, Key::other},
        {"", ctrl, Key::other},
        {"e", ctrl, Key::other},
        {"ww", ctrl, Key::other},
    };
    for (const auto& c : cases) EXPECT_EQ(key(c.chars, c.mods), c.expected) << c.chars << " " << c.mods;
}

// The second argument says whether the front can close. Only a definite false discounts a close
// item; nullopt leaves it counting.
TEST(VKWindowCommandRule, ItemCountsUnlessItClosesAFrontThatCannotClose) {
    EXPECT_TRUE(itemCounts(false, false));
    EXPECT_TRUE(itemCounts(true, true));
    EXPECT_TRUE(itemCounts(true, std::nullopt));
    EXPECT_FALSE(itemCounts(true, false));
}

TEST(VKWindowCommandRule, RuleTable) {
    struct Case {
        Key key;
        bool menu;
        bool modal;
        Front front;
        Action expected;
    };
    // The rows show the precedence. An unrelated key passes even during a modal dialog, a menu
    // claim beats the dialog, and the dialog beats whatever is in front. Only then does the front
    // choose the close action, while quit ignores it.
    const Case cases[] = {
        {Key::other, false, true, Front::window, Action::passThrough},
        {Key::closeWindow, true, true, Front::sheet, Action::passThrough},
        {Key::quit, true, false, Front::none, Action::passThrough},
        {Key::closeWindow, false, true, Front::none, Action::dismissModal},
        {Key::quit, false, true, Front::window, Action::swallow},
        {Key::quit, false, false, Front::popover, Action::quit},
        {Key::closeWindow, false, false, Front::none, Action::swallow},
        {Key::closeWindow, false, false, Front::popover, Action::dismissPopover},
        {Key::closeWindow, false, false, Front::sheet, Action::dismissSheet},
        {Key::closeWindow, false, false, Front::window, Action::closeWindow},
    };
    // The action function takes the front before the modal flag, the reverse of the order of the
    // fields in Case.
    for (const auto& c : cases)
        EXPECT_EQ(action(c.key, c.menu, c.front, c.modal), c.expected)
            << int(c.key) << c.menu << c.modal << int(c.front);
}

namespace {

class WindowCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VKWindowCommands::uninstallForTesting();
        // The menu is looked up through the lambda on each call, so a test may build or replace it
        // after SetUp.
        VKWindowCommands::setMainMenu([this] { return menu.get(); });
    }
    void TearDown() override {
        // The lambda captures this fixture, so it must be dropped before the fixture is destroyed.
        VKWindowCommands::setMainMenu(nullptr);
        VKWindowCommands::uninstallForTesting();
    }
    // True means the key was consumed; false leaves it to the menu or the focused control. Window
    // 0 stands for an event without a window of its own.
    bool press(const std::string& chars, unsigned mods = ctrl, bool repeat = false,
               platform::WindowId window = 0) {
        return VKWindowCommands::handle(KeyDown{chars, mods, repeat, window}, app);
    }
    // A File menu whose Ctrl-W item is the window-close command.
    void closeItemInMenu() {
        // The close item sits one level down, so the search has to enter submenus to find it.
        menu = std::make_shared<CommandMenu>();
        auto file = std::make_shared<CommandMenu>();
        file->items.push_back({.keyEquivalent = "w", .isPerformClose = true});
        menu->items.push_back({.keyEquivalent = "", .submenu = file});
    }

    qmtest::FakeApplication app;
    std::shared_ptr<CommandMenu> menu;
};

} // namespace

TEST_F(WindowCommandsTest, AnEnabledMenuItemTakesTheKeyUntouched) {
    app.key = 1;
    closeItemInMenu();
    EXPECT_FALSE(press("w"));
    EXPECT_TRUE(app.actions.empty());
}

TEST_F(WindowCommandsTest, MenuItemsThatDoNotCountLeaveTheKeyToTheRule) {
    app.key = 1;
    struct Case {
        CommandMenuItem item;
        bool handles;
    };
    // Letter case does not matter in the item's key. A hidden item counts only if it allows its
    // key while hidden, and a disabled item, one without an action or one with an extra modifier
    // leaves the key unclaimed.
    const Case cases[] = {
        {{.keyEquivalent = "W"}, true},
        {{.keyEquivalent = "w", .enabled = false}, false},
        {{.keyEquivalent = "w", .hidden = true}, false},
        {{.keyEquivalent = "w", .hidden = true, .allowsKeyEquivalentWhenHidden = true}, true},
        {{.keyEquivalent = "w", .hasAction = false}, false},
        {{.keyEquivalent = "w", .keyModifiers = ctrl | platform::modShift}, false},
        {{.keyEquivalent = "q"}, false},
    };
    for (const auto& c : cases) {
        CommandMenu m;
        m.items = {c.item};
        EXPECT_EQ(VKWindowCommands::menuHandles(Key::closeWindow, &m, 1, app), c.handles)
            << c.item.keyEquivalent;
    }
    EXPECT_FALSE(VKWindowCommands::menuHandles(Key::closeWindow, nullptr, 1, app));
}

// The submenu starts empty and gains its item only from needsUpdate, so the false result proves it
// was filled before the search. The root's update runs once for the one key press.
TEST_F(WindowCommandsTest, LazyMenuIsFilledBeforeItIsSearchedAndUpdatedFirst) {
    app.key = 1;
    int updates = 0;
    menu = std::make_shared<CommandMenu>();
    menu->update = [&](CommandMenu&) { ++updates; };
    auto lazy = std::make_shared<CommandMenu>();
    lazy->needsUpdate = [](CommandMenu& m) { m.items.push_back({.keyEquivalent = "w"}); };
    menu->items.push_back({.submenu = lazy});
    EXPECT_FALSE(press("w"));
    EXPECT_EQ(updates, 1);
}

// The close item is discounted because window 5 cannot close. Cancel is sent first, and the
// popover is ordered out only if nothing handles it.
TEST_F(WindowCommandsTest, PopoverThatCannotCloseIsDismissedDespiteTheCloseItem) {
    closeItemInMenu();
    app.key = 5;
    app.windowKinds[5] = {.closable = false, .popover = true};
    EXPECT_TRUE(press("w"));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"sendCancel(5)", "orderOut(5)"}));

    app.actions.clear();
    app.windowKinds[5].handlesCancel = true;
    EXPECT_TRUE(press("w"));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"sendCancel(5)"}));
}

TEST_F(WindowCommandsTest, SheetIsCancelledElseEndedByItsParentElseOrderedOut) {
    closeItemInMenu();
    app.key = 7;
    // The expected endSheet(2,7,0) names the parent 2 first, then the sheet 7.
    app.windowKinds[7] = {.closable = false, .sheetParent = 2};
    EXPECT_TRUE(press("w"));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"sendCancel(7)", "endSheet(2,7,0)"}));

    app.actions.clear();
    app.windowKinds[7].visible = false;
    EXPECT_TRUE(press("w"));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"sendCancel(7)"})) << "an invisible sheet stays";
}

// With no key window and an event window of 0 there is no front, yet the key is still consumed.
TEST_F(WindowCommandsTest, WithNothingInFrontTheCloseKeyIsSwallowed) {
    EXPECT_TRUE(press("w"));
    EXPECT_TRUE(app.actions.empty());
}

TEST_F(WindowCommandsTest, ClosingAWindow) {
    app.key = 3;
    EXPECT_TRUE(press("w"));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"performClose(3)"}));

    // Without a close button: the delegate may refuse; else focus is cleared
    // and the window closed.
    app.actions.clear();
    // Replacing the whole entry resets its other flags, so each step below starts from a known
    // window.
    app.windowKinds[3] = {.closable = false};
    EXPECT_TRUE(press("w"));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"closeNow(3)"}));

    app.actions.clear();
    app.windowKinds[3].refusesClose = true;
    EXPECT_TRUE(press("w"));
    EXPECT_TRUE(app.actions.empty()) << "a refusing delegate keeps the window; the key is consumed";

    // A window that will not give up its focus stays open, though nothing refuses the close this
    // time.
    app.windowKinds[3] = {.closable = false, .keepsFocus = true};
    EXPECT_TRUE(press("w"));
    EXPECT_TRUE(app.actions.empty());

    // The event's own window is the front when no window has the keyboard.
    app.key = 0;
    // With key at 0 the handler falls back to the event's window 9, which has no entry and so gets
    // the fake's default, closable kind.
    app.windowKinds.clear();
    EXPECT_TRUE(press("w", ctrl, false, 9));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"performClose(9)"}));
}

TEST_F(WindowCommandsTest, ModalDialogs) {
    app.key = 1;
    // The dialog, window 4, is the target even though window 1 has the keyboard.
    app.modal = 4;
    EXPECT_TRUE(press("w"));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"performClose(4)"}));

    app.actions.clear();
    app.windowKinds[4] = {.closable = false, .escapeButton = true};
    EXPECT_TRUE(press("w"));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"clickEscape(4)"}));

    app.actions.clear();
    app.windowKinds[4].escapeButton = false;
    EXPECT_TRUE(press("w"));
    EXPECT_TRUE(app.actions.empty()) << "a dialog with neither stays";

    EXPECT_TRUE(press("q"));
    EXPECT_EQ(app.terminateRequests, 0) << "no quit while a modal dialog runs";
}

TEST_F(WindowCommandsTest, QuitAsksTheApplicationToTerminate) {
    EXPECT_TRUE(press("q"));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"terminate"}));
    EXPECT_TRUE(app.terminated);
}

// Holding the key down must not close one window after another, so repeats are swallowed.
// Unrelated keys return false and reach their usual target.
TEST_F(WindowCommandsTest, RepeatsAreConsumedWithoutActingAndOtherKeysPass) {
    app.key = 3;
    EXPECT_TRUE(press("w", ctrl, true));
    EXPECT_TRUE(press("q", ctrl, true));
    EXPECT_TRUE(app.actions.empty());
    EXPECT_FALSE(press("w", ctrl | platform::modShift));
    EXPECT_FALSE(press("x"));
    EXPECT_TRUE(app.actions.empty());
}

TEST_F(WindowCommandsTest, InstallHooksTheApplicationsKeyMonitorOnce) {
    app.key = 3;
    VKWindowCommands::install(app);
    EXPECT_TRUE(VKWindowCommands::installed());
    EXPECT_TRUE(app.sendKey(KeyDown{"w", ctrl}));
    EXPECT_EQ(app.actions, (std::vector<std::string>{"performClose(3)"}));
    // Clearing the monitor makes a second hook visible: if install ran again, it would set the
    // monitor anew.
    app.monitor = nullptr;
    VKWindowCommands::install(app);
    EXPECT_FALSE(app.monitor) << "a second install does nothing";
}
