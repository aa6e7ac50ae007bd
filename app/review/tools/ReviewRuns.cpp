// Review runs in a tab, the compare intake's slots, new tabs, and the
// commands that start them.
#include "app/review/tools/ReviewRuns.h"

#include "app/review/core/CommandPathScope.h"
#include "app/review/core/FileEventSource.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/GeneratedPages.h"
#include "app/support/OpenExts.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/FileIO.h"
#include "platform/FilePanels.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <utility>

namespace fs = std::filesystem;

namespace {

ReviewRunsHost defaults() {
    // Only record gets a default; the other services stay empty, so callers test them before each
    // call.
    ReviewRunsHost h;
    h.record = [](const std::string& event) { Stats::record(event); };
    return h;
}

ReviewRunsHost& current() {
    // Built on first use. setReviewRunsHost assigns into this same object, so a reference taken
    // earlier stays valid and sees the new services.
    static ReviewRunsHost host = defaults();
    return host;
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    // With the error code a missing or unreadable path counts as no folder instead of throwing.
    return fs::is_directory(path, ec);
}

} // namespace

ReviewRunsHost& reviewRunsHost() { return current(); }

void setReviewRunsHost(ReviewRunsHost host) {
    // A host given without record gets the default one, because openHere and "comparego" call it
    // untested.
    if (!host.record)
        host.record = defaults().record;
    current() = std::move(host);
}

void ReviewWC::showSpinner() {
    if (!loadingFile)
        return;
    // A page that cannot be written is still loaded: the tab shows the
    // failure rather than the previous page.
    platform::FileIO::writeAtomic(*loadingFile, kLoadingHTML, platform::Paths::kPrivateFileMode);
    loadPage(platform::fileURLForPath(*loadingFile));
}

void ReviewWC::showLoading() {
    // An installed showSpinner replaces the tab's own spinner page entirely; the loading file is
    // then that hook's business.
    if (auto& spinner = reviewBridgeHost().showSpinner)
        spinner(*this);
    else
        showSpinner();
}

// Starts a run in this tab: resets the tab's state, picks a new loading file, shows the spinner,
// then starts the engine and the watch. The spinner comes before the engine because both are given
// the same file, and the tab's own spinner page must not be written over a run already started.
void ReviewWC::loadReview(const std::vector<std::string>& paths, const std::optional<std::string>& mode) {
    hasContent = true;
    // Tested before isOpenSurface is cleared below; afterwards the tab no longer knows that it had
    // the library's background.
    if (isOpenSurface && window_)
        window_->setBackground(std::nullopt); // the library's sheet goes with it
    isOpenSurface = false;
    isCompareIntake = false;
    loadingFile = newLoadingFile();
    sourcePaths = paths;
    reviewMode = mode;
    showLoading();
    // For mode "compare" and two paths the arguments become --choose --loading-file FILE --mode
    // compare -- A B; without a mode the --mode pair is left out.
    std::vector<std::string> args{"--choose", "--loading-file", *loadingFile};
    if (mode)
        args.insert(args.end(), {"--mode", *mode});
    // Ends the options by the usual convention, so that a path starting with a dash is still taken
    // as a path.
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    // Kept so that doCancel can signal exactly this run.
    engineRun = shellEngine(args);
    armLoadingWatch();
    if (window_)
        window_->makeKeyAndOrderFront();
    scheduleGroupSync();
}

void ReviewWC::openHere(const std::vector<std::string>& paths) {
    ReviewRunsHost& host = reviewRunsHost();
    if (host.appDelegate) {
        if (!paths.empty()) {
            // Each event is counted at most once per call: two documents and a folder opened
            // together give one "doc.open" and one "folder.review".
            bool anyNonFolder = std::any_of(paths.begin(), paths.end(),
                                            [](const std::string& p) { return !isFolder(p); });
            bool anyFolder = std::any_of(paths.begin(), paths.end(), isFolder);
            if (anyNonFolder)
                host.record("doc.open");
            if (anyFolder)
                host.record("folder.review");
        }
        if (host.recordRecent)
            host.recordRecent(paths);
        // A set needs at least two paths, all of them reader documents; a single path that
        // isReaderDoc refuses leaves setPaths as it was.
        if (paths.size() > 1 &&
            std::all_of(paths.begin(), paths.end(),
                        [](const std::string& p) { return OpenExts::isReaderDoc(p); }))
            setPaths = paths;
    }
    loadReview(paths, std::nullopt);
}

