/*
 * Shows documents by way of another page: a PDF made by a conversion run, a grid page fed with
 * JSON, or the office page told its document through a query string. Conversion and grid work
 * starts in `runs_` and ends in a completion that locks the weak tab and stops when it is gone.
 * The completions of the probe and the conversion also use this object, so it has to outlive them.
 * A conversion ends in the reader, the office view or a review, tried in that order.
 */
#include "app/menus/opening/ConvertedOpening.h"

#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/support/EngineLocators.h"
#include "app/support/GeneratedPages.h"
#include "app/support/OpenExts.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/url/UrlComponents.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Represented file, title and front, as every route does for its tab.
void present(OpenTab& tab, const std::string& path) {
    // A window id of 0 counts as no window, so there is nothing to title or bring forward.
    if (tab.windowId() == 0) return;
    tab.setRepresentedFile(path);
    tab.setTitle(platform::Paths::lastPathComponent(path));
    tab.syncTitleVisibility();
    tab.makeKeyAndOrderFront();
}

} // namespace

// `runs_` is built from `services_`, which works because the header declares `services_` first;
// with the two members swapped it would read one not yet constructed. The body fills the empty
// services, so the other methods call those without checking. `enterEditor` and `saveEditor` get
// no default and are tested before each use.
ConvertedOpening::ConvertedOpening(OpenRoutesHost& host, OpenDestinations& destinations, Services services)
    : host_(host), destinations_(destinations), services_(std::move(services)), runs_(services_.runs) {
    if (!services_.scheme) services_.scheme = [] { return readerEnvironment().resolvedScheme(); };
    if (!services_.officePage)
        services_.officePage = [] { return platform::Bundle::resourcesDir().string() + "/engine/officeview.html"; };
    if (!services_.gridPage) services_.gridPage = gridHTMLPath;
    if (!services_.record) services_.record = [](const std::string& counter) { Stats::record(counter); };
    if (!services_.env)
        services_.env = [](const std::string& name) -> std::optional<std::string> {
            const char* value = std::getenv(name.c_str());
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
}

// The answer is read leniently: a missing or non-boolean "editable" counts as not editable, and
// without any answer the tab keeps the probe state it had.
void ConvertedOpening::editProbe(std::weak_ptr<OpenTab> tab, const std::string& path) {
    runs_.editProbe(path, [this, tab](std::optional<nlohmann::json> answer) {
        auto t = tab.lock();
        if (!t || !answer) return;
        auto editable = answer->find("editable");
        std::vector<std::string> why;
        if (auto list = answer->find("why"); list != answer->end() && list->is_array()) {
            for (const auto& item : *list) {
                // One item that is not a string voids the whole list: ["a", 3] yields no reasons,
                // not one.
                if (!item.is_string()) {
                    why.clear();
                    break;
                }
                why.push_back(item.get<std::string>());
            }
        }
        // Taken before `why` is moved into the tab, after which its contents can no longer be
        // relied on.
        const bool hasReasons = !why.empty();
        t->setEditProbe(editable != answer->end() && editable->is_boolean() && editable->get<bool>(), std::move(why));
        autoEdit(tab, hasReasons);
    });
}

// Mode "1" enters the editor only when the probe gave no reasons, "2" enters regardless, and "3"
// enters and then saves. Any other value, or none, does nothing.
void ConvertedOpening::autoEdit(std::weak_ptr<OpenTab> tab, bool hasReasons) {
    const std::string mode = services_.env("QMR_TEST_AUTOEDIT").value_or("");
    if (!(mode == "2" || mode == "3" || (mode == "1" && !hasReasons))) return;
    // The hooks are copied so that the delayed blocks do not need this object.
    auto enter = services_.enterEditor;
    auto save = services_.saveEditor;
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), std::chrono::milliseconds(3000), [tab, mode, enter, save] {
        auto t = tab.lock();
        if (!t) return;
        if (enter) enter(t);
        if (mode != "3") return;
        // The save comes 1.5 seconds after entering, about 4.5 seconds after the probe's answer.
        // The tab is locked again because it may have closed in between.
        platform::Dispatch::asyncAfter(platform::Dispatch::main(), std::chrono::milliseconds(1500), [tab, save] {
            if (auto t = tab.lock(); t && save) save(t);
        });
    });
}

