#pragma once
// Tokenizer and object parser for PDF object syntax, reading a byte buffer at
// any offset. It never throws: malformed input gives an absent result or a
// best-effort object, and the caller decides what is fatal.
#include "app/pdf/PObj.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class PParser {
public:
    // Most calls that are open at once in parseObject; deeper input is skipped.
    static constexpr int64_t maxDepth = 200;

    // `b` is not copied: the buffer must outlive the parser. A negative
    // position starts at 0.
    PParser(std::string_view b, int64_t at) : b(b), p(at < 0 ? 0 : at) {}

    std::string_view b;
    int64_t p;
    int64_t depth = 0;

    static bool isWS(unsigned char c) {
        return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
    }
    static bool isDelim(unsigned char c) {
        switch (c) {
        case '(': case ')': case '<': case '>': case '[': case ']':
        case '{': case '}': case '/': case '%': return true;
        default: return false;
        }
    }
    static bool isRegular(unsigned char c) { return !isWS(c) && !isDelim(c); }
    // The value of a hexadecimal digit, or -1.
    static int hexDigit(unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    bool atEnd() const { return p >= int64_t(b.size()); }
    // Skips whitespace and comments ("%" up to, not including, LF or CR).
    void skipWS();
    // The run of regular bytes at p (possibly empty), as UTF-8 text with invalid
    // sequences replaced by U+FFFD.
    std::string word();
    // True when the bytes at p are `s` and no regular byte follows; p stays.
    bool peekWord(std::string_view s) const;
    // One complete object at p; absent at the end, at the depth limit and at a
    // stray closing delimiter (nothing consumed then).
    std::optional<PObj> parseObject();
    // Called with p just after "/".
    std::string parseName();
    // Called with p at "(".
    std::string parseLiteralString();
    // Called with p at "<".
    std::string parseHexString();
    // Called with p just after "<<".
    PObj parseDict();

private:
    unsigned char at(int64_t i) const { return static_cast<unsigned char>(b[size_t(i)]); }
    int64_t len() const { return int64_t(b.size()); }
    PObj parseArray();
    PObj parseWordObject();
};

// Replaces invalid UTF-8 sequences with U+FFFD (maximal subparts, one each).
std::string pdfUtf8Lossy(std::string_view bytes);
