/*
 * Counts a person's wins and, when the rule allows, shows a card in the front page asking for a
 * recommendation score. recordWin counts on the main queue, checks shouldAsk and calls present, at
 * once or when the application next becomes active. The card's messages come back through handle,
 * which stores and sends an answer, opens the idea window or review page, or counts a dismissal.
 * Counters and dates live in the standard defaults, so the rule holds across launches; the hooks
 * in Host are optional and tested before use. The self-test checks the rule and searches the
 * card's source text.
 */
#include "app/review/core/QmrScoreAsk.h"

#include "app/feedback/FeedbackContact.h"
#include "app/feedback/FeedbackDelivery.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Bundle.h"
#include "platform/DefaultApps.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/text/IcuRegex.h"
#include "platform/text/Utf8.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/WebView.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

using nlohmann::json;

namespace QmrScoreAsk {
namespace {

Host &hostRef() {
    static Host h;
    return h;
}

// The one did-become-active registration a showing may wait on.
std::optional<platform::Application::ObserverToken> pendingObserver;

platform::Defaults &store() { return platform::Defaults::standard(); }

// A hook set in Host replaces Stats::record rather than adding to it.
void recordStat(const std::string &id) {
    if (hostRef().recordStat)
        hostRef().recordStat(id);
    else
        Stats::record(id);
}

// A stored date is seconds since 1970; anything else counts as absent.
std::optional<platform::WallTime> storedDate(const char *key) {
    auto value = store().get(key);
    if (!value || !value->is_number())
        return std::nullopt;
    double seconds = value->get<double>();
    if (!std::isfinite(seconds))
        return std::nullopt;
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::duration<double>(seconds)));
}

platform::Application *application() {
    return hostRef().application ? hostRef().application() : nullptr;
}

// The score of a card message: an integer, or text that reads as a base-10
// integer with an optional sign. A number with a fraction is no score.
std::optional<long long> scoreOf(const json &body) {
    auto it = body.find("score");
    if (it == body.end())
        return std::nullopt;
    // Tested before the signed case, because is_number_integer is also true for unsigned values.
    // Anything above 10 becomes 11, which is still out of range but cannot overflow the signed
    // type.
    if (it->is_number_unsigned()) {
        auto value = it->get<unsigned long long>();
        return value > 10 ? 11 : static_cast<long long>(value);
    }
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_number_float()) {
        double d = it->get<double>();
        // So 7.0 reads as 7 and 7.5 as no score; the bound keeps the cast within range of long
        // long.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e9)
            return static_cast<long long>(d);
        return std::nullopt;
    }
    if (!it->is_string())
        return std::nullopt;
    std::string text = it->get<std::string>();
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Only one sign was removed, so "+-5" fails here, as do " 5" and "5.0".
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A run of digits too long for long long sets ec and counts as no score.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

// Stores the answer and sends it; a missing or out-of-range score stores and
// sends nothing.
void recordAnswer(const json &body) {
    auto score = scoreOf(body);
    if (!score || *score < 0 || *score > 10)
        return;
    // From here on shouldAsk refuses, whether or not the sending below succeeds.
    store().set(answeredKey, true);
    recordStat("score_ask.answered");
    std::string note;
    // Trimmed before it is cut, so blanks at the front do not use up the allowed length. A note
    // that is missing or not text stays empty and adds nothing to the report.
    if (auto it = body.find("note"); it != body.end() && it->is_string())
        note = platform::text::prefixCodePoints(
            platform::text::trimWhitespace(it->get_ref<const std::string &>()),
            maxNoteCharacters);
    std::string report = "Recommendation score: " + std::to_string(*score) + " of 10.";
    if (!note.empty())
        report += " " + note;
    std::string contact = Feedback::contactEmail();
    // The report and contact are captured by value because this function returns before the global
    // queue runs the sending. The empty callback ignores the outcome.
    platform::Dispatch::global()->async([report, contact] {
        Feedback::send(FeedbackIntent::praise, report, contact, "", std::nullopt,
                       [](std::optional<std::string>) {});
    });
    qmrReaderLog("score ask: answered " + std::to_string(*score) + " of 10");
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Moves on by one character after each hit, so overlapping hits count: "aa" is found twice in
// "aaa".
size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

} // namespace

