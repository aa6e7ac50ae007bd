#pragma once
// The rules of the occasional "Got an idea? It pays." card: a small record
// per application key in the standard store (sessions, first use, shows,
// dismissals, the last delivered report) and the decision whether the card
// may appear now. The card itself is app/feedback/ui/IdeaNudgeCard.h.
//
// Every key is prefix() followed by a short name; times are seconds since
// 1970 as doubles, counters are doubles holding whole numbers. A missing or
// wrongly typed value reads as 0, false or an empty list. Callable from any
// thread (the store locks each read and write; a rule's several steps are not
// one transaction, which only the card on the main thread and the report
// sender ever race on).
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"

#include <string>
#include <string_view>
#include <vector>

namespace IdeaNudge {

inline constexpr std::string_view kFirstSeen = "firstSeen";
inline constexpr std::string_view kLastSession = "lastSession";
inline constexpr std::string_view kSessions = "sessions";
inline constexpr std::string_view kShownAt = "shownAt";
inline constexpr std::string_view kLastSubmitAt = "lastSubmitAt";
inline constexpr std::string_view kLastDismissAt = "lastDismissAt";
inline constexpr std::string_view kDismissals = "dismissals";
inline constexpr std::string_view kOff = "off";

// "lumevaro.fbnudge." + Feedback::appKey + ".", built on every call (an empty
// key leaves two dots).
std::string prefix();
// The standard store (or the suite that replaced it).
platform::Defaults &defaults();

// The number under prefix() + key; 0 when missing or not a number.
double get(std::string_view key);
void set(std::string_view key, double value);
// Whether the nudge is switched off for good.
bool isOff();

// The times the card was shown, oldest first. Anything but an array of
// numbers reads as an empty list. Writing keeps only the last 6 entries.
std::vector<double> shownAt();
void setShownAt(std::vector<double> times);

// Counts a session when more than 6 hours (21,600 s; exactly that does not
// count) passed since the last counted one; the first call always counts.
// Answers the session count; a stored count that is not a whole number in
// int's range (a record edited by hand) answers 0.
int noteSession(platform::WallTime now = platform::Dispatch::clock().wallNow());
// Whether the card may be shown now: not off, 3 sessions, 3 days since first
// use, 90 days since a delivered report, 14 days since a dismissal, at most
// two shows in the last 365 days, the last of them 14 days ago, and 8
// sessions in all before a second show.
bool eligible(platform::WallTime now = platform::Dispatch::clock().wallNow());
// Appends `now` to the shows.
void recordShown(platform::WallTime now = platform::Dispatch::clock().wallNow());
// Notes a dismissal; the third since the last delivered report switches the
// nudge off for good.
void recordDismissal(platform::WallTime now = platform::Dispatch::clock().wallNow());
// Notes a delivered report (of any intent) and clears the dismissal count;
// "off" stays as it is. The report sender calls it through
// Feedback::reportSubmitted, from its own thread.
void recordSubmission(platform::WallTime now = platform::Dispatch::clock().wallNow());

} // namespace IdeaNudge
