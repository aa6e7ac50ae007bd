#pragma once
// The score ask: after enough successes ("wins") the front reader asks how
// likely the person is to recommend Quillmar, 0 to 10, with an optional note,
// in a small card of the page (engine/reader-scoreask.js). The answer goes out
// as a praise report through the feedback service; every step is counted in
// the local usage statistics. The card can end in an invitation to write a
// review, but no review page is configured, so that step stays off.
//
// The review windows reach this through the bridge (reviewBridgeHost()
// .scoreAsk and .scoreAskRecordWin, filled by the shell); nothing in the
// review core includes this header. Main thread only, except where a function
// says otherwise. No step reports an error to the person, and the note is
// never logged.
#include "platform/Application.h"
#include "platform/Clock.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class WebView;
}

namespace QmrScoreAsk {

// The record in the standard defaults store.
inline constexpr const char *winsKey = "scoreAsk.wins";         // integer, absent = 0
inline constexpr const char *askedAtKey = "scoreAsk.lastAskedAt"; // seconds since 1970
inline constexpr const char *timesKey = "scoreAsk.timesAsked";  // integer
inline constexpr const char *answeredKey = "scoreAsk.answered"; // Boolean

inline constexpr long long firstAskAt = 5;  // wins
inline constexpr double cooldown = 7776000; // seconds (90 days)
inline constexpr long long maxAsks = 2;     // showings
// Where people write reviews: empty, so the invitation never shows.
inline constexpr const char *reviewPage = "";
// The most characters (code points) of a note that travel in a report.
inline constexpr size_t maxNoteCharacters = 2000;

// What the score ask needs from the application around it. The shell sets it
// once at launch; tests set their own. A missing piece is a service that is
// not there: without an application the application counts as active, without
// `frontPage` no card can be shown, without `openIdeaWindow` nothing opens.
struct Host {
    // The application object, for its activity; null when there is none.
    std::function<platform::Application *()> application;
    // The web view of the front-most visible review window; null when there
    // is no such window or it has no web view yet.
    std::function<std::shared_ptr<platform::WebView>()> frontPage;
    // Opens the application's feedback window with the idea intent.
    std::function<void()> openIdeaWindow;
    // Counts one use in the usage statistics (Stats::record when unset).
    std::function<void(const std::string &id)> recordStat;
};
const Host &host();
void setHost(Host host);

// The rule: ask only when not answered, with at least firstAskAt wins, asked
// fewer than maxAsks times, and never asked or asked at least `cooldown`
// seconds before `now` (a last showing in the future blocks the ask). Pure.
bool shouldAsk(long long wins, std::optional<platform::WallTime> lastAsked, long long timesAsked,
               bool answered, platform::WallTime now);

// Counts one win named by `source` ("share", "sign", ...) and, when the rule
// says so, shows the card: at once when the application is active, else when
// it next becomes active (one pending observer at most; later wins meanwhile
// change nothing, and the rule is not applied again then). Returns at once;
// the work runs on the main queue.
void recordWin(const std::string &source);

// Injects the card into the front review page. Without such a page nothing is
// stored, counted or logged, so the next win tries again.
void present(const std::string &after);

// The address of a review page text: one that begins "https://" and names a
// host; none otherwise (the empty text included).
std::optional<std::string> reviewURL(const std::string &page);

// A message of the card ("action": "scoreask"), by its "op": "answer",
// "idea", "invited", "review"; anything else counts as a dismissal. A score
// outside 0...10, or one that is not an integer, stores and sends nothing.
void handle(const nlohmann::json &body);

// The card's script (engine/reader-scoreask.js of the resources); empty when
// it cannot be read.
std::string cardJS();
// The part of `script` between "/*invite*/" and "/*end invite*/"; empty when a
// marker is missing or the end does not follow the start.
std::string inviteJS(const std::string &script);
// Whether the script text uses the identifier `score`.
bool readsScore(const std::string &script);

// The self-test's checks of the rule and of a card script: one failure line
// each, empty when every check passed.
std::vector<std::string> selftestFailures(const std::string &card);
// The launch mode "--selftest-score-ask": the checks on cardJS(), one line per
// failure, then the summary line; answers 0 when nothing failed, else 1.
int selftestCLI();

// Forgets the pending activation observer (tests).
void resetForTests();

} // namespace QmrScoreAsk
