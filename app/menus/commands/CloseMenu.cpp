/*
 * Hides the application's own close items while a system item in the same menu already offers the
 * command, and keeps their shortcuts working where the system item does not answer them.
 * applyCloseDedupe decides this with closeTwin, which finds the matching system item, and
 * twinAnswers, which compares shortcuts. The result is kept in the menu items alone and worked out
 * afresh on each pass, so an item returns once its twin is gone. update runs such a rule through a
 * probe while validating the own items, and selftestCloseMenu checks a given rule against sample
 * menus.
 */
#include "app/menus/commands/CloseMenu.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace CloseMenu {

using menubar::Menu;
using menubar::MenuItem;

const std::set<std::string>& ownClose() {
    static const std::set<std::string> actions = {kCloseWholeWindow, kCloseAllWindows};
    return actions;
}

// Brings a shortcut into one comparable form; an item without a key has none. A capital letter
// stands for Shift, so "W" with Command gives the same text as "w" with Command and Shift.
std::optional<std::string> closeChord(const MenuItem& item) {
    if (item.key.empty()) return std::nullopt;
    std::string lower = item.key;
    // Only ASCII is lowered; the bytes of longer UTF-8 characters stay as they are.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c < 0x80 ? char(std::tolower(c)) : char(c); });
    std::uint32_t mask = item.mods & 0x1e0000u;
    if (lower != item.key) mask |= menubar::kShift;
    return lower + "#" + std::to_string(mask);
}

// Returns the first visible item with an action whose title or action is listed, leaving out the
// own close items. Whether it is enabled does not matter here. The pointer leads into the menu's
// item list and holds only until that list changes.
MenuItem* closeTwin(const MenuItem& item, const std::set<std::string>& titles, const std::set<std::string>& actions,
                    Menu* menu) {
    if (!menu) return nullptr;
    for (auto& candidate : menu->items) {
        if (&candidate == &item || candidate.isSeparator() || candidate.hidden || candidate.action.empty() ||
            ownClose().count(candidate.action))
            continue;
        if (titles.count(candidate.title) || actions.count(candidate.action)) return &candidate;
    }
    return nullptr;
}

// True only when an enabled twin has the same chord. A twin without a key, or a disabled one,
// leaves the shortcut to the own item.
bool twinAnswers(const MenuItem* twin, const MenuItem& own) {
    if (!twin || !twin->enabled) return false;
    const auto mine = closeChord(own);
    const auto theirs = closeChord(*twin);
    return mine && theirs && *mine == *theirs;
}

namespace {

MenuItem* firstWithAction(Menu& menu, const char* action) {
    for (auto& item : menu.items)
        if (item.action == action) return &item;
    return nullptr;
}

} // namespace

void applyCloseDedupe(Menu* menu) {
    if (!menu) return;
    MenuItem* window = firstWithAction(*menu, kCloseWholeWindow);
    if (!window) return;
    // Matched by title alone: a Command-W item named "Close Window" counts as a twin, while the
    // same close action under another title does not.
    MenuItem* windowTwin = closeTwin(*window, {window->title}, {}, menu);
    window->hidden = windowTwin != nullptr;
    // A hidden item keeps answering its shortcut unless the twin takes the same one; otherwise
    // both would claim it.
    window->allowsKeyEquivalentWhenHidden = !twinAnswers(windowTwin, *window);

    MenuItem* all = firstWithAction(*menu, kCloseAllWindows);
    if (!all) return;
    // Depends on window->hidden being settled above: while "Close Window" is visible, "Close All
    // Windows" stays visible too, even beside a system "Close All".
    MenuItem* allTwin = window->hidden ? closeTwin(*all, {all->title, "Close All"}, {"closeAll"}, menu) : nullptr;
    all->hidden = allTwin != nullptr;
    // While "Close Window" is hidden there is nothing for it to alternate with.
    all->alternate = !window->hidden;
    all->allowsKeyEquivalentWhenHidden = !twinAnswers(allTwin, *all);
}

// Notes the title, lets the rule rework the whole menu and always reports the item as enabled.
// Without a rule only the title is noted.
bool CloseMenuProbe::validateMenuItem(const MenuItem& item, Menu* menu) {
    validated.insert(item.title);
    if (rule) rule(menu);
    return true;
}

