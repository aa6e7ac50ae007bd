// "redactsave": the redaction page hands over its burned copy (base64 in
// "__qmrRedactOut") and its audit record ("__qmrRedactAudit"); off the main
// thread the copy is checked and made again from its pictures with a text
// layer read from them (RedactedCopy), the page is given that copy to check
// words against, and then it is confirmed, placed through the save panel,
// proven clean before it takes its name, and the audit file is written beside
// it. The document itself is never changed. Every sentence goes back to the
// redaction page.
#include "app/feedback/Feedback.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/CopySave.h"
#include "app/review/tools/RedactedCopy.h"
#include "app/review/tools/RedactionCheck.h"
#include "app/review/tools/ReviewOcr.h"
#include "app/support/FailureRecords.h"
#include "app/support/GeneratedPages.h"
#include "platform/Bundle.h"
#include "platform/DecimalText.h"
#include "platform/Dispatch.h"
#include "platform/ScriptValue.h"
#include "platform/SystemLog.h"
#include "platform/crypto/Base64.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char *const kUnreadable = "Could not read the redacted document.";
const char *const kConfirmCanceled = "Nothing was saved. Your marks are still here.";
const char *const kPanelCanceled = "Save canceled: your marks are still here.";
const char *const kWriteFailed = "Could not save the file.";
const char *const kCheckFailed =
    "The redacted copy did not pass the final check (text or metadata was left in it), so nothing was "
    "saved. Your marks are still here.";
const char *const kConfirmMessage =
    "Quillmar saves a FLATTENED copy: the text under every box is removed (not just covered) and the "
    "document\u2019s metadata is stripped. The pages become images, so nothing under the redactions can "
    "be recovered. Your original file is untouched.";

// What a redaction carries from step to step.
struct Redaction {
    // Not empty once redactSave has filled it: "Document" stands in for a missing name.
    std::string name;
    // The count the page sent with the command, 0 when missing or not a number. It is separate
    // from the boxes listed in the audit.
    long long regions = 0;
    // First the page's own copy, then replaced by the one RedactedCopy made, which is the one that
    // gets saved.
    std::string bytes;
    // The JSON text as the page gave it, possibly empty; it is parsed again at each place that
    // needs it.
    std::string audit;
};

// Says nothing once either the window or the page is gone. The text can contain a document name,
// so it is turned into a script value and not pasted between quotes.
void tell(const std::weak_ptr<ReviewWC> &window, const std::weak_ptr<platform::WebView> &page,
          const std::string &text) {
    auto wc = window.lock();
    auto web = page.lock();
    if (wc && web)
        web->evaluateJavaScript("if(window.qmrRedactToast){qmrRedactToast(" + platform::scriptValue(text) + ")}");
}

// The exact reason goes only to the system log; the feedback gets a fixed code and the page one
// general sentence.
void refuse(const std::weak_ptr<ReviewWC> &window, const std::weak_ptr<platform::WebView> &page,
            const std::string &reason) {
    platform::SystemLog::write("[qmr] redacted copy refused: " + reason);
    Feedback::FailureDetails details;
    details.reason = "redaction_check_failed";
    Feedback::failed("save", details);
    tell(window, page, kCheckFailed);
}

// Starts with a full stop because it continues the sentence from CopySave::savedAs. 1 gives "the 1
// box", 3 gives "the 3 boxes", and 0 or less gives the wording without boxes.
std::string regionsSentence(long long n) {
    if (n < 1)
        return ". Metadata stripped (no regions were marked).";
    return ". Text under the " + std::to_string(n) + " box" + (n == 1 ? "" : "es") +
           " is gone and metadata is stripped.";
}

// Looks at the first source only. No source and one that does not open both give 0, which is
// passed to the check as it is.
int sourcePageCount(const std::vector<std::string> &sources) {
    if (sources.empty())
        return 0;
    auto opened = platform::pdf::PdfDocument::open(sources.front());
    return opened.document ? opened.document->pageCount() : 0;
}

