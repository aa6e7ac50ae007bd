// The review window's compressed copy: the Compress window works on the
// window's document and hands back the smaller bytes; this asks where to put
// them, writes them (temporary file and rename, never over the document
// itself) and tells the page what was saved. The document is never changed.
#include "app/feedback/Feedback.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/CopySave.h"
#include "app/support/Stats.h"
#include "platform/ByteCount.h"
#include "platform/ScriptValue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char *const kUnreadable = "Could not read this PDF.";
const char *const kCanceled = "Save canceled: nothing was written.";
const char *const kWriteFailed = "Could not save the file.";

// Both references are weak because a save panel can outlast the window or its page; if either is
// gone the message is dropped.
void tell(const std::weak_ptr<ReviewWC> &window, const std::weak_ptr<platform::WebView> &page,
          const std::string &text) {
    if (!window.lock())
        return;
    if (auto web = page.lock())
        web->evaluateJavaScript("if(window.__qmrToast){__qmrToast(" + platform::scriptValue(text) + ")}");
}

// Compares in lower case, so "Scan.PDF" qualifies. The cast to unsigned char is needed because
// tolower is undefined for negative values.
bool isPdfPath(const std::string &path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".pdf";
}

void failedExport() {
    Feedback::FailureDetails details;
    details.reason = "write_failed";
    Feedback::failed("export", details);
}

} // namespace

// For 1000 bytes reduced to 333, 33.3 is truncated to 33 and the saving is 67. A copy larger than
// the document gives a negative number, and an unknown size of 0 gives 0.
int ReviewWC::compressedPercent(std::uint64_t documentSize, std::uint64_t compressedSize) {
    if (documentSize < 1)
        return 0;
    // Whole percent kept, truncated; the rest is the saving.
    const long double kept = static_cast<long double>(compressedSize) * 100 / documentSize;
    return 100 - static_cast<int>(kept);
}

void ReviewWC::compressPDF(const std::shared_ptr<platform::WebView> &page) {
    if (sourcePaths.empty() || !isPdfPath(sourcePaths.front()))
        return;
    // The path is copied now, so the suggested name and the size both belong to the document that
    // was compressed, even if sourcePaths changes while the panels are open.
    const std::string path = sourcePaths.front();
    Stats::record("doc.shrink");
    Feedback::tried("export");
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A size that cannot be read becomes 0, which compressedPercent() answers with 0 instead of
    // dividing by it.
    const std::uint64_t documentSize = ec ? 0 : size;

    std::weak_ptr<ReviewWC> window = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    auto present = reviewWCHost().presentCompress;
    // Runs when the Compress window hands back its bytes. It holds the window weakly, so a pending
    // compression does not keep a closed window alive.
    auto saved = [window, weakPage, path, documentSize](std::shared_ptr<const std::string> bytes) {
        auto wc = window.lock();
        if (!wc || !bytes)
            return;
        const int percent = compressedPercent(documentSize, bytes->size());
        const std::string suggested = fs::path(path).stem().string() + " (compressed).pdf";
        // The panel answers later, so the window is locked again inside. The shared bytes are
        // captured to keep them alive until they are written.
        wc->savePanelPDF(suggested, [window, weakPage, bytes, documentSize, percent](std::optional<std::string> to) {
            auto wc = window.lock();
            if (!wc)
                return;
            // Canceling is a choice, so it is told to the user but recorded neither as a success
            // nor as a failure.
            if (!to) {
                tell(window, weakPage, kCanceled);
                return;
            }
            // The window's current sourcePaths are passed, not the earlier copy, so the check
            // covers what the window shows at the moment of saving.
            auto outcome = CopySave::write(wc->sourcePaths, *to, *bytes);
            // Picking the open document is refused before anything is written; the user gets a
            // sentence and no export failure is recorded.
            if (outcome.kind == CopySave::Outcome::Kind::ownDocument) {
                tell(window, weakPage, CopySave::kOwnDocument);
                return;
            }
            if (!outcome.ok()) {
                failedExport();
                tell(window, weakPage, kWriteFailed);
                return;
            }
            Feedback::succeeded("export");
            tell(window, weakPage,
                 CopySave::savedAs(*to) + ". " + platform::formatByteCountFile(documentSize) + " \u2192 " +
                     platform::formatByteCountFile(bytes->size()) + ", " + std::to_string(percent) +
                     "% smaller. Text stays selectable; your original is untouched.");
        });
    };
    // A missing presenter and one that returns false are treated alike. This is recorded as a
    // failed "open", since no export has begun to write.
    if (!present || !present(*this, path, std::move(saved))) {
        Feedback::FailureDetails details;
        details.reason = "pdf_unreadable";
        Feedback::failed("open", details);
        tell(window, weakPage, kUnreadable);
    }
}
