/*
 * Runs one toast card at a time over a single shared state. A notice goes from post() through
 * show() and enqueue(), which either presents it or leaves it waiting; dismiss() fades the panel
 * out and, when the fade ends, presents the oldest waiting card. Each on-screen presentation takes
 * a new token, and delayed callbacks compare theirs with it so that a replaced card cannot disturb
 * its successor. Without a display, or in a headless run, only the bookkeeping is kept.
 */
#include "app/notices/VKNotice.h"

#include "app/notices/VKNoticeState.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"

#include <algorithm>

std::function<VKNoticeTheme(bool)> VKNotice::theme = [](bool) { return VKNoticeTheme::system(); };
VKNoticeMark VKNotice::defaultMark;
std::function<std::optional<VKRect>()> VKNotice::menuBarAnchor;
std::function<void(const VKNoticeContent&)> VKNotice::onClick;
std::function<void(const VKNoticeContent&, const std::string&)> VKNotice::onAction;
std::function<std::string(const VKNoticeContent&, const VKNoticeTheme&, const VKColor&, bool,
                          const std::filesystem::path&)>
    VKNotice::stillRenderer;

namespace VKNoticeInternal {
// Built on first use, so callers do not depend on the order in which static objects are
// initialised.
State& state() {
    static State s;
    return s;
}
} // namespace VKNoticeInternal

using VKNoticeInternal::state;

namespace {

constexpr double kTickInterval = 0.2;
constexpr double kFadeIn = 0.16;
constexpr double kFadeOut = 0.22;

// Two absent ids do not match, so cards without an id never replace one another.
bool sameId(const VKNoticeContent& a, const VKNoticeContent& b) {
    return a.id && b.id && *a.id == *b.id;
}

// Arguments in this file each end with a NUL, so "app\0--render\0" gives two entries and an empty
// argument survives as an empty string.
std::vector<std::string> processArguments() {
    std::vector<std::string> args;
    auto text = platform::FileIO::read("/proc/self/cmdline");
    if (!text) return args;
    std::string cur;
    for (char c : *text) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) args.push_back(cur);
    return args;
}

bool displayable() { return !VKNotice::isHeadless() && VKNotice::display(); }

} // namespace

// The answer is kept after the first call, so the executable is looked up only while no name is
// set.
std::string VKNotice::appName() {
    auto& s = state();
    if (!s.appName) {
        auto exe = platform::Bundle::executablePath();
        s.appName = exe.empty() ? std::string("Quillmar") : exe.filename().string();
    }
    return *s.appName;
}

void VKNotice::setAppName(std::string name) { state().appName = std::move(name); }

int VKNotice::sharingType() { return state().sharingType; }

void VKNotice::setSharingType(int type) {
    auto& s = state();
    s.sharingType = type;
    if (s.panel) {
        // Starts from the panel's present settings so that only the sharing type changes.
        VKNoticePanelSettings settings = s.panel->settings;
        settings.sharingType = type;
        s.panel->applySettings(settings);
    }
}

void VKNotice::setDisplay(std::shared_ptr<VKNoticeDisplay> display) {
    state().display = std::move(display);
}
VKNoticeDisplay* VKNotice::display() { return state().display.get(); }

const VKNoticeButtonFrames& VKNotice::buttonFrames() { return state().buttonFrames; }
const std::optional<VKNoticeContent>& VKNotice::lastShown() { return state().lastShown; }
const std::optional<VKNoticeContent>& VKNotice::lastPresented() { return state().lastPresented; }
const std::optional<VKNoticeContent>& VKNotice::current() { return state().current; }
const std::vector<VKNoticeContent>& VKNotice::waiting() { return state().waiting; }
VKNoticePanel* VKNotice::panel() { return state().panel.get(); }

bool VKNotice::isHeadless() {
    auto& s = state();
    if (!s.arguments) s.arguments = processArguments();
    for (const std::string& a : *s.arguments) {
        auto startsWith = [&](const char* p) { return a.rfind(p, 0) == 0; };
        // The length test comes first because size() is unsigned: "--card-shot" has 11 characters
        // and is compared from position 6, while a shorter argument than the suffix would wrap
        // around.
        bool endsShot = a.size() >= 5 && a.compare(a.size() - 5, 5, "-shot") == 0;
        if (startsWith("--selftest") || startsWith("--render") || endsShot ||
            a.find("-shot=") != std::string::npos || startsWith("--shots"))
            return true;
    }
    return false;
}