// Last step, after the person has chosen a path. The page count and boxes are worked out afresh
// here, so the count is that of the document as it is now, not as it was at the first check.
void writeChosen(const std::weak_ptr<ReviewWC> &window, const std::weak_ptr<platform::WebView> &page,
                 const Redaction &redaction, const std::string &path) {
    auto wc = window.lock();
    if (!wc)
        return;
    const int pages = sourcePageCount(wc->sourcePaths);
    const auto boxes = RedactionCheck::auditBoxes(redaction.audit);
    // The check is passed in so that CopySave can run it on the written bytes before it reports an
    // outcome. It borrows the local values by reference and must not be kept beyond this call.
    auto outcome = CopySave::write(wc->sourcePaths, path, redaction.bytes, [&](const std::string &written) {
        return RedactionCheck::check(written, pages, boxes, redaction.regions);
    });
    // Only a written copy leaves the switch; the other outcomes return, so no audit file appears
    // for a copy that was not saved.
    switch (outcome.kind) {
    case CopySave::Outcome::Kind::ownDocument:
        tell(window, page, CopySave::kOwnDocument);
        return;
    case CopySave::Outcome::Kind::writeFailed:
        tell(window, page, kWriteFailed);
        return;
    case CopySave::Outcome::Kind::checkFailed:
        refuse(window, page, outcome.error);
        return;
    case CopySave::Outcome::Kind::written:
        break;
    }
    ReviewWC::writeRedactAudit(path, redaction.regions, redaction.audit);
    tell(window, page, CopySave::savedAs(path) + regionsSentence(redaction.regions));
}

void choosePlace(const std::weak_ptr<ReviewWC> &window, const std::weak_ptr<platform::WebView> &page,
                 std::shared_ptr<const Redaction> redaction) {
    auto wc = window.lock();
    if (!wc)
        return;
    // A redaction named "Contract" is offered as "Contract (redacted).pdf". The redaction is
    // shared with the callback, so it lives as long as the panel is open.
    wc->savePanelPDF(redaction->name + " (redacted).pdf",
                     [window, page, redaction](std::optional<std::string> chosen) {
                         if (!chosen)
                             tell(window, page, kPanelCanceled);
                         else
                             writeChosen(window, page, *redaction, *chosen);
                     });
}

void confirmThenSave(const std::weak_ptr<ReviewWC> &window, const std::weak_ptr<platform::WebView> &page,
                     Redaction redaction) {
    auto wc = window.lock();
    if (!wc)
        return;
    // Shared and constant from here on: the callbacks can be copied without copying the whole
    // file, and the bytes that were checked cannot change while the person decides.
    auto shared = std::make_shared<const Redaction>(std::move(redaction));
    const std::string title = "Save \u201c" + shared->name + " (redacted).pdf\u201d?";
    // The first callback answers a cancel, the second goes on to the save panel.
    wc->confirmFileOp(
        "redact", "Save Redacted Copy", title, kConfirmMessage,
        [window, page] { tell(window, page, kConfirmCanceled); },
        [window, page, shared] { choosePlace(window, page, shared); });
}

// The page's copy is checked as it came, then made again from its pictures
// with their recognised text (slow: a background queue, each page told to
// the page as it is read; a closed window stops it). The page is given the
// made copy, which is what "Check the copy" searches and what is saved.
void layerThenConfirm(const std::weak_ptr<ReviewWC> &window,
                      const std::weak_ptr<platform::WebView> &page, Redaction redaction) {
    auto wc = window.lock();
    if (!wc)
        return;
    // Counted before the work leaves for the queue, because the job there asks only whether the
    // window still exists and does not read its sources.
    const int pages = sourcePageCount(wc->sourcePaths);
    auto shared = std::make_shared<Redaction>(std::move(redaction));
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([window, page, shared, pages] {
        const auto boxes = RedactionCheck::auditBoxes(shared->audit);
        RedactedCopy::Made made;
        // The check returns a reason when something is wrong and nothing when the copy passes, so
        // no new copy is made from bytes that failed.
        if (auto wrong = RedactionCheck::check(shared->bytes, pages, boxes, shared->regions))
            made.refusal = *wrong;
        else
            made = RedactedCopy::make(shared->bytes, boxes, [window, page](int done, int total) {
                // False tells the maker to stop. A closed window is noticed at the next progress
                // report, not in the middle of a page.
                if (window.expired())
                    return false;
                ReviewOcr::callPage(page, "if(window.qmrRedactProgress){qmrRedactProgress(" +
                                              std::to_string(done) + "," + std::to_string(total) +
                                              ")}");
                return true;
            });
        // Built here because encoding a large copy would hold up the main thread. It stays empty
        // without a copy, and the refusal below returns before it could be used.
        std::string handOver;
        if (made.copy)
            handOver = "if(window.qmrRedactCopy){qmrRedactCopy(" +
                       platform::scriptValue(platform::crypto::base64Encode(*made.copy)) + ")}";
        // Back to the main thread for the window and its question. The lambda is mutable so that
        // the finished copy can be moved out instead of duplicated.
        platform::Dispatch::main()->async([window, page, shared, made = std::move(made),
                                           handOver = std::move(handOver)]() mutable {
            if (window.expired())
                return;
            if (!made.copy) {
                refuse(window, page, made.refusal);
                return;
            }
            // From here the made copy takes the place of the page's bytes, so the check at saving
            // time and the file itself both use it.
            shared->bytes = std::move(*made.copy);
            // The page is sent the copy before the question is asked. If the page has gone, the
            // question still follows, as it needs only the window.
            if (auto web = page.lock())
                web->evaluateJavaScript(handOver);
            confirmThenSave(window, page, std::move(*shared));
        });
    });
}

} // namespace

