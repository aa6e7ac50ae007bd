#pragma once
// Close-window and quit keys that work in every kind of window the
// application shows (document windows, popovers, sheets, panels, the kit's
// modal dialogs), also when no menu item is in a position to act.
//
// VKWindowCommandRule is the pure rule table; VKWindowCommands applies it to
// each key-down event seen by the application-wide key monitor and carries
// the action out through the application object's window primitives (the GTK
// layer in the application, a fake in tests). The monitor never competes with the main
// menu: when an enabled menu item with the same shortcut will handle the key,
// the event passes on untouched.
//
// On Linux the shortcut modifier is Control: Ctrl-W closes, Ctrl-Q quits.
#include "platform/Application.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VKWindowCommandRule {

enum class Key { closeWindow, quit, other };
enum class Front { none, popover, sheet, window };
enum class Action { passThrough, dismissPopover, dismissSheet, closeWindow, dismissModal, swallow, quit };

// The shortcut modifier of this platform.
inline constexpr unsigned shortcutModifier = platform::modControl;
// Of Shift, Control, Alt and Super, exactly the shortcut modifier is held;
// Caps Lock and Num Lock are ignored.
bool shortcutOnly(unsigned modifiers);

// `other` unless the modifiers are shortcut-only and characters are present;
// then "w" (any case) is closeWindow, "q" quit, anything else other.
Key key(const std::string& characters, unsigned modifiers);
// Whether a matching menu item counts as handling the key: it does unless it
// is the window-close item and the front window is known not to close.
bool itemCounts(bool isPerformClose, std::optional<bool> frontCloses);
// The rule table; the first matching row wins.
Action action(Key key, bool menuHandles, Front front, bool modal = false);

} // namespace VKWindowCommandRule

// The part of a menu the rule looks at. Subsystems that build menus describe
// their items this way to the window commands.
struct CommandMenu;
struct CommandMenuItem {
    std::string keyEquivalent; // "w", "q", ... (empty: none)
    unsigned keyModifiers = VKWindowCommandRule::shortcutModifier;
    bool enabled = true;
    bool hidden = false;
    bool allowsKeyEquivalentWhenHidden = false;
    bool hasAction = true;
    bool isPerformClose = false; // the item's action is the window-close command
    std::shared_ptr<CommandMenu> submenu;
};
struct CommandMenu {
    std::vector<CommandMenuItem> items;
    // Brings item validation and enabled states up to date.
    std::function<void(CommandMenu&)> update;
    // Fills a menu built lazily; asked when the menu has no items yet.
    std::function<void(CommandMenu&)> needsUpdate;
};

namespace VKWindowCommands {

// The main menu the rule consults; set by whoever builds the menu (none
// until then: no menu item takes the keys).
void setMainMenu(std::function<CommandMenu*()> provider);

// Installs the key monitor on `app` once; a second install() does nothing.
void install(platform::Application& app);
bool installed();
// Forgets the installation (tests).
void uninstallForTesting();

using platform::Application;
using platform::KeyDown;
using platform::WindowId;

// Applies the rule to one key-down; true when the event is consumed.
bool handle(const KeyDown& event, Application& app);
// Whether an enabled item of `menu` (searched depth-first) takes the key.
bool menuHandles(VKWindowCommandRule::Key key, CommandMenu* menu, WindowId front, Application& app);
VKWindowCommandRule::Front kind(WindowId w, Application& app);
void close(WindowId w, Application& app);
void dismiss(WindowId w, bool sheet, Application& app);
void dismissModal(WindowId w, Application& app);

} // namespace VKWindowCommands
