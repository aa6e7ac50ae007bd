// The placement and drag self-checks: the behaviour at the screen edges and
// of a press on the panel, spelled out as checks that report failure lines.
#include "app/notices/VKNotice.h"
#include "app/notices/VKNoticeState.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace P = VKNoticePlacement;
using VKNoticeInternal::state;

namespace {

// A number as the platform writes one in a point: "600.0", "2634.5".
std::string num(double v) {
    // Whole numbers below 1e15 get one decimal, so 600 reads "600.0". Fractions, larger values,
    // NaN and infinities take the default format below.
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return fmt::format("{:.1f}", v);
    return fmt::format("{}", v);
}
std::string pointText(VKNoticePoint p) { return "(" + num(p.x) + ", " + num(p.y) + ")"; }

struct TestScreen {
    std::string name;
    VKRect visible;
};

// Touching an edge counts as inside, and the inset is not required here. A NaN coordinate fails
// its comparisons and so counts as outside.
bool inside(VKNoticePoint o, VKSize size, const VKRect& v) {
    return o.x >= v.minX() && o.y >= v.minY() && o.x + size.width <= v.maxX() &&
           o.y + size.height <= v.maxY();
}

// Puts the placement key and store back however the checks leave.
struct StoreRestore {
    // Read when the object is built, so the object has to exist before the key is changed. The
    // store is not captured this way; the user of this struct fills it in.
    std::optional<std::string> key = VKNotice::placementKey;
    std::shared_ptr<platform::Defaults> store;
    ~StoreRestore() {
        VKNotice::placementKey = key;
        VKNotice::setPlacementStore(store);
    }
};

} // namespace

