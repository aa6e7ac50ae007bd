// The engine's own proof and camera: the general self-test a host runs over
// its catalogue, the panel's focus checks, and still pictures of cards.
#include "app/notices/VKNotice.h"

#include "app/notices/VKNoticeClock.h"
#include "app/notices/VKNoticeLint.h"
#include "platform/text/Graphemes.h"

#include <chrono>
#include <thread>

namespace {

// Fields not passed in stay at their defaults; the tone, sticky and facts checks below rely on
// that when they change one field and look at its effect.
VKNoticeContent made(const std::string& title, const std::string& body,
                     std::optional<std::string> id = std::nullopt) {
    VKNoticeContent c;
    c.title = title;
    c.body = body;
    c.id = std::move(id);
    return c;
}

// sleep_for may overrun but does not return early, so the clock checks ask only whether time stood
// still or moved, not how much of it passed.
void pause50ms() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Reads waiting() afresh on each call, so it sees the queue as the latest enqueue or withdraw left
// it.
bool hasWaitingWhere(const std::function<bool(const VKNoticeContent&)>& test) {
    for (const VKNoticeContent& w : VKNotice::waiting())
        if (test(w)) return true;
    return false;
}

} // namespace

// Runs every group of checks and gathers one line per failure instead of stopping at the first; an
// empty result means a pass. The checks work on the live engine: accepted wire posts really go
// through show, recent() is emptied, and the queue is swapped out and restored. Several checks are
// controls that prove the opposite outcome is possible, so keep each one next to the check it
// supports. The two pauses make a run take at least 100 ms.
std::vector<std::string> VKNotice::selftestFailures(const std::vector<Case>& cases,
                                                    const VKNoticeContent& decoy,
                                                    const std::vector<Rule>& rules) {
    std::vector<std::string> failures;
    auto fail = [&](std::string line) { failures.push_back(std::move(line)); };

    // 1-3: the host's catalogue, case by case.
    for (const auto& [name, content] : cases) {
        for (const std::string& v : VKNoticeLint::violations(content)) fail(name + ": " + v);
        // Blanks at either end do not count: a trimmed body of 11 characters fails, 12 pass, and a
        // shorter one passes when the card has keycaps to show.
        if (platform::text::graphemeCount(VKNoticeLint::trimSpacesAndTabs(content.body)) < 12 && content.keys.empty())
            fail(name + ": body under 12 characters and no keycaps: the card says nothing");
        for (const auto& [ruleName, holds] : rules)
            if (!holds(content)) fail(name + ": breaks rule '" + ruleName + "'");
    }
    // 4
    if (cases.empty()) fail("NOT MEASURED: no cases given");
    // 5: the gate must be able to fail.
    bool decoyCaught = !VKNoticeLint::violations(decoy).empty();
    // The rules are tried only while the decoy is still uncaught; one ban or one broken rule is
    // enough.
    for (size_t i = 0; !decoyCaught && i < rules.size(); ++i) decoyCaught = !rules[i].second(decoy);
    if (!decoyCaught) fail("the decoy (the replaced banner) passed the bans and every rule: the gate cannot fail");

    // 6-8: reading a post generically.
    const WireMap w1 = {{"title", "T"}, {"body", "B"}, {"tone", "negative"}, {"keys", "\u2318Space|go"},
                        {"note", "n"},  {"dwell", "99"}, {"id", "op"}};
    // One post carries all the fields: the bar splits keys into two keycaps, and a dwell of 99
    // comes back as the upper bound, 30.
    VKNoticeContent q1 = fromQuery(w1);
    if (q1.tone != VKNoticeTone::negative || q1.keys != std::vector<std::string>{"\u2318Space", "go"} ||
        q1.dwell != std::optional<double>(30) || q1.id != std::optional<std::string>("op"))
        fail("fromQuery lost a field or did not clamp dwell");
    if (fromQuery({{"tone", "purple"}}).tone != VKNoticeTone::neutral) fail("unknown tone was not neutral");
    // 5000 letters go in and at most 240 may come out, counted in graphemes as fromQuery counts
    // them.
    if (platform::text::graphemeCount(fromQuery({{"body", std::string(5000, 'x')}}).body) > 240)
        fail("fromQuery did not bound the body length");

    // 9-11: the wire's gate and rate limit.
    recent().clear();
    if (receive({{"kind", "forged"}}, [](const WireMap&) { return std::optional<VKNoticeContent>(); }))
        fail("a declined post was shown");
    const WireMap w5 = {{"kind", "ok"}};
    if (!receive(w5, [](const WireMap&) { return std::optional(made("ok", "a body line")); }))
        fail("an accepted post was not shown (the control for the line above)");
    // Starts at 1 to count the post accepted just above, which shares the window with the nine
    // sent here.
    int shown = 1;
    for (int i = 0; i < 9; ++i)
        if (receive(w5, [](const WireMap&) { return std::optional(made("ok", "b")); })) ++shown;
    if (shown > int(rateLimit.count))
        fail("rate limit let " + std::to_string(shown) + " posts through in one window");
    // Takes the test's own posts out of the window, so they do not use up the allowance of real
    // posts that follow.
    recent().clear();

    // 12-15: colours and stickiness.
    VKNoticeTheme sys = VKNoticeTheme::system();
    if (sys.positive == sys.negative) fail("positive and negative share an accent");
    VKNoticeContent negative = made("x", "y");
    negative.tone = VKNoticeTone::negative;
    if (!negative.isSticky()) fail("a negative card is not sticky");
    VKNoticeContent positive = made("x", "y");
    positive.tone = VKNoticeTone::positive;
    if (positive.isSticky()) fail("a positive card is sticky");
    // Copied from the sticky negative card, so the explicit false is the only difference and must
    // win over the tone.
    VKNoticeContent unstuck = negative;
    unstuck.sticky = false;
    if (unstuck.isSticky()) fail("sticky: false did not override the tone default");

    // 16-17: hover holds the clock.
    VKNoticeClock clock(10, true);
    clock.pause();
    double held = clock.elapsed();
    pause50ms();
    // An exact comparison: a paused clock has to give back the identical value, not one that is
    // merely close.
    if (clock.elapsed() != held) fail("a paused clock kept running (hover would not hold the card)");
    clock.resume();
    pause50ms();
    if (!(clock.elapsed() > held)) fail("a resumed clock did not run (the control for the line above)");

    // 18-23: the queue, on the engine's own bookkeeping; put back afterwards.
    const std::optional<VKNoticeContent> savedCurrent = current();
    const std::vector<VKNoticeContent> savedWaiting = waiting();
    const VKNoticeContent other = made("Other", "b", "other");
    setCurrent(other);
    setWaiting({});
    // A card is on screen, so with true the notice is expected to wait behind it. The next call
    // passes false with the same id: it must be presented at once and also remove this older one
    // from the queue.
    enqueue(made("Old", "b", "battery"), true);
    enqueue(made("New", "b", "battery"), false);
    if (hasWaitingWhere([](const VKNoticeContent& w) { return w.title == "Old"; }))
        fail("an older notice with the same id stayed queued");
    if (!lastPresented() || lastPresented()->title != "New") fail("the newer notice was not presented");
    setCurrent(other);
    setWaiting({});
    // The same call with an id that matches nothing must leave exactly one waiting card; otherwise
    // the check for "Old" would pass on a queue that never holds anything.
    enqueue(made("Unrelated", "b", "x"), true);
    if (waiting().size() != 1) fail("an unrelated notice did not queue (the control for the lines above)");
    const VKNoticeContent a = made("A", "b", "need.a");
    setCurrent(a);
    setWaiting({});
    // Sets up both places a notice can be: need.a on screen and need.b waiting. Each is withdrawn
    // by its id and must vanish from its own place.
    enqueue(made("B", "b", "need.b"), true);
    withdraw("need.b");
    if (hasWaitingWhere([](const VKNoticeContent& w) { return w.id == std::optional<std::string>("need.b"); }))
        fail("a withdrawn notice stayed queued");
    withdraw("need.a");
    if (current()) fail("a withdrawn notice stayed on screen");
    setCurrent(a);
    // The result tells whether anything was withdrawn, so an unknown id must give false and leave
    // the card equal to a.
    bool touched = withdraw("need.other");
    if (touched || current() != std::optional<VKNoticeContent>(a))
        fail("withdrawing an unknown id touched the card on screen (the control)");
    setCurrent(savedCurrent);
    setWaiting(savedWaiting);

    // 24-27: which button a click lands on.
    const VKNoticeButtonFrames frames = {{"open", VKRect{230, 96, 98, 26}}, {"dismiss", VKRect{150, 96, 74, 26}}};
    if (hit({260, 108}, frames) != std::optional<std::string>("open")) fail("a click on Open did not hit Open");
    if (hit({170, 108}, frames) != std::optional<std::string>("dismiss"))
        fail("a click on Dismiss did not hit Dismiss");
    if (hit({60, 30}, frames)) fail("a click on the card body hit a button");
    if (hit({260, 108}, {})) fail("a card with no buttons reported a button");

    // 28-31: tones keep apart; facts take part in equality.
    if (VKNoticeStyle::ground(VKNoticeTone::neutral) == VKNoticeStyle::ground(VKNoticeTone::caution))
        fail("a notice and a caution share a ground");
    if (VKNoticeStyle::gold == VKNoticeStyle::red) fail("caution and failure share an edge");
    if (VKNoticeStyle::blue == VKNoticeStyle::gold) fail("a notice and a caution share an edge");
    VKNoticeContent factA = made("t", "b"), factB = made("t", "b");
    // Same title, body and label; only the fact's value differs, so equality has to look that
    // deep.
    factA.facts = {VKNoticeFact("Session", "A")};
    factB.facts = {VKNoticeFact("Session", "B")};
    if (factA == factB) fail("two cards with different facts compare equal (a replace could keep the old one)");

    // 32
    for (auto* more : {&focusFailures, &placementFailures, &dragFailures})
        for (std::string& line : more()) fail(std::move(line));
    return failures;
}

