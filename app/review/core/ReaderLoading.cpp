// Loading reader addresses into a review window and making sure they arrive.
#include "app/review/core/ReaderLoading.h"

#include "app/library/identity/DocIdentity.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/FileEventSource.h"
#include "app/review/core/PDFPageImageSchemeHandler.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/GeneratedPages.h"
#include "app/support/OpenExts.h"
#include "app/support/ProcessValues.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The probe the view restore logs: where the viewer is now.
constexpr const char *kViewProbe =
    "window.pdfViewer ? pdfViewer.currentPageNumber + '/' + pdfViewer.pagesCount + ' at ' + "
    "Math.round(pdfViewer.currentScale*100) + '%' : 'no viewer'";

// A script result as log text: the value, else the error, else "?".
std::string resultText(const platform::ScriptResult &r) {
    if (!r.ok)
        return r.error.empty() ? "?" : r.error;
    if (r.value.is_string())
        return r.value.get<std::string>();
    if (r.value.is_null())
        return "?";
    return r.value.dump();
}

// One navigation check, 2 s or 5 s after a load: a web view that dropped the
// navigation gets the same address again, once per check.
void navigationCheck(const std::weak_ptr<ReviewWC> &weak, const std::string &pdf, bool warm,
                     int delay, const std::string &address) {
    auto wc = weak.lock();
    if (!wc || !wc->expectedPdf || *wc->expectedPdf != pdf)
        return; // gone, or a later load took over
    std::string shown = wc->loadedPdfParam().value_or("(none)");
    std::string name = platform::Paths::lastPathComponent(pdf);
    if (shown == pdf) {
        if (delay == 2 && warm)
            qmrReaderLog("warm adoption verified: window " + wc->bridgeId + " on " + name +
                         " after 2 s");
        return;
    }
    std::string webPath;
    if (wc->web) {
        auto parts = platform::UrlComponents::split(wc->web->url());
        webPath =
            parts ? platform::percentDecode(parts->path).value_or(parts->path) : wc->web->url();
    }
    qmrReaderLog(std::string(warm ? "warm adoption" : "reader load") +
                 " dropped the navigation: window " + wc->bridgeId + " expected " + name +
                 ", web view on " + platform::Paths::lastPathComponent(webPath) + " after " + std::to_string(delay) +
                 " s, loading=" + (wc->web && wc->web->isLoading() ? "true" : "false") +
                 "; reloading");
    wc->loadPage(address);
}

// A page opening at page 1 asks for that page's size and picture as soon as
// it runs: they are made meanwhile.
void openPageOneAhead(const ReviewWC &wc, const std::string &address, const std::string &pdf) {
    auto page = urlQuery(address, "page");
    if (page && *page != "1")
        return;
    if (auto docs = wc.documents())
        if (auto file = docs->resolve(pdf))
            PDFPageImageSchemeHandler::prepareFirstPicture(*file);
}

// The adopted spare's own page is handed the document instead of loading the
// reader again (the window held its own first page back for this). When the
// hand-over is done the window tells the page what it tells a page that
// finished loading. A page that does not take the document loads the
// address after all.
void handOverToSpare(ReviewWC &wc, const std::string &address, const std::string &pdf) {
    if (auto docs = wc.documents())
        docs->showOnly(pdf);
    qmrReaderLog("warm spare handed " + platform::Paths::lastPathComponent(pdf) + ": window " + wc.bridgeId);
    std::weak_ptr<ReviewWC> weak = wc.weak_from_this();
    wc.web->callAsyncJavaScript(
        "return window.__qmrHandOver ? await window.__qmrHandOver(address)"
        " : 'the page is not a waiting spare (' + document.readyState + ')';",
        {{"address", ReviewWC::webAddress(address)}},
        [weak, address, pdf, gen = wc.loadGen](const platform::ScriptResult &result) {
            auto wc = weak.lock();
            if (!wc || !wc->web || wc->loadGen != gen)
                return; // gone, or a later load took over
            if (result.ok && result.value == true) {
                wc->pageFinished();
                return;
            }
            std::string why = !result.ok                 ? result.error
                              : result.value.is_string() ? result.value.get<std::string>()
                                                         : result.value.dump();
            qmrReaderLog("warm spare did not take " + platform::Paths::lastPathComponent(pdf) + " (" + why +
                         "); loading the reader");
            wc->loadPage(address);
        });
}

} // namespace