const Host &host() { return hostRef(); }
void setHost(Host h) { hostRef() = std::move(h); }

// Takes the waiting registration off the application before forgetting its token; without the
// token it could no longer be removed.
void resetForTests() {
    if (auto *app = application(); app && pendingObserver)
        app->removeObserver(*pendingObserver);
    pendingObserver.reset();
}

// Works only from its arguments, so the self-test can run it at a fixed time. Reaching firstAskAt
// is enough to ask, while reaching maxAsks stops it; a person never asked before skips the
// cooldown.
bool shouldAsk(long long wins, std::optional<platform::WallTime> lastAsked, long long timesAsked,
               bool answered, platform::WallTime now) {
    if (answered || wins < firstAskAt || timesAsked >= maxAsks)
        return false;
    if (!lastAsked)
        return true;
    return std::chrono::duration<double>(now - *lastAsked).count() >= cooldown;
}

void recordWin(const std::string &source) {
    // The count is read, raised and written back on the main queue, so wins reported from several
    // threads do not overwrite each other.
    platform::Dispatch::main()->async([source] {
        long long wins = store().intValue(winsKey, 0) + 1;
        store().set(winsKey, wins);
        if (!shouldAsk(wins, storedDate(askedAtKey), store().intValue(timesKey, 0),
                       store().boolValue(answeredKey, false),
                       platform::Dispatch::clock().wallNow()))
            return;
        auto *app = application();
        // Without an application object there is no activation to wait for, so the card is shown
        // straight away.
        if (!app || app->isActive()) {
            present(source);
            return;
        }
        // One showing already waits. This win has been counted, but the card will be logged under
        // the source of the earlier one.
        if (pendingObserver)
            return;
        pendingObserver = app->observe(platform::AppEvent::appBecameActive, [app, source] {
            if (pendingObserver)
                app->removeObserver(*pendingObserver);
            pendingObserver.reset();
            present(source);
        });
    });
}

// Does not consult shouldAsk; recordWin does that before calling. Having no front page or no card
// text returns before anything is stored, so such an attempt uses up none of the allowed asks and
// starts no cooldown.
void present(const std::string &after) {
    std::shared_ptr<platform::WebView> page = hostRef().frontPage ? hostRef().frontPage() : nullptr;
    if (!page)
        return;
    std::string card = cardJS();
    if (card.empty())
        return;
    auto now = platform::Dispatch::clock().wallNow();
    store().set(askedAtKey, platform::secondsSince1970(now));
    store().set(timesKey, store().intValue(timesKey, 0) + 1);
    recordStat("score_ask.shown");
    qmrReaderLog("score ask: shown after " + after + " win " +
                 std::to_string(store().intValue(winsKey, 0)));
    bool canReview = reviewURL(reviewPage).has_value();
    // The semicolon ends the card's last statement, and the && skips the call if the card did not
    // define its function. The argument tells the card whether a review page can be opened.
    page->evaluateJavaScript(card + ";window.__qmrScoreAsk&&__qmrScoreAsk(" +
                             (canReview ? "true" : "false") + ")");
}

std::optional<std::string> reviewURL(const std::string &page) {
    if (page.rfind("https://", 0) != 0)
        return std::nullopt;
    auto parts = platform::UrlComponents::split(page);
    if (!parts || !parts->host)
        return std::nullopt;
    // The host name itself, without a user part or a port.
    std::string name = *parts->host;
    // The user part goes first because it may hold a colon itself: "a:b@host:8443" becomes
    // "host:8443" and then "host".
    if (auto at = name.rfind('@'); at != std::string::npos)
        name.erase(0, at + 1);
    // A bracketed IPv6 address has colons inside, so it is left whole.
    if (!name.empty() && name.front() != '[') {
        if (auto colon = name.find(':'); colon != std::string::npos)
            name.erase(colon);
    }
    if (name.empty())
        return std::nullopt;
    return page;
}