// Gathers a line for each failed expectation and carries on, so one run can report several; an
// empty result means that all of them held. The geometry checks work on fixed screens, and only
// the last block touches the shared placement key and store.
std::vector<std::string> VKNotice::placementFailures() {
    std::vector<std::string> out;
    const VKSize card{344, 86};
    const TestScreen sixK{"6K display", {0, 0, 3008, 1667}};
    const TestScreen laptop{"laptop", {0, 0, 1470, 919}};
    // The negative origin exposes arithmetic that takes a screen to start at (0, 0): this one
    // spans x from -1920 to 0 and y from -200 to 855.
    const TestScreen second{"second display", {-1920, -200, 1920, 1055}};

    // 1. A card 30 points in from the 6K display's top-right corner.
    VKRect nearCorner{sixK.visible.maxX() - 30 - card.width, sixK.visible.maxY() - 30 - card.height,
                      card.width, card.height};
    // The card's origin is (2634, 1551) and its centre (2806, 1594), which gives a unit point of
    // about (0.933, 0.956).
    auto unit = P::unitPoint(nearCorner, sixK.visible);
    // The checks below dereference the unit point, so there is no going on without it.
    if (!unit) return {"unitPoint refused a real screen"};

    // 2. That unit point, and overshooting ones, on smaller screens.
    for (const TestScreen* s : {&laptop, &second}) {
        const VKRect& v = s->visible;
        // On the laptop the unclamped origin would be about (1199, 836), so the card would stick
        // out at the right and the top. Clamping brings it to (1118, 825).
        VKNoticePoint o = P::origin(card, v, *unit);
        if (!inside(o, card, v))
            out.push_back("a unit point saved on a 6K display landed off the " + s->name + " at " +
                          pointText(o));
        // Compares the card's bottom-left corner, not its centre, so the whole card has to lie in
        // the top-right quarter. Writing it as a negation makes NaN fail too.
        if (!(o.x >= v.midX() && o.y >= v.midY()))
            out.push_back("a top-right unit point came back outside the " + s->name +
                          "'s top right at " + pointText(o));
        // Each point overshoots on one axis and stays central on the other, so every edge is tried
        // alone.
        const std::pair<const char*, VKNoticePoint> overshoots[] = {
            {"right", {9, 0.5}}, {"left", {-9, 0.5}}, {"above", {0.5, 9}}, {"below", {0.5, -9}}};
        for (const auto& [name, u] : overshoots) {
            VKNoticePoint oo = P::origin(card, v, u);
            if (!inside(oo, card, v))
                out.push_back(std::string("an overshooting unit point escaped ") + name +
                              " off the " + s->name + " to " + pointText(oo));
        }
    }

    // 3. Every spot on every screen.
    for (const TestScreen* s : {&sixK, &laptop, &second}) {
        const VKRect& v = s->visible;
        std::vector<VKNoticePoint> seen;
        for (P::Spot spot : P::allSpots) {
            const std::string raw = P::rawValue(spot);
            VKNoticePoint o = P::origin(card, v, spot);
            if (!inside(o, card, v)) out.push_back("spot " + raw + " is off screen at " + pointText(o));
            // Both coordinates must be within half a point to count as a duplicate, since spots on
            // the same edge share one of them.
            for (const VKNoticePoint& e : seen) {
                if (std::abs(e.x - o.x) <= 0.5 && std::abs(e.y - o.y) <= 0.5) {
                    out.push_back("spot " + raw + " duplicates another spot");
                    break;
                }
            }
            seen.push_back(o);
            // Unit points in the centre, near a corner, far outside and from the 6K display: none
            // may influence the result while a spot is set.
            for (VKNoticePoint u : {VKNoticePoint{0.5, 0.5}, VKNoticePoint{0.02, 0.98},
                                    VKNoticePoint{-4, 7}, *unit}) {
                if (!(P::origin(card, v, P::Saved{spot, u}) == o)) {
                    out.push_back("a remembered " + raw + " did not win over its unit point");
                    break;
                }
            }
            // Moves the card 20 points towards the middle on both axes, or down or left where it
            // is already centred. On the laptop, topLeft at (8, 825) is dropped at (28, 805),
            // about 28 points away and far nearer to its own spot than to another.
            VKRect dropped{o.x + (o.x + card.width / 2 < v.midX() ? 20 : -20),
                           o.y + (o.y + card.height / 2 < v.midY() ? 20 : -20), card.width,
                           card.height};
            P::Settled settled = P::settle(dropped, v);
            // Exact comparison works because settle computes its origin with the same function,
            // size and frame as the expected one.
            if (settled.saved.spot != spot || settled.frame.x != o.x || settled.frame.y != o.y)
                out.push_back("a card dropped 20pt inside " + raw + " settled at " +
                              (settled.saved.spot ? P::rawValue(*settled.saved.spot) : "nothing"));
        }
    }

    // 4. Top right sits flush with the inset.
    {
        const VKRect& v = laptop.visible;
        VKNoticePoint o = P::origin(card, v, P::Spot::topRight);
        // The margin and card size are written out as numbers, so a change to inset shows up here
        // instead of moving the expectation along with it. The expected origin is (1118, 825).
        if (std::abs(o.x - (v.maxX() - 8 - 344)) > 0.5 || std::abs(o.y - (v.maxY() - 8 - 86)) > 0.5)
            out.push_back("top right is not flush with the top-right corner");
    }

    // 5 to 10. The stored form.
    const P::Saved sample{P::Spot::topRight, {0.9, 0.95}};
    if (P::decode(P::encode(sample)) != sample)
        out.push_back("a saved placement did not survive a round trip");
    // The y value is valid, so only x can cause the refusal.
    if (P::decode(nlohmann::json{{"x", std::numeric_limits<double>::quiet_NaN()}, {"y", 0.5}}))
        out.push_back("a NaN placement was accepted");
    if (P::decode(nlohmann::json{{"spot", "topRight"}}))
        out.push_back("a placement with no numbers was accepted");
    if (P::decode(nlohmann::json("junk"))) out.push_back("a junk placement was accepted");
    if (auto d = P::decode(nlohmann::json{{"spot", "sideways"}, {"x", 0.2}, {"y", 0.3}}); d && d->spot)
        out.push_back("an unknown spot name was believed");
    // Without the size guard this would divide 0 by 0.
    if (P::unitPoint(VKRect{}, VKRect{}))
        out.push_back("unitPoint answered on a zero-sized screen");

    // 11. The store, in a scratch domain; the user's own stays untouched.
    {
        // Declared ahead of every change in this block, so its destructor runs on each way out, an
        // exception included.
        StoreRestore restore;
        auto& st = state();
        // Has to come before setPlacementStore(scratch); afterwards the previous store could no
        // longer be read from the state.
        restore.store = st.placementStore;
        // The process id gives test runs in separate processes separate domains.
        auto scratch = platform::Defaults::suite("VKNoticeKit.selftest." + std::to_string(getpid()));
        // Reported as a line, so checks that could not run do not pass silently.
        if (!scratch) {
            out.push_back("NOT MEASURED: could not open a scratch defaults domain");
        } else {
            setPlacementStore(scratch);
            placementKey = "placement";
            if (savedPlacement()) out.push_back("a fresh store reported a saved placement");
            scratch->set("placement", P::encode(sample));
            // An empty result also differs from the sample, so a value that was not found is
            // reported as well.
            if (savedPlacement() != sample) out.push_back("a stored placement did not read back");
            // The value is still in the scratch store at this point, so an empty answer can only
            // come from the missing key.
            placementKey.reset();
            if (savedPlacement()) out.push_back("placementKey nil still restored a placement");
            placementKey = "placement";
            scratch->remove("placement");
            if (savedPlacement()) out.push_back("resetPlacement did not forget");
            scratch->clear();
            // With an error code, a file that is missing or cannot be deleted does not throw.
            std::error_code ec;
            std::filesystem::remove(scratch->file(), ec);
        }
    }
    return out;
}

