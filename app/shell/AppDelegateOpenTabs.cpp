// The open-tab record that brings windows back after an update or a relaunch
// with keep-windows on, and the closed-tab stack behind Reopen Closed Tab.
#include "app/review/core/ReaderViewScript.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ConfigDocument.h"
#include "app/support/QmrTestLaunch.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/web/TabGroup.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;
namespace Dispatch = platform::Dispatch;

namespace {

// Keeps the list of open tabs on disk, decides at launch whether to bring that list back, and
// keeps the stack of closed tabs. restorableTab reduces a window to a ClosedTab, openTabRows
// gathers those rows by tab group, and writeOpenTabs stores them on a repeating timer or when it
// is called directly. restoreOpenTabsIfRelaunch has to finish before writeOpenTabs stores a list,
// because openTabsLaunchRead and restoringOpenTabs hold writes back until then. Both records obey
// rememberClosedTabs, and a save made while it is off deletes the file instead.
constexpr size_t kClosedTabDepth = 20;
constexpr double kUpdateRelaunchWindow = 600; // seconds from the quit
// A process that is killed leaves only the last snapshot behind, so tab changes from roughly the
// last fifteen seconds can be missing after the restart.
constexpr auto kSnapshotEvery = platform::seconds(15);
// The error_code overload makes a path that cannot be examined count as missing instead of
// throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// One missing file fails the whole list, so a saved review of three files is dropped when any one
// of them has gone.
bool allExist(const std::vector<std::string>& paths) {
    return std::all_of(paths.begin(), paths.end(), exists);
}

// An unset variable and an empty one both come back as an empty string, so callers cannot tell
// them apart.
std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string yesNo(bool b) { return b ? "true" : "false"; }

// Writes `json` compactly and atomically, making the folder first.
platform::FileIO::WriteResult writeJSON(const std::string& path, const nlohmann::json& json) {
    platform::Paths::makePrivateFolder(fs::path(path).parent_path());
    return platform::FileIO::writeAtomic(path, json.dump(), platform::Paths::kPrivateFileMode);
}

// The error code is dropped on purpose: deleting a record that does not exist is an ordinary case
// here.
void removeFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Matches by the address of the window, and returns null for a tab that no controller in the list
// owns.
std::shared_ptr<ReviewWC> controllerOf(const std::vector<std::shared_ptr<ReviewWC>>& windows,
                                       const platform::TabWindow& tab) {
    for (const auto& wc : windows)
        if (wc && wc->window().get() == &tab) return wc;
    return nullptr;
}

} // namespace

// ---- the services' defaults: the delegate's own steps

void ShellServices::loadClosedTabs() {
    if (shellDelegate) shellDelegate->loadClosedTabs();
}
void ShellServices::restoreOpenTabsIfRelaunch() {
    if (shellDelegate) shellDelegate->restoreOpenTabsIfRelaunch();
}
void ShellServices::writeOpenTabs(bool cleanQuit, bool discard) {
    if (shellDelegate) shellDelegate->writeOpenTabs(cleanQuit, discard);
}
std::optional<ClosedTab> ShellServices::restorableTab(const ReviewWC& window) {
    return AppDelegate::restorableTab(window);
}
// The list passed in is ignored; the delegate writes its own closedTabs member. Change that member
// before calling this, as reopenClosedTab does.
void ShellServices::saveClosedTabs(const std::vector<ClosedTab>&) {
    if (shellDelegate) shellDelegate->saveClosedTabs();
}

// ---- paths and settings

std::string AppDelegate::openTabsPath() {
    std::string env = envValue("QMR_OPEN_TABS_PATH");
    if (!env.empty()) return env;
    return (platform::Paths::supportDir() / "open-tabs.json").string();
}

std::string AppDelegate::closedTabsPath() {
    return (platform::Paths::supportDir() / "closed-tabs.json").string();
}

// Without a build number the result is "0", so two unnumbered builds compare as the same build and
// the update rule does not apply between them.
std::string AppDelegate::currentBuild() {
    const std::string& build = platform::Bundle::buildNumber();
    return build.empty() ? "0" : build;
}

bool AppDelegate::rememberClosedTabs() { return cfgBool("remember_closed_tabs", true); }

bool AppDelegate::keepWindows() {
    return platform::Defaults::standard().boolValue("NSQuitAlwaysKeepsWindows", false);
}

void AppDelegate::setKeepWindows(bool on) {
    platform::Defaults::standard().set("NSQuitAlwaysKeepsWindows", on);
}

// ---- rows

