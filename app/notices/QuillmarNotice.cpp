/*
 * Builds notice cards and hands them to the VKNotice engine, after giving that engine the brand
 * theme and a button callback once. A card with buttons leaves its handler in a map under the
 * card's id; when the engine reports a press, the handler is taken out and run. The map and the
 * wired flag have no lock, so show() and post() queue the work that touches them to the main
 * thread when called from elsewhere. Posts from other processes take a separate path through
 * listen() and compose(), which turns a single known kind into a card and refuses the rest.
 */
#include "app/notices/QuillmarNotice.h"

#include "app/notices/QuillmarNoticeCopy.h"
#include "platform/Dispatch.h"
#include "platform/text/Graphemes.h"
#include "platform/text/IcuRegex.h"
#include "platform/text/Utf8.h"

#include <cstdio>

namespace {

// Not atomic: wireOnce() reads and sets it on the main thread.
bool g_wired = false;

// The body of an "open-failed" card whose post brought no usable text.
constexpr const char* kRunLogSentence = "The details are in Ostrel Review and Compare/.last-run.log.";

VKColor rgb(int r, int g, int b) { return VKColor::rgba(r, g, b, 1); }

bool onMain() { return platform::Dispatch::main()->isCurrent(); }

// Common to both show() overloads, so they cut the body alike. The title goes in whole, and
// buttons are added by the caller afterwards.
VKNoticeContent plainCard(const std::string& title, const std::string& body, VKNoticeTone tone,
                          std::optional<std::string> id) {
    VKNoticeContent c;
    c.title = title;
    c.body = QuillmarNotice::bounded(body, 200);
    c.tone = tone;
    c.id = std::move(id);
    return c;
}

} // namespace

// A local static exists from its first use, whatever the order in which files are initialised. The
// reference lets callers add and erase entries in place.
std::map<std::string, std::function<void(const std::string&)>>& QuillmarNotice::handlers() {
    static std::map<std::string, std::function<void(const std::string&)>> map;
    return map;
}

bool QuillmarNotice::wired() { return g_wired; }

void QuillmarNotice::wireOnce() {
    if (g_wired) return;
    VKNotice::theme = [](bool dark) { return theme(dark); };
    VKNotice::onAction = [](const VKNoticeContent& c, const std::string& id) { handleAction(c, id); };
    g_wired = true;
}

void QuillmarNotice::handleAction(const VKNoticeContent& content, const std::string& actionId) {
    // A press is dropped quietly when its card has no id or when no handler waits under that id,
    // as after an earlier press.
    if (!content.id) return;
    auto& map = handlers();
    auto it = map.find(*content.id);
    if (it == map.end()) return;
    // Taken out before it runs: a second press, or a handler that shows a
    // card under the same id, never runs it twice.
    auto handler = std::move(it->second);
    // Erased through the iterator while it is still valid; the handler may change the map once it
    // runs.
    map.erase(it);
    // A caller may have stored an empty function, and calling one would throw.
    if (handler) handler(actionId);
}

void QuillmarNotice::post(VKNoticeContent content) {
    if (onMain())
        wireOnce();
    else
        platform::Dispatch::main()->async([] { wireOnce(); });
    // Queued after the wiring, so the theme and handler are in place first.
    VKNotice::post(std::move(content));
}

void QuillmarNotice::show(const std::string& title, const std::string& body, VKNoticeTone tone,
                          std::optional<std::string> id) {
    post(plainCard(title, body, tone, std::move(id)));
}

void QuillmarNotice::show(const std::string& title, const std::string& body, VKNoticeTone tone,
                          const std::string& id, std::vector<VKNoticeAction> actions,
                          std::function<void(const std::string&)> onAction) {
    VKNoticeContent c = plainCard(title, body, tone, id);
    c.actions = std::move(actions);
    // Wiring, storing and posting form one main-thread step in this order, so a press cannot
    // arrive before its handler is in the map. The lambda is mutable because it moves its captures
    // out, and so it must run only once.
    auto steps = [c = std::move(c), id, onAction = std::move(onAction)]() mutable {
        wireOnce();
        handlers()[id] = std::move(onAction);
        VKNotice::post(std::move(c));
    };
    if (onMain())
        steps();
    else
        platform::Dispatch::main()->async(std::move(steps));
}

// The first matching group wins: "Download of archived file failed" is negative, because "failed"
// is tested before "archived". Matching is by substring, so a word also counts inside a longer
// one.
VKNoticeTone QuillmarNotice::tone(const std::string& title) {
    const std::string t = platform::text::lowercase(title);
    auto any = [&](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (t.find(w) != std::string::npos) return true;
        return false;
    };
    // "couldn" stops before the apostrophe and so covers both the straight and the curly form,
    // while "can't" has to be listed in each.
    if (any({"couldn", "could not", "failed", "can't", "can\u2019t", "unavailable"})) return VKNoticeTone::negative;
    if (any({"up to date", "archived", "unlocked"})) return VKNoticeTone::positive;
    if (any({"first", "read-only", "takes pdfs"})) return VKNoticeTone::caution;
    return VKNoticeTone::neutral;
}