// Validates the own close items, hidden ones included, since a hidden item that was skipped could
// never come back. The rule runs once per own item, so it has to give the same result when
// repeated.
void update(Menu& menu, CloseMenuProbe& probe) {
    // By index: the rule changes items while the walk goes on.
    for (size_t i = 0; i < menu.items.size(); ++i)
        if (ownClose().count(menu.items[i].action)) {
            // A copy, because the rule may change the item during the call; the enabled state is
            // then written by index, which relies on the rule leaving the item in its place.
            const MenuItem item = menu.items[i];
            const bool enabled = probe.validateMenuItem(item, &menu);
            menu.items[i].enabled = enabled;
        }
}

// ---- The self-test.

namespace {

using menubar::kCommand;
using menubar::kOption;
using menubar::kShift;

MenuItem sys(const char* title, const char* action, const char* key, std::uint32_t mods, bool enabled = true,
             bool hidden = false) {
    MenuItem i;
    i.title = title;
    i.action = action;
    i.key = key;
    i.mods = mods;
    i.enabled = enabled;
    i.hidden = hidden;
    return i;
}

MenuItem W0() { return sys("Close Window", "performCloseTabGroup", "", kCommand); }
// The capital W makes this Shift-Command-W, the chord of the own "Close Window".
MenuItem W1(bool enabled = true) { return sys("Close Window", "performCloseTabGroup", "W", kCommand, enabled); }
MenuItem A0() { return sys("Close All", "closeAll", "", kCommand); }
MenuItem A1() { return sys("Close All", "closeAll", "w", kCommand | kOption); }
MenuItem A2(bool enabled = true) { return sys("Close All", "closeAll", "w", kCommand | kOption | kShift, enabled); }
MenuItem T() { return sys("Close Tab", "performClose", "w", kCommand); }
MenuItem O1() { return sys("Close Other Tabs", "closeOtherTabs", "w", kCommand | kOption); }
MenuItem O2() { return sys("Close Other Tabs", "closeOtherTabs", "w", kCommand | kShift); }
MenuItem R() { return sys("Close Window", "performClose", "w", kCommand); }
MenuItem L() { return sys("Wrap Lines", "toggleWrap", "w", kCommand | kShift); }
MenuItem N() { return sys("Close Window", "", "", kCommand); }
MenuItem G() { return sys("Fenster schlie\u00DFen", "performCloseTabGroup", "w", kCommand | kShift); }

// A shortcut is live when its item is visible or still answers while hidden.
struct Expect {
    bool windowHidden, allHidden, windowLive, allLive;
};

struct Case {
    const char* name;
    std::vector<MenuItem> system;
    Expect expect;
};

// Adds the own items below the system's, with "Close All Windows" as the alternate, the state
// before any rule has run.
void addOwnItems(Menu& menu) {
    menu.items.push_back(sys("Close Window", kCloseWholeWindow, "w", kCommand | kShift));
    MenuItem all = sys("Close All Windows", kCloseAllWindows, "w", kCommand | kOption | kShift);
    all.alternate = true;
    menu.items.push_back(all);
}

const char* text(bool b) { return b ? "true" : "false"; }

// "" when the menu shows what is expected, else the problems joined by "; ".
std::string problems(Menu& menu, const Expect& want) {
    const MenuItem* window = firstWithAction(menu, kCloseWholeWindow);
    const MenuItem* all = firstWithAction(menu, kCloseAllWindows);
    if (!window || !all) return "the own close items are missing";
    auto live = [](const MenuItem& i) { return !i.hidden || i.allowsKeyEquivalentWhenHidden; };
    std::vector<std::string> found;
    auto check = [&](const char* property, bool actual, bool expected) {
        if (actual != expected) found.push_back(std::string(property) + text(actual) + ", want " + text(expected));
    };
    check("Close Window hidden ", window->hidden, want.windowHidden);
    check("Close All Windows hidden ", all->hidden, want.allHidden);
    check("Close Window shortcut live ", live(*window), want.windowLive);
    check("Close All Windows shortcut live ", live(*all), want.allLive);
    // There is no separate expectation for this: "Close All Windows" is an alternate exactly when
    // "Close Window" is visible.
    check("Close All Windows alternate ", all->alternate, !want.windowHidden);
    std::string joined;
    for (const auto& p : found) joined += (joined.empty() ? "" : "; ") + p;
    return joined;
}

} // namespace

