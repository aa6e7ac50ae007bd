/*
 * Runs checks against the real updater state and gathers a text for each one that fails. A guard
 * object first records the silent switch and the snapshot and puts them back at the end, so the
 * steps in between may overwrite both freely. The hold checks set a snapshot, an idle time and a
 * held-awake flag, then ask the updater whether an install would wait. The menu check swaps in a
 * small probe menu, runs the placement hook on it and inspects the probe afterwards. The report
 * step turns the list of texts into printed lines and an exit status.
 */
#include "app/update/VKUpdateExperienceSelftest.h"

#include "app/update/VKMenu.h"
#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateCard.h"
#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdateHolds.h"
#include "app/update/VKUpdateMenu.h"

#include <algorithm>
#include <optional>

namespace VKUpdateExperience {

// Named, so the batched build's other files in this namespace cannot clash.
namespace selftest_steps {

bool titleBegins(const std::string &text, const std::string &prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool hasItemBeginning(const std::shared_ptr<VKMenu> &menu, const std::string &prefix) {
    // A prefix is compared, so a title with an ending such as an ellipsis still matches. A null
    // menu has no items and gives false.
    return menu && std::any_of(menu->items.begin(), menu->items.end(),
                               [&](const auto &item) { return titleBegins(item->title, prefix); });
}

// Puts back what the test changes, however it ends.
class Restore {
public:
    Restore()
        : silent_(VKUpdate::defaults().get(VKUpdate::kSilentWhenActive)),
          snapshot_(inUseSnapshot()) {}
    ~Restore() {
        // The setter runs first and the stored value is written or removed after it, so the store
        // has the last word. A stored value that is not a boolean passes false to the setter and
        // is still put back as it was.
        VKUpdate::setSilentWhenActive(silent_ && silent_->is_boolean() && silent_->get<bool>());
        // An absent switch stays absent, as the person left it.
        if (!silent_)
            VKUpdate::defaults().remove(VKUpdate::kSilentWhenActive);
        else
            VKUpdate::defaults().set(VKUpdate::kSilentWhenActive, *silent_);
        VKUpdate::setTestPresence(std::nullopt);
        setTestSnapshot(snapshot_, std::nullopt);
    }
    Restore(const Restore &) = delete;
    Restore &operator=(const Restore &) = delete;

private:
    std::optional<nlohmann::json> silent_;
    bool snapshot_;
};

// Both test readings and the snapshot, set together.
void put(bool snapshot, double idleSeconds, bool held) {
    // The updater and the in-use test keep separate test readings; both get the same numbers so
    // that they cannot disagree within one check.
    VKUpdate::setTestPresence(std::make_pair(idleSeconds, held));
    setTestSnapshot(snapshot, std::make_pair(idleSeconds, held));
}

bool courtesyHolds() {
    // An unset hook reads as no hold, so missing wiring shows up in the checks that expect a hold,
    // not in those that expect none.
    return VKUpdate::courtesyHolds && VKUpdate::courtesyHolds();
}

// The probe main menu: "probe" over one item whose submenu "App" holds only
// "About Probe", with no action and no key.
std::shared_ptr<VKMenu> probeMenu() {
    auto app = VKMenu::make("App");
    app->add(VKMenuItem::make("About Probe"));
    auto top = VKMenuItem::make("App");
    top->submenu = app;
    auto probe = VKMenu::make("probe");
    probe->add(top);
    return probe;
}

void checkMenus(std::vector<std::string> &failures) {
    auto probe = probeMenu();
    // Kept by shared pointer, so the checks below can read the probe after the real main menu is
    // back in place.
    auto applicationMenu = probe->items.front()->submenu;
    {
        auto realMenu = mainMenu();
        const bool realAddMenu = addMenu();
        setMainMenu(probe);
        setAddMenu(true);
        if (ensureMenu) {
            // Called twice on purpose: the second call must find the items already there and add
            // nothing, which the count below proves.
            ensureMenu();
            ensureMenu();
        }
        setMainMenu(realMenu);
        setAddMenu(realAddMenu);
    }

    std::shared_ptr<VKMenu> updateSubmenu;
    int placed = 0;
    // Counts the submenus and keeps the first. With none placed, updateSubmenu stays null, so both
    // switch checks fail as well and one cause gives three texts.
    for (const auto &item : applicationMenu->items) {
        if (item->title != "Software Update")
            continue;
        if (++placed == 1)
            updateSubmenu = item->submenu;
    }
    if (placed != 1)
        failures.push_back("Software Update submenu inserted " + std::to_string(placed) +
                           " times, wanted exactly 1");
    if (!hasItemBeginning(updateSubmenu, "Automatically install updates"))
        failures.push_back("no 'Automatically install updates' switch");
    if (!hasItemBeginning(updateSubmenu, "Install updates silently"))
        failures.push_back("no 'Install updates silently' switch");
    if (!hasItemBeginning(applicationMenu, "Check for Update"))
        failures.push_back("no Check for Updates item");
}

} // namespace selftest_steps

std::vector<std::string> selftest() {
    using namespace selftest_steps;
    std::vector<std::string> failures;
    // Records a failure and carries on, so one run reports every failed check and not just the
    // first.
    auto expect = [&failures](bool passed, const char *failure) {
        if (!passed)
            failures.push_back(failure);
    };
    // Must exist before the first put or switch change below; its destructor restores the state on
    // return.
    Restore restore;

    expect(adopted(), "adopt() was never called, so none of the hooks below are wired");
    expect(shouldPresent("2.1", true, false, std::string("2.0"), false, false),
           "control: a new version's card was refused");

    // Idle for 0 s with the snapshot true is the plainest case of use. From here only the silent
    // switch changes, then only the snapshot, so each result has one cause.
    put(true, 0, false);
    VKUpdate::setSilentWhenActive(false);
    expect(VKUpdate::shouldDeferInstall && VKUpdate::shouldDeferInstall(),
           "in use, but shouldDeferInstall reads false (hook not wired to the snapshot)");
    expect(courtesyHolds(), "in use with silent off, but the install would not hold for the card");
    VKUpdate::setSilentWhenActive(true);
    expect(!courtesyHolds(), "the silent switch is on, but the install still holds for the card");
    VKUpdate::setSilentWhenActive(false);
    put(false, 0, false);
    expect(!courtesyHolds(), "nobody is using the app, but the install still holds");

    // The session's inhibitor reading in place of the display-sleep assertion.
    expect(!heldAwake(false), "control: a display nobody holds awake read as held");
    expect(heldAwake(true), "control: a display held awake read as free");

    // 960 s is 16 minutes: past the 15 minute allowance but well within the hour that applies
    // while the session is held awake. The same idle time must therefore release the install here
    // and hold it in the next check.
    put(true, 960, false);
    expect(!courtesyHolds(),
           "decoy: a window open on a computer idle past the release still held the install");
    put(true, 960, true);
    expect(courtesyHolds(),
           "decoy: a call or a presentation on screen let the install through at the short "
           "release");
    // Follows the long idle rows with a short one: 2 s is within both allowances, so the hold must
    // return at once.
    put(true, 2, false);
    expect(courtesyHolds(),
           "control: someone came back, but the install did not hold until a window event");

    // Without an application object the menu check cannot run, and that counts as a failure so
    // that the gap does not pass unnoticed.
    if (!desktopHasApplication())
        failures.push_back("the application object does not exist yet; create the shared "
                           "application before the selftest");
    else
        checkMenus(failures);
    return failures;
}

int reportSelftest(const std::vector<std::string> &failures,
                   const std::function<void(const std::string &)> &print) {
    // Two failures, for example, print two FAIL lines and a summary, and the status is 1.
    for (const std::string &failure : failures)
        print("FAIL " + failure);
    if (failures.empty()) {
        print(kSelftestPassed);
        return 0;
    }
    print("update experience: " + std::to_string(failures.size()) + " failure(s)");
    return 1;
}

} // namespace VKUpdateExperience