// Fetches the copy and then the audit from the page, each in its own callback, and passes one
// Redaction along the chain by moving it. Both holders are weak, so closing the window in between
// ends the save quietly.
void ReviewWC::redactSave(const std::string &url, const std::shared_ptr<platform::WebView> &page) {
    if (!page)
        return;
    Redaction redaction;
    redaction.name = urlQuery(url, "name").value_or("");
    if (redaction.name.empty())
        redaction.name = "Document";
    redaction.regions = platform::decimalValue<long long>(urlQuery(url, "n").value_or("")).value_or(0);
    std::weak_ptr<ReviewWC> window = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    page->evaluateJavaScript(
        "window.__qmrRedactOut || ''",
        [window, weakPage, redaction = std::move(redaction)](const platform::ScriptResult &out) mutable {
            auto wc = window.lock();
            auto web = weakPage.lock();
            if (!wc || !web)
                return;
            std::optional<std::string> bytes;
            if (out.ok && out.value.is_string() && !out.value.get<std::string>().empty())
                bytes = platform::crypto::base64Decode(out.value.get<std::string>());
            // A failed script, a value that is not a string, undecodable base64 and a decoded
            // result of no bytes all end here, before any question is asked.
            if (!bytes || bytes->empty()) {
                Feedback::FailureDetails details;
                details.reason = "redacted_copy_unreadable";
                Feedback::failed("save", details);
                tell(window, weakPage, kUnreadable);
                return;
            }
            redaction.bytes = std::move(*bytes);
            web->evaluateJavaScript(
                "window.__qmrRedactAudit || ''",
                [window, weakPage, redaction = std::move(redaction)](const platform::ScriptResult &audit) mutable {
                    if (window.expired())
                        return;
                    // A missing audit does not stop the save: the empty text travels on and
                    // writeRedactAudit starts from an empty object.
                    redaction.audit = audit.ok && audit.value.is_string() ? audit.value.get<std::string>() : "";
                    layerThenConfirm(window, weakPage, std::move(redaction));
                });
        });
}

// Completes the page's record and writes it beside the copy: "A (redacted).pdf" gets "A
// (redacted).redaction-audit.json" in the same folder.
void ReviewWC::writeRedactAudit(const std::string &output, long long regions, const std::string &auditJSON) {
    // Parsed without exceptions; text that is no JSON object, such as an empty string or a list,
    // is replaced so that the fields below can still be set.
    nlohmann::json audit = nlohmann::json::parse(auditJSON, nullptr, false);
    if (!audit.is_object())
        audit = nlohmann::json::object();
    // The page's own "tool" is kept, while the four fields after it overwrite whatever the page
    // sent.
    if (!audit.contains("tool"))
        audit["tool"] = "Quillmar Redact";
    audit["totalRegions"] = regions;
    // Only the file name is recorded, without the folder it was saved in.
    audit["output"] = fs::path(output).filename().string();
    audit["redacted"] = FailureRecords::iso(platform::Dispatch::clock().wallNow());
    audit["appVersion"] = platform::Bundle::shortVersion();
    const fs::path p(output);
    const fs::path file = p.parent_path() / (p.stem().string() + ".redaction-audit.json");
    (void)platform::FileIO::writeAtomic(file, audit.dump(2) + "\n");
}
