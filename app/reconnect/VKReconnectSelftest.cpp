// The reconnect self-test: the device record rules, the page's contrast
// picks, the presentation policy, the status-item click rule, this
// computer's id and the capture-safe drawn button, one line per check.
#include "app/reconnect/VKDeviceMove.h"
#include "app/reconnect/VKReconnectContrast.h"
#include "app/reconnect/VKReconnectPlaceholder.h"
#include "app/reconnect/VKReconnectWizard.h"

#include "platform/Dispatch.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

namespace VKDeviceMove {
namespace {

// Runs a fixed series of check groups and prints each outcome to standard output, closing with a
// RESULT line that matches the value selftest() returns. The groups share one report object, and a
// single failed check marks the whole run as failed because nothing clears the flag again. What
// the machine cannot supply, such as a hardware id or a rendered image, is printed as NOT MEASURED
// and leaves the verdict alone. Most groups feed made-up values to the rules under test, while the
// capture group also needs the main thread and a renderer.
class SelftestReport {
public:
    void check(bool passed, const std::string &label) {
        std::cout << (passed ? "PASS " : "FAIL ") << label << std::endl;
        if (!passed)
            failed_ = true;
    }
    void notMeasured(const std::string &what) { std::cout << "NOT MEASURED " << what << std::endl; }
    void info(const std::string &line) { std::cout << "INFO " << line << std::endl; }
    bool finish() {
        std::cout << (failed_ ? "RESULT FAIL" : "RESULT PASS") << std::endl;
        return !failed_;
    }

private:
    bool failed_ = false;
};

// Builds 32 random hex digits with a hyphen before digits 8, 12, 16 and 20, which gives the
// 8-4-4-4-12 shape. No version bits are set, as the text only has to keep the temporary file names
// of separate runs apart.
std::string selftestUUID() {
    std::random_device device;
    std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device());
    std::uniform_int_distribution<int> hex(0, 15);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out += '-';
        out += kDigits[hex(generator)];
    }
    return out;
}

// Works on two invented ids, so these checks do not depend on the computer they run on. The hashes
// must differ for the moved case to mean anything, which is why a != b is checked as well.
void selftestDeviceRecord(SelftestReport &report) {
    const std::string a = fingerprint("AAAA-1111", "demo");
    const std::string b = fingerprint("BBBB-2222", "demo");
    Record stored;
    stored.fingerprint = a;
    stored.deviceName = "Old Mac";
    stored.lastSeen = 1790000000;
    stored.lastConnected = {{"lumevaro-account", "Signed in with sam.rivers@example.com"}};

    report.check(classify(std::nullopt, a) == Result::firstRun(), "no record reads as first run");
    report.check(classify(stored, a) == Result::sameDevice(), "control: same device reads as same");
    report.check(classify(stored, b) == Result::moved(std::string("Old Mac")),
                 "decoy: other device reads as moved, with its name");
    report.check(a != b, "inert guard: two devices hash differently");
    report.check(fingerprint("AAAA-1111", "other") != a,
                 "salt: same device, other app, different hash");
    report.check(a.find("AAAA") == std::string::npos, "raw id never appears in the stored value");

    const auto file = std::filesystem::temp_directory_path() /
                      ("vk-reconnect-selftest-" + selftestUUID() + ".json");
    // The override is set before save and load and reset at the end, so the round trip uses the
    // temporary file and the setting does not outlive this group.
    recordURLOverride() = file;
    save(stored, "demo");
    auto loaded = load("demo");
    // The test for an empty result comes first, so a failed load is reported as a failed check
    // instead of being dereferenced.
    report.check(loaded && *loaded == stored, "record survives a save and load");
    std::error_code ignored;
    // The error_code overload keeps a failed delete from throwing and ending the self-test early.
    std::filesystem::remove(file, ignored);
    recordURLOverride().reset();
}