void VKNotice::setArguments(std::vector<std::string> args) { state().arguments = std::move(args); }

void VKNotice::post(VKNoticeContent content) {
    auto main = platform::Dispatch::main();
    // Already on the main thread the card is handled before post() returns, so it can overtake
    // posts still queued from other threads.
    if (main->isCurrent()) {
        show(content);
        return;
    }
    main->async([c = std::move(content)] { show(c); });
}

void VKNotice::show(const VKNoticeContent& content) {
    auto& s = state();
    s.lastShown = content;
    if (!displayable()) return;
    bool showing = s.current && s.panel && s.panel->isVisible();
    enqueue(content, showing);
}

bool VKNotice::enqueue(const VKNoticeContent& c, bool showing) {
    auto& s = state();
    if (c.id) {
        // Waiting cards with this id go first, whatever happens next, so at most the newest
        // version remains in the queue.
        std::erase_if(s.waiting, [&](const VKNoticeContent& w) { return sameId(w, c); });
        if (!showing || (s.current && sameId(*s.current, c))) {
            present(c);
            return true;
        }
    } else if (!showing) {
        present(c);
        return true;
    }
    s.waiting.push_back(c);
    // Beyond the limit the oldest non-sticky card goes. With four sticky cards waiting, a new
    // ordinary card is itself the one dropped; when all five are sticky, none is dropped and the
    // queue exceeds the limit.
    if (s.waiting.size() > queueLimit) {
        auto drop = std::find_if(s.waiting.begin(), s.waiting.end(),
                                 [](const VKNoticeContent& w) { return !w.isSticky(); });
        if (drop != s.waiting.end()) s.waiting.erase(drop);
    }
    return false;
}

void VKNotice::present(const VKNoticeContent& c) {
    auto& s = state();
    s.lastPresented = c;
    if (!displayable()) {
        s.current = c;
        return;
    }
    // Must change before the card is hosted, since every callback built below captures it.
    const long token = ++s.token;
    s.current = c;
    VKNoticeDisplay& display = *s.display;
    bool dark = display.isDark();
    // The card and the dwell tick share this clock, so pausing it from the card also holds off the
    // automatic dismissal.
    auto clock = std::make_shared<VKNoticeClock>(dwell(c), true);
    // Cleared before hosting, so that frames reported while the view is being built are not wiped
    // afterwards.
    s.buttonFrames.clear();

    VKNoticeCardSpec card;
    card.content = c;
    card.theme = theme ? theme(dark) : VKNoticeTheme::system();
    card.clock = clock;
    card.width = cardWidth;
    card.still = false;
    card.onClick = [c] {
        if (auto handler = VKNotice::onClick) handler(c);
        dismiss();
    };
    card.onAction = [c](const std::string& id) {
        if (auto handler = VKNotice::onAction) handler(c, id);
        dismiss();
    };
    card.onFrames = [token](const VKNoticeButtonFrames& frames) {
        // A card that was replaced may still report; only the current one counts.
        if (state().token == token) state().buttonFrames = frames;
    };

    if (!s.panel) s.panel = makePanel();
    VKNoticePanel& panel = *s.panel;
    bool wasVisible = panel.isVisible();
    VKSize fitting = display.host(panel, std::move(card));
    // A panel in mid-drag keeps its place under the pointer; otherwise the position depends on the
    // fitting size, so the card has to be hosted first.
    VKNoticePoint o = panel.isDragging() ? VKNoticePoint{panel.frame().x, panel.frame().y}
                                         : origin(fitting);
    panel.setFrame(VKRect{o.x, o.y, fitting.width, fitting.height});
    installPanelHandlers(c, fitting);
    // Only a hidden panel starts transparent; a replacement on a visible one does not blink.
    if (!wasVisible) panel.setAlpha(0);
    panel.orderFront();
    panel.animateAlpha(1, kFadeIn);
    display.announce(panel, c.title + ". " + c.body);

    s.ticker.cancel();
    if (!c.isSticky()) {
        s.ticker = platform::Dispatch::repeating(
            platform::Dispatch::main(), platform::seconds(kTickInterval), [token, clock] {
                auto& st = state();
                if (st.token != token) return; // a newer card took over; its ticker runs
                // Checked every 0.2 s, so a card can outstay its dwell by about one tick. A dwell
                // of 0 goes at the first tick.
                if (clock->dwell() <= 0 || clock->fraction() <= 0) dismiss();
            });
    }
}