// A message that is no object, or has no text "op", leaves op empty and is counted as a dismissal,
// like an unknown op.
void handle(const json &body) {
    std::string op;
    if (body.is_object())
        if (auto it = body.find("op"); it != body.end() && it->is_string())
            op = it->get<std::string>();
    if (op == "answer") {
        recordAnswer(body);
    } else if (op == "idea") {
        // Sharing an idea also stores a valid score sent with it. Without one nothing is stored,
        // but the idea is still counted and the window still opens.
        recordAnswer(body);
        recordStat("score_ask.idea");
        if (hostRef().openIdeaWindow)
            hostRef().openIdeaWindow();
    } else if (op == "invited") {
        recordStat("score_ask.review_invited");
    } else if (op == "review") {
        auto url = reviewURL(reviewPage);
        if (!url)
            return;
        recordStat("score_ask.review_opened");
        if (auto apps = reviewBridgeHost().defaultApps)
            apps->open(*url, [](std::optional<std::string>) {});
        qmrReaderLog("score ask: review page opened");
    } else {
        recordStat("score_ask.dismissed");
    }
}

// Empty when the file cannot be read, which present takes as a reason to show nothing.
std::string cardJS() {
    auto bytes = platform::FileIO::read(platform::Bundle::resourcesDir() / "engine/reader-scoreask.js");
    return bytes ? *bytes : std::string();
}

std::string inviteJS(const std::string &script) {
    static const std::string start = "/*invite*/", end = "/*end invite*/";
    size_t from = script.find(start);
    size_t to = script.find(end);
    // The last test refuses an end marker that comes before the start marker closes; otherwise the
    // length below would wrap round. With the 10-character start marker at 100 and the end marker
    // at 150, the block is the 40 characters from 110.
    if (from == std::string::npos || to == std::string::npos || to < from + start.size())
        return {};
    return script.substr(from + start.size(), to - from - start.size());
}

// Matches score only as a word of its own: "(score >= 9" counts, while "scoreAsk", "x.score" and
// "'score'" do not, because a letter, dot or quote touches it.
bool readsScore(const std::string &script) {
    return platform::text::regexSearch("(^|[^A-Za-z0-9_$.'])score([^A-Za-z0-9_$']|$)", script);
}