double readerClockSeconds() {
    auto since = platform::Dispatch::clock().now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

void ReviewWC::loadReader(const std::string &given) {
    ++loadGen;
    const std::string address = stampGeneration(given, loadGen);
    std::optional<std::string> pdf = urlQuery(address, "pdf");
    std::optional<std::string> orig = urlQuery(address, "orig");
    expectedPdf = pdf;

    std::string selected;
    if (!sourcePaths.empty())
        selected = sourcePaths.front();
    else if (orig && !orig->empty())
        selected = *orig;
    else if (pdf)
        selected = *pdf;

    if (pdf)
        docBinding = std::make_shared<const DocBinding>(
            DocBinding{loadGen, selected, *pdf, platform::Paths::lastPathComponent(selected)});
    else
        docBinding.reset();
    identityNote("load " + std::to_string(loadGen) + ": " + (pdf ? platform::Paths::lastPathComponent(*pdf) : "-") + " for " +
                 platform::Paths::lastPathComponent(selected));

    loadTiming = LoadTiming{loadGen, readerClockSeconds(), adoptedWarm, selected, {}};
    if (openSpan)
        StallLedger::end(*openSpan, false);
    if (paintSpan)
        StallLedger::end(*paintSpan, false);
    openSpan = StallLedger::begin("doc.open");
    paintSpan = StallLedger::begin("doc.paint");
    if (pdf)
        ReaderWarmer::documentOpening();

    if (pdf && web && ReaderWarmer::claimReadyPage(*web)) {
        handOverToSpare(*this, address, *pdf);
        openPageOneAhead(*this, address, *pdf);
        return; // no navigation to check: the hand-over answers for itself
    }
    loadPage(address);
    if (!pdf)
        return;
    openPageOneAhead(*this, address, *pdf);
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    bool warm = adoptedWarm;
    for (int delay : {2, 5}) {
        platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(delay),
                                       [weak, p = *pdf, warm, delay, address] {
                                           navigationCheck(weak, p, warm, delay, address);
                                       });
    }
}

std::optional<std::string> ReviewWC::loadedPdfParam() const {
    if (!web || web->url().empty())
        return std::nullopt;
    auto items = queryItemsOf(web->url());
    if (!items)
        return std::nullopt;
    for (const auto &item : *items)
        if (item.name == "pdf")
            return item.value;
    return std::nullopt;
}

void ReviewWC::applyPendingViewRestore() {
    if (!web)
        return;
    // The page runs all its modules now: the edit-probe answer and a word
    // processor's button, told while it was still starting, are told again.
    pushEditState();
    if (!sourcePaths.empty() &&
        OpenExts::wordDocExts().count(OpenExts::extensionOf(sourcePaths.front())))
        pushWordButton();
    pushDropboxRows();
    if (pendingToast) {
        PendingToast toast = *pendingToast;
        pendingToast.reset();
        web->evaluateJavaScript("if(window.__qmrToast){__qmrToast(" +
                                BridgeValues::quote(toast.text) + ", " +
                                (toast.bad ? "true" : "false") + ")}");
    }
    if (!pendingViewRestore)
        return;
    std::string state = *pendingViewRestore;
    pendingViewRestore.reset();
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    web->evaluateJavaScript("if(window.__qmrRestoreView){try{__qmrRestoreView(" +
                                BridgeValues::quote(state) + ")}catch(e){}}; " + kViewProbe,
                            [weak](const platform::ScriptResult &result) {
                                qmrReaderLog("view restore: applied, now on " + resultText(result));
                                platform::Dispatch::asyncAfter(
                                    platform::Dispatch::main(), platform::seconds(1.5), [weak] {
                                        auto wc = weak.lock();
                                        if (!wc || !wc->web)
                                            return;
                                        wc->web->evaluateJavaScript(
                                            kViewProbe, [](const platform::ScriptResult &later) {
                                                qmrReaderLog("view restore: 1.5 s later on " +
                                                             resultText(later));
                                            });
                                    });
                            });
}

void ReviewWC::armLoadingWatch() {
    if (loadWatch) {
        loadWatch->cancel();
        loadWatch.reset();
    }
    if (!loadingFile)
        return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    loadWatch = FileEventSource::open(*loadingFile, [weak] {
        if (auto wc = weak.lock())
            wc->loadingFileChanged();
    });
}

