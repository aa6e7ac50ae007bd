#pragma once
// "xqpdf": the bytes of a document of this tab. The page names it by path in
// the query item "p" (host and path are not looked at). A path that is not a
// document the tab registered (TabDocuments), or no file at all, gets the
// 404 reply with an empty body; with the item "view" set to "office" the
// answer is the document's office-view JSON (OfficeViewData) instead of its
// bytes; a request without "p" or a file that cannot
// be read fails with domain "xqpdf", code 1.
//
// A "Range" header of one byte range is answered with 206 and just those
// bytes ("Content-Range: bytes a-b/size"), a range past the end with 416, so
// the page can read a large document piece by piece instead of holding it
// whole; every answer says "Accept-Ranges: bytes" and lets the reader's
// origin read the range headers.
#include "app/review/core/SchemeReplies.h"
#include "app/review/core/TabDocuments.h"

#include <memory>
#include <string>

class PDFSchemeHandler : public platform::SchemeHandler {
public:
    static constexpr const char* scheme = "xqpdf";

    explicit PDFSchemeHandler(std::shared_ptr<TabDocuments> documents)
        : documents_(std::move(documents)) {}

    // The reply to a request for `url` from a tab with these documents.
    static SchemeReplies::Answer answer(const platform::SchemeRequest& request,
                                        const TabDocuments& documents);
    static SchemeReplies::Answer answer(const std::string& url, const TabDocuments& documents);

    // Answers within the call; stop does nothing (the answer is already out).
    void start(std::shared_ptr<platform::SchemeTask> task) override;

    const std::shared_ptr<TabDocuments>& documents() const { return documents_; }

private:
    std::shared_ptr<TabDocuments> documents_;
};

