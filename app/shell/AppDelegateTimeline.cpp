// The draft timeline: several drafts of one document side by side, with the
// redlines between neighbours. The engine compares once for the whole set
// when the tab opens, and again only for pairs a reorder makes neighbours.
#include "app/pagecommands/PageCommandTextUtil.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/TimelineDiff.h"
#include "app/shell/AppDelegate.h"
#include "app/support/EngineLocators.h"
#include "app/support/GeneratedPages.h"
#include "app/support/OpenExts.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"
#include "platform/FilePanels.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/TabGroup.h"
#include "platform/web/TabWindow.h"

#include <cstdlib>

namespace {

// Returns the key window's controller only while it shows nothing. A key window with content gives
// null, and the caller then makes a new tab instead of overwriting it.
std::shared_ptr<ReviewWC> emptyKeyTab(const std::vector<std::shared_ptr<ReviewWC>> &windows) {
    for (const auto &wc : windows)
        if (wc && wc->window() && wc->window()->isKey())
            return wc->hasContent ? nullptr : wc;
    return nullptr;
}

std::string timelineTitle(size_t drafts) {
    return "Draft Timeline \u00b7 " + std::to_string(drafts) + " drafts";
}

} // namespace

void AppDelegate::openDraftTimelinePicker() {
    auto panels = reviewWCHost().filePanels;
    if (!panels)
        return;
    platform::OpenPanelRequest request;
    request.title = "Choose two or more drafts of one document to compare on a timeline";
    request.prompt = "Compare Drafts";
    request.multiple = true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The choice arrives in a callback, so the delegate is held weakly and may be gone by then.
    panels->open(request, 0, [weak](std::vector<std::string> chosen) {
        auto self = weak.lock();
        if (!self || chosen.empty())
            return;
        std::vector<std::string> usable;
        for (const auto &path : chosen)
            if (OpenExts::isReaderDoc(path))
                usable.push_back(path);
        // One usable document goes to the engine alone, since a timeline needs a pair. With none
        // usable nothing happens here.
        if (usable.size() == 1)
            self->services_->runEngine(usable, std::nullopt);
        else if (usable.size() >= 2)
            self->openDraftTimeline(usable);
    });
}

// Filters the paths itself because the harness calls it without the picker's filter. Statistics
// and recents are touched only once two drafts are known to remain.
void AppDelegate::openDraftTimeline(const std::vector<std::string> &paths) {
    std::vector<std::string> drafts;
    for (const auto &path : paths)
        if (OpenExts::isReaderDoc(path))
            drafts.push_back(path);
    if (drafts.size() < 2) {
        // With one reader document left, that one goes to the engine. With none left, the first
        // path given goes there unfiltered, so the engine answers for it. An empty list does
        // nothing.
        if (!drafts.empty())
            services_->runEngine(drafts, std::nullopt);
        else if (!paths.empty())
            services_->runEngine({paths.front()}, std::nullopt);
        return;
    }
    Stats::record("doc.timeline");
    recordRecent(drafts);

    auto wc = emptyKeyTab(windows);
    if (!wc) {
        // A new window is made only when the host has both tabs and web views, so this is checked
        // before create.
        if (!reviewWCHost().tabs || !reviewWCHost().webViews)
            return;
        wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
        // The list keeps the window alive after this method returns, as the comparison callback
        // holds it only weakly.
        windows.push_back(wc);
    }
    wc->hasContent = true;
    wc->isReader = wc->isGrid = false;
    wc->isTimeline = true;
    wc->timelinePaths = drafts;
    wc->sourcePaths = drafts;
    // A reused tab may hold redlines from an earlier set. The callback adds entries by key and
    // does not clear the map, so old ones would stay beside the new.
    wc->timelineDiffs.clear();
    if (auto window = wc->window()) {
        window->setRepresentedPath("");
        window->setTitle(timelineTitle(drafts.size()));
        window->setTitleVisible(true);
        window->makeKeyAndOrderFront();
    }
    qmrReaderLog("draft timeline: opened with " + std::to_string(drafts.size()) + " drafts");
    if (!wc->loadingFile)
        wc->loadingFile = newLoadingFile();
    wc->showSpinner();

    std::weak_ptr<ReviewWC> weak = wc;
    // The drafts and title are already set on the window, so it counts as a timeline while the
    // comparison is still running. The callback fills in the results and only then loads the
    // timeline page, which replaces the spinner.
    TimelineDiff::compute(
        drafts, std::nullopt, true,
        [weak](std::optional<std::string> draftsJSON, std::map<std::string, std::string> diffs) {
            auto window = weak.lock();
            if (!window)
                return;
            // A failed or timed-out run still shows the page, with no drafts.
            window->timelineDraftsJSON = draftsJSON.value_or("[]");
            // The waiting page named the tab meanwhile; the timeline page has no
            // title of its own.
            if (window->window())
                window->window()->setTitle(timelineTitle(window->timelinePaths.size()));
            // The map was passed by value, so its redlines can be moved out. An entry under the
            // same key is replaced.
            for (auto &[key, value] : diffs)
                window->timelineDiffs[key] = std::move(value);
            window->loadPage(platform::fileURLForPath(timelineHTMLPath()));
        });
}

// Runs only when QMR_TEST is exactly "1" and the path list is not empty. The list is split at
// colons, so "/a.pdf:/b.pdf" gives two drafts.
void AppDelegate::startTimelineHarnessIfAsked() {
    const char *test = std::getenv("QMR_TEST");
    const char *list = std::getenv("QMR_TEST_TIMELINE_PATHS");
    if (!test || std::string(test) != "1" || !list || !*list)
        return;
    const auto paths = PageCommandParser::splitDropEmpty(list, ':');
    app_.setActivationPolicy(platform::ActivationPolicy::prohibited);
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(1.0),
                                   [weak, paths] {
                                       if (auto self = weak.lock())
                                           self->openDraftTimeline(paths);
                                   });
    // Both timers start now, so this report comes about four seconds after the opening (5.0 less
    // 1.0), not five.
    platform::Dispatch::asyncAfter(
        platform::Dispatch::main(), platform::seconds(5.0), [weak, paths] {
            auto self = weak.lock();
            if (!self)
                return;
            size_t open = 0;
            // Counts timeline windows that still have a tab group. It does not tell whether their
            // comparison has finished, since isTimeline is set before that begins.
            for (const auto &wc : self->windows)
                if (wc && wc->isTimeline && wc->window() && wc->window()->group())
                    ++open;
            qmrReaderLog("harness timeline: " + std::to_string(paths.size()) +
                         " paths, Draft Timeline windows " + std::to_string(open));
        });
}
