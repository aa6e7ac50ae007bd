// The window routes: /windows lists the open review windows with what each
// reader shows, /open opens a file (a folder as a review run) and says which
// window shows it, /goto turns a reader to a page. Everything here runs on
// the main queue; the page runs of /windows and /goto answer there too.
#include "app/agent/AgentBridge.h"

#include "app/library/identity/DocIdentity.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/TabGroup.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kPathRequired = "path is required";
// Ends in a colon and a space because handleOpen appends the path to it; kNotADocument is used the
// same way.
const char* const kNoSuchFile = "no such file: ";
const char* const kNotADocument = "not a document (only files and folders open): ";
const char* const kPageRequired = "page (1-based integer) is required";
const char* const kNoMatchingReader =
    "no matching open reader window. Use /windows to see what is open, or /open first";
const char* const kStillOpening = "the document is still opening. Try again in a moment";

// How long a page run may take before its answer counts as unreadable.
constexpr platform::Duration kWindowRouteRunLimit = platform::seconds(10);

// Gives an empty string while the page has no pdfViewer, which windowRouteObject turns into no
// result. Otherwise p is the current page, n the page count and z the zoom in percent, so a scale
// of 1.25 is sent as 125.
const char* const kViewerStateScript =
    "window.pdfViewer ? JSON.stringify({p:pdfViewer.currentPageNumber,n:pdfViewer.pagesCount,"
    "z:Math.round(pdfViewer.currentScale*100)}) : ''";
// Gives an empty string until the page has set its result, and handleWindows then lists the office
// window as loading.
const char* const kOfficeResultScript =
    "window.__qmrOfficeResult ? JSON.stringify(window.__qmrOfficeResult) : ''";

