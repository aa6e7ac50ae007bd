#pragma once
// What the three custom schemes answer, as values, so the serving rules can
// be checked without a web view; and the one origin their replies let read
// them. Pages that fetch from the schemes are served by "xqengine" (host
// "pdfjs"), so that origin is the only one allowed: a page from a file or
// from the web can never read a document through them.
#include "platform/url/UrlComponents.h"
#include "platform/web/SchemeHandler.h"

#include <optional>
#include <string>
#include <vector>
#include <variant>

namespace SchemeReplies {

// "Access-Control-Allow-Origin" of the document schemes' replies. The engine's
// own files are no secret and keep "*".
inline constexpr const char* pageOrigin = "xqengine://pdfjs";
inline constexpr const char* anyOrigin = "*";

using Answer = std::variant<platform::SchemeResponse, platform::SchemeError>;

// Sends the answer to the task: the response, or the failure.
void deliver(platform::SchemeTask& task, Answer answer);

// A 200 reply with the content type, the byte count, "Cache-Control:
// no-store" when asked, and the origin header.
platform::SchemeResponse served(std::string contentType, std::string body, bool noStore,
                                const char* origin);

// A failure with no message, as pages see it: a network error.
platform::SchemeError failure(const char* domain, int code);

// The decoded query items of a request address; none when the address does
// not read or has no query.
std::optional<std::vector<platform::QueryItem>> queryItems(const std::string& url);
// The first item of that name (later ones never count), or null.
const platform::QueryItem* firstItem(const std::optional<std::vector<platform::QueryItem>>& items,
                                     const std::string& name);

} // namespace SchemeReplies
