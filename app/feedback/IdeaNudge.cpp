/*
 * Keeps a small usage history in the application's defaults and decides from it whether a nudge
 * may be shown now. noteSession() counts sessions, eligible() only reads, and the record functions
 * write what happened. Nothing is cached, so each call sees the stored values, and a show counts
 * towards the limits only once recordShown() is called.
 */
#include "app/feedback/IdeaNudge.h"

#include "app/support/FeedbackSettings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace IdeaNudge {

namespace {

constexpr double kSessionGap = 21'600;       // 6 hours
constexpr double kFirstUseAge = 259'200;     // 3 days
constexpr double kAfterSubmit = 7'776'000;   // 90 days
constexpr double kQuietSpell = 1'209'600;    // 14 days
constexpr double kShowWindow = 31'536'000;   // 365 days
constexpr size_t kShowsKept = 6;
constexpr size_t kShowsPerWindow = 3;
constexpr double kSessionsFirstShow = 3;
constexpr double kSessionsSecondShow = 8;
constexpr double kDismissalsToOff = 3;

// The prefix contains the current app key, so each key has its own history.
std::string keyOf(std::string_view name) {
    return prefix() + std::string(name);
}

} // namespace

std::string prefix() {
    return "lumevaro.fbnudge." + Feedback::appKey.get() + ".";
}

platform::Defaults &defaults() {
    return platform::Defaults::standard();
}

// Missing and non-finite values read as 0, which the callers take as "never". A NaN would make the
// comparisons in eligible() false and slip past its limits.
double get(std::string_view key) {
    double v = defaults().doubleValue(keyOf(key), 0);
    return std::isfinite(v) ? v : 0;
}

void set(std::string_view key, double value) {
    defaults().set(keyOf(key), value);
}

bool isOff() {
    auto v = defaults().get(keyOf(kOff));
    return v && v->is_boolean() && v->get<bool>();
}

// One element that is not a number discards the whole list, which then reads as no shows at all.
std::vector<double> shownAt() {
    auto v = defaults().get(keyOf(kShownAt));
    if (!v || !v->is_array())
        return {};
    std::vector<double> times;
    times.reserve(v->size());
    for (const auto &element : *v) {
        if (!element.is_number())
            return {};
        times.push_back(element.get<double>());
    }
    return times;
}

// Drops the oldest entries from the front; the list must stay in time order because eligible()
// takes its last entry as the newest show.
void setShownAt(std::vector<double> times) {
    if (times.size() > kShowsKept)
        times.erase(times.begin(), times.end() - kShowsKept);
    defaults().set(keyOf(kShownAt), nlohmann::json(times));
}

int noteSession(platform::WallTime now) {
    const double t = platform::secondsSince1970(now);
    if (get(kFirstSeen) == 0)
        set(kFirstSeen, t);
    // The gap runs from the start of the last counted session, not from the last call: calls at 0
    // h, 5 h and 7 h count two sessions.
    if (t - get(kLastSession) > kSessionGap) {
        set(kSessions, get(kSessions) + 1);
        set(kLastSession, t);
    }
    const double sessions = get(kSessions);
    // Converting a double outside int's range is undefined, so such a count answers 0.
    if (!(sessions >= std::numeric_limits<int>::min() &&
          sessions <= std::numeric_limits<int>::max()))
        return 0;
    return int(sessions);
}

bool eligible(platform::WallTime now) {
    const double t = platform::secondsSince1970(now);
    if (isOff())
        return false;
    const double sessions = get(kSessions);
    if (sessions < kSessionsFirstShow)
        return false;
    if (t - get(kFirstSeen) < kFirstUseAge)
        return false;
    if (double submitted = get(kLastSubmitAt); submitted > 0 && t - submitted < kAfterSubmit)
        return false;
    if (double dismissed = get(kLastDismissAt); dismissed > 0 && t - dismissed < kQuietSpell)
        return false;
    // With one show in the past year, 20 days ago, 7 sessions are too few and 8 suffice. With two,
    // only the 14 days since the newer one matter; with three, the answer is no until one is a
    // year old.
    std::vector<double> recent;
    for (double shown : shownAt())
        if (t - shown < kShowWindow)
            recent.push_back(shown);
    if (recent.size() >= kShowsPerWindow)
        return false;
    if (recent.empty())
        return true;
    if (t - recent.back() < kQuietSpell)
        return false;
    // Counted since first use, not since that show.
    return recent.size() == 1 ? sessions >= kSessionsSecondShow : true;
}

void recordShown(platform::WallTime now) {
    std::vector<double> times = shownAt();
    times.push_back(platform::secondsSince1970(now));
    setShownAt(std::move(times));
}

void recordDismissal(platform::WallTime now) {
    set(kLastDismissAt, platform::secondsSince1970(now));
    set(kDismissals, get(kDismissals) + 1);
    // The third dismissal since the last submission switches the nudge off. A later submission
    // zeroes the count but leaves this flag set.
    if (get(kDismissals) >= kDismissalsToOff)
        defaults().set(keyOf(kOff), true);
}

void recordSubmission(platform::WallTime now) {
    set(kLastSubmitAt, platform::secondsSince1970(now));
    set(kDismissals, 0);
}

} // namespace IdeaNudge