// For slot "a" and "/x/r.pdf" the call is qmrCompareSet("a","/x/r.pdf","r.pdf"). Each value goes
// through the script encoder, so quotes in a file name cannot break the script, and a page without
// the function ignores the call.
std::string ReviewWC::compareSetJS(const std::string& slot, const std::string& path) {
    return "if(window.qmrCompareSet)qmrCompareSet(" + platform::scriptValue(slot) + "," +
           platform::scriptValue(path) + "," + platform::scriptValue(platform::Paths::lastPathComponent(path)) + ")";
}

// Fills the intake's slots from a drop. Folders are ignored; one document goes to the side it was
// dropped on, while several fill "a" and "b" in the order given, whatever the drop point. From the
// third on, documents reach no slot, though they are still remembered as choices.
void ReviewWC::compareIntakeDrop(const std::vector<std::string>& paths, DropPoint point) {
    std::vector<std::string> docs;
    for (const auto& p : paths)
        if (!isFolder(p))
            docs.push_back(p);
    if (docs.empty() || !web)
        return;
    for (const auto &doc : docs)
        CommandPathScope::rememberChoice(this, doc);
    // comparePickSlot opens its chooser in the folder of this document.
    compareLastChoice = docs.back();
    if (docs.size() == 1) {
        // In a container 800 wide the middle is 400: x = 399 fills "a" and x = 400 fills "b".
        // Without a window the middle is 0, so any x from 0 up means "b".
        const double middle = window_ ? container.width / 2 : 0;
        web->evaluateJavaScript(compareSetJS(point.x < middle ? "a" : "b", docs[0]));
        return;
    }
    web->evaluateJavaScript(compareSetJS("a", docs[0]));
    web->evaluateJavaScript(compareSetJS("b", docs[1]));
}

// Asks for one document and puts it in the slot named by the command's "side". The panel answers
// later, so the callback holds the tab and its view weakly and checks both again before using
// them.
void ReviewWC::comparePickSlot(const std::string& url, platform::WebView& page) {
    // Anything but exactly "b", a missing "side" included, means slot "a".
    const std::string slot = urlQuery(url, "side") == std::optional<std::string>("b") ? "b" : "a";
    auto panels = reviewWCHost().filePanels;
    if (!panels)
        return;
    platform::OpenPanelRequest request;
    request.title = std::string("Choose the ") + (slot == "a" ? "older (A)" : "newer (B)") +
                    " document. PDF, Word, or text.";
    request.prompt = "Choose";
    // Beside the document already given; else the desktop's own start.
    if (compareLastChoice)
        if (auto folder = platform::documentFolder(*compareLastChoice))
            request.startFolder = std::move(folder);
    // The page answers only while it is alive; the window is not needed.
    std::weak_ptr<platform::WebView> target;
    // Stays empty when the request came from a view other than the tab's own; the callback then
    // takes its last branch.
    if (web && web.get() == &page)
        target = web;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    panels->open(request, window_ ? window_->hostWindow() : 0,
                 [weak, target, slot, raw = &page](std::vector<std::string> chosen) {
                     // No choice leaves the slot and the last chosen document unchanged.
                     if (chosen.empty())
                         return;
                     if (auto wc = weak.lock()) {
                         CommandPathScope::rememberChoice(wc.get(), chosen.front());
                         wc->compareLastChoice = chosen.front();
                     }
                     if (auto view = target.lock()) {
                         view->evaluateJavaScript(compareSetJS(slot, chosen.front()));
                         // Returning here keeps the slot from being filled twice.
                         return;
                     }
                     // Not the tab's own view: only while the tab lives.
                     if (weak.lock())
                         raw->evaluateJavaScript(compareSetJS(slot, chosen.front()));
                 });
}

void ReviewWC::newWindowForTab() {
    ReviewRunsHost& host = reviewRunsHost();
    if (host.showWelcome)
        host.showWelcome(window_.get());
}

// Stops the tab's run and shows the cancelled page. The run is signalled and the watch stopped
// before the page is written to the loading file they were started for. The file name is kept, so
// a second call finds no run or watch and just writes and loads the page again.
void ReviewWC::doCancel() {
    if (!loadingFile)
        return;
    // Only this tab's own run, by its process group: another tab's run, or
    // anything else that names the same file, is left alone.
    if (engineRun)
        engineRun->signalGroup(SIGTERM);
    engineRun.reset();
    if (loadWatch) {
        loadWatch->cancel();
        loadWatch.reset();
    }
    platform::FileIO::writeAtomic(*loadingFile, cancelledHTML(), platform::Paths::kPrivateFileMode);
    loadPage(platform::fileURLForPath(*loadingFile));
}

