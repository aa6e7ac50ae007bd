/*
 * Turns a byte buffer into PObj values by moving the shared cursor p, which each parsing routine
 * leaves just behind what it consumed. parseObject picks a routine from the first byte, and arrays
 * and dictionaries call back into it for their contents, with depth counting the calls that are
 * open. When it returns nothing at a stray delimiter, p stays there and the container loops step
 * over that byte themselves. Input that ends early closes whatever is open and yields what was
 * gathered.
 */
#include "app/pdf/PParser.h"

#include <algorithm>

namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The two bytes after "#" in a name as a one-byte base-16 number: two hex
// digits, or the forms "+h" and "-0" that a plain radix conversion accepts.
int nameEscape(unsigned char a, unsigned char b) {
    // The low digit is checked first because no accepted form lacks it. "41" gives 4 * 16 + 1 =
    // 65, "+A" gives 10 and "-0" gives 0, while "-1" is refused and the caller keeps the "#" as
    // text.
    int lo = PParser::hexDigit(b);
    if (lo < 0) return -1;
    int hi = PParser::hexDigit(a);
    if (hi >= 0) return hi * 16 + lo;
    if (a == '+') return lo;
    if (a == '-' && lo == 0) return 0;
    return -1;
}

} // namespace

std::string pdfUtf8Lossy(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i == s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    static const char kReplacement[] = "\xEF\xBF\xBD";
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        int need = 0;
        // lo and hi bound the next continuation byte. Some lead bytes narrow the first one: E0 and
        // F0 to shut out overlong forms, ED surrogates, F4 values above U+10FFFF. Later
        // continuation bytes get the full range back.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < s.size()) {
            unsigned char t = static_cast<unsigned char>(s[j]);
            if (t < lo || t > hi) break;
            lo = 0x80, hi = 0xBF;
            ++j, ++got;
        }
        // A broken sequence becomes one replacement and reading resumes at the byte that broke it:
        // E2 82 41 gives U+FFFD and then "A".
        if (got == need) out.append(s.substr(i, j - i));
        else out += kReplacement;
        i = j;
    }
    return out;
}

void PParser::skipWS() {
    while (p < len()) {
        unsigned char c = at(p);
        if (isWS(c)) {
            ++p;
        } else if (c == '%') {
            while (p < len() && at(p) != '\n' && at(p) != '\r') ++p;
        } else {
            break;
        }
    }
}

std::string PParser::word() {
    int64_t start = p;
    while (p < len() && isRegular(at(p))) ++p;
    return pdfUtf8Lossy(b.substr(size_t(start), size_t(p - start)));
}

bool PParser::peekWord(std::string_view s) const {
    // p is a public field and may lie outside the buffer, so the range is checked before substr,
    // which throws for a start past the end.
    if (p < 0 || p > len() || len() - p < int64_t(s.size())) return false;
    if (b.substr(size_t(p), s.size()) != s) return false;
    int64_t after = p + int64_t(s.size());
    return after >= len() || !isRegular(at(after));
}

std::optional<PObj> PParser::parseObject() {
    skipWS();
    if (atEnd()) return std::nullopt;
    if (depth >= maxDepth) return std::nullopt;
    struct DepthGuard {
        int64_t& d;
        explicit DepthGuard(int64_t& d) : d(d) { ++d; }
        ~DepthGuard() { --d; }
    } guard(depth);

    switch (at(p)) {
    case '(': return PObj::str(parseLiteralString());
    case '/': ++p; return PObj::name(parseName());
    case '<':
        if (p + 1 < len() && at(p + 1) == '<') {
            p += 2;
            return parseDict();
        }
        return PObj::str(parseHexString());
    case '[': ++p; return parseArray();
    case ')': case '>': case ']': case '{': case '}': return std::nullopt;
    default: return parseWordObject();
    }
}

PObj PParser::parseArray() {
    PArray items;
    for (;;) {
        skipWS();
        if (atEnd()) break;
        if (at(p) == ']') {
            ++p;
            break;
        }
        // parseObject consumes nothing at a stray delimiter or at the depth limit, so one byte is
        // dropped here; without that the loop would never end.
        if (auto o = parseObject()) items.push_back(std::move(*o));
        else ++p;
    }
    return PObj::arr(std::move(items));
}

