#pragma once
// A link split into its parts without resolving it against a base, and the
// query items read from it or written into it. Query values are decoded the way
// link handlers decode them: percent escapes only; a "+" stays a "+".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct QueryItem {
    std::string name;
    // Absent when the item has no "=" at all ("?flag"); empty for "?flag=".
    std::optional<std::string> value;

    bool operator==(const QueryItem &) const = default;
};

struct UrlComponents {
    std::string scheme;                  // as written, without ":"; empty when none
    std::optional<std::string> host;     // as written; absent without "//"
    std::string path;                    // still percent-encoded
    std::optional<std::string> query;    // still percent-encoded, without "?"
    std::optional<std::string> fragment; // still percent-encoded, without "#"

    // Splits a link. Gives nothing when the text is not a well-formed link: a
    // character that a link may not carry unescaped (blanks, controls, non-ASCII,
    // quotes, angle brackets, braces...) or a "%" not followed by two hex digits.
    static std::optional<UrlComponents> split(std::string_view text);

    // The decoded query items in link order; nothing when the link has no query.
    // Decoded bytes are returned as they are (a file name need not be UTF-8).
    std::optional<std::vector<QueryItem>> queryItems() const;

    // "scheme://host?name=value&..." with every name and value percent-encoded
    // so that it decodes back to exactly the same bytes. No "?" without items.
    static std::string build(std::string_view scheme, std::string_view host,
                             const std::vector<QueryItem> &items);
};

// Escapes every byte except letters, digits, "-", ".", "_", "~" and "/", so the
// result is safe as a query name or value ("&", "=", "+", "#", "%", blanks and
// non-ASCII bytes are all escaped).
std::string percentEncodeQueryPart(std::string_view text);

// Decodes "%XX" escapes; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// The "file://" link of an absolute path, encoded as a query part above, so
// blanks, "+" and "#" in names survive the round trip.
std::string fileURLForPath(std::string_view path);
// The local path of a file link (no host, or "localhost"), escapes decoded;
// nothing for any other link, a malformed one or an empty path.
std::optional<std::string> pathOfFileURL(std::string_view url);

} // namespace platform