// Returns one line for each failed check and goes on after a failure, so a single run reports them
// all. The card checks are plain text searches: even a changed space in "op: 'answer'" makes one
// fail.
std::vector<std::string> selftestFailures(const std::string &card) {
    std::vector<std::string> failures;
    auto text = [](bool b) { return std::string(b ? "true" : "false"); };

    // The rule, at a fixed time.
    const platform::WallTime now{std::chrono::seconds(1'800'000'000)};
    auto daysAgo = [&](int days) { return now - std::chrono::hours(24 * days); };
    struct RuleCase {
        const char *name;
        long long wins;
        std::optional<platform::WallTime> lastAsked;
        long long times;
        bool answered;
        bool want;
    };
    const std::vector<RuleCase> rules = {
        {"4 wins, never asked", 4, std::nullopt, 0, false, false},
        {"5 wins, never asked", 5, std::nullopt, 0, false, true},
        {"answered", 9, std::nullopt, 0, true, false},
        {"asked 30 days ago", 9, daysAgo(30), 1, false, false},
        {"asked 91 days ago", 9, daysAgo(91), 1, false, true},
        {"asked twice already", 9, daysAgo(200), 2, false, false},
    };
    for (const auto &c : rules) {
        bool got = shouldAsk(c.wins, c.lastAsked, c.times, c.answered, now);
        if (got != c.want)
            failures.push_back("FAIL rule: " + std::string(c.name) + ": got " + text(got) +
                               ", want " + text(c.want));
    }

    // The card.
    const std::vector<std::pair<std::string, std::string>> cardNeeds = {
        {"op: 'answer'", "the answer message"},
        {"close('dismiss')", "the dismiss message"},
        {"25000", "the 25-second self-dismiss"},
        {"'Escape'", "Escape closes it"},
        {"prefers-reduced-motion", "reduced motion"},
    };
    for (const auto &[needle, label] : cardNeeds)
        if (!contains(card, needle))
            failures.push_back("FAIL card: missing " + label);
    if (contains(card, ".focus()"))
        failures.push_back("FAIL card: it moves focus, so it would interrupt typing");

    // The invitation: the same for every answer, and never on a timer.
    const std::string invite = inviteJS(card);
    if (invite.empty())
        failures.push_back("FAIL invite: the invitation block is missing from the card");
    const std::vector<std::pair<std::string, std::string>> inviteNeeds = {
        {"op: 'invited'", "the invited count"},
        {"op: 'review'", "the review message"},
        {"honest review", "the words honest review"},
        {"if (gone) return; post({op: 'review'})", "one press opens one review page"},
    };
    for (const auto &[needle, label] : inviteNeeds)
        if (!contains(invite, needle))
            failures.push_back("FAIL invite: missing " + label);
    if (readsScore(invite))
        failures.push_back("FAIL invite: it reads the score, so it could treat people differently");
    for (const char *word : {"data-n", "aria-pressed", ".idea", "input.value"})
        if (contains(invite, word))
            failures.push_back("FAIL invite: it looks at " + std::string(word) +
                               ", another way to tell what was answered");
    // Lowercased once so that the wording check finds "Gift" as well as "gift".
    const std::string lower = platform::text::lowercase(invite);
    for (const char *word : {"5 star", "five star", "5-star", "five-star", "reward", "discount",
                             "gift", "free month"})
        if (contains(lower, word))
            failures.push_back("FAIL invite: it says " + quoted(word));
    if (contains(invite, "setTimeout"))
        failures.push_back("FAIL invite: the invitation has a timer again");
    if (occurrences(card, "finish(") < 3)
        failures.push_back("FAIL invite: Send and Share an Idea must both end in finish()");

    // The score detector itself, on a decoy and an innocent line.
    if (!readsScore("if (score >= 9) invite();"))
        failures.push_back("FAIL control: a score-gated invitation was not caught");
    if (readsScore("c.querySelector('.inv')"))
        failures.push_back("FAIL control: an innocent line was read as using the score");

    // The review-page switch.
    const std::vector<std::pair<std::string, bool>> pages = {
        {"https://reviews.example.com/quillmar", true},
        {"", false},
        {"http://reviews.example.com/quillmar", false},
        {"quillmar", false},
        {"https://", false},
    };
    for (const auto &[page, on] : pages)
        if (reviewURL(page).has_value() != on)
            failures.push_back("FAIL switch: " + quoted(page) + " should " +
                               (on ? "turn it on" : "leave it off"));

    // Guards the table itself: if every case expected true, a rule that allows everything would
    // pass.
    if (std::none_of(rules.begin(), rules.end(), [](const RuleCase &c) { return !c.want; }))
        failures.push_back("FAIL control: no case expects false");
    return failures;
}

// Returns 0 when all checks pass and 1 otherwise, to serve as an exit status. The 6 in the PASS
// line is fixed text, so it must be changed along with the rule table.
int selftestCLI() {
    auto failures = selftestFailures(cardJS());
    for (const auto &line : failures)
        std::printf("%s\n", line.c_str());
    if (failures.empty())
        std::printf("score ask selftest: PASS (6 rule cases, card checks)\n");
    else
        std::printf("score ask selftest: FAIL (%zu)\n", failures.size());
    std::fflush(stdout);
    return failures.empty() ? 0 : 1;
}

} // namespace QmrScoreAsk
