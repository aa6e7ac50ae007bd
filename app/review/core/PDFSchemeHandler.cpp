/*
 * Answers a page's request for one document of the tab. The item "p" is resolved through the tab's
 * registered documents first, and that result decides between a 404 and the later steps. A
 * resolved path then goes one of two ways: office-view JSON, or file bytes cut to the "Range"
 * header if there is one. The size taken before the read is used to check the range, the bytes
 * read and the Content-Range text. start hands the finished answer to the task in the same call.
 */
#include "app/review/core/PDFSchemeHandler.h"

#include "app/review/core/ByteRange.h"
#include "app/review/core/OfficeViewData.h"
#include "platform/FileIO.h"

#include <strings.h>

#include <filesystem>

namespace {

// The reader's page is of another origin than "xqpdf": these are the headers
// it may read besides the always-readable ones.
constexpr const char *kExposed = "Content-Range, Accept-Ranges, Content-Length";

// Header names compare without regard to case, so "range" matches too; the first match wins.
std::string rangeHeader(const platform::SchemeRequest &request) {
    for (const auto &[name, value] : request.headers)
        if (strcasecmp(name.c_str(), "Range") == 0)
            return value;
    return {};
}

void addRangeHeaders(platform::SchemeResponse &response) {
    response.headers.emplace_back("Accept-Ranges", "bytes");
    response.headers.emplace_back("Access-Control-Expose-Headers", kExposed);
}

} // namespace

SchemeReplies::Answer PDFSchemeHandler::answer(const platform::SchemeRequest &request,
                                               const TabDocuments &documents) {
    auto items = SchemeReplies::queryItems(request.url);
    const platform::QueryItem *p = SchemeReplies::firstItem(items, "p");
    if (!p || !p->value)
        return SchemeReplies::failure(scheme, 1);

    // Resolved before the method is looked at, because the OPTIONS answer also depends on whether
    // the document is known.
    auto file = documents.resolve(*p->value);
    if (request.method == "OPTIONS") {
        // The engine's check before a cross-origin request with a "Range"
        // header: the reader's origin may send it. No bytes in this answer.
        platform::SchemeResponse allowed;
        allowed.status = 204;
        allowed.headers = {{"Access-Control-Allow-Origin", SchemeReplies::pageOrigin},
                           {"Access-Control-Allow-Methods", "GET"},
                           {"Access-Control-Allow-Headers", "Range"}};
        // An OPTIONS request for an unknown document falls through to the 404 below.
        if (file)
            return allowed;
    }
    if (!file) {
        platform::SchemeResponse missing;
        missing.status = 404;
        missing.headers = {{"Access-Control-Allow-Origin", SchemeReplies::pageOrigin}};
        return missing;
    }
    // The office view reads its document as JSON made here, never as bytes.
    if (const platform::QueryItem* view = SchemeReplies::firstItem(items, "view");
        view && view->value && *view->value == "office") {
        // The replace handler turns invalid UTF-8 in the document's text into U+FFFD; the default
        // handler would throw here. This branch returns before any range handling, so a "Range"
        // header has no effect on the JSON.
        std::string json = OfficeViewData::read(*file).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return SchemeReplies::served("application/json", std::move(json), true, SchemeReplies::pageOrigin);
    }
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(*file, ec);
    if (ec)
        return SchemeReplies::failure(scheme, 1);

    ByteRange range = ByteRange::of(rangeHeader(request), size);
    if (range.kind == ByteRange::Kind::unsatisfiable) {
        platform::SchemeResponse refused;
        refused.status = 416;
        refused.headers = {{"Content-Range", "bytes */" + std::to_string(size)},
                           {"Access-Control-Allow-Origin", SchemeReplies::pageOrigin}};
        addRangeHeaders(refused);
        return refused;
    }
    auto bytes = range.kind == ByteRange::Kind::part
                     ? platform::FileIO::readPart(*file, range.first, range.length())
                     : platform::FileIO::read(*file);
    if (!bytes)
        return SchemeReplies::failure(scheme, 1);
    // A file that shrank between the size check and the read fails rather than
    // send a part shorter than its Content-Range says.
    if (range.kind == ByteRange::Kind::part && bytes->size() != range.length())
        return SchemeReplies::failure(scheme, 1);
    // bytes is moved from here, so the length comparison above has to come first.
    auto response = SchemeReplies::served("application/pdf", std::move(*bytes), true,
                                          SchemeReplies::pageOrigin);
    if (range.kind == ByteRange::Kind::part) {
        response.status = 206;
        // Both ends are inclusive: the first 100 bytes of a 500-byte file read "bytes 0-99/500".
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) +
                                                           "-" + std::to_string(range.last) + "/" +
                                                           std::to_string(size));
    }
    addRangeHeaders(response);
    return response;
}

// Carries no headers, so no range is asked for.
SchemeReplies::Answer PDFSchemeHandler::answer(const std::string &url,
                                               const TabDocuments &documents) {
    platform::SchemeRequest request;
    request.url = url;
    request.method = "GET";
    return answer(request, documents);
}

void PDFSchemeHandler::start(std::shared_ptr<platform::SchemeTask> task) {
    SchemeReplies::deliver(*task, answer(task->request(), *documents_));
}
