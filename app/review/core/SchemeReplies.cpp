/*
 * Builds the replies of the custom schemes as plain values and hands a finished one to the waiting
 * task. A handler reads its request address with queryItems() and firstItem(), makes a response or
 * a failure, and passes either to deliver(), which settles the task once.
 */
#include "app/review/core/SchemeReplies.h"

namespace SchemeReplies {

void deliver(platform::SchemeTask& task, Answer answer) {
    if (auto* response = std::get_if<platform::SchemeResponse>(&answer))
        task.respond(std::move(*response));
    else
        task.fail(std::get<platform::SchemeError>(std::move(answer)));
}

platform::SchemeResponse served(std::string contentType, std::string body, bool noStore,
                                const char* origin) {
    platform::SchemeResponse response;
    response.status = 200;
    // Copied here and moved into the header below; the body's size is likewise read before the
    // body is moved.
    response.contentType = contentType;
    response.headers = {{"Content-Type", std::move(contentType)},
                        {"Content-Length", std::to_string(body.size())}};
    if (noStore) response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);
    response.body = std::move(body);
    return response;
}

platform::SchemeError failure(const char* domain, int code) {
    return platform::SchemeError{domain, code, {}};
}

std::optional<std::vector<platform::QueryItem>> queryItems(const std::string& url) {
    auto parts = platform::UrlComponents::split(url);
    if (!parts) return std::nullopt;
    return parts->queryItems();
}

// The pointer points into the caller's list and is good only while that list lives unchanged.
const platform::QueryItem* firstItem(const std::optional<std::vector<platform::QueryItem>>& items,
                                     const std::string& name) {
    if (!items) return nullptr;
    for (const auto& item : *items)
        if (item.name == name) return &item;
    return nullptr;
}

} // namespace SchemeReplies