std::string QuillmarNotice::bounded(const std::string& text, size_t limit) {
    std::string t = platform::text::trimAsciiWhitespace(text);
    // The list holds one more offset than there are characters, hence the - 1 below. For 900 x's
    // and a limit of 200, bounds[199] is 199, so 199 x's and the ellipsis make exactly 200.
    // Cutting at a boundary never splits a character.
    auto bounds = platform::text::graphemeBoundaries(t);
    if (bounds.size() - 1 <= limit) return t;
    // Without this, limit - 1 would wrap round to a huge index.
    if (limit == 0) return {};
    return t.substr(0, bounds[limit - 1]) + "\u2026";
}

VKNoticeTheme QuillmarNotice::theme(bool dark) {
    VKNoticeTheme t;
    // In both schemes ink, ink2 and ink3 step from the strongest text to the faintest, moving
    // closer to the card colour each time.
    if (dark) {
        t.card = rgb(35, 35, 37), t.ink = rgb(240, 235, 225), t.ink2 = rgb(207, 202, 192);
        t.ink3 = rgb(170, 165, 156), t.line = rgb(58, 58, 61), t.keycap = rgb(46, 46, 49);
        t.positive = rgb(95, 208, 138), t.caution = rgb(224, 161, 74), t.negative = rgb(229, 104, 94);
    } else {
        t.card = rgb(255, 255, 255), t.ink = rgb(42, 45, 48), t.ink2 = rgb(85, 80, 63);
        t.ink3 = rgb(107, 100, 82), t.line = rgb(228, 217, 194), t.keycap = rgb(251, 247, 238);
        t.positive = rgb(47, 107, 69), t.caution = rgb(140, 95, 18), t.negative = rgb(179, 38, 30);
    }
    return t;
}

std::optional<VKNoticeContent> QuillmarNotice::compose(const VKNotice::WireMap& post) {
    auto kind = post.find("kind");
    // The kind must match exactly. A title in the post is never read, so another process cannot
    // choose the card's heading.
    if (kind == post.end() || kind->second != "open-failed") return std::nullopt;
    auto b = post.find("body");
    // A missing body and one of white space alone both come out empty here and get the run log
    // sentence instead.
    std::string body = bounded(b == post.end() ? std::string() : b->second, 160);
    if (body.empty()) body = kRunLogSentence;
    VKNoticeContent c;
    c.title = QuillmarNoticeCopy::openFailedTitle;
    c.body = body;
    c.tone = VKNoticeTone::negative;
    c.sticky = true;
    // A fixed id, so every card of this kind carries the same one.
    c.id = "open-failed";
    return c;
}

void QuillmarNotice::listen() { VKNotice::listen(channel, [](const VKNotice::WireMap& m) { return compose(m); }); }

int QuillmarNotice::selftest() {
    // The engine's checks of the catalogue come first; the checks below add to the same list, so
    // one run shows every failure.
    std::vector<std::string> failures = VKNotice::selftestFailures(
        QuillmarNoticeCopy::cases(), QuillmarNoticeCopy::decoy(), QuillmarNoticeCopy::rules());
    auto check = [&](bool holds, const char* line) {
        if (!holds) failures.emplace_back(line);
    };
    check(tone("Couldn\u2019t archive that document") == VKNoticeTone::negative,
          "a curly-apostrophe failure read as not negative");
    check(tone("Archived") == VKNoticeTone::positive, "Archived did not read positive");
    check(tone("Pair with iPhone") == VKNoticeTone::neutral, "a plain title did not read neutral (the control)");
    check(platform::text::graphemeCount(bounded(std::string(900, 'x'), 200)) <= 200,
          "bounded() let 900 characters through");
    auto failed = compose({{"kind", "open-failed"}, {"body", "x"}});
    check(failed && failed->tone == VKNoticeTone::negative, "open-failed did not compose a negative card");
    // The post carries a title on purpose: an unknown kind must give no card even when it brings
    // words of its own.
    check(!compose({{"kind", "made-up"}, {"title", "Your account is locked"}}),
          "an unknown kind composed a card (the wire must not write words)");
    auto longOne = compose({{"kind", "open-failed"}, {"body", std::string(900, 'y')}});
    check(longOne && platform::text::graphemeCount(longOne->body) <= 160,
          "open-failed let an unbounded engine message through");

    if (failures.empty()) {
        std::printf("quillmar-notice selftest: PASS (%zu notices, shared gate + rule + focus)\n",
                    QuillmarNoticeCopy::cases().size());
        return 0;
    }
    std::string out = "quillmar-notice selftest: FAIL";
    for (const std::string& f : failures) out += "\n  " + f;
    std::printf("%s\n", out.c_str());
    return 1;
}

int QuillmarNotice::writeShots(const std::filesystem::path& folder) {
    // Cards without a mark of their own fall back to the application icon
    // among the resources, so the default mark is left as it is.
    auto [ok, report] = VKNotice::writeShots(
        QuillmarNoticeCopy::cases(),
        {{"light", theme(false), VKColor{0.957, 0.937, 0.894, 1}, false},
         {"dark", theme(true), VKColor{0.106, 0.106, 0.114, 1}, true}},
        folder);
    std::printf("%s\n", report.c_str());
    return ok ? 0 : 1;
}

// Clears only this layer's state. The theme and callback already given to the engine stay until
// the next wireOnce() assigns them again.
void QuillmarNotice::resetForTesting() {
    g_wired = false;
    handlers().clear();
}
