// Inline markdown for notice bodies: the spans a one-paragraph toast can
// carry. Block syntax (headings, lists, quotes) is not interpreted; line
// breaks and runs of spaces stay as written.
#include "app/notices/VKNoticeContent.h"
#include "platform/text/Utf8.h"

#include <cctype>
#include <string_view>

namespace {

bool isPunct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    VKNoticeText parse() {
        VKNoticeText out;
        parseRange(0, s_.size(), VKNoticeRun{}, out);
        return out;
    }

private:
    void emit(VKNoticeText& out, const VKNoticeRun& style, std::string_view text) {
        if (text.empty()) return;
        if (!out.empty()) {
            VKNoticeRun& last = out.back();
            if (last.strong == style.strong && last.emphasis == style.emphasis &&
                last.code == style.code && last.strikethrough == style.strikethrough &&
                last.link == style.link) {
                last.text.append(text);
                return;
            }
        }
        VKNoticeRun run = style;
        run.text = std::string(text);
        out.push_back(std::move(run));
    }

    // The position of the closing delimiter `delim` for an opener ending at
    // `from`, or npos. A closer is not preceded by white space; an underscore
    // closer is not followed by a word character.
    size_t findCloser(std::string_view delim, size_t from, size_t end) const {
        for (size_t i = from; i + delim.size() <= end; ++i) {
            if (s_[i] == '\\') {
                ++i;
                continue;
            }
            if (s_[i] == '`') { // code spans hide delimiters
                size_t close = findCodeClose(i, end);
                if (close != std::string_view::npos) {
                    i = close - 1;
                    continue;
                }
            }
            if (s_.compare(i, delim.size(), delim) != 0) continue;
            if (i == from || isSpace(s_[i - 1])) continue;
            size_t run = 0;
            while (i + run < end && s_[i + run] == delim[0]) ++run;
            // A longer run is not a single closer (** inside *); a double
            // closer takes the end of its run (***x*** is both, nested).
            if (delim.size() == 1 && run > 1) {
                i += run - 1;
                continue;
            }
            if (delim.size() == 2 && run > 2) i += run - 2;
            size_t after = i + delim.size();
            if (delim[0] == '_' && after < end && isWordChar(s_[after])) continue;
            return i;
        }
        return std::string_view::npos;
    }

    // For a backtick run starting at `open`, the position just past the
    // matching run of equal length, or npos.
    size_t findCodeClose(size_t open, size_t end) const {
        size_t n = 0;
        while (open + n < end && s_[open + n] == '`') ++n;
        for (size_t i = open + n; i < end;) {
            if (s_[i] != '`') {
                ++i;
                continue;
            }
            size_t m = 0;
            while (i + m < end && s_[i + m] == '`') ++m;
            if (m == n) return i + m;
            i += m;
        }
        return std::string_view::npos;
    }

    void parseRange(size_t pos, size_t end, const VKNoticeRun& style, VKNoticeText& out) {
        size_t textStart = pos;
        auto flush = [&](size_t upTo) {
            emit(out, style, s_.substr(textStart, upTo - textStart));
        };
        while (pos < end) {
            char c = s_[pos];
            if (c == '\\' && pos + 1 < end && isPunct(s_[pos + 1])) {
                flush(pos);
                textStart = pos + 1; // the escaped character is literal
                pos += 2;
                continue;
            }
            if (c == '`') {
                size_t close = findCodeClose(pos, end);
                size_t n = 0;
                while (pos + n < end && s_[pos + n] == '`') ++n;
                if (close == std::string_view::npos) {
                    pos += n; // an unmatched run is literal
                    continue;
                }
                flush(pos);
                std::string_view inner = s_.substr(pos + n, close - n - (pos + n));
                // One space on each side is padding when both are there.
                if (inner.size() >= 2 && inner.front() == ' ' && inner.back() == ' ' &&
                    inner.find_first_not_of(' ') != std::string_view::npos)
                    inner = inner.substr(1, inner.size() - 2);
                VKNoticeRun code = style;
                code.code = true;
                emit(out, code, inner);
                pos = textStart = close;
                continue;
            }
            if (c == '[') {
                if (size_t consumed = tryLink(pos, end, style, out, [&] { flush(pos); })) {
                    pos = textStart = pos + consumed;
                    continue;
                }
            }
            if (c == '*' || c == '_' || c == '~') {
                size_t run = 0;
                while (pos + run < end && s_[pos + run] == c) ++run;
                bool leftFlanking = pos + run < end && !isSpace(s_[pos + run]);
                bool intraword = c == '_' && pos > 0 && isWordChar(s_[pos - 1]);
                if (leftFlanking && !intraword) {
                    // Try the longest delimiter first: ** before *.
                    for (size_t len : {size_t(2), size_t(1)}) {
                        if (run < len || (c == '~' && len != 2)) continue;
                        std::string_view delim = s_.substr(pos, len);
                        size_t close = findCloser(delim, pos + len, end);
                        if (close == std::string_view::npos) continue;
                        flush(pos);
                        VKNoticeRun inner = style;
                        if (c == '~') inner.strikethrough = true;
                        else if (len == 2) inner.strong = true;
                        else inner.emphasis = true;
                        parseRange(pos + len, close, inner, out);
                        pos = textStart = close + len;
                        goto next;
                    }
                }
                pos += run;
                continue;
            }
            ++pos;
        next:;
        }
        flush(end);
    }

    // [text](destination): parses the text with the link set; answers the
    // length consumed, or 0 when this is no link.
    template <class Flush>
    size_t tryLink(size_t open, size_t end, const VKNoticeRun& style, VKNoticeText& out,
                   Flush flush) {
        int depth = 0;
        size_t closeBracket = std::string_view::npos;
        for (size_t i = open + 1; i < end; ++i) {
            if (s_[i] == '\\') {
                ++i;
                continue;
            }
            if (s_[i] == '[') ++depth;
            if (s_[i] == ']') {
                if (depth == 0) {
                    closeBracket = i;
                    break;
                }
                --depth;
            }
        }
        if (closeBracket == std::string_view::npos || closeBracket + 1 >= end ||
            s_[closeBracket + 1] != '(')
            return 0;
        size_t closeParen = s_.find(')', closeBracket + 2);
        if (closeParen == std::string_view::npos || closeParen >= end) return 0;
        std::string_view dest = s_.substr(closeBracket + 2, closeParen - closeBracket - 2);
        if (dest.find_first_of(" \t\n") != std::string_view::npos) return 0;
        flush();
        VKNoticeRun linked = style;
        linked.link = std::string(dest);
        parseRange(open + 1, closeBracket, linked, out);
        return closeParen + 1 - open;
    }

    std::string_view s_;
};

} // namespace

std::optional<VKNoticeText> vkParseInlineMarkdown(const std::string& text) {
    if (!platform::text::isValidUtf8(text)) return std::nullopt;
    return Parser(text).parse();
}