// Each expectation about a picked label is paired with a measured ratio, so a check cannot pass
// merely because every colour would have been readable on that fill.
void selftestContrast(SelftestReport &report) {
    namespace C = VKReconnectContrast;
    const VKColor gold{0.79, 0.64, 0.29, 1};
    const VKColor navy{0.12, 0.15, 0.33, 1};
    const VKColor gray{0.48, 0.48, 0.48, 1};
    const VKColor white{1, 1, 1, 1};
    // Compares the three channels exactly, without a tolerance, and leaves alpha out.
    auto same = [](const VKColor &x, const VKColor &y) {
        return x.red == y.red && x.green == y.green && x.blue == y.blue;
    };
    auto ratioOf = [](const VKColor &x, const VKColor &y) -> std::optional<double> {
        auto lx = C::luminance(x);
        auto ly = C::luminance(y);
        if (!lx || !ly)
            return std::nullopt;
        return C::ratio(*lx, *ly);
    };
    // Asks for the label that belongs to the fill, then measures that pair. A colour whose
    // luminance cannot be read counts as not clearing the limit.
    auto clears = [&](const VKColor &fill) {
        auto r = ratioOf(fill, C::label(C::fixed(fill), std::nullopt));
        return r && *r >= 4.5;
    };

    report.check(same(C::label(C::fixed(gold), std::nullopt), C::ink),
                 "decoy: a gold Done button takes dark text");
    report.check(same(C::label(C::fixed(navy), std::nullopt), white),
                 "control: a navy Done button takes white text");
    report.check(clears(gold) && clears(navy), "both labels clear 4.5:1");
    if (C::luminance(gold)) {
        // Shows that the dark label on gold is needed: if white also reached 4.5:1 there, the gold
        // check above would prove little.
        auto r = ratioOf(white, gold);
        report.check(r && *r < 4.5, "inert guard: white on that gold reads under 4.5:1");
    }
    // This gray sits where both usual labels fail. By the WCAG formula its luminance is about
    // 0.196, so white gives 1.05 / 0.246, roughly 4.27:1.
    if (C::luminance(gray) && C::luminance(white) && C::luminance(C::ink)) {
        auto withWhite = ratioOf(gray, white);
        auto withInk = ratioOf(gray, C::ink);
        report.check(withWhite && withInk && *withWhite < 4.5 && *withInk < 4.5,
                     "inert guard: gray 0.48 reads under 4.5:1 with white and with the warm ink");
    }
    report.check(C::achieved(C::fixed(gray), std::nullopt) >= 4.5,
                 "decoy: a mid-gray Done button still clears 4.5:1");
    bool everyGray = true;
    // Counting in whole steps and dividing hits 0.0 and 1.0 exactly, with no rounding error
    // building up. At k = 48 the level is the mid-gray from above, where the label can pass only
    // by being neither white nor the warm ink.
    for (int k = 0; k <= 100; ++k) {
        const double level = k / 100.0;
        if (!clears(VKColor{level, level, level, 1}))
            everyGray = false;
    }
    report.check(everyGray, "every gray from black to white gets a label at 4.5:1 or better");
    bool secondary = true;
    // Whether a ground is dark selects the grey used for its text, and one ground under the limit
    // fails the check for all of them.
    for (const auto &ground : C::grounds()) {
        const double grey = C::secondaryWhite(ground.dark);
        double text = C::luminance(VKColor{grey, grey, grey, 1}).value_or(0);
        double back = C::luminance(VKColor{ground.grey, ground.grey, ground.grey, 1}).value_or(0);
        if (C::ratio(text, back) < 4.5)
            secondary = false;
    }
    report.check(secondary,
                 "secondary text clears 4.5:1 on the light shot, light window and dark grounds");
    {
        // 126 is 0x7e, so this is the channel value of #7e7e7e, about 0.494.
        const double old = 126.0 / 255.0;
        auto r = ratioOf(VKColor{old, old, old, 1}, VKColor{0.98, 0.98, 0.98, 1});
        report.check(r && *r < 4.5, "inert guard: the old system secondary (#7e7e7e) reads under "
                                    "4.5:1 on the light ground");
    }
    // One fill that changes with the appearance must get opposite labels, which would fail if the
    // label were picked from a single appearance for both.
    VKAppearanceColor both = [gold, navy](bool dark) { return dark ? navy : gold; };
    report.check(same(C::label(both, false), C::ink) && same(C::label(both, true), white),
                 "a light/dark color is read in each appearance (gold in light, navy in dark)");
}