PObj PParser::parseWordObject() {
    std::string w = word();
    if (w == "true") return PObj::boolean(true);
    if (w == "false") return PObj::boolean(false);
    if (w == "null") return PObj::null();
    unsigned char first = w.empty() ? 0 : static_cast<unsigned char>(w[0]);
    // An unknown word such as "foo" becomes the number 0; its bytes are already consumed, so the
    // caller moves on.
    if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9')))
        return PObj::num("0");
    if (!allDigits(w)) return PObj::num(std::move(w));

    // Digits alone may start a reference "num gen R".
    int64_t mark = p;
    // Puts the cursor back behind the first number, so that in "1 2 3" the 2 is read again as its
    // own object. It moves w away, so nothing may use w afterwards.
    auto fallBack = [&] {
        p = mark;
        return PObj::num(std::move(w));
    };
    skipWS();
    if (atEnd() || !(at(p) >= '0' && at(p) <= '9')) return fallBack();
    std::string second = word();
    if (!allDigits(second)) return fallBack();
    skipWS();
    if (atEnd() || at(p) != 'R') return fallBack();
    // The R must stand alone: "12 0 R" is a reference, but in "12 0 RG" the 12 stays a number.
    if (p + 1 < len() && isRegular(at(p + 1))) return fallBack();
    std::optional<int64_t> num = PObj::num(w).intValue(), gen = PObj::num(second).intValue();
    if (!num || !gen) return fallBack();
    ++p;
    return PObj::ref(*num, *gen);
}

std::string PParser::parseName() {
    std::string out;
    while (p < len()) {
        unsigned char c = at(p);
        if (isWS(c) || isDelim(c)) break;
        if (c == '#' && p + 2 < len()) {
            int v = nameEscape(at(p + 1), at(p + 2));
            if (v >= 0) {
                out += char(v);
                p += 3;
                continue;
            }
        }
        out += char(c);
        ++p;
    }
    return out;
}

std::string PParser::parseLiteralString() {
    std::string out;
    ++p; // "("
    int nest = 1;
    while (p < len()) {
        unsigned char c = at(p);
        if (c == '(') {
            ++nest;
            out += char(c);
            ++p;
        } else if (c == ')') {
            ++p;
            // The bracket that matches the opening one ends the string; inner pairs are kept as
            // content, so "(a(b)c)" gives "a(b)c".
            if (nest == 1) return out;
            --nest;
            out += char(c);
        } else if (c == '\\') {
            if (p + 1 >= len()) {
                out += char(c);
                ++p;
                break;
            }
            unsigned char e = at(p + 1);
            p += 2;
            switch (e) {
            case '\n': break;
            case '\r':
                if (p < len() && at(p) == '\n') ++p;
                break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    // Up to two more octal digits follow the first, and the low byte of the value
                    // is kept: "\101" gives 65, while "\400" is 256 and gives 0.
                    for (int k = 0; k < 2 && p < len() && at(p) >= '0' && at(p) <= '7'; ++k, ++p)
                        v = v * 8 + (at(p) - '0');
                    out += char(v & 0xFF);
                } else {
                    out += char(e);
                }
            }
        } else {
            out += char(c);
            ++p;
        }
    }
    return out;
}

std::string PParser::parseHexString() {
    std::string out;
    ++p; // "<"
    // Finds the next hex digit, skipping everything but ">"; -1 at ">" (consumed)
    // or at the end of the buffer.
    auto next = [&]() -> int {
        while (p < len()) {
            unsigned char c = at(p++);
            if (c == '>') return -1;
            int d = hexDigit(c);
            if (d >= 0) return d;
        }
        return -1;
    };
    for (;;) {
        int hi = next();
        if (hi < 0) break;
        int lo = next();
        if (lo < 0) {
            // An odd last digit is taken as the high half with 0 below it: "<ABC>" gives the bytes
            // AB C0.
            out += char(hi << 4);
            break;
        }
        out += char(hi * 16 + lo);
    }
    return out;
}

PObj PParser::parseDict() {
    PDict d;
    for (;;) {
        skipWS();
        if (atEnd()) break;
        unsigned char c = at(p++);
        if (c == '/') {
            std::string key = parseName();
            skipWS();
            // A key directly before the closing ">" has no value and is stored as null.
            // parseObject would return nothing there and the key would be lost.
            if (!atEnd() && at(p) == '>') {
                d.insert_or_assign(std::move(key), PObj::null());
                continue;
            }
            // A repeated key takes its last value. When no object can start here the key is
            // dropped, and the loop skips the offending byte.
            if (auto v = parseObject()) d.insert_or_assign(std::move(key), std::move(*v));
        } else if (c == '>') {
            if (p < len() && at(p) == '>') ++p;
            break;
        }
    }
    return PObj::dict(std::move(d));
}
