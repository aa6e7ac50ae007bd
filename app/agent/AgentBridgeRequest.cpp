/*
 * Turns the bytes of one HTTP request head into a checked request, and JSON values into complete
 * HTTP answers. parse() drives the reading side: it repairs the text first, so the head is
 * well-formed UTF-8 before it is split, then reads the target, compares tokens and only after that
 * repairs path values and fills in the result. A return before that point leaves path and query
 * empty. On the answering side, answer() puts the status line and headers around what bodyText()
 * produces, and failure() builds the JSON for an error.
 */
#include "app/agent/AgentBridgeRequest.h"

#include "platform/AsciiCase.h"
#include "platform/Paths.h"
#include "platform/url/UrlComponents.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view kRequestReplacementChar = "\xEF\xBF\xBD";

// Splits at every occurrence of `separator`, keeping empty pieces.
std::vector<std::string> requestSplitKeepingEmpty(std::string_view text,
                                                  std::string_view separator) {
    std::vector<std::string> pieces;
    for (;;) {
        // When no separator is left, find() gives npos and substr(0, npos) takes the whole rest,
        // so even empty text yields one piece. "a||b" split at "|" gives "a", "" and "b".
        const auto at = text.find(separator);
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + separator.size());
    }
}

bool requestPathExists(const std::string &path) {
    if (path.empty())
        return false;
    // With an error code, exists() reports a failed lookup as false instead of throwing, so a path
    // that cannot be checked counts as missing.
    std::error_code ec;
    return std::filesystem::exists(platform::Paths::expandTilde(path), ec);
}

} // namespace

std::string AgentBridgeRequest::repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The length of the sequence this byte starts and the range its second
        // byte must fall in (overlong forms, surrogates and values past
        // U+10FFFF are ruled out there).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            length = 3;
        } else if (c == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (c == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            length = 4;
        } else if (c == 0xF4) {
            length = 4;
            high = 0x8F;
        }
        // In this position 0x80 to 0xC1 and 0xF5 to 0xFF start no sequence, so each such byte is
        // replaced by itself.
        if (length == 0) {
            out.append(kRequestReplacementChar);
            ++i;
            continue;
        }
        size_t next = i + 1;
        bool whole = true;
        for (size_t k = 1; k < length; ++k, ++next) {
            if (next >= n) {
                whole = false;
                break;
            }
            const auto b = static_cast<unsigned char>(bytes[next]);
            const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (b < lo || b > hi) {
                whole = false;
                break;
            }
        }
        if (whole)
            out.append(bytes.substr(i, length));
        else
            out.append(kRequestReplacementChar);
        // After a broken sequence, next stands on the byte that did not fit, which is read again
        // as a possible start. E2 82 41 gives one replacement character and then "A"; ED A0 80
        // gives three, because A0 is above the 0x9F limit and neither leftover byte can start
        // anything.
        i = next;
    }
    return out;
}

std::string AgentBridgeRequest::headerToken(const std::vector<std::string> &headerLines) {
    static constexpr std::string_view kName = "authorization:";
    for (const auto &line : headerLines) {
        if (platform::asciiLower(line).rfind(kName, 0) != 0)
            continue;
        std::string last;
        for (const auto &piece : requestSplitKeepingEmpty(line, " "))
            if (!piece.empty())
                last = piece;
        return last;
    }
    return {};
}

bool AgentBridgeRequest::sameToken(std::string_view given, std::string_view launchToken) {
    // CRYPTO_memcmp reads the same number of bytes from both buffers, so the sizes must match
    // before it is called.
    if (launchToken.empty() || given.size() != launchToken.size())
        return false;
    return CRYPTO_memcmp(given.data(), launchToken.data(), given.size()) == 0;
}

std::string AgentBridgeRequest::repairPlusPaths(const std::string &value) {
    if (value.find('+') == std::string::npos)
        return value;
    std::string out;
    bool first = true;
    for (auto &piece : requestSplitKeepingEmpty(value, "|")) {
        if (!first)
            out.push_back('|');
        first = false;
        // The piece is tried as written first, so an existing file with a real "+" in its name
        // keeps it. "x+y.pdf" becomes "x y.pdf" only when the first is missing and the second is
        // there.
        if (piece.find('+') != std::string::npos && !requestPathExists(piece)) {
            std::string blanks = piece;
            for (char &ch : blanks)
                if (ch == '+')
                    ch = ' ';
            if (requestPathExists(blanks))
                piece = std::move(blanks);
        }
        out += piece;
    }
    return out;
}

AgentBridgeRequest AgentBridgeRequest::parse(std::string_view head, std::string_view launchToken) {
    AgentBridgeRequest request;
    const std::string text = repairUtf8(head);
    auto lines = requestSplitKeepingEmpty(text, "\r\n");

    // lines.front() needs no check, since the split returns at least one piece. Whatever follows
    // the target, such as the protocol version, is not looked at.
    const auto parts = requestSplitKeepingEmpty(lines.front(), " ");
    if (parts.size() < 2 || parts[0] != "GET" || parts[1].empty())
        return request;
    const auto target = platform::UrlComponents::split(parts[1]);
    if (!target)
        return request;

    AgentQuery query;
    // When a name comes twice the later value wins, and an item without a value is stored as an
    // empty string.
    if (auto items = target->queryItems())
        for (auto &item : *items)
            query[item.name] = item.value.value_or(std::string());

    // With the request line gone, headerToken() sees header lines only.
    lines.erase(lines.begin());
    const auto queryToken = query.find("token");
    // A wrong query token is not final: the header is still tried.
    const bool accepted =
        (queryToken != query.end() && sameToken(queryToken->second, launchToken)) ||
        sameToken(headerToken(lines), launchToken);
    if (!accepted) {
        request.outcome = Outcome::unauthorized;
        return request;
    }

    for (const char *key : {"path", "paths"})
        if (auto it = query.find(key); it != query.end())
            it->second = repairPlusPaths(it->second);
    // split() let only well-formed escapes through, so decoding cannot fail.
    request.path = platform::percentDecode(target->path).value_or(target->path);
    request.query = std::move(query);
    request.outcome = Outcome::accepted;
    return request;
}

std::string AgentBridgeRequest::bodyText(const nlohmann::json &body) {
    std::string compact;
    try {
        compact = body.dump();
    } catch (const nlohmann::json::exception &) {
        return "{}";
    }
    // A "/" can only stand inside a string of JSON text, and never inside one
    // of its escapes, so every one of them is written escaped.
    std::string out;
    out.reserve(compact.size() + 16);
    for (char ch : compact) {
        if (ch == '/')
            out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

std::string AgentBridgeRequest::answer(int status, const nlohmann::json &body) {
    const char *reason = status == 200   ? "OK"
                         : status == 404 ? "Not Found"
                         : status == 401 ? "Unauthorized"
                                         : "Bad Request";
    const std::string text = bodyText(body);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Content-Type: application/json\r\n";
    // Counted in bytes after the slashes are escaped, so it matches what is sent: {"a":"/"} counts
    // 10, not 9.
    out += "Content-Length: " + std::to_string(text.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += text;
    return out;
}

nlohmann::json AgentBridgeRequest::failure(const std::string &text) {
    return {{"ok", false}, {"error", text}};
}