void ConvertedOpening::convertToPDF(std::weak_ptr<OpenTab> tab, const std::string& path,
                                    std::optional<int64_t> page, const std::optional<std::string>& verb) {
    runs_.convertToPDF(path, [this, tab, path, page, verb](std::optional<std::string> pdf, bool noConverter) {
        auto t = tab.lock();
        if (!t) return;
        if (pdf) {
            // A PDF alone is not enough: when the host gives no address for it, control falls
            // through to the choices below.
            if (auto address = host_.readerURL(*pdf, path, page, verb)) {
                destinations_.recordRecent({path});
                // This runs in the page the tab holds now, so it has to come before the load that
                // replaces that page.
                t->evaluate(kHoldLoadingPageJS);
                t->loadReader(*address);
                return;
            }
        }
        // The office view is tried only when no converter was found; a conversion that failed for
        // another reason goes straight to the review.
        if (noConverter && showOfficeView(*t, path, kNoConverter)) {
            destinations_.recordRecent({path});
            return;
        }
        qmrReaderLog("convert: no PDF for " + platform::Paths::lastPathComponent(path) + ", opening it as a review");
        // The reader mark is cleared before the review loads, since code such as
        // `DocumentSets::openSetWindow` passes over tabs still marked as readers.
        t->setIsReader(false);
        t->loadReview({path}, std::nullopt);
    });
}

// The file joins the recent items even when no tab can be had, unlike a conversion, which records
// it only once something can show it.
void ConvertedOpening::openGrid(const std::string& path) {
    destinations_.recordRecent({path});
    auto tab = OpeningRoutes(host_, destinations_).targetTab();
    if (!tab) {
        qmrReaderLog("open: no review window to show " + path);
        return;
    }
    tab->markGrid();
    tab->setSourcePaths({path});
    present(*tab, path);
    if (!tab->loadingFile()) tab->setLoadingFile(newLoadingFile());
    tab->showSpinner();
    std::weak_ptr<OpenTab> weak = tab;
    // Page and theme are read now and captured by value, so the completion needs only the weak
    // tab, and the theme is the one in force when the file was opened.
    const std::string gridPage = services_.gridPage();
    const std::string theme = services_.scheme();
    runs_.parseGrid(path, [weak, gridPage, theme](std::optional<std::string> answer) {
        auto t = weak.lock();
        if (!t) return;
        // The page gets JSON only: the answer is re-encoded when it is pushed,
        // and what does not parse becomes the error object here.
        if (!answer || nlohmann::json::parse(*answer, nullptr, false).is_discarded()) answer = kGridError;
        // The JSON is stored before the page load starts, so the tab already holds it when the
        // page comes up.
        t->setGridJSON(std::move(*answer));
        t->evaluate(kHoldLoadingPageJS);
        t->loadPage(platform::fileURLForPath(gridPage) + "?theme=" + platform::percentEncodeQueryPart(theme),
                    std::nullopt);
    });
}

std::optional<std::string> ConvertedOpening::officeViewAddress(const std::string& path) const {
    if (!OpenExts::builtinOfficeExts().contains(OpenExts::extensionOf(path))) return std::nullopt;
    const std::string pagePath = services_.officePage();
    std::error_code ec;
    // The page must be an absolute path to an existing regular file. The `ec` overload turns a
    // file system error into "not there" instead of an exception.
    if (pagePath.empty() || pagePath.front() != '/' || !fs::is_regular_file(pagePath, ec)) return std::nullopt;
    std::string url = platform::fileURLForPath(pagePath);
    // Each value is encoded separately, then joined: /docs/plan.docx in the light scheme gives the
    // path as "file", then name=plan.docx and theme=light.
    url += "?file=" + platform::percentEncodeQueryPart(path);
    url += "&name=" + platform::percentEncodeQueryPart(platform::Paths::lastPathComponent(path));
    url += "&theme=" + platform::percentEncodeQueryPart(services_.scheme());
    return url;
}

bool ConvertedOpening::openOfficeView(const std::string& path, const std::string& why) {
    // The address first: no tab is taken for a document the view cannot show.
    if (!officeViewAddress(path)) return false;
    auto tab = OpeningRoutes(host_, destinations_).targetTab();
    if (!tab) return false;
    const bool shown = showOfficeView(*tab, path, why);
    // Bringing the tab forward is left to this caller; `showOfficeView` does not do it, so a
    // finished conversion does not pull its tab to the front.
    if (tab->windowId() != 0) tab->makeKeyAndOrderFront();
    return shown;
}

// The tab is not touched until the address is known, so on false `convertToPDF` can still use the
// same tab for a review.
bool ConvertedOpening::showOfficeView(OpenTab& tab, const std::string& path, const std::string& why) {
    auto address = officeViewAddress(path);
    if (!address) return false;
    services_.record("doc.office");
    tab.markOffice();
    tab.setSourcePaths({path});
    // The folder's changes reload the view only when this file changed.
    tab.stampLoadedFile(path);
    if (tab.windowId() != 0) {
        tab.setRepresentedFile(path);
        tab.setTitle(platform::Paths::lastPathComponent(path));
        tab.syncTitleVisibility();
    }
    qmrReaderLog("office view: " + platform::Paths::lastPathComponent(path) + " opens in the built-in viewer (" + why + ")");
    // The page reads this one document, as JSON, through the tab's document scheme.
    tab.evaluate(kHoldLoadingPageJS);
    tab.loadPage(*address, path);
    return true;
}
