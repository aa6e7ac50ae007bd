// The reader's structure services (the outline, a suggested table of contents,
// the form-link check) and the search workbench's compare and explain.
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/AssistVerbs.h"
#include "app/review/tools/EngineRunner.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/support/GeneratedPages.h"
#include "platform/Dispatch.h"
#include "platform/ScriptValue.h"
#include "platform/crypto/Base64.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/pdfdoc/PdfForms.h"
#include "platform/text/Utf8.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/WebView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <strings.h>

using nlohmann::json;
namespace fs = std::filesystem;
namespace pdf = platform::pdf;

namespace {

constexpr size_t kOutlineMost = 5000; // one more may be added after the check

void evaluate(const std::weak_ptr<platform::WebView>& page, const std::string& script) {
    if (auto web = page.lock()) web->evaluateJavaScript(script);
}

// Turns the document's zero-based page index into a one-based number: index 0 becomes 1. Another
// kind of target, or a destination without a page, gives -1.
int targetPage(const pdf::Target& target) {
    if ((target.kind == pdf::Target::Kind::Destination || target.kind == pdf::Target::Kind::GoTo) &&
        target.destination.page)
        return *target.destination.page + 1;
    return -1;
}

// Flattens the tree depth first, so an entry comes right before its own children and the level, 0
// at the top, is what keeps the nesting.
void walkOutline(const std::vector<pdf::OutlineItem>& children, int level, json& items) {
    for (const auto& child : children) {
        // A full list also stops the callers, whose loops meet this same test on their next child.
        // At 5000 entries the test still passes, so the list can end at 5001.
        if (items.size() > kOutlineMost) return;
        items.push_back({{"title", std::string(platform::text::trimWhitespace(child.title))},
                         {"page", targetPage(child.target)},
                         {"level", level}});
        if (!child.children.empty()) walkOutline(child.children, level + 1, items);
    }
}

} // namespace

// Answers ok false when the document does not open, and hasOutline false with an empty list when
// it has no entries. The page count comes with a filled list only.
json ReviewWC::runOutline(const std::string& path) {
    auto opened = pdf::PdfDocument::open(path);
    if (!opened.document) return {{"ok", false}};
    const auto outline = opened.document->outline();
    if (outline.empty()) return {{"ok", true}, {"hasOutline", false}, {"items", json::array()}};
    json items = json::array();
    walkOutline(outline, 0, items);
    return {{"ok", true}, {"hasOutline", true}, {"items", std::move(items)},
            {"pageCount", opened.document->pageCount()}};
}

void ReviewWC::sendOutline(const std::shared_ptr<platform::WebView>& page) {
    if (sourcePaths.empty()) return;
    std::weak_ptr<platform::WebView> weak = page;
    // The document is opened and walked off the main queue, on a copy of the path; the script then
    // goes back to the main queue, where a closed page drops it.
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([weak, path = sourcePaths.front()] {
        std::string value = platform::scriptValue(runOutline(path));
        platform::Dispatch::main()->async([weak, value] {
            evaluate(weak, "if(window.qmrOutline){try{qmrOutline(" + value + ")}catch(e){}}");
        });
    });
}

void ReviewWC::runAiToc(const std::shared_ptr<platform::WebView>& page) {
    if (sourcePaths.empty() || aiTocRunning) return;
    // Held until the answer arrives; a second request in the meantime is dropped without a reply.
    aiTocRunning = true;
    std::weak_ptr<platform::WebView> weak = page;
    std::weak_ptr<ReviewWC> self = weak_from_this();
    auto progress = [weak](const std::string& line) {
        static const std::string kDot = "\u00B7 ";
        // Strips the marker only at the very start of a line, by its length in bytes, as the dot
        // takes more than one byte in UTF-8.
        std::string text = line.rfind(kDot, 0) == 0 ? line.substr(kDot.size()) : line;
        evaluate(weak, "if(window.qmrTocProgress)try{qmrTocProgress(" + platform::scriptValue(text) +
                           ")}catch(e){}");
    };
    runOrganize({"toc", "--doc", sourcePaths.front()}, "quillmar_ai.py", progress, {},
                [weak, self](const std::string& answer) {
                    // Cleared before the page is tried, so a closed page does not leave the window
                    // refusing later requests.
                    if (auto wc = self.lock()) wc->aiTocRunning = false;
                    evaluate(weak, "if(window.qmrAiToc)try{qmrAiToc(" + AssistVerbs::pageValue(answer) +
                                       ")}catch(e){}");
                });
}