// The panel is reused from card to card, so both click handlers are set anew each time with a copy
// of the content they report.
void VKNotice::installPanelHandlers(const VKNoticeContent& c, VKSize fitting) {
    VKNoticePanel& panel = *state().panel;
    panel.onClick = [c] {
        if (auto handler = VKNotice::onClick) handler(c);
        dismiss();
    };
    if (!c.actions.empty()) {
        panel.onClickAt = [c, fitting](VKNoticePoint p) {
            VKNoticePanel* live = VKNotice::panel();
            // The height is read at the time of the click and the hosted size is only the
            // fallback. With a height of 100, a click at window y 30 is at card y 70.
            double h = live ? live->contentHeight() : fitting.height;
            // Window points grow upwards from the bottom; card points grow
            // downwards from the top.
            auto id = hit(VKNoticePoint{p.x, h - p.y}, buttonFrames());
            if (id) {
                if (auto handler = VKNotice::onAction) handler(c, *id);
            } else if (auto handler = VKNotice::onClick) {
                handler(c);
            }
            dismiss();
        };
    } else {
        // Removes the previous card's handler, which would otherwise still answer with that card's
        // content.
        panel.onClickAt = nullptr;
    }
    panel.onDragEnd = [](VKNoticePanel& p) { settle(p); };
}

void VKNotice::dismiss() {
    auto& s = state();
    s.ticker.cancel();
    // Cleared before the fade, so a card shown meanwhile is presented at once instead of queued;
    // its new token then makes the fade's completion below do nothing.
    s.current.reset();
    if (!s.panel) return;
    const long token = s.token;
    s.panel->animateAlpha(0, kFadeOut, [token] {
        auto& st = state();
        if (st.token != token || !st.panel) return; // a newer card is up
        st.panel->orderOut();
        if (!st.waiting.empty()) {
            // Copied out before the erase, because present() takes a reference that would
            // otherwise point at a removed element.
            VKNoticeContent next = st.waiting.front();
            st.waiting.erase(st.waiting.begin());
            present(next);
        }
    });
}

bool VKNotice::withdraw(const std::string& id) {
    auto& s = state();
    size_t before = s.waiting.size();
    // The queue is purged before any dismissal, so the fade cannot bring up a card that was just
    // withdrawn.
    std::erase_if(s.waiting, [&](const VKNoticeContent& w) { return w.id && *w.id == id; });
    if (s.current && s.current->id && *s.current->id == id) {
        dismiss();
        return true;
    }
    return s.waiting.size() < before;
}

VKNoticePanelSettings VKNotice::panelSettings() {
    VKNoticePanelSettings settings;
    settings.sharingType = sharingType();
    return settings;
}

std::unique_ptr<VKNoticePanel> VKNotice::makePanel() {
    std::unique_ptr<VKNoticePanel> panel =
        display() ? display()->makePanel() : std::make_unique<VKNoticePanel>();
    panel->applySettings(panelSettings());
    return panel;
}

std::optional<std::string> VKNotice::hit(VKNoticePoint point, const VKNoticeButtonFrames& frames) {
    // std::map iterates its ids in ascending order, which decides overlaps.
    for (const auto& [id, rect] : frames)
        if (rect.contains(point.x, point.y)) return id;
    return std::nullopt;
}

double VKNotice::dwell(const VKNoticeContent& content) { return content.dwell.value_or(dwellDefault); }

void VKNotice::setCurrent(std::optional<VKNoticeContent> content) { state().current = std::move(content); }
void VKNotice::setWaiting(std::vector<VKNoticeContent> cards) { state().waiting = std::move(cards); }

void VKNotice::resetForTesting() {
    auto& s = state();
    s.ticker.cancel();
    // Unsubscribes while the state still holds the bus; the assignment below drops it. The
    // settings after that live outside the state and are restored one by one.
    if (s.wireBus && s.listening) s.wireBus->unsubscribe();
    s = VKNoticeInternal::State{};
    theme = [](bool) { return VKNoticeTheme::system(); };
    defaultMark.reset();
    menuBarAnchor = nullptr;
    onClick = nullptr;
    onAction = nullptr;
    placementKey = "VKNotice.placement";
}
