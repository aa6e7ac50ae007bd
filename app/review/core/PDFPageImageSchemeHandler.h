#pragma once
// "xqpage": one page of a document of this tab rendered to a PNG at a pixel
// width. Query items "p" (path), "i" (zero-based page, 0 when absent or not a
// number) and "w" (width, 1200 when absent or not a number, kept within 64 to
// 6000). The request is read on the main thread; the page renders on a
// global user-initiated queue, so several pages render at once, but the
// pages of one document never do: the document object runs its calls one at
// a time.
//
// Failures carry domain "xqpage": 1 the request cannot be read (no "p" value),
// 2 the document is not one of the tab's, cannot be opened, or has no such
// page, 3 the page could not be rendered or encoded. A task the page stopped
// gets no answer of any kind.
#include "app/review/core/SchemeReplies.h"
#include "app/review/core/TabDocuments.h"
#include "platform/Dispatch.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <cstdint>
#include <memory>
#include <mutex>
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
    };
    // The request, or the failure (code 1) when it cannot be read.
    static std::variant<Request, platform::SchemeError> parse(const std::string& url);

    explicit PDFPageImageSchemeHandler(std::shared_ptr<TabDocuments> documents);

    // Renders the request (any thread) into the reply: the PNG, or the failure.
    static SchemeReplies::Answer render(const Request& request, const TabDocuments& documents);

    // The shared document of a path, reopened when the file's modification
    // date changed; none when it cannot be opened. At most 7 documents are
    // kept (the cache is emptied when it would hold more). Any thread.
    static platform::pdf::PdfDocumentRef doc(const std::string& path);
    // For tests: how many documents the cache holds, and emptying it.
    static size_t cachedDocumentCount();
    static void clearCache();
    // Drops the cached document of a path (any spelling of it), so the next
    // page is rendered from the file as it is now: a rewrite within the
    // modification date's resolution would otherwise keep the old pages.
    static void forget(const std::string& path);

    void start(std::shared_ptr<platform::SchemeTask> task) override;
    void stop(const std::shared_ptr<platform::SchemeTask>& task) override;

    const std::shared_ptr<TabDocuments>& documents() const { return documents_; }

private:
    std::shared_ptr<TabDocuments> documents_;
    platform::QueueRef queue_;
    mutable std::mutex lock_;
    std::set<std::uint64_t> stopped_;
};
