/*
 * Runs one update check from end to end and supplies the parsing, comparing and fetching it relies
 * on. The feed document is fetched on a helper thread, turned into an Appcast, and weighed first
 * against the running copy and then against the copy on disk. A build that is newer than both
 * passes the paused-retry, system-version and download switches before it is downloaded. The
 * staged result then ends in one of two places: the pending record through `hold`, or the swap.
 * The check blocks its own queue while it waits for the network or a person, and hooks and alerts
 * go to the main queue.
 */
#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateDownload.h"
#include "app/update/VKUpdateHolds.h"
#include "app/update/VKUpdateSwap.h"
#include "app/support/OsRelease.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/SystemLog.h"
#include "platform/http/Http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <thread>

namespace VKUpdate {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A decimal integer with an optional sign and nothing else.
std::optional<long long> appcastInteger(const std::string &text) {
    // Empty text, a lone sign and more than 18 digits all give none. Any 18-digit number fits a
    // long long, so the stoll at the end cannot overflow and throw.
    if (text.empty())
        return std::nullopt;
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i == text.size() || text.size() - i > 18)
        return std::nullopt;
    for (size_t k = i; k < text.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(text[k])))
            return std::nullopt;
    return std::stoll(text);
}

// Pins an out-of-range build number to the nearest int instead of letting the narrowing wrap it:
// 3000000000 becomes 2147483647, which still compares as very new.
int appcastClampInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// "1..2" -> {1, 2}; a piece that is not an integer is 0.
std::vector<long long> appcastPieces(const std::string &text) {
    std::vector<long long> pieces;
    size_t start = 0;
    // The `<=` lets the last piece be read and still ends the loop. For "1.2" start goes 0, 2, 4
    // and stops past size 3; for empty text the single pass adds nothing, so the result is empty.
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos)
            dot = text.size();
        // An empty piece is dropped rather than counted as 0, so a doubled or trailing dot does
        // not shift the pieces after it.
        if (dot > start)
            pieces.push_back(appcastInteger(text.substr(start, dot - start)).value_or(0));
        start = dot + 1;
    }
    return pieces;
}

