#pragma once
// The File menu's close items and the rule that keeps it free of twins.
//
// A desktop that adds its own tab-group items to an application's File menu
// ("Close Window", "Close All") would show two "Close Window" lines. The rule
// hides our item while such a twin is present and shows it again when the
// twin goes, and decides whether the hidden item still answers its key: it
// gives the key up only when an enabled twin answers exactly the same chord.
// GTK adds no such items to our bar, so on this desktop the rule always ends
// with our items shown; it runs on the menu model all the same, so a bar
// that gains system items behaves as the rule says.
//
// The rule keeps no state: the hidden, alternate and
// allowsKeyEquivalentWhenHidden flags live on the items and are recomputed
// each time it runs. Main thread.
#include "app/menus/menubar/MenuModel.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace CloseMenu {

inline constexpr const char* kCloseWholeWindow = "closeWholeWindow";
inline constexpr const char* kCloseAllWindows = "closeAllWindows";

// The actions of our own close items; items carrying one are never twins.
const std::set<std::string>& ownClose();

// What an item's key answers to: the lowercased key, "#", then the modifier
// mask (Shift, Control, Option, Command only, with Shift added for an
// uppercase key) in decimal. None for an item without a key.
std::optional<std::string> closeChord(const menubar::MenuItem& item);

// The first item of `menu`, in order, that is a twin of `item`: not the item
// itself, not hidden, with an action outside ownClose(), whose title is in
// `titles` or else whose action is in `actions`. Null without a menu.
menubar::MenuItem* closeTwin(const menubar::MenuItem& item, const std::set<std::string>& titles,
                             const std::set<std::string>& actions, menubar::Menu* menu);

// True only for an enabled twin whose chord equals the own item's.
bool twinAnswers(const menubar::MenuItem* twin, const menubar::MenuItem& own);

// Hides, shows and re-keys our "Close Window" and "Close All Windows" in
// `menu` (nothing without a menu or without our "Close Window"). Idempotent.
void applyCloseDedupe(menubar::Menu* menu);

// Stands in for the delegate as the validation target of the two own items
// in the self-test: records what it was asked about and runs the rule.
struct CloseMenuProbe {
    std::set<std::string> validated;
    std::function<void(menubar::Menu*)> rule = applyCloseDedupe;

    // Always answers enabled, as the delegate does for these two items.
    bool validateMenuItem(const menubar::MenuItem& item, menubar::Menu* menu);
};

// Validates every item of a menu with automatic enabling: the two own items
// (hidden ones included) through the probe, the others keep their state.
void update(menubar::Menu& menu, CloseMenuProbe& probe);

// Checks the rule against the fixed decoy and control menus and three
// update() steps, printing one line per check and a summary. `rule` is the
// rule under test (the real one unless a test breaks it). 0 when every
// check passed, 1 otherwise.
int selftestCloseMenu(const std::function<void(const std::string&)>& print,
                      const std::function<void(menubar::Menu*)>& rule = applyCloseDedupe);

} // namespace CloseMenu