std::optional<ClosedTab> AppDelegate::restorableTab(const ReviewWC& window) {
    // A window without content gives no row, and neither does one whose files have all gone.
    if (!window.hasContent) return std::nullopt;
    ClosedTab tab;
    if (window.isReader || window.isOffice)
        tab.kind = "reader";
    else if (window.isGrid)
        tab.kind = "grid";
    else if (window.isOrganize || window.isRedact || window.isBates || window.isTimeline)
        return std::nullopt; // tool tabs are not brought back
    else
        tab.kind = "review";
    // Files that have gone are left out one by one here, unlike on reading, where a single missing
    // file rejects the row. A review of three files with one deleted is saved with two.
    for (const auto& path : window.sourcePaths)
        if (!path.empty() && exists(path)) tab.paths.push_back(path);
    if (tab.paths.empty()) return std::nullopt;
    // The window's own title wins. Without one, a single file gives its file name and several give
    // a count, such as "3 Items".
    std::string title = window.window() ? window.window()->title() : std::string();
    if (!title.empty())
        tab.title = title;
    else if (tab.paths.size() == 1)
        tab.title = fs::path(tab.paths.front()).filename().string();
    else
        tab.title = std::to_string(tab.paths.size()) + " Items";
    // This is the view as last captured; for readers the snapshot timer refreshes it just before
    // it writes.
    tab.view = window.lastViewState;
    tab.mode = window.reviewMode;
    return tab;
}

// The order of the rows matters: the restore opens tabs in this order inside each group and takes
// the lowest group number as the front window.
nlohmann::json AppDelegate::openTabRows() const {
    nlohmann::json rows = nlohmann::json::array();
    const auto& host = reviewWCHost().tabs;
    if (!host) return rows;
    // No hidden application on this desktop: minimised windows go last.
    std::vector<platform::TabGroup*> order, minimised;
    // A group counts as minimised when its selected tab is; a group with nothing selected is
    // treated as shown.
    for (platform::TabGroup* group : host->groups()) {
        auto shown = group->selected();
        bool mini = shown ? shown->isMiniaturized() : false;
        (mini ? minimised : order).push_back(group);
    }
    order.insert(order.end(), minimised.begin(), minimised.end());

    // The number moves on only after a group that gave at least one row. Three groups with 2, 0
    // and 1 restorable tabs produce the numbers 0, 0 and 1, with no gap.
    int counter = 0;
    for (platform::TabGroup* group : order) {
        auto selected = group->selected();
        bool any = false;
        for (const auto& tab : group->tabs()) {
            auto wc = controllerOf(windows, *tab);
            if (!wc) continue;
            auto row = restorableTab(*wc);
            if (!row) continue;
            nlohmann::json dict = row->asDict();
            dict["group"] = counter;
            dict["selected"] = (tab == selected);
            rows.push_back(std::move(dict));
            any = true;
        }
        if (any) ++counter;
    }
    return rows;
}

// ---- writing

void AppDelegate::writeOpenTabs(bool cleanQuit, bool discard) {
    const std::string path = openTabsPath();
    // Turning the setting off also erases what was stored, and this comes before the other checks
    // so that neither a test launch nor a running restore prevents it.
    if (!rememberClosedTabs()) {
        removeFile(path);
        return;
    }
    // A test launch writes only to a path it was given, which keeps it from overwriting the user's
    // real record.
    if (qmrTestLaunch() && envValue("QMR_OPEN_TABS_PATH").empty()) return;
    // Before the launch read, a write would replace the list that is about to be restored; during
    // the restore it would store a half-built one.
    if (!openTabsLaunchRead || restoringOpenTabs) return;

    nlohmann::json rows = discard ? nlohmann::json::array() : openTabRows();
    // Only the rows are compared, not the time or the flags, so an unchanged list costs no disk
    // write. A clean quit skips this test because its flag and its time must reach the file even
    // when the tabs are the same.
    std::string compare = rows.dump();
    if (!cleanQuit && compare == lastOpenTabsJSON) return;

    nlohmann::json record = {{"v", 1},
                             {"build", currentBuild()},
                             {"tabs", rows},
                             {"clean_quit", cleanQuit},
                             {"written", platform::secondsSince1970(Dispatch::clock().wallNow())}};
    if (discard) record["discard"] = true;
    auto written = writeJSON(path, record);
    if (!written.ok) {
        qmrReaderLog("open tabs: write failed (" + written.error + "); will retry");
        return;
    }
    // Set only after a successful write. After a failure the old value stays, so the next snapshot
    // still sees a difference and tries again.
    lastOpenTabsJSON = compare;
}

