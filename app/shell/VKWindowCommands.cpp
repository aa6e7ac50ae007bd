/*
 * Decides what a close or quit key does and carries it out. handle turns the key-down into a Key,
 * finds the window in front, asks menuHandles whether the menu will take it, and passes these to
 * action, which picks an Action without touching anything; close, dismiss and dismissModal then
 * act on the window. The installed flag and the menu provider are shared by the whole process.
 */
#include "app/shell/VKWindowCommands.h"

#include <algorithm>
#include <cctype>

namespace VKWindowCommandRule {

bool shortcutOnly(unsigned modifiers) {
    // Bits outside these four are masked off, and testing for equality rather than for the one bit
    // turns away Ctrl-Shift-W.
    return (modifiers & (platform::modShift | platform::modControl | platform::modAlt | platform::modSuper)) == shortcutModifier;
}

Key key(const std::string& characters, unsigned modifiers) {
    if (!shortcutOnly(modifiers) || characters.empty()) return Key::other;
    std::string lower = characters;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "w") return Key::closeWindow;
    if (lower == "q") return Key::quit;
    return Key::other;
}

bool itemCounts(bool isPerformClose, std::optional<bool> frontCloses) {
    // With no front window the value is absent and the item still counts; only the close item with
    // a front known to refuse is left out, so that the key falls to the rule table.
    return !(isPerformClose && frontCloses.has_value() && !*frontCloses);
}

Action action(Key key, bool menuHandles, Front front, bool modal) {
    if (key == Key::other) return Action::passThrough;
    if (menuHandles) return Action::passThrough;
    // Under a modal dialog the close key dismisses it, while quit is consumed without effect,
    // whatever the front is.
    if (modal) return key == Key::closeWindow ? Action::dismissModal : Action::swallow;
    if (key == Key::quit) return Action::quit;
    switch (front) {
    case Front::none: return Action::swallow;
    case Front::popover: return Action::dismissPopover;
    case Front::sheet: return Action::dismissSheet;
    case Front::window: return Action::closeWindow;
    }
    return Action::swallow;
}

} // namespace VKWindowCommandRule

namespace VKWindowCommands {

using namespace VKWindowCommandRule;
using platform::WindowId;

namespace {
bool isInstalled = false;
std::function<CommandMenu*()> menuProvider;

bool searchMenu(Key key, CommandMenu& menu, std::optional<bool> frontCloses) {
    const char* wanted = key == Key::closeWindow ? "w" : "q";
    for (auto& item : menu.items) {
        std::string equivalent = item.keyEquivalent;
        std::transform(equivalent.begin(), equivalent.end(), equivalent.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // An item that fails a test does not end the search: its submenu and the items after it
        // are still tried.
        if (equivalent == wanted && shortcutOnly(item.keyModifiers) && item.enabled &&
            (!item.hidden || item.allowsKeyEquivalentWhenHidden) && item.hasAction &&
            itemCounts(item.isPerformClose, frontCloses))
            return true;
        if (item.submenu) {
            CommandMenu& sub = *item.submenu;
            // A lazy submenu is empty until asked, and its shortcuts would be missed without this.
            if (sub.items.empty() && sub.needsUpdate) sub.needsUpdate(sub);
            if (searchMenu(key, sub, frontCloses)) return true;
        }
    }
    return false;
}
} // namespace

void setMainMenu(std::function<CommandMenu*()> provider) { menuProvider = std::move(provider); }

void install(Application& app) {
    if (isInstalled) return;
    isInstalled = true;
    // The monitor keeps this bare pointer, so the application must outlive it.
    Application* target = &app;
    app.setKeyMonitor([target](const KeyDown& event) { return handle(event, *target); });
}

bool installed() { return isInstalled; }
void uninstallForTesting() { isInstalled = false; }

bool menuHandles(Key key, CommandMenu* menu, WindowId front, Application& app) {
    if (!menu) return false;
    std::optional<bool> frontCloses;
    if (front) frontCloses = app.isClosable(front) || app.overridesPerformClose(front);
    if (menu->update) menu->update(*menu);
    return searchMenu(key, *menu, frontCloses);
}

Front kind(WindowId w, Application& app) {
    if (!w) return Front::none;
    // Tested first: a window with its own close handling is closed as a window even if it is also
    // a sheet or popover.
    if (app.overridesPerformClose(w)) return Front::window;
    if (app.sheetParent(w)) return Front::sheet;
    if (app.isPopover(w)) return Front::popover;
    return Front::window;
}

void close(WindowId w, Application& app) {
    if (app.isClosable(w) || app.overridesPerformClose(w)) {
        app.performClose(w);
        return;
    }
    // Neither condition for performClose holds here, so the delegate is asked directly, and a
    // first responder that cannot be cleared keeps the window open.
    if (app.delegateRefusesClose(w)) return;
    if (app.clearFirstResponder(w)) app.closeNow(w);
}

void dismiss(WindowId w, bool sheet, Application& app) {
    // The window gets the chance to cancel itself first; the rest is for one that did not take it
    // and is still visible.
    if (app.sendCancel(w)) return;
    if (!app.isVisible(w)) return;
    WindowId parent = sheet ? app.sheetParent(w) : 0;
    if (parent)
        app.endSheet(parent, w, 0);
    else
        app.orderOut(w);
}

void dismissModal(WindowId w, Application& app) {
    if (app.isClosable(w) || app.overridesPerformClose(w)) {
        app.performClose(w);
        return;
    }
    app.clickEscapeButton(w); // none: the key is consumed all the same
}

bool handle(const KeyDown& event, Application& app) {
    Key k = VKWindowCommandRule::key(event.characters, event.modifiers);
    if (k == Key::other) return false;
    WindowId modal = app.modalWindow();
    WindowId front = modal ? modal : app.keyWindow();
    if (!front) front = event.window;
    bool menu = menuHandles(k, menuProvider ? menuProvider() : nullptr, front, app);
    Front frontKind = kind(front, app);
    Action a = action(k, menu, frontKind, modal != 0);
    if (a == Action::passThrough) return false;
    // Repeats are consumed only after the pass-through test, so a held Ctrl-W acts once here, not
    // on window after window, while keys meant for the menu still pass on when repeated.
    if (event.isRepeat) return true;
    switch (a) {
    case Action::quit: app.terminate(); break;
    case Action::swallow: break;
    case Action::dismissModal: dismissModal(modal, app); break;
    case Action::closeWindow: close(front, app); break;
    case Action::dismissPopover: dismiss(front, false, app); break;
    case Action::dismissSheet: dismiss(front, true, app); break;
    case Action::passThrough: break;
    }
    return true;
}

} // namespace VKWindowCommands
