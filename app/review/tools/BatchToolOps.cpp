// The review window's file tools on chosen files ("toolop"): the checks, the
// background run and what the page hears. The work itself is BatchTools.
#include "app/feedback/Feedback.h"
#include "app/pdf/compress/CompressModel.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/BatchTools.h"
#include "app/support/GeneratedPages.h"
#include "platform/Defaults.h"
#include "platform/ScriptValue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using WeakWindow = std::weak_ptr<ReviewWC>;
using WeakPage = std::weak_ptr<platform::WebView>;

// Builds a call that does nothing on a page lacking the function and swallows what the function
// throws. The function name goes into the script as it is, so pass a fixed name; the argument goes
// through scriptValue.
std::string guarded(const std::string& function, const nlohmann::json& argument) {
    return "if(window." + function + "){try{" + function + "(" + platform::scriptValue(argument) +
           ")}catch(e){}}";
}

// Runs `call` on the main queue while the window and its page still exist.
void onPage(const WeakWindow& window, const WeakPage& page, std::function<void(platform::WebView&)> call) {
    // Both pointers are locked inside the block, on the main queue, and held during the call, so
    // neither object can go away halfway through it.
    platform::Dispatch::main()->async([window, page, call = std::move(call)] {
        auto wc = window.lock();
        auto web = page.lock();
        if (wc && web) call(*web);
    });
}

// Refusals and finished runs share this shape; a refusal has zero for both counts.
nlohmann::json doneObject(const std::string& op, int made, int skipped, const std::string& msg) {
    return {{"op", op}, {"made", made}, {"skipped", skipped}, {"msg", msg}};
}

} // namespace

PDFCompressOptions ReviewWC::batchCompressOptions() {
    platform::Defaults& defaults = platform::Defaults::standard();
    return BatchTools::compressOptions(defaults.stringValue(CompressModel::kPresetKey),
                                       defaults.boolValue(CompressModel::kGrayKey, false),
                                       defaults.boolValue(CompressModel::kStripKey, false));
}

// Runs the script at once, without changing queue, so background work has to come through onPage
// first.
void ReviewWC::toolToast(platform::WebView& page, const nlohmann::json& done) {
    page.evaluateJavaScript(guarded("qmrToolDone", done));
}

void ReviewWC::handleToolOp(const ReviewCommand& command) {
    std::string op = urlQuery(command.url, "op").value_or("");
    std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return std::tolower(c); });
    std::vector<std::string> paths = qpaths(command.url);
    if (paths.empty()) {
        if (auto one = qpath(command.url)) paths.push_back(*one);
    }
    const std::vector<std::string> pdfs = BatchTools::pdfSelection(paths);
    // Goes on only if the command came from the web view the window holds now. Taking the window's
    // own shared pointer also lets the background work keep a weak one.
    std::shared_ptr<platform::WebView> page = web && web.get() == command.page ? web : nullptr;
    if (!page) return;

    // These leave before the test for an empty PDF list below, because making a PDF from images
    // needs no PDF in the selection.
    if (op == BatchTools::kMerge || op == BatchTools::kImagesToPdf || op == BatchTools::kToImages) {
        handleCombineOp(op, paths, pdfs, page);
        return;
    }
    const bool batch = op == BatchTools::kCompress || op == BatchTools::kSplit || op == BatchTools::kBlank;
    // An unknown operation gets the same reply as a selection without PDFs.
    if (!batch || pdfs.empty()) {
        toolToast(*page, doneObject(op, 0, 0, BatchTools::kSelectPdfs));
        return;
    }
    // Read once before the work starts, so a setting changed during the run does not affect the
    // files still waiting.
    const PDFCompressOptions options = batchCompressOptions();
    WeakWindow window = weak_from_this();
    WeakPage weakPage = page;
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([window, weakPage, op, pdfs, options] {
        // The window is checked once, before the first file. If it closes later the remaining
        // files are still processed, and just the messages to the page are dropped.
        if (!window.lock()) return;
        int made = 0, skipped = 0;
        std::optional<std::string> first;
        const int total = int(pdfs.size());
        for (int i = 0; i < total; ++i) {
            // Sent before each file, so "done" counts the files already behind it: three files
            // report 0, 1 and 2 of 3, and the end is told by qmrToolDone.
            nlohmann::json progress{
                {"op", op}, {"done", i}, {"total", total}, {"name", fs::path(pdfs[i]).filename().string()}};
            onPage(window, weakPage,
                   [progress](platform::WebView& web) { web.evaluateJavaScript(guarded("qmrToolProgress", progress)); });
            std::optional<std::string> out = op == BatchTools::kCompress ? BatchTools::compressStep(pdfs[i], options)
                                              : op == BatchTools::kSplit  ? BatchTools::splitStep(pdfs[i])
                                                                          : BatchTools::blankStep(pdfs[i]);
            // No output counts as skipped and the batch goes on. If the first of three files fails
            // and the others succeed, made is 2, skipped is 1 and the second file's output is the
            // one revealed.
            if (!out) {
                ++skipped;
                continue;
            }
            ++made;
            if (!first) first = out;
        }
        const nlohmann::json done = doneObject(op, made, skipped, BatchTools::batchSentence(op, made, skipped));
        onPage(window, weakPage, [first, done](platform::WebView& web) {
            if (first) reveal({*first});
            toolToast(web, done);
        });
    });
}

void ReviewWC::handleCombineOp(const std::string& op, const std::vector<std::string>& paths,
                               const std::vector<std::string>& pdfs,
                               const std::shared_ptr<platform::WebView>& page) {
    if (!page) return;
    const std::vector<std::string> images = BatchTools::imageSelection(paths);
    // Merging needs two PDFs, the other operations at least one file of their kind; a null refusal
    // lets the run start.
    const char* refusal = op == BatchTools::kMerge && pdfs.size() < 2         ? BatchTools::kSelectTwoPdfs
                          : op == BatchTools::kImagesToPdf && images.empty() ? BatchTools::kSelectImages
                          : op == BatchTools::kToImages && pdfs.empty()      ? BatchTools::kSelectPdfs
                                                                             : nullptr;
    if (refusal) {
        toolToast(*page, doneObject(op, 0, 0, refusal));
        return;
    }
    WeakWindow window = weak_from_this();
    WeakPage weakPage = page;
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([window, weakPage, op, pdfs, images] {
        if (!window.lock()) return;
        // The last branch relies on handleToolOp, which sends just these three operations here.
        BatchTools::Combined result = op == BatchTools::kMerge         ? BatchTools::merge(pdfs)
                                      : op == BatchTools::kImagesToPdf ? BatchTools::imagesToPdf(images)
                                                                       : BatchTools::toImages(pdfs);
        // Reported outside onPage, so a failure is passed on even when the window has closed. The
        // page, if still there, gets the result's message as well.
        if (!result.failureReason.empty()) {
            Feedback::FailureDetails details;
            details.reason = result.failureReason;
            Feedback::failed("export", details);
        }
        // Here "made" is the number of output files, not of inputs, and skipped stays 0.
        const nlohmann::json done = doneObject(op, int(result.outputs.size()), 0, result.message);
        onPage(window, weakPage, [outputs = result.outputs, done](platform::WebView& web) {
            reveal(outputs);
            toolToast(web, done);
        });
    });
}
