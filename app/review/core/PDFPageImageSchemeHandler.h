#pragma once
// "xqpage": one page of a document of this tab rendered to a PNG at a pixel
// width, or that page's size. Query items "p" (path), "i" (zero-based page, 0
// when absent or not a number) and "w" (the width of the page as shown, its
// rotation applied; 1200 when absent or not a number, kept within 64 to
// 6000). The host "size" asks for the size instead of the picture: JSON
// {"width", "height"} in points, the page as shown (the crop box within the
// media box, rotation applied). The host "first" asks for the picture the
// reader shows while pdf.js reads the document: page 1, perhaps made ahead
// (prepareFirstPicture) for the same request. Its items "h" (the picture's
// height in pixels) and "s" (pixels per point: the scale pdf.js will draw
// the page at) make it stand exactly where pdf.js then draws: the page is
// drawn at that scale and the picture is exactly "w" by "h" pixels, its
// last row or column cut or repeated. A scale that does not give "w" within
// two pixels is not taken (the width decides the scale then), nor a height
// more than three pixels from the page's at that scale.
// The request is read on the main thread; the page renders on a global
// user-initiated queue, so several pages render at once, but the pages of one
// document never do: the document object runs its calls one at a time.
//
// Failures carry domain "xqpage": 1 the request cannot be read (no "p" value),
// 2 the document is not one of the tab's, cannot be opened (a locked one
// included), or has no such page, 3 the page could not be rendered or
// encoded. A task the page stopped gets no answer of any kind.
#include "app/review/core/SchemeReplies.h"
#include "app/review/core/TabDocuments.h"
#include "platform/Dispatch.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class PDFPageImageSchemeHandler : public platform::SchemeHandler,
                                  public std::enable_shared_from_this<PDFPageImageSchemeHandler> {
public:
    static constexpr const char* scheme = "xqpage";

    // What a request asks for, once read.
    struct Request {
        std::string path; // as the page wrote it
        long long index = 0;
        int width = 1200;
        bool size = false;  // the page's size, not its picture
        bool first = false; // the reader's first picture of the document
        int height = 0;      // the first picture's height in pixels; 0 for none
        double perPoint = 0; // the first picture's pixels per point; 0 for none
    };
    // The request, or the failure (code 1) when it cannot be read.
    static std::variant<Request, platform::SchemeError> parse(const std::string& url);

    explicit PDFPageImageSchemeHandler(std::shared_ptr<TabDocuments> documents);

    // Renders the request (any thread) into the reply: the PNG or the size,
    // or the failure.
    static SchemeReplies::Answer render(const Request& request, const TabDocuments& documents);
    // A page as shown, in points: its crop box within its media box, the
    // sides swapped for a quarter turn; none for a page out of range or an
    // empty box.
    struct Size {
        double width = 0;
        double height = 0;
    };
    static std::optional<Size> shownSize(const platform::pdf::PdfDocument &document, int index);

    // The shared document of a path, reopened when the file's modification
    // date changed; none when it cannot be opened. At most 7 documents are
    // kept (the cache is emptied when it would hold more). Any thread.
    static platform::pdf::PdfDocumentRef doc(const std::string& path);
    // For tests: how many documents the cache holds, and emptying it.
    static size_t cachedDocumentCount();
    static void clearCache();
    // Drops the cached document of a path (any spelling of it), and page 1
    // made ahead of it, so the next page is rendered from the file as it is
    // now: a rewrite within the modification date's resolution would
    // otherwise keep the old pages.
    static void forget(const std::string& path);
    // Page 1 of the document of a path (as the tab resolves it), made ahead
    // on the rendering queue for a reader page about to ask for it: the
    // document read and the page's size taken, and its first picture drawn
    // at the width the last first picture was asked for (none before the
    // first). Kept until the first picture is taken, 10 s at most, apart
    // from the cache above; replaces what was made for another document.
    static void prepareFirstPicture(const std::string &path);
    static void forgetPreparedForTests();

    void start(std::shared_ptr<platform::SchemeTask> task) override;
    void stop(const std::shared_ptr<platform::SchemeTask>& task) override;

    const std::shared_ptr<TabDocuments>& documents() const { return documents_; }

private:
    std::shared_ptr<TabDocuments> documents_;
    platform::QueueRef queue_;
    mutable std::mutex lock_;
    std::set<std::uint64_t> stopped_;
};