ReviewChoices reviewChoices(std::string_view url) {
    // An unusable value never erases an earlier good one:
    // "folders=a&folders=null&types=&remember=1" gives folders "a", no types, and remember set.
    ReviewChoices choices;
    auto parts = platform::UrlComponents::split(url);
    auto items = parts ? parts->queryItems() : std::nullopt;
    if (!items)
        return choices;
    auto chosen = [](const std::optional<std::string>& value) {
        return value && !value->empty() && *value != "null";
    };
    for (const auto& item : *items) {
        if (item.name == "folders" && chosen(item.value))
            choices.folders = item.value;
        else if (item.name == "types" && chosen(item.value))
            choices.types = item.value;
        else if (item.name == "remember" && item.value == std::optional<std::string>("1"))
            choices.remember = true;
    }
    return choices;
}

namespace ReviewRuns {

void install() {
    ReviewVerbs::install("review", [](const ReviewCommand& c) {
        if (!c.window)
            return;
        const ReviewChoices choices = reviewChoices(c.url);
        c.window->reshellReview(choices.folders, choices.types, choices.remember);
    });
    // The cancelled page's "Try this folder again" and "Change what's
    // included…": the latter forgets the remembered choices first.
    ReviewVerbs::install("retry", [](const ReviewCommand& c) {
        if (c.window)
            c.window->reshellChoose(false);
    });
    ReviewVerbs::install("adjust", [](const ReviewCommand& c) {
        if (c.window)
            c.window->reshellChoose(true);
    });
    ReviewVerbs::install("cancel", [](const ReviewCommand& c) {
        if (c.window)
            c.window->doCancel();
    });
    // The folder chooser of a review run, each in its mode.
    for (const auto& [verb, mode] : std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
             {"open", std::nullopt}, {"rank", "rank"}, {"browse", "flip"}, {"versions", "doc"}}) {
        // The mode is captured by value because the list it comes from is gone after the loop,
        // while the handler stays installed. "browse" passes "flip", "versions" passes "doc" and
        // "open" passes no mode.
        ReviewVerbs::install(verb, [mode](const ReviewCommand&) {
            ReviewRunsHost& host = reviewRunsHost();
            if (host.appDelegate && host.pick)
                host.pick(mode);
        });
    }
    ReviewVerbs::install("addfolder", [](const ReviewCommand&) {
        ReviewRunsHost& host = reviewRunsHost();
        if (host.appDelegate && host.addFoldersToReview)
            host.addFoldersToReview();
    });
    ReviewVerbs::install("compare", [](const ReviewCommand&) {
        ReviewRunsHost& host = reviewRunsHost();
        if (host.appDelegate && host.openCompareIntake)
            host.openCompareIntake(std::nullopt);
    });
    ReviewVerbs::install("comparethis", [](const ReviewCommand& c) {
        ReviewRunsHost& host = reviewRunsHost();
        // The intake is opened with this tab's first document in slot "a", so a tab without
        // documents does nothing.
        if (!c.window || c.window->sourcePaths.empty() || !host.appDelegate || !host.openCompareIntake)
            return;
        host.openCompareIntake(c.window->sourcePaths.front());
    });
    ReviewVerbs::install("comparepick", [](const ReviewCommand& c) {
        if (c.window && c.page)
            c.window->comparePickSlot(c.url, *c.page);
    });
    ReviewVerbs::install("comparego", [](const ReviewCommand& c) {
        auto a = urlQuery(c.url, "a");
        auto b = urlQuery(c.url, "b");
        if (!a || !b || !c.window)
            return;
        ReviewWC& wc = *c.window;
        ReviewRunsHost& host = reviewRunsHost();
        // A comparison re-run from inside a comparison is not a new use.
        const bool rerun = !wc.isCompareIntake && wc.reviewMode == std::optional<std::string>("compare");
        // Decided before loadReview below, which clears isCompareIntake and sets the mode to
        // "compare"; after it, every comparison would look like a re-run.
        if (!rerun)
            host.record("doc.compare");
        if (host.appDelegate && host.recordRecent)
            host.recordRecent({*a, *b});
        wc.loadReview({*a, *b}, std::string("compare"));
    });
    ReviewVerbs::install("read", [](const ReviewCommand&) {
        ReviewRunsHost& host = reviewRunsHost();
        if (host.appDelegate && host.pickReaderDoc)
            host.pickReaderDoc();
    });

    // Starts from the host in use and changes two hooks, so its other services, such as
    // filePanels, are still there when it is put back.
    ReviewWCHost windows = reviewWCHost();
    windows.openHere = [](ReviewWC& wc, const std::vector<std::string>& paths) { wc.openHere(paths); };
    windows.compareIntakeDrop = [](ReviewWC& wc, const std::vector<std::string>& paths, DropPoint point) {
        wc.compareIntakeDrop(paths, point);
    };
    setReviewWCHost(std::move(windows));
}

} // namespace ReviewRuns