void AppDelegate::startOpenTabsSnapshots() {
    // The timer is held by the delegate, so its callback holds the delegate weakly; a strong
    // reference would keep both alive.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    openTabsTimer = Dispatch::repeating(Dispatch::main(), kSnapshotEvery, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::shared_ptr<ReviewWC>> readers;
        // Only readers are asked for their view, and only those with both a window and a page to
        // run the script in.
        for (const auto& wc : self->windows)
            if (wc && wc->isReader && wc->window() && wc->web) readers.push_back(wc);
        if (readers.empty()) {
            self->writeOpenTabs(false, false);
            return;
        }
        // The write follows once every page has answered.
        auto left = std::make_shared<size_t>(readers.size());
        auto done = [weak, left] {
            // The counter is shared by all the callbacks and starts at the number of readers. With
            // three readers it goes 2, 1, 0, and only the last answer leads to the write.
            if (--*left > 0) return;
            Dispatch::main()->async([weak] {
                if (auto self = weak.lock()) self->writeOpenTabs(false, false);
            });
        };
        for (const auto& wc : readers) {
            std::weak_ptr<ReviewWC> page = wc;
            // A failed script or the text "null" leaves the earlier view state in place. done()
            // runs in every case, even when the window has gone, since one missing answer would
            // keep the counter above zero and lose this round's write.
            wc->web->evaluateJavaScript(kCaptureViewJS, [page, done](const platform::ScriptResult& r) {
                auto wc = page.lock();
                if (wc && r.ok && r.value.is_string() && r.value.get<std::string>() != "null")
                    wc->lastViewState = r.value.get<std::string>();
                done();
            });
        }
    });
}

// ---- the restore

std::optional<std::string> AppDelegate::openTabsRestoreReason(const std::string& savedBuild,
                                                              const std::string& build, bool cleanQuit,
                                                              std::optional<double> quitAge,
                                                              bool discard, bool keepWindows) {
    // Checked first, so a discard beats both the update rule and keep-windows.
    if (discard) return std::nullopt;
    // A missing age or a negative one, as after the clock was set back, does not count as recent.
    // An age of 12 seconds does; 600 exactly does not.
    bool recentQuit = quitAge && *quitAge >= 0 && *quitAge < kUpdateRelaunchWindow;
    // A changed build counts as an update if the old process was killed or quit only moments ago.
    // A clean quit 9000 seconds ago fails here and falls through to the keep-windows rule.
    if (savedBuild != build && (!cleanQuit || recentQuit)) return "update";
    if (cleanQuit && keepWindows) return "relaunch";
    // A crash on the same build ends here even with keep-windows on, because the rule above needs
    // a clean quit.
    return std::nullopt;
}

// Runs the decision rules against a fixed table, with "196" as the running build, prints a line
// for each case and returns true only if all of them pass. It reads no file and opens no window.
bool AppDelegate::selftestTabRestore(const std::function<void(const std::string&)>& print) {
    struct Case {
        const char* label;
        const char* saved;
        bool clean;
        std::optional<double> age;
        bool discard;
        bool keep;
        std::optional<std::string> want;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"installer killed the old build", "195", false, std::nullopt, false, false, "update"},
        {"in-app updater quit then relaunched", "195", true, 12, false, false, "update"},
        {"an old quit is not an update relaunch", "195", true, 9000, false, false, none},
        {"old quit, but keep-windows is on", "195", true, 9000, false, true, "relaunch"},
        {"clean quit, keep-windows on", "196", true, 30, false, true, "relaunch"},
        {"clean quit, keep-windows off", "196", true, 30, false, false, none},
        {"same-build crash never reopens", "196", false, std::nullopt, false, true, none},
        {"Alt-Quit discards, even on update", "195", false, std::nullopt, true, true, none},
        {"Alt-Quit discards", "196", true, 30, true, true, none},
    };
    bool all = true;
    for (const Case& c : cases) {
        auto got = openTabsRestoreReason(c.saved, "196", c.clean, c.age, c.discard, c.keep);
        bool pass = got == c.want;
        all = all && pass;
        std::string line = std::string(pass ? "PASS" : "FAIL") + "  " + c.label + ": " +
                           got.value_or("no restore");
        if (!pass) line += "  (want " + c.want.value_or("no restore") + ")";
        print(line);
    }
    return all;
}