// Plays three presses on one panel: a drag, a nearly still click, and a click with onClickAt set.
// They depend on their order, because each starts from the position and the totals that the
// previous one left.
std::vector<std::string> VKNotice::dragFailures() {
    std::vector<std::string> out;
    // A panel as the engine configures its own, off screen: only its press
    // handling is exercised, so no settle runs and nothing is stored.
    VKNoticePanel panel;
    panel.applySettings(panelSettings());
    panel.setFrame(VKRect{400, 400, 344, 86});
    // Never reset between the presses, so the later checks expect running totals.
    int clicks = 0, dragEnds = 0;
    panel.onClick = [&] { ++clicks; };
    panel.onDragEnd = [&](VKNoticePanel&) { ++dragEnds; };
    using Type = VKNoticeMouseEvent::Type;
    auto send = [&](Type type, double x, double y) { panel.sendEvent({type, {x, y}}); };
    auto originNow = [&] { return VKNoticePoint{panel.frame().x, panel.frame().y}; };

    send(Type::leftDown, 500, 440);
    // Already about 67 points from the press, so the drag starts here. The next event is (200, 80)
    // from the press and must give (600, 480); adding the two offsets together would give (660,
    // 510).
    send(Type::leftDragged, 560, 470);
    send(Type::leftDragged, 700, 520);
    // Asked before the release, which clears the flag.
    if (!panel.isDragging()) out.push_back("a 200pt drag was not recognized as a drag");
    send(Type::leftUp, 700, 520);
    if (!(originNow() == VKNoticePoint{600, 480}))
        out.push_back("a drag of (200, 80) moved the card to " + pointText(originNow()));
    if (dragEnds != 1)
        out.push_back("a drag ended " + std::to_string(dragEnds) + " times, expected once");
    if (clicks != 0)
        out.push_back("a drag also clicked the card (it would open what it was only moving)");

    VKNoticePoint before = originNow();
    send(Type::leftDown, 650, 500);
    // Travels about 1.4 points, below the threshold of 3.
    send(Type::leftDragged, 651, 501);
    send(Type::leftUp, 651, 501);
    // Shows that onClick does fire on this panel, so the zero clicks after the drag mean
    // something.
    if (clicks != 1) out.push_back("a still press did not click (the control for the drag lines above)");
    if (!(originNow() == before)) out.push_back("a click moved the card");
    if (dragEnds != 1) out.push_back("a click was reported as a drag");

    std::optional<VKNoticePoint> heard;
    // onClick stays set, so the checks below also show that only one of the two handlers is
    // called.
    panel.onClickAt = [&](VKNoticePoint p) { heard = p; };
    send(Type::leftDown, 620, 500);
    send(Type::leftUp, 620, 500);
    if (!heard) out.push_back("a card with buttons did not hear where the click landed");
    if (clicks != 1) out.push_back("a card with buttons also took a bare click");
    // The panel rests at (600, 480), so a release at (620, 500) is (20, 20) from its bottom-left
    // corner.
    if (heard && (std::abs(heard->x - 20) > 0.5 || std::abs(heard->y - 20) > 0.5))
        out.push_back("the click position came back as " + pointText(*heard) +
                      ", expected (20, 20) in the card");
    return out;
}
