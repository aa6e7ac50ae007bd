#include "platform/text/RtfText.h"

#include "platform/text/RtfLexer.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

namespace platform::text {
namespace {

void appendUtf8(std::string& out, char32_t cp) {
    icu::UnicodeString s(static_cast<UChar32>(cp));
    s.toUTF8String(out);
}

// Control words that hide the rest of the group they appear in, nested groups included.
const std::set<std::string>& skippedDestinations() {
    static const std::set<std::string> names = {
        "fonttbl",  "colortbl", "stylesheet", "info",      "pict",       "header",         "headerl",
        "headerr",  "headerf",  "footer",     "footerl",   "footerr",    "footerf",        "footnote",
        "object",   "themedata", "colorschememapping", "latentstyles", "datastore", "xmlnsdecl", "listtable",
        "listoverridetable", "rsidtbl", "generator", "filetbl", "revtbl", "pgdsctbl", "fldinst", "xe", "tc",
        "bkmkstart", "bkmkend", "template", "nonshppict", "shpinst", "mmathPr", "wgrffmtfilter", "docvar",
    };
    return names;
}

// Settings copied when a group opens and dropped when it closes, so a change inside braces doesn't
// leak out.
struct GroupState {
    bool skip = false;
    int unicodeSkip = 1; // characters to drop after \uN
};

} // namespace

std::string decodeCodePage(std::string_view bytes, int codePage) {
    // A code page of zero or below counts as 1252.
    std::string name = "windows-" + std::to_string(codePage > 0 ? codePage : 1252);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString s(bytes.data(), static_cast<int32_t>(bytes.size()), name.c_str());
    // ICU leaves the string bogus when it has no converter for the name; 1252 is then used so that
    // the text isn't lost.
    if (s.isBogus()) s = icu::UnicodeString(bytes.data(), static_cast<int32_t>(bytes.size()), "windows-1252");
    (void)status;
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::optional<std::string> rtfPlainText(std::string_view rtf) {
    if (rtf.substr(0, 5) != "{\\rtf") return std::nullopt;
    std::string out;
    // In a double-byte code page such as 932 one character can span two \'hh tokens, so decoding
    // each byte alone would garble it.
    std::string pendingBytes; // \'hh bytes waiting to be decoded together
    int codePage = 1252;
    std::vector<GroupState> stack{GroupState{}};
    int dropChars = 0; // fallback characters still to skip after a \uN

    auto flushBytes = [&] {
        if (!pendingBytes.empty()) out += decodeCodePage(pendingBytes, codePage);
        pendingBytes.clear();
    };
    auto emit = [&](const std::string& text) {
        if (stack.back().skip) return;
        flushBytes();
        out += text;
    };

    RtfLexer lexer(rtf);
    RtfToken token;
    while (lexer.next(token)) {
        using Kind = RtfToken::Kind;
        if (token.kind == Kind::Open) {
            stack.push_back(stack.back());
            continue;
        }
        if (token.kind == Kind::Close) {
            // The bottom entry stays even when closing braces outnumber opening ones, because
            // stack.back() must stay valid.
            if (stack.size() > 1) stack.pop_back();
            continue;
        }
        if (token.kind == Kind::Text) {
            std::string_view text = token.text;
            size_t dropped = std::min(text.size(), size_t(std::max(0, dropChars)));
            dropChars -= int(dropped);
            if (dropped < text.size()) emit(std::string(text.substr(dropped)));
            continue;
        }
        if (token.kind == Kind::Hex) {
            if (token.validHex) {
                if (dropChars > 0)
                    --dropChars;
                else if (!stack.back().skip)
                    pendingBytes.push_back(static_cast<char>(token.byte));
            }
            continue;
        }
        if (token.kind == Kind::Symbol) {
            char next = token.symbol;
            switch (next) {
            case '\\': case '{': case '}': emit(std::string(1, next)); break;
            case '~': emit("\u00a0"); break;
            case '_': emit("-"); break;
            case '*': stack.back().skip = true; break;
            // A backslash before a raw line end works like \par.
            case '\r': case '\n': emit("\n"); break;
            default: break; // \- optional hyphen and other symbols show nothing
            }
            continue;
        }
        std::string word(token.word);
        bool hasParam = token.hasParam;
        long param = token.param;

        if (skippedDestinations().count(word)) {
            stack.back().skip = true;
        } else if (word == "par" || word == "line" || word == "sect" || word == "page") {
            emit("\n");
        } else if (word == "tab") {
            emit("\t");
        } else if (word == "cell") {
            emit("\t");
        } else if (word == "row") {
            emit("\n");
        } else if (word == "u" && hasParam) {
            // RTF writes parameters as signed 16-bit numbers, so values above 32767 arrive
            // negative: -3913 + 65536 = 61623, which is U+F0B7.
            long cp = param < 0 ? param + 65536 : param;
            if (!stack.back().skip && cp > 0) {
                flushBytes();
                appendUtf8(out, static_cast<char32_t>(cp));
            }
            // Set in skipped groups too, and it replaces any remaining count instead of adding to
            // it.
            dropChars = stack.back().unicodeSkip;
        } else if (word == "uc" && hasParam) {
            stack.back().unicodeSkip = static_cast<int>(std::max(0L, param));
        } else if (word == "ansicpg" && hasParam) {
            codePage = static_cast<int>(param);
        } else if (word == "emdash") {
            emit("\u2014");
        } else if (word == "endash") {
            emit("\u2013");
        } else if (word == "bullet") {
            emit("\u2022");
        } else if (word == "lquote") {
            emit("\u2018");
        } else if (word == "rquote") {
            emit("\u2019");
        } else if (word == "ldblquote") {
            emit("\u201c");
        } else if (word == "rdblquote") {
            emit("\u201d");
        }
        // Any other control word ends the fallback, so a leftover count can't eat body text after
        // it.
        if (word != "u") dropChars = 0;
    }
    // A document may end in \'hh bytes with nothing after them to trigger the flush.
    flushBytes();
    return out;
}

} // namespace platform::text