void AppDelegate::restoreOpenTabsIfRelaunch() {
    // Whatever happens, the record is ours from now on and snapshots run.
    struct End {
        // The destructor runs on each return below, so even an unreadable or refused record ends
        // with writes allowed and the timer started.
        AppDelegate& d;
        ~End() {
            d.openTabsLaunchRead = true;
            d.startOpenTabsSnapshots();
        }
    } end{*this};

    if (qmrTestLaunch() && envValue("QMR_TEST_RESTORE") != "1") return;
    if (!rememberClosedTabs()) return;
    const std::string path = openTabsPath();
    auto text = platform::FileIO::read(path);
    if (!text) return;
    // Parsing with exceptions turned off gives a discarded value for broken text, which then fails
    // the is_object test.
    nlohmann::json record = nlohmann::json::parse(*text, nullptr, false);
    if (!record.is_object() || !record.contains("build") || !record["build"].is_string() ||
        !record.contains("tabs") || !record["tabs"].is_array())
        return;

    const std::string savedBuild = record["build"].get<std::string>();
    // A missing flag falls back to false, a boolean, so the second operand is evaluated as well;
    // operator[] then adds a null entry to the record.
    bool cleanQuit = record.value("clean_quit", nlohmann::json(false)).is_boolean() &&
                     record["clean_quit"].get<bool>();
    std::optional<double> quitAge;
    // The age is in seconds, from the stored time to now. A record without a numeric time leaves
    // it empty, which the rules treat as not recent.
    if (record.contains("written") && record["written"].is_number())
        quitAge = platform::secondsSince1970(Dispatch::clock().wallNow()) - record["written"].get<double>();
    bool discard = record.contains("discard") && record["discard"].is_boolean() && record["discard"].get<bool>();
    bool keep = keepWindows();
    const std::string build = currentBuild();
    auto reason = openTabsRestoreReason(savedBuild, build, cleanQuit, quitAge, discard, keep);
    if (!reason) {
        qmrReaderLog("open tabs: not restored (saved build " + savedBuild + ", clean quit " +
                     yesNo(cleanQuit) + ", keep windows " + yesNo(keep) + ")");
        return;
    }

    struct Row {
        ClosedTab tab;
        int group = 0;
        bool selected = false;
    };
    std::vector<Row> rows;
    // A row that cannot be read or has lost a file is skipped while the others go on. A missing
    // group number means group 0, and a missing selected flag means false.
    for (const auto& element : record["tabs"]) {
        auto tab = ClosedTab::fromDict(element);
        if (!tab || !allExist(tab->paths)) continue;
        Row row{std::move(*tab)};
        if (auto g = element.find("group"); g != element.end() && g->is_number_integer())
            row.group = g->get<int>();
        if (auto s = element.find("selected"); s != element.end() && s->is_boolean())
            row.selected = s->get<bool>();
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return;

    // Stamped first: a crash during the restore must not make the next
    // launch restore the same list again.
    nlohmann::json stamped = record;
    // With the current build and no clean quit, neither restore rule matches if this launch
    // crashes on the way.
    stamped["build"] = build;
    stamped["clean_quit"] = false;
    stamped.erase("discard");
    // Without the stamp on disk the guard against repeated restores is gone, so nothing is opened.
    if (!writeJSON(path, stamped).ok) {
        qmrReaderLog("open tabs: not restored (could not stamp the list first)");
        return;
    }

    didOpen = true;
    // Holds back writeOpenTabs until the loop and the final selection are finished.
    restoringOpenTabs = true;
    services_->armBackgroundLaunchHandback();
    // The time is renewed here and again after the loop, but only if one was already set.
    if (backgroundRestoreAt) {
        backgroundRestoreAt = Dispatch::clock().wallNow();
        backgroundRestoreRan = true;
    }

    // The set sorts the group numbers and removes duplicates; it cannot be empty here because rows
    // is not.
    std::set<int> groups;
    for (const Row& row : rows) groups.insert(row.group);
    int restored = 0;
    std::vector<std::shared_ptr<platform::TabWindow>> selectedList, frontList;
    const int lowest = *groups.begin();
    // Groups are opened from the highest number down, so the group meant for the front comes last.
    for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
        std::shared_ptr<platform::TabWindow> previous;
        for (const Row& row : rows) {
            if (row.group != *g) continue;
            // The open calls below hand back no window, so the new one is found by comparing the
            // controllers before and after. It therefore has to be in windows by the time the call
            // returns.
            std::set<const ReviewWC*> before;
            for (const auto& wc : windows) before.insert(wc.get());
            if (row.tab.kind == "reader") {
                if (services_->readerShowing(row.tab.paths.front())) {
                    qmrReaderLog("open tabs: already open, kept");
                    continue;
                }
                services_->openReader(row.tab.paths.front(), {.restoreView = row.tab.view});
            } else if (row.tab.kind == "grid") {
                services_->openGrid(row.tab.paths.front());
            } else {
                services_->openReviewDirect(row.tab.paths, row.tab.mode);
            }
            std::shared_ptr<platform::TabWindow> tab;
            for (const auto& wc : windows)
                if (wc && !before.count(wc.get())) {
                    tab = wc->window();
                    break;
                }
            // An open that added no window with a tab group is not counted, and previous stays at
            // the last tab that was placed.
            if (!tab || !tab->group()) continue;
            ++restored;
            platform::TabGroup* group = tab->group();
            // Each later tab goes directly after the one before it. If previous sits at index 1,
            // the new tab belongs at index 2, and it is left alone when it is already there.
            if (previous && previous->group()) {
                platform::TabGroup* target = previous->group();
                auto tabs = target->tabs();
                auto at = std::find(tabs.begin(), tabs.end(), previous);
                size_t next = static_cast<size_t>(at - tabs.begin()) + 1;
                bool inPlace = group == target && next < tabs.size() && tabs[next] == tab;
                if (!inPlace) target->insert(tab, next);
            } else if (group->count() > 1) {
                // The first tab of a saved group may have opened inside an existing window; moving
                // it out keeps the saved groups in separate windows.
                group->moveToNewWindow(*tab);
            }
            if (row.selected) selectedList.push_back(tab);
            if (row.group == lowest) frontList.push_back(tab);
            previous = tab;
        }
    }
    // Selection waits until all tabs are placed, so tabs opened later cannot undo it.
    for (const auto& tab : selectedList)
        if (tab->group()) tab->group()->select(*tab);
    // The front window is the lowest group's saved selected tab, or that group's first restored
    // tab if none was marked. It is raised only while the application is active, so a background
    // launch does not take the focus.
    std::shared_ptr<platform::TabWindow> front;
    for (const auto& tab : frontList)
        if (std::find(selectedList.begin(), selectedList.end(), tab) != selectedList.end()) {
            front = tab;
            break;
        }
    if (!front && !frontList.empty()) front = frontList.front();
    bool active = app_.isActive();
    if (active && front) front->makeKeyAndOrderFront();

    restoringOpenTabs = false;
    if (backgroundRestoreAt) backgroundRestoreAt = Dispatch::clock().wallNow();
    qmrReaderLog("open tabs: restored " + std::to_string(restored) + " of " + std::to_string(rows.size()) +
                 " (" + *reason + ", saved build " + savedBuild + "); app active: " + yesNo(active) +
                 backgroundFrontSeen);
    Stats::record("tab.restore_" + *reason);
}