// Runs the given rule over sample menus, prints a line for each and returns 0 if all pass, else 1.
// The decoys need something hidden and the controls need both items visible, so a rule that does
// nothing fails the decoys and one that always hides fails the controls.
int selftestCloseMenu(const std::function<void(const std::string&)>& print,
                      const std::function<void(Menu*)>& rule) {
    const Expect tabbed{true, true, true, true};
    const Expect plain{false, false, true, true};
    const std::vector<Case> cases = {
        {"decoy: a tabbed window, system items without shortcut characters above ours", {W0(), A0(), T(), O1()},
         tabbed},
        {"decoy: the system twin answers Shift-Command-W itself", {W1(), T(), A1()}, {true, true, false, true}},
        {"decoy: the Command-W item retitled \"Close Window\" (a different chord)", {R(), A1()}, tabbed},
        {"decoy: a disabled twin on our shortcut", {W1(false), T(), A1()}, tabbed},
        {"decoy: an unrelated command on our shortcut beside a twin", {L(), W0(), A0(), T(), O1()}, tabbed},
        {"decoy: the system \"Close All\" answers Option-Shift-Command-W", {W0(), A2(), T()},
         {true, true, true, false}},
        {"decoy: the same \"Close All\" disabled", {W0(), A2(false), T()}, tabbed},
        {"decoy: a twin of \"Close Window\" but no system \"Close All\"", {W0(), T()}, {true, false, true, true}},
        {"control: one untabbed window", {T(), A1()}, plain},
        {"control: a hidden \"Close Window\" is not a twin",
         {sys("Close Window", "performCloseTabGroup", "", kCommand, true, true), T(), A1()}, plain},
        {"control: a \"Close Window\" with no action is not a twin", {N(), T(), A1()}, plain},
        {"control: a differently named close item on our shortcut", {G(), T(), A1()}, plain},
        {"control: a close command of another reach on our shortcut", {O2(), T(), A1()}, plain},
        {"control: an unrelated command on our shortcut", {L(), T(), A1()}, plain},
    };
    int failed = 0;
    auto report = [&](const std::string& name, const std::string& wrong) {
        if (wrong.empty()) {
            print("ok   " + name);
        } else {
            print("FAIL " + name + ": " + wrong);
            ++failed;
        }
    };
    for (const auto& c : cases) {
        Menu menu{"File", {}};
        menu.items = c.system;
        addOwnItems(menu);
        if (rule) rule(&menu);
        report(c.name, problems(menu, c.expect));
    }

    // One menu with automatic enabling, validated through the probe as the
    // window gains a tab, loses it and gains it again.
    struct Step {
        const char* name;
        std::vector<MenuItem> system;
        Expect expect;
    };
    // Takes its menus from cases by position: 0 is the first tabbed window and 8 the first
    // control. Reordering the cases means changing these numbers too.
    const std::vector<Step> steps = {
        {"update(): the window gains a tab", cases[0].system, tabbed},
        {"update(): its last tab closes, ours come back", cases[8].system, plain},
        {"update(): it gains a tab again", cases[0].system, tabbed},
    };
    Menu menu{"File", {}};
    CloseMenuProbe probe;
    probe.rule = rule;
    for (size_t i = 0; i < steps.size(); ++i) {
        menu.items = steps[i].system;
        addOwnItems(menu);
        // Cleared at each step so that the check below sees only the titles validated in this one.
        probe.validated.clear();
        update(menu, probe);
        report(steps[i].name, problems(menu, steps[i].expect));
        if (i == 1 && !probe.validated.count("Close Window")) {
            print("FAIL update(): the hidden Close Window was not validated, so it could not come back");
            ++failed;
        }
    }
    // The numbers in the message are written by hand and must follow the tables above.
    if (failed == 0)
        print("close-menu selftest OK (8 decoys, 6 controls, 3 update() steps; shortcuts and the Close All alternate "
              "checked)");
    else
        print("close-menu selftest FAILED (" + std::to_string(failed) + ")");
    return failed == 0 ? 0 : 1;
}

} // namespace CloseMenu
