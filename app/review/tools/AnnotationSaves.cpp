// What the reader page's annotations become outside the page: an annotated
// copy saved where the person chooses, the working annotations kept quietly
// in the document's sidecar so that they come back on the next opening
// (after each pause in the editing, and at once when the tab or the
// application closes), and the reading notes as a Markdown file. The page
// builds the PDF bytes and leaves them as base64 in a page global; the
// document itself is never written here.
#include "app/library/identity/DocIdentity.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/CopySave.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/ConfigDocument.h"
#include "app/support/GeneratedPages.h"
#include "app/support/LinksStore.h"
#include "app/support/ReaderLog.h"
#include "platform/FilePanels.h"
#include "platform/crypto/Base64.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char *const kDefaultCopyName = "Document (annotated).pdf";
// The working annotations not kept yet, as base64 ('' when all are kept).
const char *const kTakeAnnotationsJS =
    "return window.__qmrTakeAnnotations ? await window.__qmrTakeAnnotations() : null;";

// The bytes of a page global's answer: a non-empty base64 text of non-empty
// bytes, else none.
std::optional<std::string> pageBytes(const platform::ScriptResult &result) {
    if (!result.ok || !result.value.is_string())
        return std::nullopt;
    const std::string &text = result.value.get_ref<const std::string &>();
    if (text.empty())
        return std::nullopt;
    auto bytes = platform::crypto::base64Decode(text);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return bytes;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A query item, or `fallback` when it is missing or empty.
std::string itemOr(const std::string &url, const char *name, const std::string &fallback) {
    auto value = urlQuery(url, name);
    return value && !value->empty() ? *value : fallback;
}

void toastIn(platform::WebView &page, const std::string &text) {
    page.evaluateJavaScript("window.__qmrToast && __qmrToast(" + BridgeValues::quote(text) + ")");
}

void notesToast(const std::weak_ptr<platform::WebView> &page, const std::string &text) {
    if (auto web = page.lock())
        web->evaluateJavaScript("if(window.qmrNotesToast){qmrNotesToast(" + BridgeValues::quote(text) + ")}");
}

std::string annotationCount(size_t n) {
    return std::to_string(n) + " annotation" + (n == 1 ? "" : "s");
}

} // namespace

std::string ReviewWC::qmrSavedCopyWording(const std::optional<std::string> &saved, const std::string &name,
                                          const std::string &suggested) {
    if (saved && !saved->empty())
        return *saved;
    if (endsWith(lower(suggested), "(measured).pdf"))
        return "Saved " + name + " with your measurements";
    return "Saved annotated PDF";
}

void ReviewWC::exportAnnotatedPDF(const std::string &url) {
    if (!web)
        return;
    const std::string suggested = itemOr(url, "name", kDefaultCopyName);
    const std::optional<std::string> saved = urlQuery(url, "saved");
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    web->evaluateJavaScript("window.__qmrAnnotB64 || ''", [weak, suggested, saved](const platform::ScriptResult &result) {
        auto wc = weak.lock();
        if (!wc || !wc->window() || !wc->web)
            return;
        auto bytes = pageBytes(result);
        if (!bytes) {
            wc->web->evaluateJavaScript("window.__qmrToast && __qmrToast('Could not prepare the PDF')");
            return;
        }
        auto shared = std::make_shared<const std::string>(std::move(*bytes));
        wc->savePanelPDF(suggested, [weak, shared, suggested, saved](std::optional<std::string> to) {
            auto wc = weak.lock();
            if (!wc || !to || !wc->web)
                return;
            // Temporary file and rename: a failed save leaves what was there.
            auto outcome = CopySave::write(wc->sourcePaths, *to, *shared);
            if (outcome.kind == CopySave::Outcome::Kind::ownDocument) {
                toastIn(*wc->web, CopySave::kOwnDocument);
                return;
            }
            if (!outcome.ok()) {
                wc->web->evaluateJavaScript("window.__qmrToast && __qmrToast('Save failed')");
                return;
            }
            toastIn(*wc->web, qmrSavedCopyWording(saved, fs::path(*to).filename().string(), suggested));
        });
    });
}