// ---- closed tabs

void AppDelegate::loadClosedTabs() {
    if (!rememberClosedTabs()) return;
    auto text = platform::FileIO::read(closedTabsPath());
    if (!text) return;
    nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
    if (!list.is_array()) return;
    std::vector<ClosedTab> stack;
    // Entries that cannot be read or have lost a file are left out, and the rest keep their order
    // from oldest to newest.
    for (const auto& element : list)
        if (auto tab = ClosedTab::fromDict(element); tab && allExist(tab->paths)) stack.push_back(std::move(*tab));
    // The newest entry is at the back, so the surplus is cut from the front: 23 entries lose their
    // first 3.
    if (stack.size() > kClosedTabDepth)
        stack.erase(stack.begin(), stack.begin() + static_cast<long>(stack.size() - kClosedTabDepth));
    closedTabs = std::move(stack);
}

void AppDelegate::saveClosedTabs() {
    // With the setting off, the next save deletes the file; loadClosedTabs merely ignores it.
    if (!rememberClosedTabs()) {
        removeFile(closedTabsPath());
        return;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& tab : closedTabs) list.push_back(tab.asDict());
    (void)writeJSON(closedTabsPath(), list); // a failed save is tried again at the next change
}

// Takes entries from the newest back until one still has all its files, so a single command can
// discard several stale entries before it opens a tab.
void AppDelegate::reopenClosedTab() {
    while (!closedTabs.empty()) {
        ClosedTab tab = std::move(closedTabs.back());
        closedTabs.pop_back();
        if (!allExist(tab.paths)) {
            // The shortened stack is saved at once, so a dropped entry does not return at the next
            // launch.
            services_->saveClosedTabs(closedTabs);
            continue;
        }
        if (tab.kind == "reader")
            services_->openReader(tab.paths.front(), {.restoreView = tab.view});
        else if (tab.kind == "grid")
            services_->openGrid(tab.paths.front());
        else
            services_->openReviewDirect(tab.paths, tab.mode);
        Stats::record("tab.reopen");
        services_->saveClosedTabs(closedTabs);
        return;
    }
    // Reached only when the stack is empty, either from the start or after every entry proved
    // stale.
    Stats::record("tab.reopen_empty");
    services_->beep();
}