// Treats the policy as a function of page state, trigger and whether all rows are connected. No
// page is opened here: each check only compares what W::next or W::showWaitsForMenu returns.
void selftestPolicy(SelftestReport &report) {
    using Page = VKReconnectPage;
    using Trigger = VKReconnectTrigger;
    using Action = VKReconnectAction;
    namespace W = VKReconnectWizard;
    const auto menu = Trigger::of(Trigger::Kind::personOpenedMenu);
    const auto active = Trigger::of(Trigger::Kind::appBecameActive);
    const auto woke = Trigger::of(Trigger::Kind::wokeRowsRead);
    const auto hold = Action::of(Action::Kind::hold);
    const auto nothing = Action::of(Action::Kind::nothing);
    const auto closeOut = Action::of(Action::Kind::closeOut);
    const auto noteAsk = Action::of(Action::Kind::noteAsk);
    // W::next returns the next page state and the action. This keeps only the action, so a check
    // that cares about the state has to call W::next itself.
    auto action = [](Page page, const Trigger &trigger, bool all) {
        return W::next(page, trigger, all).second;
    };

    // The launch arguments are whether the start was a quiet one, as at login, whether the app is
    // active, and how many seconds ago the person asked for the menu, empty when nobody did.
    report.check(action(Page::none, Trigger::launch(false, true, std::nullopt), false) ==
                     Action::show(true),
                 "control: an app a person started from the desktop, active: the page shows in front");
    report.check(action(Page::none, Trigger::launch(true, true, std::nullopt), false) == hold,
                 "decoy: a login launch holds the page");
    report.check(action(Page::none, Trigger::launch(false, false, std::nullopt), false) == hold,
                 "decoy: a launch in the background (inactive) holds the page");
    report.check(action(Page::held, menu, false) == Action::show(true),
                 "decoy: an agent app's held page shows with focus when the person opens its menu");
    report.check(action(Page::held, active, false) == Action::show(true),
                 "a held page shows when the app becomes active");
    // Compares the state too, because closing out must leave the page closed. The next check
    // relies on that state: another menu open then yields nothing instead of a second close-out.
    report.check(
        W::next(Page::held, menu, true) == std::pair{Page::closed, closeOut},
        "a held page whose rows all reconnected closes out instead, and the menu opens as usual");
    report.check(action(Page::closed, menu, false) == nothing,
                 "decoy: a second menu open after the page closed does nothing");
    report.check(action(Page::shown, menu, false) == nothing,
                 "a menu open while the page is up changes nothing");
    report.check(action(Page::none, menu, false) == nothing,
                 "a menu open with no page built changes nothing");
    report.check(action(Page::checking, menu, false) == noteAsk,
                 "a menu open while the rows are read is remembered, and the menu opens as usual");
    report.check(
        action(Page::checking, active, false) == noteAsk,
        "decoy: the person bringing the app forward while the rows are read is remembered too");
    report.check(action(Page::shown, woke, true) == closeOut,
                 "decoy: a woken page whose re-read finds every row connected closes out");
    report.check(action(Page::shown, woke, false) == nothing,
                 "control: a woken page with a row to fix stays up");
    // Both forms of show, with and without focus, have to wait while a menu is tracking.
    report.check(W::showWaitsForMenu(true, Action::show(true)) &&
                     W::showWaitsForMenu(true, Action::show(false)),
                 "decoy: a show while a menu of the app is tracking waits for the menu to end");
    report.check(!W::showWaitsForMenu(false, Action::show(true)) &&
                     !W::showWaitsForMenu(true, hold),
                 "control: no menu tracking shows at once; a hold never waits");
    // The age of the ask decides the focus: 0.5 s shows with it, 30 s shows without it, and no ask
    // at all holds the page. The limit between the two ages is not pinned down here.
    report.check(action(Page::none, Trigger::launch(true, false, 0.5), false) == Action::show(true),
                 "decoy: a quiet launch whose menu was opened 0.5 s before the rows were read "
                 "shows with focus");
    report.check(action(Page::none, Trigger::launch(false, false, 30.0), false) ==
                     Action::show(false),
                 "a stale ask (30 s) shows in front without focus");
    report.check(action(Page::none, Trigger::launch(true, false, std::nullopt), false) == hold,
                 "a quiet launch nobody touched while the rows were read holds the page");
}

// Each rejected case changes one argument of the accepted one, so a failure points at the rule
// that broke. The window level alone cannot decide, since a floating HUD may share it. The case
// with level 0 differs from the accepted one only while statusLevel is not 0 itself.
void selftestStatusItem(SelftestReport &report, int statusLevel) {
    namespace W = VKReconnectWizard;
    report.check(W::isMenuBarItemClick(statusLevel, statusLevel, true, false),
                 "control: a click on the app's status item button counts");
    report.check(!W::isMenuBarItemClick(statusLevel, statusLevel, false, false),
                 "decoy: a click on a HUD the app floats at the status level does not");
    report.check(!W::isMenuBarItemClick(statusLevel, statusLevel, true, true),
                 "decoy: a Command-drag of the item (rearranging the menu bar) does not");
    report.check(!W::isMenuBarItemClick(0, statusLevel, true, false) &&
                     !W::isMenuBarItemClick(std::nullopt, statusLevel, true, false),
                 "inert guard: a click in an ordinary window, or with no window, does not");
}