std::optional<std::string> reviewResultOf(const std::string &loadingPage) {
    auto text = platform::FileIO::read(loadingPage);
    if (!text)
        return std::nullopt;
    size_t open = text->find("location.replace(");
    if (open == std::string::npos)
        return std::nullopt;
    open += std::string_view("location.replace(").size();
    size_t close = text->find(");", open);
    if (close == std::string::npos)
        return std::nullopt;
    auto value = nlohmann::json::parse(text->substr(open, close - open), nullptr, false);
    if (!value.is_string())
        return std::nullopt;
    std::string url = value.get<std::string>();
    if (url.rfind("file://", 0) != 0)
        return std::nullopt;
    auto path = platform::percentDecode(url.substr(7));
    if (!path || path->empty())
        return std::nullopt;
    // Only a generated page of the working folder may take the tab over.
    if (!isGeneratedPage(*path))
        return std::nullopt;
    return *path;
}

void ReviewWC::loadingFileChanged() {
    if (!loadingFile)
        return;
    auto result = reviewResultOf(*loadingFile);
    if (!result)
        return; // not there yet (or not ours): the watch stays armed
    if (loadWatch) {
        loadWatch->cancel();
        loadWatch.reset();
    }
    Stats::record("review.result_watched");
    platform::SystemLog::write("[qmr] review result heard via watcher: " + platform::Paths::lastPathComponent(*result));
    loadPage(platform::fileURLForPath(*result));
    // The result may show the run's own documents' pages (a comparison does).
    for (const auto &path : sourcePaths)
        documents()->allow(path);
}

void reloadReaderInPlace(ReviewWC &wc) {
    if (!wc.web)
        return;
    if (wc.sourcePaths.empty()) {
        wc.web->reload();
        return;
    }
    const std::string source = wc.sourcePaths.front();
    std::string ext = fs::path(source).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    ReviewBridgeHost &host = reviewBridgeHost();
    if (ext != ".pdf") {
        if (!wc.loadingFile)
            wc.loadingFile = newLoadingFile();
        // A failed conversion goes back to the reader as it was: reloading
        // would only reload the loading page, which then stays for good.
        std::optional<std::string> shown;
        if (wc.loadedPdfParam())
            shown = wc.web->url();
        wc.showLoading();
        std::weak_ptr<ReviewWC> weak = wc.weak_from_this();
        host.convertToPDF(source, [weak, source, shown](std::optional<std::string> converted) {
            auto self = weak.lock();
            if (!self || !self->web)
                return;
            std::optional<std::string> address;
            if (converted)
                address = readerURL(*converted, source);
            if (address) {
                self->loadReader(*address);
            } else if (shown) {
                qmrReaderLog("refresh: " + platform::Paths::lastPathComponent(source) +
                             " could not be converted again; the reader shows it as before");
                self->loadPage(*shown);
            } else {
                self->web->reload();
            }
        });
        return;
    }
    // The document was renamed while the page held unsaved work: the page's
    // address still names the old file, so the reader loads the new one.
    if (auto shown = wc.loadedPdfParam(); shown && *shown != source) {
        std::error_code gone;
        if (!fs::exists(*shown, gone) && fs::exists(source, gone)) {
            if (auto address = readerURL(annotServedPath(source), source)) {
                qmrReaderLog("refresh: " + platform::Paths::lastPathComponent(source) +
                             " was renamed since it loaded; the reader loads it at its new path");
                wc.loadReader(*address);
                return;
            }
        }
    }
    auto fresh =
        host.readerURLIfSchemeStale ? host.readerURLIfSchemeStale(wc) : wc.readerURLIfSchemeStale();
    if (fresh) {
        qmrReaderLog("refresh: address carried an old light/dark answer; loading it rebuilt (" +
                     readerEnvironment().resolvedScheme() + ")");
        wc.loadReader(*fresh);
    } else if (wc.web->isLoading()) {
        // Another load is under way (a rename or an open moved the reader on):
        // it reads the file as it is now, and a reload would cancel it in
        // favour of the page it replaces.
        qmrReaderLog("refresh: a load is under way; it shows the file as it is now");
    } else {
        wc.web->reload();
    }
}