// Builds a panel of its own and inspects its settings, leaving the one on screen alone. The level
// must be above 2, so 3 passes. s refers into the panel, which lives until the function returns.
std::vector<std::string> VKNotice::focusFailures() {
    std::unique_ptr<VKNoticePanel> panel = makePanel();
    const VKNoticePanelSettings& s = panel->settings;
    std::vector<std::string> out;
    if (!s.nonActivating || panel->canBecomeKey()) out.push_back("panel is not non-activating");
    if (s.hidesOnDeactivate) out.push_back("panel hides when the app deactivates");
    if (!s.floating || s.level <= 2) out.push_back("panel sits below floating windows");
    return out;
}

// Returns nothing on success and the error text otherwise. The renderer reports the other way
// round, with an empty string for success, so the result is translated here.
std::optional<std::string> VKNotice::renderPNG(const VKNoticeContent& content, const VKNoticeTheme& theme,
                                               const VKColor& ground, bool dark,
                                               const std::filesystem::path& file) {
    if (!stillRenderer) return std::string("render failed");
    std::string error = stillRenderer(content, theme, ground, dark, file);
    if (error.empty()) return std::nullopt;
    return error;
}

// Asks for one picture per theme and case and carries on after a failure. With 2 themes, 3 cases
// and one failure, the report says 5 PNGs, then FAILED 1 with the path and reason, and the first
// result is false.
std::pair<bool, std::string> VKNotice::writeShots(const std::vector<Case>& cases,
                                                  const std::vector<ShotTheme>& themes,
                                                  const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec); // a failure shows up picture by picture
    std::vector<std::string> failures;
    size_t count = 0;
    for (const ShotTheme& t : themes) {
        for (const auto& [name, content] : cases) {
            // The name is built from theme and case, so each pair must be unique or two pictures
            // share a path.
            std::string path = folder.string() + "/" + t.name + "-" + name + ".png";
            if (auto error = renderPNG(content, t.theme, t.ground, t.dark, path))
                failures.push_back(path + ": " + *error);
            else
                ++count;
        }
    }
    std::string report = "notice shots: " + std::to_string(count) + " PNGs in " + folder.string() + " (" +
                         std::to_string(themes.size()) + " themes x " + std::to_string(cases.size()) +
                         " notices)";
    if (!failures.empty()) {
        report += ", FAILED " + std::to_string(failures.size()) + ":\n  ";
        for (size_t i = 0; i < failures.size(); ++i) report += (i ? "\n  " : "") + failures[i];
    }
    return {failures.empty(), report};
}