// Reads the link back from the document instead of relying on the page's word: a widget must match
// in page, name and place, and its own action must lead to the same address. The page counts from
// 1; rect holds the lower x and y, then the higher ones.
bool ReviewWC::widgetCarriesWebLink(const std::string& path, long long page, const std::string& name,
                                    const std::vector<double>& rect, const std::string& url) {
    if (rect.size() != 4) return false;
    const auto target = AssistVerbs::webLinkParts(url);
    if (!target) return false;
    const pdf::FormScan scan = pdf::scanForm(path);
    if (!scan.ok) return false;
    auto opened = pdf::PdfDocument::open(path);
    if (!opened.document || page < 1 || page > opened.document->pageCount()) return false;
    for (const auto& a : scan.annotations) {
        if (a.page != page - 1 || a.subtype != "Widget" || a.name != name || !a.rect) continue;
        // The stored corners may come in either order, so they are sorted first: (200, 70) and
        // (100, 50) become 100, 50, 200, 70.
        const double bounds[4] = {std::min(a.rect->x0, a.rect->x1), std::min(a.rect->y0, a.rect->y1),
                                  std::max(a.rect->x0, a.rect->x1), std::max(a.rect->y0, a.rect->y1)};
        bool near = true;
        // Each edge must differ by less than 2 units: 100 against 101.5 matches, 100 against 102
        // does not.
        for (int i = 0; i < 4; ++i) near = near && std::fabs(bounds[i] - rect[size_t(i)]) < 2.0;
        if (!near) continue;
        if (a.actionKind != "URI") return false;
        // The first matching widget decides. Normalised parts are compared, so the case of the
        // host or a written default port makes no difference, and an action that is no web address
        // cannot equal the target.
        return AssistVerbs::webLinkParts(a.actionUri) == target;
    }
    return false;
}

void ReviewWC::handleWorkbenchCompare(const std::string& url) {
    auto a = urlQuery(url, "a"), b = urlQuery(url, "b");
    if (!a || !b) return;
    auto isPdf = [](const std::string& p) { return ::strcasecmp(fs::path(p).extension().c_str(), ".pdf") == 0; };
    // A pair with at least one file of another type goes to the engine instead, and that path
    // alone is recorded as a run here.
    if (isPdf(*a) && isPdf(*b)) {
        if (auto& open = reviewWCHost().openVisualCompare) open(*a, *b);
        return;
    }
    auto& run = reviewWCHost().runEngine;
    if (!run) return;
    if (auto& record = reviewRunsHost().record) record("doc.compare");
    run({*a, *b}, "compare");
}

void ReviewWC::handleWorkbenchExplain(const std::string& url, const std::shared_ptr<platform::WebView>& page) {
    const std::string question = urlQuery(url, "q").value_or("");
    auto encoded = urlQuery(url, "hits");
    if (!encoded) return;
    auto decoded = platform::crypto::base64Decode(*encoded);
    if (!decoded) return;
    json hits = json::parse(*decoded, nullptr, false);
    if (!hits.is_array() || hits.empty() ||
        !std::all_of(hits.begin(), hits.end(), [](const json& h) { return h.is_object(); }))
        return;
    // The hits go to the script in a 0600 file of the per-user temporary
    // folder, never on its command line, and the file goes when it answers.
    auto file = EngineRunner::writeRequestFile(hits.dump());
    if (!file) return;
    std::weak_ptr<platform::WebView> weak = page;
    EngineRunner::runAI({"explain", "--passages", file->string(), "--q", question},
                       [weak, file = *file](const std::string& answer) {
                           std::error_code ec;
                           // The callback holds its own copy of the path. The error code keeps a
                           // failed removal from throwing, so the page still gets its answer.
                           fs::remove(file, ec);
                           evaluate(weak, "if(window.qmrExplain){try{qmrExplain(" +
                                              AssistVerbs::pageValue(answer) + ")}catch(e){}}");
                       });
}