bool appcastHttpsURL(const std::string &url) {
    const std::string scheme = "https://";
    if (url.rfind(scheme, 0) != 0 || url.size() <= scheme.size())
        return false;
    char first = url[scheme.size()];
    if (first == '/' || first == '?' || first == '#')
        return false;
    return std::none_of(url.begin(), url.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

// Gives the short name used in the log: the query and fragment are cut first, then trailing
// slashes, so "a/b.json?x=1" becomes "b.json".
std::string lastPathComponentOf(const std::string &url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Shared by the waiting caller and the fetch thread through a shared_ptr, so whichever finishes
// last frees it. `lock` guards `data` and `closed`; once `closed` is set the thread no longer
// stores a body.
struct UpdateFetchBox {
    std::mutex lock;
    std::optional<std::string> data;
    bool closed = false;
    platform::Semaphore done;
};

// Counts transfers in flight across all calls. It is atomic because the callers add to it while
// the detached threads subtract.
std::atomic<int> &updateFetchesRunning() {
    static std::atomic<int> running{0};
    return running;
}

// Formats a publication time in local time for the status line and alerts. A time from today is
// shown as "6:04pm", any other day as "Dec 16, 6:04pm".
std::string publishedText(double published) {
    std::time_t when = static_cast<std::time_t>(published);
    std::time_t now = std::chrono::system_clock::to_time_t(platform::Dispatch::clock().wallNow());
    std::tm at{}, today{};
    ::localtime_r(&when, &at);
    ::localtime_r(&now, &today);
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Maps the 24-hour clock to 12 hours: 0 and 12 both show as 12, and 18 shows as 6.
    int hour = at.tm_hour % 12 == 0 ? 12 : at.tm_hour % 12;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%d:%02d%s", hour, at.tm_min, at.tm_hour < 12 ? "am" : "pm");
    // The day of the year repeats every year, so the year has to match as well.
    bool sameDay = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
    if (sameDay)
        return clock;
    return std::string(months[at.tm_mon]) + " " + std::to_string(at.tm_mday) + ", " + clock;
}

const std::string kDot = " \u00B7 ";

} // namespace

std::optional<double> parseInternetDate(const std::string &text) {
    int year, month, day, hour, minute, second, consumed = 0;
    // `%n` adds nothing to the return value, so six fields are expected. The count of 19 demands
    // full-width fields, since "2026-1-16T18:04:05" consumes only 18, and it also makes the
    // substr(19) below valid.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    std::string zone = text.substr(19);
    long offset = 0;
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
               std::isdigit(static_cast<unsigned char>(zone[1])) &&
               std::isdigit(static_cast<unsigned char>(zone[2])) &&
               std::isdigit(static_cast<unsigned char>(zone[4])) &&
               std::isdigit(static_cast<unsigned char>(zone[5]))) {
        // Minutes east of UTC turned into seconds: "+02:00" gives (2 * 60 + 0) * 60 = 7200. The
        // offset is subtracted at the end, so 18:04:05+02:00 becomes 16:04:05 UTC.
        offset = (std::stol(zone.substr(1, 2)) * 60 + std::stol(zone.substr(4, 2))) * 60;
        if (zone[0] == '-')
            offset = -offset;
    } else {
        return std::nullopt;
    }
    // A second of 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC whatever the machine's time zone is; mktime would shift the
    // result by the local offset.
    return static_cast<double>(::timegm(&utc) - offset);
}

std::optional<Appcast> parseAppcast(const std::string &body) {
    // With exceptions switched off, malformed text yields a discarded value. That value is not an
    // object, so it leaves through the same test as a valid document of another kind.
    json doc = json::parse(body, nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    Appcast cast;
    // Each required field has its type tested before `get`, because nlohmann's `get` throws on a
    // mismatch and nothing here catches it.
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string())
        return std::nullopt;
    cast.version = version->get<std::string>();
    auto url = doc.find("url");
    if (url == doc.end() || !url->is_string() || !appcastHttpsURL(url->get<std::string>()))
        return std::nullopt;
    cast.url = url->get<std::string>();
    auto sha = doc.find("sha256");
    if (sha == doc.end() || !sha->is_string())
        return std::nullopt;
    cast.sha256 = sha->get<std::string>();
    for (char &c : cast.sha256)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (cast.sha256.size() != 64)
        return std::nullopt;

    // The build may be written as 52, 52.0 or "52", and all three give 52. A missing build, a
    // fraction such as 52.5 or text that is not an integer leaves 0, so on an equal version such a
    // feed entry does not count as newer than a running build of 0 or above.
    if (auto build = doc.find("build"); build != doc.end()) {
        if (build->is_number_integer())
            cast.build = appcastClampInt(build->get<long long>());
        else if (build->is_number_float() &&
                 build->get<double>() == static_cast<long long>(build->get<double>()))
            cast.build = appcastClampInt(static_cast<long long>(build->get<double>()));
        else if (build->is_string())
            cast.build = appcastClampInt(appcastInteger(build->get<std::string>()).value_or(0));
    }
    // From here on the fields are optional: a wrong type or unusable value leaves the field at its
    // default and does not reject the whole document.
    if (auto notes = doc.find("notes");
        notes != doc.end() && notes->is_string() && !notes->get<std::string>().empty())
        cast.notes = notes->get<std::string>();
    if (auto notesURL = doc.find("notes_url"); notesURL != doc.end() && notesURL->is_string() &&
                                               appcastHttpsURL(notesURL->get<std::string>()))
        cast.notesURL = notesURL->get<std::string>();
    if (auto minOS = doc.find("min_macos"); minOS != doc.end() && minOS->is_string())
        cast.minMacOS = minOS->get<std::string>();
    if (auto critical = doc.find("critical"); critical != doc.end() && critical->is_boolean())
        cast.critical = critical->get<bool>();
    if (auto pubdate = doc.find("pubdate"); pubdate != doc.end() && pubdate->is_string())
        cast.published = parseInternetDate(pubdate->get<std::string>());
    return cast;
}

std::optional<std::string> syncFetch(const FetchRequest &request) {
    auto box = std::make_shared<UpdateFetchBox>();
    // A time-out of 20 gives a wait of 22 s and a transfer limit of 27 s; a time-out of 0 is
    // raised to 1 and waits 3 s. The transfer's own limit is the longer one, so the caller gives
    // up first.
    const double waited = std::max(request.timeout, 1.0) + 2;
    platform::http::Request http;
    http.url = request.url;
    http.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    http.maxResponseBytes = request.maxBytes;
    // A backstop so an abandoned transfer still ends on its own.
    http.timeout = platform::seconds(waited + 5);
    // Counted before the thread exists, so a reader cannot see 0 while a transfer is about to
    // start.
    ++updateFetchesRunning();
    // The thread is detached because the caller may leave before it ends. It therefore captures
    // the box and the request by value and touches nothing on the caller's stack.
    std::thread([box, http] {
        platform::http::Response response = platform::http::perform(http);
        {
            std::lock_guard lock(box->lock);
            if (!box->closed && response.ok && response.status == 200)
                box->data = std::move(response.body);
        }
        // Signalled for failures too, so a refused connection or a 404 ends the wait at once with
        // no data. The count drops only afterwards, so it can still be 1 for a moment when
        // syncFetch returns.
        box->done.signal();
        --updateFetchesRunning();
    }).detach();
    bool answered = box->done.wait(platform::seconds(waited));
    std::lock_guard lock(box->lock);
    // Set under the lock, so the thread has either stored its body already or will drop it. After
    // a timed-out wait the result is none even if a body slipped in just before this.
    box->closed = true;
    if (!answered) {
        std::string name = request.url.empty() ? "a request" : lastPathComponentOf(request.url);
        trace("gave up on " + name + " after " + std::to_string(static_cast<long long>(waited)) +
              " s; the request was canceled");
        return std::nullopt;
    }
    return box->data;
}

// Transfers started by syncFetch that have not ended yet (tests wait for 0).
int fetchesStillRunning() {
    return updateFetchesRunning().load();
}

std::optional<Appcast> fetchAppcast() {
    auto body = syncFetch({feedBase + "/" + appKey + "/appcast.json", feedTimeout, 1024 * 1024});
    if (!body)
        return std::nullopt;
    return parseAppcast(*body);
}

Order compareVersions(const std::string &a, const std::string &b) {
    std::vector<long long> left = appcastPieces(a), right = appcastPieces(b);
    size_t count = std::max(left.size(), right.size());
    for (size_t i = 0; i < count; ++i) {
        // The shorter version is padded with zeros, which makes 1.2 equal to 1.2.0 and less than
        // 1.2.1.
        long long x = i < left.size() ? left[i] : 0;
        long long y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x < y ? Order::Ascending : Order::Descending;
    }
    return Order::Same;
}

// Every unknown counts as new enough: no wanted version, an unreadable release file or no
// VERSION_ID all return true. Only the first three pieces are compared; with "22.04" wanted and
// "24.04" running, 24 > 22 decides at the first.
bool osAtLeast(const std::string &version) {
    std::vector<long long> wanted = appcastPieces(version);
    if (wanted.empty())
        return true;
    auto text = platform::FileIO::read(osReleasePath, 64 * 1024);
    if (!text)
        return true;
    // A rolling release names no version; nothing to compare with.
    const std::optional<std::string> running = osReleaseValue(*text, "VERSION_ID");
    if (!running)
        return true;
    std::vector<long long> have = appcastPieces(*running);
    for (size_t i = 0; i < 3; ++i) {
        long long x = i < have.size() ? have[i] : 0;
        long long y = i < wanted.size() ? wanted[i] : 0;
        if (x != y)
            return x > y;
    }
    return true;
}

// Reads the file anew on each call, so it sees a copy replaced since launch, which currentVersion
// does not for the running copy. No version means none; a missing or unreadable build means 0.
std::optional<VersionBuild> diskVersion() {
    auto info = platform::Bundle::readInfo(bundlePath());
    if (!info)
        return std::nullopt;
    auto version = info->find("version");
    if (version == info->end())
        return std::nullopt;
    VersionBuild found{version->second, 0};
    if (auto build = info->find("build"); build != info->end())
        found.build = appcastClampInt(appcastInteger(build->second).value_or(0));
    return found;
}

void ConfirmAnswer::answer(bool yes) {
    {
        std::lock_guard lock(mutex_);
        // The first answer wins and later ones are ignored. runCheck depends on this when it
        // closes the question with a no of its own.
        if (answered_)
            return;
        answered_ = true;
        value_ = yes;
    }
    signal_.signal();
}

bool ConfirmAnswer::value() {
    std::lock_guard lock(mutex_);
    return value_;
}

bool ConfirmAnswer::wait(double seconds) {
    return signal_.wait(platform::seconds(seconds));
}

// The seams start as the real stages. runCheck tests each one before calling it: an emptied
// download or swap becomes an error, an emptied question counts as no, and an emptied courtesy
// rule or retry is skipped.
std::function<std::variant<fs::path, Error>(const Appcast &)> downloadAndVerify = verifiedDownload;
std::function<bool()> courtesyHolds = courtesyRuleHolds;
std::function<void()> armLiveWorkRetry = armHeldRetry;
std::function<void(const std::string &, int, std::shared_ptr<ConfirmAnswer>)> confirmInstall =
    askToInstall;
std::function<std::optional<Error>(const fs::path &, bool, bool, const std::string &)>
    swapAndRelaunch = swapIntoPlace;

void runCheck(bool interactive) {
    // Recorded before the fetch, so a check that fails also counts as the last one and the next
    // automatic check waits its full interval.
    defaults().set(kLastCheck, platform::secondsSince1970(platform::Dispatch::clock().wallNow()));
    // Taken once, so every "checked" line of this run shows the time it began, even after a long
    // download.
    const std::string stamp = timeStamp();
    const std::string checked = "checked " + stamp + kDot;

    std::optional<Appcast> cast = fetchAppcast();
    if (!cast) {
        status(checked + "feed unreachable");
        if (interactive)
            alert("Couldn't reach the update feed",
                  "No update was applied. " + feedBase +
                      " may be unreachable from this network; the app keeps working as-is.");
        return;
    }
    const std::string fv = cast->version;
    const int fb = cast->build;
    const VersionBuild current = currentVersion();
    const std::string &cv = current.version;
    const int cb = current.build;
    trace("feed says v" + fv + " (" + std::to_string(fb) + "); running v" + cv + " (" +
          std::to_string(cb) + ") at " + bundlePath().string());

    Order feedVsRunning = compareVersions(fv, cv);
    // The build decides only between equal versions. With 1.2 (50) running, a feed of 1.2 (50)
    // stops here, while 1.2 (51) and also 1.3 (40) go on as updates.
    if (feedVsRunning == Order::Ascending || (feedVsRunning == Order::Same && cb >= fb)) {
        std::string pub = cast->published ? ", published " + publishedText(*cast->published) : "";
        if (fb < cb) {
            status(checked + "build " + std::to_string(cb) + " is newer than the published build " +
                   std::to_string(fb));
            if (interactive)
                alert("This computer is ahead of the update feed",
                      "This computer runs build " + std::to_string(cb) +
                          ". The newest published build is " + std::to_string(fb) + pub +
                          ", so other computers will not see build " + std::to_string(cb) +
                          " until it is published.");
        } else {
            status(checked + "up to date" + kDot + "build " + std::to_string(cb) +
                   " is the newest published" + pub);
            if (interactive)
                alert("You're up to date", "Build " + std::to_string(cb) + " (v" + cv +
                                               ") is the newest published build" + pub + ".");
        }
        return;
    }

    // The copy on disk may have been replaced while the old one kept running. With 1.2 running and
    // 1.3 (60) on disk, a feed of 1.3 (60) needs a relaunch, not another download. An unreadable
    // bundle.info skips this step.
    if (auto disk = diskVersion()) {
        Order feedVsDisk = compareVersions(fv, disk->version);
        if (feedVsDisk == Order::Ascending || (feedVsDisk == Order::Same && disk->build >= fb)) {
            trace("feed v" + fv + " (" + std::to_string(fb) +
                  ") is not newer than the build on disk v" + disk->version + " (" +
                  std::to_string(disk->build) + "); leaving it");
            status(checked + "a newer build is installed (v" + disk->version +
                   "); relaunch to use it");
            std::string installed = disk->version + " (" + std::to_string(disk->build) + ")";
            platform::Dispatch::main()->async([installed] {
                if (onNewerBuildInstalled)
                    onNewerBuildInstalled(installed);
            });
            return;
        }
    }

    // Three recorded swap failures of this same version stop background attempts before anything
    // is downloaded. A check by a person still goes through, and so does a feed that names another
    // version.
    if (!interactive && defaults().stringValue(kSwapFailVersion) == fv &&
        defaults().intValue(kSwapFailCount, 0) >= 3) {
        status(checked + "v" + fv + " could not be installed. Automatic retries are paused");
        return;
    }

    if (cast->minMacOS && !osAtLeast(*cast->minMacOS)) {
        const std::string &needed = *cast->minMacOS;
        status(checked + "v" + fv + " needs a newer system (version " + needed + ")");
        if (interactive)
            alert("Update needs a newer system",
                  "v" + fv + " requires system version " + needed + " or later.");
        return;
    }

    // Captures the version by value because the posted block may run after this check has
    // returned. The hook itself is read on the main queue, where it is assigned.
    auto announcePending = [fv] {
        platform::Dispatch::main()->async([fv] {
            if (onPendingUpdate)
                onPendingUpdate(fv);
        });
    };

    if (!interactive && !autoDownload()) {
        status(checked + "v" + fv + " available");
        announcePending();
        return;
    }

    // Captures by reference, so it may be called only within this check and must not be posted to
    // a queue. The raw error goes to the log; the person sees the plain sentence.
    auto failed = [&](const Error &error) {
        trace("update to v" + fv + " failed: " + error.message);
        std::string message = plainFailure(error);
        status(checked + "v" + fv + " failed: " + message);
        if (interactive)
            alert("Update failed", message);
    };

    status("downloading v" + fv + "\u2026");
    std::variant<fs::path, Error> downloaded =
        downloadAndVerify ? downloadAndVerify(*cast)
                          : std::variant<fs::path, Error>(err("download failed"));
    if (auto *error = std::get_if<Error>(&downloaded)) {
        failed(*error);
        return;
    }
    const fs::path staged = std::get<fs::path>(downloaded);

    // Holds the build only when the switch was explicitly turned off; an absent key reads as on,
    // the same as in autoInstall. A check by a person passes on to the question below.
    if (!interactive && defaults().get(kAutoInstall) &&
        !defaults().boolValue(kAutoInstall, false)) {
        hold(staged, *cast);
        status("v" + fv + " ready to install");
        announcePending();
        return;
    }

    if (!interactive && !liveWorkDeclared()) {
        // The exchange lets one check per process write this notice. It only logs; the install
        // goes on.
        static std::atomic<bool> undeclaredNoticeLogged{false};
        if (!undeclaredNoticeLogged.exchange(true))
            platform::SystemLog::write(
                "[VKUpdate] live-work hook UNDECLARED for " + appKey +
                ": this install relaunches the app with no hold. Assign "
                "VKUpdate.mustNotInstallNow, or set VKUpdate.holdsNoLiveWork = true if it holds "
                "none.");
    }

    // Both switches are read once, so the gate, the question and the relaunch follow the same
    // policy even if a person changes a switch while the question is open.
    const bool silent = silentWhenActive();
    const bool installs = autoInstall();
    if (liveWorkGateApplies(interactive, silent, installs)) {
        if (mustNotInstallNow()) {
            // The build is put on record before the retry is armed, so there is something to claim
            // when the retry comes.
            hold(staged, *cast);
            status("v" + fv + " ready. Holding while this computer is in use");
            platform::SystemLog::write("[VKUpdate] holding v" + fv +
                                       ": installing now would end live work");
            if (announcesHeldUpdate(silent, installs))
                announcePending();
            if (armLiveWorkRetry)
                armLiveWorkRetry();
            return;
        }
        // Live work can hold back an interactive install as well, but the courtesy hold applies to
        // background checks only.
        if (!interactive && courtesyHolds && courtesyHolds()) {
            hold(staged, *cast);
            status("v" + fv + " ready. Installs on its own when you're not using the app");
            announcePending();
            if (armLiveWorkRetry)
                armLiveWorkRetry();
            return;
        }
    }

    if (asksBeforeInstall(interactive, silent, installs)) {
        // The cell is shared with the posted block, so an answer given after this check has
        // stopped waiting still writes to live memory.
        auto answer = std::make_shared<ConfirmAnswer>();
        platform::Dispatch::main()->async([fv, fb, answer] {
            if (confirmInstall)
                confirmInstall(fv, fb, answer);
            else
                answer->answer(false);
        });
        // Blocks the update queue for up to confirmWait seconds while the main queue shows the
        // question. On the main thread this wait would keep the question from appearing. The
        // result is not needed, since the value is read after the cell is closed.
        answer->wait(confirmWait);
        // The question is over: a late yes changes nothing.
        answer->answer(false);
        if (!answer->value()) {
            // A no or no answer keeps the verified build as pending, so it can be installed later
            // without another download.
            hold(staged, *cast);
            status("v" + fv + " ready to install");
            announcePending();
            return;
        }
    }

    status("installing v" + fv + "\u2026");
    bool relaunch = true;
    // Another copy is being updated and no process was named for it, so there is nothing to start
    // again afterwards.
    if (targetBundlePath && !targetPID) {
        platform::SystemLog::write(
            "[VKUpdate] target was not running; installing without relaunch");
        relaunch = false;
    }
    const bool foreground = relaunchesInFront(interactive, silent, installs);
    std::optional<Error> swapError =
        swapAndRelaunch ? swapAndRelaunch(staged, relaunch, foreground, fv)
                        : std::optional<Error>(err("the swap could not be started"));
    // Only a swap that could not start is reported here; once it has started, this check ends with
    // the "installing" line as its last status.
    if (swapError)
        failed(*swapError);
}

} // namespace VKUpdate
