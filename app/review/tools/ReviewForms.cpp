// Forms in the review window: the summary of a document's form for the
// reader page, the signed fields it marks, and saving the fields the person
// filled in back into the document.
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/PageEditQueue.h"
#include "platform/FileIO.h"
#include "platform/ScriptValue.h"
#include "platform/SystemLog.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Digest.h"
#include "platform/pdfdoc/PdfForms.h"

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using platform::pdf::FormAnnotation;
using platform::pdf::FormScan;

namespace {

const char *const kUnreadableFill =
    "if(window.qmrToast){qmrToast('Could not read the filled form',true)}";

std::string quoted(const std::string &name) {
    return "\u201c" + name + "\u201d";
}

void toast(platform::WebView &page, const std::string &text, bool bad) {
    ReviewWC::pageOpToast(text, page, bad);
}

// The toast after a save: 0 gives "Saved the form", 1 "Saved 1 field", 3 "Saved 3 fields".
std::string savedText(int filled) {
    if (filled == 0)
        return "Saved the form";
    return "Saved " + std::to_string(filled) + " field" + (filled == 1 ? "" : "s");
}

} // namespace

// Compares only the end of the subtype, so "Widget" matches with or without a prefix such as a
// slash. The length test comes first because the subtraction would wrap round for a shorter
// string.
bool ReviewWC::isWidget(const FormAnnotation &annotation) {
    const std::string &type = annotation.subtype;
    static const std::string suffix = "Widget";
    return type.size() >= suffix.size() &&
           type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Sorts a widget into the kind names the summary and the counts use. The radio flag is tested
// before the push button flag, and a field type not listed here, an empty one included, counts as
// text.
std::string ReviewWC::formKind(const FormAnnotation &widget) {
    if (widget.fieldType == "Ch")
        return "choice";
    if (widget.fieldType == "Sig")
        return "sig";
    if (widget.fieldType == "Btn") {
        if (widget.radio)
            return "radio";
        if (widget.pushButton)
            return "button";
        return "check";
    }
    return "text";
}

// The kinds a person can fill in; "sig" and "button" are left out, so they count towards a form's
// total but not towards its fillable or filled fields.
const std::set<std::string> &ReviewWC::fillableKinds() {
    static const std::set<std::string> kinds{"text", "choice", "check", "radio"};
    return kinds;
}

// Gives one record for each field name, in the order the names first appear. Several widgets may
// share a name, so byName remembers where each name's record sits, and the record keeps the page
// and kind of the first widget.
nlohmann::json ReviewWC::formFields(const FormScan &scan) {
    nlohmann::json records = nlohmann::json::array();
    std::map<std::string, size_t> byName;
    for (const FormAnnotation &a : scan.annotations) {
        if (!isWidget(a) || a.name.empty())
            continue;
        // Only text and choice fields carry their own value; a check box or radio button gives its
        // on state when it is on. Otherwise the value stays empty, which filledCount reads as not
        // filled.
        const std::string kind = formKind(a);
        const bool button = kind == "check" || kind == "radio";
        std::string value;
        if (kind == "text" || kind == "choice")
            value = a.value;
        else if (button && a.on)
            value = a.onState;
        auto seen = byName.find(a.name);
        // For a radio group whose second of three buttons is on with state "B", the first widget
        // adds a record with an empty value, the second sets it to "B", and the third, being off,
        // leaves it alone.
        if (seen != byName.end()) {
            // A radio group's value is the last of its widgets that is on.
            if (kind == "radio" && a.on)
                records[seen->second]["value"] = value;
            continue;
        }
        nlohmann::json record{
            {"name", a.name}, {"kind", kind}, {"page", a.page + 1}, {"value", value}};
        if (kind == "choice")
            record["options"] = a.options;
        // The size is taken before the push, so it is the index the new record is about to get.
        byName[a.name] = records.size();
        records.push_back(std::move(record));
    }
    return records;
}

// Counts records, not widgets, so a radio group adds at most one. A text field holding "Ann", an
// empty text field, a group set to "B" and a signature make 2.
int ReviewWC::filledCount(const FormScan &scan) {
    int filled = 0;
    for (const auto &record : formFields(scan))
        if (fillableKinds().count(record["kind"].get<std::string>()) &&
            !record["value"].get<std::string>().empty())
            ++filled;
    return filled;
}

// Three text fields, a check box and a signature give a count of 4 and a total of 5. A document
// with only signature fields is not a form here, since isForm asks for at least one fillable
// field. When the scan fails the result holds "ok" alone, so callers must look for the other keys
// before reading them.
nlohmann::json ReviewWC::formSummary(const std::string &path) {
    const FormScan scan = platform::pdf::scanForm(path);
    if (!scan.ok)
        return {{"ok", false}};
    const nlohmann::json fields = formFields(scan);
    nlohmann::json byKind = nlohmann::json::object();
    int count = 0;
    for (const auto &record : fields) {
        const std::string kind = record["kind"].get<std::string>();
        byKind[kind] = byKind.value(kind, 0) + 1;
        if (fillableKinds().count(kind))
            ++count;
    }
    return {{"ok", true},
            {"isForm", count > 0},
            {"count", count},
            {"total", fields.size()},
            {"byKind", byKind}};
}

// The random part of the temporary name keeps two saves under way at once from sharing a file.
bool ReviewWC::atomicWriteData(const std::string &bytes, const std::string &path) {
    platform::FileIO::AtomicOptions options;
    options.tempName = ".qmr-fillform-" + platform::crypto::randomUUID() + ".pdf";
    options.keepUserXattrs = true;
    return platform::FileIO::writeAtomic(path, bytes, options).ok;
}

// Scans the first source document on a background queue and returns to the main queue to hand the
// page its results. The path and the host's callback are copied before the work leaves this
// thread, and the window and page are held weakly, so a slow scan keeps neither alive.
void ReviewWC::sendFormInfo(const std::shared_ptr<platform::WebView> &page) {
    if (!page || sourcePaths.empty())
        return;
    const std::string pdf = sourcePaths.front();
    auto readSigned = reviewBridgeHost().signedFieldRects;
    std::weak_ptr<ReviewWC> weakSelf = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([readSigned, pdf, weakSelf, weakPage] {
        nlohmann::json summary = formSummary(pdf);
        nlohmann::json rects = readSigned ? readSigned(pdf) : nlohmann::json::array();
        // The host may have no callback or may answer with something else; an empty list keeps the
        // page's argument an array and the logged size a count of rectangles.
        if (!rects.is_array())
            rects = nlohmann::json::array();
        summary["signedSignatures"] = rects;
        // A failed scan has no "total" and is logged as -1; otherwise the number is that of the
        // named fields.
        const long long total = summary.contains("total") ? summary["total"].get<long long>() : -1;
        platform::SystemLog::write(
            "Quillmar signassist: sendFormInfo signedFields=" + std::to_string(rects.size()) +
            " pages=" + std::to_string(total));
        platform::Dispatch::main()->async([summary, rects, pdf, weakSelf, weakPage] {
            auto self = weakSelf.lock();
            auto page = weakPage.lock();
            // The tab may have closed or moved to another document during the scan, and these
            // results belong only to the path that was scanned.
            if (!self || !page || self->sourcePaths.empty() || self->sourcePaths.front() != pdf)
                return;
            // The typeof-like guard and the catch let a page without this function, or one whose
            // function throws, carry on; the rectangles then go out in a call of their own as
            // well.
            page->evaluateJavaScript("if(window.qmrFormInfo){try{qmrFormInfo(" +
                                     platform::scriptValue(summary) + ")}catch(e){}}");
            page->evaluateJavaScript("if(window.qmrSignedSignatures){try{qmrSignedSignatures(" +
                                     platform::scriptValue(rects) + ")}catch(e){}}");
        });
    });
}

// Saves in steps, each started by the one before: fetch the filled PDF from the page, decode and
// scan it, check the file on disk, ask the person, write on the file's queue, and report on the
// main queue. A URL that ownDocumentOf does not resolve ends it at once. The callbacks hold the
// window and page weakly and lock them again when they run.
void ReviewWC::fillForm(const std::string &url, const std::shared_ptr<platform::WebView> &page) {
    if (!page)
        return;
    const std::optional<std::string> own = ownDocumentOf(url);
    if (!own)
        return;
    const std::string path = *own;
    const std::string name = fs::path(path).filename().string();
    std::weak_ptr<ReviewWC> weakSelf = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    // The fallback makes an unset variable arrive as an empty string, which is handled below like
    // a failed script.
    page->evaluateJavaScript("window.__qmrFilledB64 || ''", [weakSelf, weakPage, path,
                                                             name](const platform::ScriptResult
                                                                       &result) {
        auto self = weakSelf.lock();
        auto page = weakPage.lock();
        if (!self || !page)
            return;
        std::optional<std::string> bytes;
        if (result.ok && result.value.is_string() && !result.value.get<std::string>().empty())
            bytes = platform::crypto::base64Decode(result.value.get<std::string>());
        FormScan scan;
        if (bytes)
            scan = platform::pdf::scanFormBytes(*bytes);
        // Bytes that do not decode or do not scan as a form stop here, before they could replace
        // the person's document.
        if (!bytes || !scan.ok) {
            page->evaluateJavaScript(kUnreadableFill);
            return;
        }
        // Counted now, while the scan is at hand; the number travels through the callbacks to the
        // toast.
        const int filled = filledCount(scan);
        if (!self->okToOverwriteInPlace(path)) {
            toast(*page, "Save canceled: " + quoted(name) + " is newer on disk", true);
            return;
        }
        // Nothing is written until the confirmed action runs. The decoded PDF moves into that
        // action, so bytes must not be used after this call.
        self->confirmFileOp(
            "fillform", "Save", "Save your entries to " + quoted(name) + "?",
            "This writes the filled-in fields into the saved file. To keep a blank original, make a "
            "copy of the file before you save.",
            nullptr, [weakSelf, weakPage, path, name, filled, data = std::move(*bytes)] {
                // On the file's queue: after any page edit already under way.
                PageEditQueue::forFile(path)->async([weakSelf, weakPage, path, name, filled, data] {
                    const bool ok = atomicWriteData(data, path);
                    platform::Dispatch::main()->async([weakSelf, weakPage, path, name, filled, ok] {
                        auto self = weakSelf.lock();
                        auto page = weakPage.lock();
                        // By now the write is over; a closed tab only means that nobody is told.
                        if (!self || !page)
                            return;
                        if (!ok) {
                            toast(*page, "Couldn\u2019t save " + quoted(name), true);
                            return;
                        }
                        // Reached only after a successful write, so a failed save leaves the
                        // window's stamp for the file as it was.
                        self->stampLoadedFile(path);
                        page->evaluateJavaScript(
                            "if(window.qmrFormSaved){try{qmrFormSaved()}catch(e){}}");
                        toast(*page, savedText(filled), false);
                    });
                });
            });
    });
}

namespace ReviewForms {

void install() {
    // The web view that sent the command, when it is the tab's own.
    auto sender = [](const ReviewCommand &command) -> std::shared_ptr<platform::WebView> {
        // A command from another web view gives null and both verbs then do nothing. A non-null
        // answer also proves command.window is set, which is why the handlers use it without a
        // test.
        if (!command.window || !command.window->web || command.window->web.get() != command.page)
            return nullptr;
        return command.window->web;
    };
    ReviewVerbs::install("forminfo", [sender](const ReviewCommand &command) {
        if (auto page = sender(command))
            command.window->sendFormInfo(page);
    });
    ReviewVerbs::install("fillform", [sender](const ReviewCommand &command) {
        if (auto page = sender(command))
            command.window->fillForm(command.url, page);
    });
}

} // namespace ReviewForms