// 100 × 100 RGBA: 40 yellow rows, `red` red rows, the rest near-white.
std::vector<std::uint8_t> selftestPaintedFrame(int red) {
    std::vector<std::uint8_t> pixels(100 * 100 * 4);
    for (int y = 0; y < 100; ++y) {
        // The red channel of the background is 250, not 255, so the placeholder counter skips
        // these pixels and only the painted bands can count.
        std::array<std::uint8_t, 4> colour = {250, 250, 250, 255};
        if (y < 40)
            colour = {255, 204, 0, 255};
        else if (y < 40 + red)
            colour = {255, 56, 60, 255};
        // Rows are packed without padding, 400 bytes each. The pixel at x = 3, y = 2 starts at
        // byte (2 * 100 + 3) * 4 = 812.
        for (int x = 0; x < 100; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[static_cast<size_t>((y * 100 + x) * 4 + c)] = colour[static_cast<size_t>(c)];
    }
    return pixels;
}

// Tries the counter on painted frames first, which works on any thread, and only then on real
// renders. A step that cannot be measured ends or skips its part without failing the run.
void selftestCapture(SelftestReport &report) {
    // Five red rows give 4000 yellow and 500 red pixels, over both minimums, so the result is
    // 4500. With no red rows the yellow is the same but the result is 0. The view only points into
    // the vector, so the vector has to live until the count returns.
    auto measure = [](int red) {
        auto pixels = selftestPaintedFrame(red);
        return VKReconnectPlaceholder::placeholderPixels(
            {pixels.data(), 100, 100, 400, 4, 8, false});
    };
    auto caught = measure(5);
    auto yellowOnly = measure(0);
    if (!caught || !yellowOnly) {
        report.notMeasured("capture placeholder decoy (bitmap)");
    } else {
        report.check(*caught >= 1, "decoy: a frame in the placeholder's colors is caught");
        report.check(*yellowOnly == 0, "inert guard: the yellow alone (a brand gold) is not");
    }

    if (!platform::Dispatch::main()->isCurrent()) {
        report.notMeasured("capture render (not on the main thread)");
        return;
    }
    const auto &renderer = VKReconnectWizard::renderer();
    std::optional<VKReconnectStill> drawn;
    std::optional<VKReconnectStill> system;
    // Either drawing function may be unset, and either may return nothing. Both images are needed
    // to go on, so one missing image leaves both unmeasured.
    if (renderer.drawnButton)
        drawn = renderer.drawnButton("Allow", VKColor{0.0, 0.48, 1.0, 1}, VKColor{1, 1, 1, 1}, 64);
    if (renderer.systemButton)
        system = renderer.systemButton("Allow");
    if (!drawn || !system || drawn->rgba.empty() || system->rgba.empty()) {
        report.notMeasured("capture render (ImageRenderer gave no image)");
        return;
    }
    // Fill and text both have full blue, and so does any blend of the two at the letter edges,
    // while the placeholder colours have blue 0 and 60. The button's own colours therefore cannot
    // add to the count.
    auto drawnPlaceholder = VKReconnectPlaceholder::placeholderPixels(drawn->bitmap());
    report.check(drawnPlaceholder && *drawnPlaceholder == 0,
                 "control: the drawn capture button renders clean");
    auto systemPlaceholder = VKReconnectPlaceholder::placeholderPixels(system->bitmap());
    // Printed as information and not as a check, because how the system button comes out depends
    // on the desktop and must not change the verdict.
    report.info(std::string("this desktop draws a system button in a capture as ") +
                (systemPlaceholder && *systemPlaceholder > 0
                     ? "the placeholder (why captures draw their own)"
                     : "the real button"));
}

} // namespace

// Runs every group even after a failure, so one run shows all failed checks. The status window
// level comes from the desktop in use and is handed to the click rule as a plain number.
bool selftest() {
    SelftestReport report;
    selftestDeviceRecord(report);
    selftestContrast(report);
    selftestPolicy(report);
    selftestStatusItem(report, VKReconnectWizard::desktop().statusWindowLevel);

    auto raw = rawDeviceID();
    // Only the presence of an id is reported, and the id itself is not printed. A computer without
    // one is a valid outcome, not a failure.
    if (raw && !raw->empty())
        report.check(true, "this device reports a hardware id");
    else
        report.notMeasured("this device reports no hardware id");

    selftestCapture(report);
    return report.finish();
}

} // namespace VKDeviceMove