void ReviewWC::autosaveAnnotatedPDF() {
    if (!web || sourcePaths.empty())
        return;
    const std::string document = sourcePaths.front();
    if (lower(fs::path(document).extension().string()) != ".pdf")
        return;
    // The annotations are the person's work: they are kept even when the
    // window closed while the page was answering.
    web->evaluateJavaScript("window.__qmrAutosaveB64 || ''", [document](const platform::ScriptResult &result) {
        if (auto bytes = pageBytes(result))
            qmrWriteAtomic(*bytes, annotSidecarPath(document), "markup sidecar");
    });
}

void ReviewWC::takeWorkingAnnotations(std::function<void(bool handled)> answered) {
    if (!web || sourcePaths.empty() ||
        lower(fs::path(sourcePaths.front()).extension().string()) != ".pdf") {
        answered(false);
        return;
    }
    const std::string document = sourcePaths.front();
    // Taken past the router, so its identity guard is applied here.
    if (isReader &&
        DocIdentity::holds("autosaveannot", identityVerdict(), identityConsequential())) {
        qmrReaderLog("identity: HELD the working annotations of window " + bridgeId +
                     ": the page shows another document");
        answered(true);
        return;
    }
    // The page answers null when it has no such function: it did not hand
    // anything over. The write needs nothing of the window.
    web->callAsyncJavaScript(kTakeAnnotationsJS, nlohmann::json::object(),
                             [document, answered](const platform::ScriptResult &result) {
                                 if (auto bytes = pageBytes(result))
                                     qmrWriteAtomic(*bytes, annotSidecarPath(document),
                                                    "markup sidecar");
                                 answered(result.ok && result.value.is_string());
                             });
}

void ReviewWC::exportAnnotations(const std::string &url, const std::shared_ptr<platform::WebView> &page) {
    if (!page)
        return;
    const std::string name = itemOr(url, "name", "Document");
    const std::string document = sourcePaths.empty() ? std::string() : sourcePaths.front();
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    page->evaluateJavaScript("window.__qmrAnnotB64 || ''", [weak, weakPage, name, document](
                                                              const platform::ScriptResult &result) {
        auto wc = weak.lock();
        auto web = weakPage.lock();
        if (!wc || !web)
            return;
        platform::pdf::PdfDocumentRef doc;
        if (auto bytes = pageBytes(result)) {
            auto opened = platform::pdf::PdfDocument::openBytes(std::move(*bytes));
            if (opened.status == platform::pdf::OpenStatus::Ok)
                doc = opened.document;
        }
        if (!doc) {
            notesToast(weakPage, "Could not read the document");
            return;
        }
        auto [items, markdown] = runAnnotationExport(*doc, fs::path(name).filename().string() + ".pdf");
        // A links file that cannot be read adds no section.
        const size_t links = linksInvolving(document).size();
        if (items.empty() && links == 0) {
            notesToast(weakPage, "No annotations to export yet");
            return;
        }
        wc->savePanelText(name + " - annotations.md", markdown + linksExportMarkdown(document),
                          items.size() + links, web);
    });
}

void ReviewWC::savePanelText(const std::string &suggested, const std::string &content, size_t count,
                             const std::shared_ptr<platform::WebView> &page) {
    auto panels = reviewWCHost().filePanels;
    if (!panels)
        return;
    platform::SavePanelRequest request;
    request.suggestedName = suggested;
    request.extensions = {"md", "txt"};
    request.canCreateFolders = true;
    std::weak_ptr<platform::WebView> weakPage = page;
    panels->save(request, window() ? window()->hostWindow() : 0,
                 [weakPage, content, count](std::optional<std::string> path) {
                     if (!path)
                         return;
                     if (!platform::FileIO::writeAtomic(*path, content).ok) {
                         notesToast(weakPage, "Could not save the file");
                         return;
                     }
                     reveal({*path});
                     notesToast(weakPage, "Exported " + annotationCount(count));
                 });
}
