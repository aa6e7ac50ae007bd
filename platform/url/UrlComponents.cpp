/*
 * Splits links into parts, reads and writes their query items, and converts between local paths
 * and file links. Splitting first checks every character and escape, then cuts the text from the
 * outside in: scheme, fragment, query, host, and what remains is the path. Parts stay
 * percent-encoded until a caller asks for query items or a file path, so an escaped delimiter
 * cannot be mistaken for a real one. Building goes the other way and escapes each name and value
 * by itself. Failure is reported as an empty optional, not an exception.
 */
#include "platform/url/UrlComponents.h"

#include "platform/text/HexDigit.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

// Takes an unsigned char because the ctype functions are undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Characters a link may carry as they are; everything else must be escaped.
bool isLinkChar(unsigned char c) {
    // Bytes from 0x80 up are refused before any ctype classification, so the locale has no say
    // over them.
    if (c >= 0x80 || std::iscntrl(c))
        return false;
    if (isUnreserved(c))
        return true;
    // The percent sign passes here as a character; wellFormed() checks the digits after it.
    static constexpr std::string_view kDelims = ":/?#[]@!$&'()*+,;=%";
    return kDelims.find(static_cast<char>(c)) != std::string_view::npos;
}

bool wellFormed(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!isLinkChar(c))
            return false;
        // The length test comes first so that a cut-off escape such as "%2" at the end is refused
        // before the digits are read.
        if (c == '%' &&
            (i + 2 >= text.size() || platform::text::hexDigitValue(text[i + 1]) < 0 || platform::text::hexDigitValue(text[i + 2]) < 0))
            return false;
    }
    return true;
}

// Needs a leading letter, so in "/a:b" the text before the colon is no scheme and the whole stays
// a path.
bool isSchemeText(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// The host of an authority: without user information and port. Nothing when the
// port is not a number or a bracketed host is not closed.
std::optional<std::string> hostOf(std::string_view authority) {
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // The brackets stay part of the host. Colons inside them belong to the address, so a port
        // is looked for only after the closing one: "[::1]:80" gives "[::1]" and "80".
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // An empty port passes, so "h:" is accepted as the host "h". The port is checked but not
    // returned.
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    bool bracketed = !host.empty() && host.front() == '[';
    // Looks for stray brackets inside the host, leaving out the enclosing pair. A bracketed host
    // has at least two characters here, because its closing bracket was found above, so the
    // subtraction cannot wrap.
    if (host.substr(bracketed ? 1 : 0, bracketed ? host.size() - 2 : host.size())
            .find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    return std::string(host);
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = platform::text::hexDigitValue(text[i + 1]), lo = platform::text::hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For "%2F" this is 2 * 16 + 15 = 47, the slash.
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips both digits, so decoded output is not decoded again: "%2525" gives "%25".
        i += 2;
    }
    return out;
}

std::string percentEncodeQueryPart(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // The slash is kept so that paths stay readable in a link; it does not separate query
        // items.
        if (isUnreserved(c) || c == '/') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High half first: the byte 0xE9 becomes "%E9".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::optional<UrlComponents> UrlComponents::split(std::string_view text) {
    if (!wellFormed(text))
        return std::nullopt;
    UrlComponents parts;
    std::string_view rest = text;

    // Only the first colon can end a scheme; a later one may belong to a port, a path or a query.
    auto colon = rest.find(':');
    if (colon != std::string_view::npos && isSchemeText(rest.substr(0, colon))) {
        parts.scheme = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    // The fragment goes before the query is looked for, since it may contain a question mark:
    // "a#b?c" has the fragment "b?c" and no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (fragment.find('#') != std::string_view::npos)
            return std::nullopt;
        parts.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        // A bare "?" at the end sets an empty query, which queryItems() tells apart from an absent
        // one.
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        auto host = hostOf(rest.substr(0, slash));
        if (!host)
            return std::nullopt;
        parts.host = std::move(*host);
        // The slash stays with the path; a link that ends at its host gets an empty path.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // Brackets belong to a host only.
    if (rest.find_first_of("[]") != std::string_view::npos ||
        (parts.query && parts.query->find_first_of("[]") != std::string::npos))
        return std::nullopt;
    parts.path = std::string(rest);
    return parts;
}

// Cuts the encoded query at "&" and "=" before decoding, so "%26" and "%3D" end up inside a value
// instead of splitting it. Order and repeated names are kept.
std::optional<std::vector<QueryItem>> UrlComponents::queryItems() const {
    if (!query)
        return std::nullopt;
    std::vector<QueryItem> items;
    if (query->empty())
        return items;
    std::string_view q = *query;
    for (;;) {
        auto amp = q.find('&');
        // Without a further "&" this takes the whole rest. Two in a row give an item with an empty
        // name and no value.
        std::string_view piece = q.substr(0, amp);
        QueryItem item;
        // The first "=" divides the item, so "%41=b=c" has the name "A" and the value "b=c".
        auto eq = piece.find('=');
        // split() let only well-formed escapes through, so decoding cannot fail.
        item.name = percentDecode(piece.substr(0, eq)).value_or(std::string());
        if (eq != std::string_view::npos)
            item.value = percentDecode(piece.substr(eq + 1)).value_or(std::string());
        items.push_back(std::move(item));
        if (amp == std::string_view::npos)
            break;
        q.remove_prefix(amp + 1);
    }
    return items;
}

// Scheme and host are appended as given, without escaping. An absent value writes no "=", which
// keeps "flag" and "flag=" distinct when read back.
std::string UrlComponents::build(std::string_view scheme, std::string_view host,
                                 const std::vector<QueryItem> &items) {
    std::string out;
    out.append(scheme).append("://").append(host);
    for (size_t i = 0; i < items.size(); ++i) {
        out.push_back(i == 0 ? '?' : '&');
        out += percentEncodeQueryPart(items[i].name);
        if (items[i].value)
            out.append("=").append(percentEncodeQueryPart(*items[i].value));
    }
    return out;
}

std::string fileURLForPath(std::string_view path) {
    return "file://" + percentEncodeQueryPart(path);
}

std::optional<std::string> pathOfFileURL(std::string_view url) {
    auto parts = UrlComponents::split(url);
    if (!parts)
        return std::nullopt;
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    // split() keeps the letter case as written, so both are lowered to compare. An absent host
    // passes too, as in "file:/tmp/x".
    if (lower(parts->scheme) != "file" ||
        (parts->host && !parts->host->empty() && lower(*parts->host) != "localhost"))
        return std::nullopt;
    auto path = percentDecode(parts->path);
    if (!path || path->empty())
        return std::nullopt;
    return path;
}

} // namespace platform
