/*
 * Cuts RTF source into tokens, one for each call of next, by looking at the character at the
 * current position and, after a backslash, at the one that follows. The lexer keeps nothing but
 * that position: it doesn't track group nesting or interpret control words. The views in a token
 * point into the input, which must outlive them.
 */
#include "platform/text/RtfLexer.h"

#include "platform/text/HexDigit.h"

#include <cctype>

namespace platform::text {

namespace {
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
} // namespace

bool RtfLexer::next(RtfToken& token) {
    const size_t n = rtf_.size();
    while (at_ < n && (rtf_[at_] == '\r' || rtf_[at_] == '\n')) ++at_;
    if (at_ >= n) return false;
    // Callers reuse one token object, so fields from the previous token are cleared here.
    token = RtfToken{};
    token.begin = at_;
    char c = rtf_[at_];
    if (c == '{' || c == '}') {
        token.kind = c == '{' ? RtfToken::Kind::Open : RtfToken::Kind::Close;
        token.end = ++at_;
        return true;
    }
    if (c != '\\') {
        size_t end = at_;
        while (end < n && rtf_[end] != '\\' && rtf_[end] != '{' && rtf_[end] != '}' && rtf_[end] != '\r' &&
               rtf_[end] != '\n')
            ++end;
        token.kind = RtfToken::Kind::Text;
        token.text = rtf_.substr(at_, end - at_);
        token.end = at_ = end;
        return true;
    }
    if (at_ + 1 >= n) { // a lone backslash at the very end
        token.kind = RtfToken::Kind::Symbol;
        token.end = at_ = n;
        return true;
    }
    char next = rtf_[at_ + 1];
    if (next == '\'') {
        token.kind = RtfToken::Kind::Hex;
        // Both digits must lie inside the input; a cut-off escape takes what is left and keeps
        // validHex false. For \'e9 the byte is 14 * 16 + 9 = 233.
        if (at_ + 3 < n) {
            int hi = hexDigitValue(rtf_[at_ + 2]), lo = hexDigitValue(rtf_[at_ + 3]);
            token.validHex = hi >= 0 && lo >= 0;
            if (token.validHex) token.byte = static_cast<unsigned char>(hi * 16 + lo);
        }
        at_ = std::min(n, at_ + 4);
        token.end = at_;
        return true;
    }
    if (!isAlpha(next)) {
        token.kind = RtfToken::Kind::Symbol;
        token.symbol = next;
        token.end = at_ += 2;
        return true;
    }
    size_t start = at_ + 1, end = start;
    while (end < n && isAlpha(rtf_[end])) ++end;
    token.kind = RtfToken::Kind::Word;
    token.word = rtf_.substr(start, end - start);
    size_t p = end;
    bool negative = p < n && rtf_[p] == '-';
    if (negative) ++p;
    // Digits are counted from here, after the sign; those past the tenth are left for the next
    // token.
    size_t digits = p;
    long value = 0;
    while (p < n && isDigit(rtf_[p]) && p - digits < 10) value = value * 10 + (rtf_[p++] - '0');
    if (p > digits) {
        token.hasParam = true;
        token.param = negative ? -value : value;
        // The sign is consumed only when digits follow: \li-720 has the parameter -720, but \b-x
        // is the word b and then the text "-x".
        end = p;
    }
    // Only one space is taken; a second one is document text.
    if (end < n && rtf_[end] == ' ') ++end; // the delimiter belongs to the word
    token.end = at_ = end;
    return true;
}

} // namespace platform::text