json windowRouteError(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// Whether the path lies in one of the kernel's own file systems (/proc, /sys
// and the like), whose files are views of live state, never documents.
bool onKernelFileSystem(const std::string& path) {
    struct statfs fsInfo {};
    // A failed statfs counts as an ordinary file system, so this check alone never turns a path
    // away on an error.
    if (::statfs(path.c_str(), &fsInfo) != 0) return false;
    // The type of f_type differs between architectures; the cast gives the switch one unsigned
    // type on all of them.
    switch (static_cast<unsigned long>(fsInfo.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// A missing parameter comes back as an empty string, which handleOpen refuses and handleGoto takes
// as no path given. The tilde is expanded here because callers compare the result with a window's
// sourcePaths character by character.
std::string windowRoutePath(const AgentQuery& query, const std::string& name) {
    auto at = query.find(name);
    return at == query.end() ? std::string() : platform::Paths::expandTilde(at->second);
}

// An absent parameter gives none: handleGoto refuses the request then, while handleOpen opens the
// document without a page.
std::optional<long long> windowRouteNumber(const AgentQuery& query, const std::string& name) {
    auto at = query.find(name);
    if (at == query.end()) return std::nullopt;
    return BridgeValues::wholeNumber(at->second);
}

// A script's answer as the object its text holds; none for anything else.
std::optional<json> windowRouteObject(const std::optional<platform::ScriptResult>& result) {
    // The scripts answer with JSON.stringify, so the value is text that must be parsed a second
    // time. The false argument switches parse exceptions off: bad or empty text gives a discarded
    // value, which is not an object and so ends as none.
    if (!result || !result->ok || !result->value.is_string()) return std::nullopt;
    json parsed = json::parse(result->value.get<std::string>(), nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

// Empty for a window without sources. handleGoto compares it only with a path that is not empty,
// so such a window cannot match by accident.
std::string firstSource(const ReviewWC& wc) { return wc.sourcePaths.empty() ? std::string() : wc.sourcePaths.front(); }

// Runs `script` in the window's web view and hands `done` the result exactly
// once: the script's, or none when the view is gone or the page did not
// answer within the limit.
void runWithLimit(const std::shared_ptr<ReviewWC>& wc, const std::string& script,
                  std::function<void(std::optional<platform::ScriptResult>)> done) {
    // Shared by the timer's callback and the script's, both of which outlive the call. The flag is
    // a plain bool, so the two callbacks must arrive on the same queue.
    struct Settle {
        bool settled = false;
        std::function<void(std::optional<platform::ScriptResult>)> done;
        platform::Timer limit;
    };
    auto settle = std::make_shared<Settle>();
    settle->done = std::move(done);
    auto finish = [settle](std::optional<platform::ScriptResult> result) {
        // The first caller wins: a script that answers after the limit has passed finds the flag
        // set and its result is dropped.
        if (settle->settled) return;
        settle->settled = true;
        settle->limit.cancel();
        // Moved to a local so that what the handler captured, such as the reply and the window, is
        // let go after this call and not kept for as long as a late script callback holds the
        // Settle.
        auto handler = std::move(settle->done);
        settle->done = nullptr;
        handler(std::move(result));
    };
    // Here the handler runs before runWithLimit returns, so a caller must have its own bookkeeping
    // in place before the call.
    if (!wc->web) {
        finish(std::nullopt);
        return;
    }
    // Set before the script starts, so an answer that comes back at once finds a timer to cancel.
    settle->limit = platform::Dispatch::oneShot(platform::Dispatch::main(), kWindowRouteRunLimit,
                                                [finish] { finish(std::nullopt); });
    wc->web->evaluateJavaScript(script, [finish](const platform::ScriptResult& result) { finish(result); });
}

// The keys of one /windows entry that need no page run.
json describeWindow(const AgentBridgeHost& host, const ReviewWC& wc) {
    const auto& tab = wc.window();
    const std::string kind = AgentBridge::kindOf(wc);
    json entry = json::object();
    entry["id"] = wc.bridgeId;
    entry["kind"] = kind;
    entry["title"] = tab ? tab->title() : std::string();
    entry["paths"] = wc.sourcePaths;
    entry["document"] = wc.sourcePaths.empty() ? json(nullptr) : json(wc.sourcePaths.front());
    // The host's own test wins when it is set; is_visible below follows the same pattern. The
    // fallback is false for a window without a tab.
    entry["is_key"] = host.isKey ? host.isKey(wc) : (tab && tab->isKey());
    if (wc.isReader && wc.lastThemeState.is_object() && !wc.lastThemeState.empty())
        entry["theme"] = wc.lastThemeState;

    // Without a group the entry has tab_selected false and no tab_group, tab_count or tab_index.
    platform::TabGroup* group = tab ? tab->group() : nullptr;
    if (tab && tab->tabTitle()) entry["tab_title"] = *tab->tabTitle();
    entry["tab_selected"] = group && group->selected() == tab;
    if (group) {
        const auto tabs = group->tabs();
        entry["tab_group"] = std::to_string(group->groupNumber());
        entry["tab_count"] = tabs.size();
        const auto at = std::find(tabs.begin(), tabs.end(), tab);
        if (at != tabs.end()) {
            const size_t index = size_t(at - tabs.begin());
            entry["tab_index"] = index;
            // Rendered labels are asked for only when there are at least two tabs: a lone tab gets
            // tab_index 0 and tab_count 1 but no tab_label_rendered.
            if (tabs.size() >= 2) {
                std::optional<std::vector<std::string>> labels;
                if (host.renderedTabLabels)
                    labels = host.renderedTabLabels(wc);
                else
                    labels = group->renderedTabLabels();
                // Labels are matched to tabs by position alone, so a list of another length is
                // ignored. With three tabs and two labels, index 2 would be out of range and the
                // others could belong to the wrong tab.
                if (labels && labels->size() == tabs.size()) entry["tab_label_rendered"] = (*labels)[index];
            }
        }
    }

    entry["is_visible"] = host.isVisible ? host.isVisible(wc) : (tab && tab->hostWindow() != 0 && !tab->isMiniaturized());
    if (wc.isReader && wc.hasContent && !wc.sourcePaths.empty()) entry["identity"] = wc.identityVerdict().summary();

    if (wc.web) {
        if (auto parts = platform::UrlComponents::split(wc.web->url())) {
            json pdf = nullptr, orig = nullptr;
            bool seenPdf = false, seenOrig = false;
            // The first item of each name counts: "pdf=a&pdf=b" gives web_pdf "a". A first item
            // without a value also counts as seen, so it stays null even if a later one has a
            // value.
            for (const auto& item : parts->queryItems().value_or(std::vector<platform::QueryItem>{})) {
                if (item.name == "pdf" && !seenPdf) {
                    seenPdf = true;
                    if (item.value) pdf = *item.value;
                } else if (item.name == "orig" && !seenOrig) {
                    seenOrig = true;
                    if (item.value) orig = *item.value;
                }
            }
            // Null means the URL was split but held no such value; when the URL cannot be split,
            // both keys are left out.
            entry["web_pdf"] = pdf;
            entry["web_orig"] = orig;
        }
        if (wc.web->isLoading()) entry["web_url_loading"] = true;
    }
    return entry;
}

// One /windows request: its entries, under its own lock, and the page runs
// still out.
struct WindowsListing {
    std::mutex lock;
    std::vector<json> entries;
    // Starting at 1 keeps the reply back while windows are still being walked. With two readers
    // the count rises to 3 and falls to 0 after both runs and the pass have left. Starting at 0, a
    // first reader that finishes at once would take it from 1 back to 0 and answer before the
    // second is listed.
    size_t outstanding = 1; // the building pass itself, until it ends
    AgentReply reply;

    void add(json entry) {
        std::lock_guard<std::mutex> hold(lock);
        entries.push_back(std::move(entry));
    }
    // One run (or the building pass) ended; the last one answers, from the
    // main queue.
    static void leave(const std::shared_ptr<WindowsListing>& self) {
        {
            // Only the call that brings the count to zero goes on, so answer runs once per
            // request. The lock is released before the dispatch, and answer takes it again for
            // itself.
            std::lock_guard<std::mutex> hold(self->lock);
            if (--self->outstanding > 0) return;
        }
        platform::Dispatch::main()->async([self] { self->answer(); });
    }
    void answer() {
        std::vector<json> list;
        {
            std::lock_guard<std::mutex> hold(lock);
            list = std::move(entries);
        }
        // Entries arrive in the order they were completed, so windows without a page run usually
        // precede readers. The partition moves the key window to the front and keeps the rest in
        // that order.
        std::stable_partition(list.begin(), list.end(),
                              [](const json& e) { return e.value("is_key", false) == true; });
        json windows = json::array();
        for (auto& e : list) windows.push_back(std::move(e));
        // Taken before the reply is built, because building it moves the array away.
        const size_t count = windows.size();
        auto send = std::move(reply);
        reply = nullptr;
        send({{"ok", true}, {"count", count}, {"windows", std::move(windows)}});
    }
};

} // namespace

// Both /windows and the id and path lookups of /goto go through this filter, so a tab without a
// host window can be neither listed nor addressed.
std::vector<std::shared_ptr<ReviewWC>> AgentBridge::liveWindows(const AgentBridgeHost& host) {
    std::vector<std::shared_ptr<ReviewWC>> out;
    if (!host.windows) return out;
    for (auto& wc : host.windows())
        if (wc && wc->window() && wc->window()->hostWindow() != 0) out.push_back(wc); // a closed tab has none
    return out;
}

// The order of the tests decides: a reader without content is "welcome", not "reader". A window
// with content and none of the flags is "review".
std::string AgentBridge::kindOf(const ReviewWC& window) {
    if (!window.hasContent) return "welcome";
    if (window.isReader) return "reader";
    if (window.isGrid) return "grid";
    if (window.isOffice) return "office";
    if (window.isTimeline) return "timeline";
    if (window.isOrganize) return "organize";
    if (window.isRedact) return "redact";
    if (window.isBates) return "bates";
    return "review";
}

// Entries that need no script are added at once; a reader or office entry travels with its page
// run and is added when that run ends. The reply waits for all of them, so one silent page can
// delay it by up to kWindowRouteRunLimit.
void AgentBridge::handleWindows(const AgentBridgeHost& host, AgentReply reply) {
    auto listing = std::make_shared<WindowsListing>();
    listing->reply = std::move(reply);
    for (const auto& wc : liveWindows(host)) {
        json entry = describeWindow(host, *wc);
        if (wc->isReader) {
            {
                // Counted before runWithLimit, which may call back immediately when the window has
                // no web view. Counting afterwards would let that callback use up the building
                // pass's own count.
                std::lock_guard<std::mutex> hold(listing->lock);
                ++listing->outstanding;
            }
            runWithLimit(wc, kViewerStateScript,
                         [listing, entry = std::move(entry)](std::optional<platform::ScriptResult> result) mutable {
                             // With no object, after a timeout for instance, the entry is still
                             // listed, but without page_count, page, zoom or loading.
                             if (auto state = windowRouteObject(result)) {
                                 auto n = state->find("n");
                                 // A count of zero means the viewer is there but has no pages yet.
                                 // {p:1,n:0,z:100} is listed as loading, while {p:3,n:12,z:125}
                                 // gives page 3, page_count 12 and zoom 125.
                                 if (n != state->end() && n->is_number_integer() && n->get<long long>() > 0) {
                                     entry["page_count"] = *n;
                                     if (state->contains("p")) entry["page"] = (*state)["p"];
                                     if (state->contains("z")) entry["zoom"] = (*state)["z"];
                                 } else {
                                     entry["loading"] = true;
                                 }
                             }
                             listing->add(std::move(entry));
                             WindowsListing::leave(listing);
                         });
        } else if (wc->isOffice) {
            {
                std::lock_guard<std::mutex> hold(listing->lock);
                ++listing->outstanding;
            }
            runWithLimit(wc, kOfficeResultScript,
                         [listing, entry = std::move(entry)](std::optional<platform::ScriptResult> result) mutable {
                             // Unlike a reader, an office window is marked as loading whenever no
                             // object came back, a timeout included.
                             if (auto office = windowRouteObject(result))
                                 entry["office"] = std::move(*office);
                             else
                                 entry["loading"] = true;
                             listing->add(std::move(entry));
                             WindowsListing::leave(listing);
                         });
        } else {
            listing->add(std::move(entry));
        }
    }
    // Gives up the count held for the building pass. When no window needed a page run, this takes
    // it from 1 to 0 and sends the answer.
    WindowsListing::leave(listing);
}

void AgentBridge::handleOpen(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply) {
    const std::string path = windowRoutePath(query, "path");
    if (path.empty()) {
        reply(windowRouteError(kPathRequired));
        return;
    }
    std::error_code ec;
    // Follows symbolic links, so a link is judged by its target. Any error from this call, a
    // refused permission as well, is reported as no such file.
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        reply(windowRouteError(kNoSuchFile + path));
        return;
    }
    // Only a folder or a regular file goes on: a named pipe would block the
    // reader and a device or a kernel file is no document, and none of them
    // may reach the recent items.
    if (!fs::is_directory(status) && (!fs::is_regular_file(status) || onKernelFileSystem(path))) {
        reply(windowRouteError(kNotADocument + path));
        return;
    }
    std::optional<int> page;
    // A page that does not fit an int is left out and the document still opens: for 3000000000 the
    // reply has page null.
    if (auto number = windowRouteNumber(query, "page");
        number && *number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max())
        page = int(*number);

    if (fs::is_directory(status)) {
        // The flag is raised only around the call to handle, so what the host does outside that
        // call is not taken as opened by the agent.
        if (host.setAgentIsOpening) host.setAgentIsOpening(true);
        if (host.handle) host.handle(path);
        if (host.setAgentIsOpening) host.setAgentIsOpening(false);
    } else if (host.openReader) {
        host.openReader(path, page);
    }
    if (host.activate) host.activate();

    // The loop does not stop at a match, so when several windows show the path the last one in the
    // host's list is reported.
    std::shared_ptr<ReviewWC> shown;
    if (host.windows)
        for (const auto& wc : host.windows())
            if (wc && !wc->sourcePaths.empty() && wc->sourcePaths.front() == path) shown = wc;
    // The key window stands in when none has the path as its first source. The reply's window and
    // kind then describe that window, and verified is false if its first source is another path.
    if (!shown && host.keyReview) shown = host.keyReview();

    json answer = {{"ok", true}, {"opened", path}};
    answer["window"] = shown ? json(shown->bridgeId) : json(nullptr);
    answer["kind"] = shown ? json(kindOf(*shown)) : json(nullptr);
    answer["page"] = page ? json(*page) : json(nullptr);
    answer["verified"] = shown && firstSource(*shown) == path;
    reply(std::move(answer));
}

void AgentBridge::handleGoto(const AgentBridgeHost& host, const AgentQuery& query, AgentReply reply) {
    const auto page = windowRouteNumber(query, "page");
    if (!page || *page <= 0) {
        reply(windowRouteError(kPageRequired));
        return;
    }

    std::shared_ptr<ReviewWC> chosen;
    const auto windowItem = query.find("window");
    const std::string path = windowRoutePath(query, "path");
    // A window id decides alone: one that matches nothing ends in the refusal below and does not
    // fall back to path or to the key window. An empty window parameter counts as not given.
    if (windowItem != query.end() && !windowItem->second.empty()) {
        for (const auto& wc : liveWindows(host))
            if (wc->bridgeId == windowItem->second) {
                chosen = wc;
                break;
            }
    } else if (!path.empty()) {
        for (const auto& wc : liveWindows(host))
            if (wc->isReader && firstSource(*wc) == path) {
                chosen = wc;
                break;
            }
    } else if (host.keyReviewWC) {
        chosen = host.keyReviewWC();
    }
    // Checked for all three ways of choosing, since an id or the key window may lead to a window
    // that is no reader.
    if (!chosen || !chosen->isReader) {
        reply(windowRouteError(kNoMatchingReader));
        return;
    }

    const long long requested = *page;
    // The page clamps the number itself, because only it knows the count: 500 in a document of 12
    // pages lands on 12. It gives an empty string while there are no pages, which becomes the
    // "still opening" reply.
    const std::string script =
        "(function(p){if(!window.pdfViewer||!pdfViewer.pagesCount)return '';var v=pdfViewer;"
        "v.currentPageNumber=Math.max(1,Math.min(v.pagesCount,p));"
        "return JSON.stringify({page:v.currentPageNumber,pages:v.pagesCount})})(" +
        std::to_string(requested) + ")";
    // Copied because the callback may run after this method has returned, and host is only a
    // reference here.
    auto bringToFront = host.bringToFront;
    runWithLimit(chosen, script,
                 [chosen, requested, bringToFront, reply = std::move(reply)](
                     std::optional<platform::ScriptResult> result) {
                     auto shown = windowRouteObject(result);
                     if (!shown) {
                         reply(windowRouteError(kStillOpening));
                         return;
                     }
                     // Reached only once the page has been turned, so a failed request does not
                     // change which window is in front.
                     if (bringToFront)
                         bringToFront(*chosen);
                     else if (chosen->window())
                         chosen->window()->makeKeyAndOrderFront();
                     const json landed = shown->value("page", json(nullptr));
                     const json pages = shown->value("pages", json(nullptr));
                     // Repeats the script's upper clamp, so asking for 500 of 12 pages and landing
                     // on 12 counts as verified. The lower clamp is not needed, since numbers
                     // below 1 were refused at the start.
                     const long long expected =
                         pages.is_number_integer() ? std::min(requested, pages.get<long long>()) : requested;
                     json answer = {{"ok", true}, {"window", chosen->bridgeId}};
                     answer["document"] = chosen->sourcePaths.empty() ? json(nullptr) : json(firstSource(*chosen));
                     answer["page"] = landed;
                     answer["page_count"] = pages;
                     answer["verified"] = landed.is_number_integer() && landed.get<long long>() == expected;
                     reply(std::move(answer));
                 });
}
