#include "platform/text/RtfText.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cctype>
#include <set>
#include <vector>

namespace platform::text {
namespace {

void appendUtf8(std::string& out, char32_t cp) {
    icu::UnicodeString s(static_cast<UChar32>(cp));
    s.toUTF8String(out);
}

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

struct GroupState {
    bool skip = false;
    int unicodeSkip = 1; // characters to drop after \uN
};

} // namespace

std::string decodeCodePage(std::string_view bytes, int codePage) {
    std::string name = "windows-" + std::to_string(codePage > 0 ? codePage : 1252);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString s(bytes.data(), static_cast<int32_t>(bytes.size()), name.c_str());
    if (s.isBogus()) s = icu::UnicodeString(bytes.data(), static_cast<int32_t>(bytes.size()), "windows-1252");
    (void)status;
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::optional<std::string> rtfPlainText(std::string_view rtf) {
    if (rtf.substr(0, 5) != "{\\rtf") return std::nullopt;
    std::string out;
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

    size_t i = 0;
    const size_t n = rtf.size();
    while (i < n) {
        char c = rtf[i];
        if (c == '{') {
            stack.push_back(stack.back());
            ++i;
            continue;
        }
        if (c == '}') {
            if (stack.size() > 1) stack.pop_back();
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            if (dropChars > 0) {
                --dropChars;
            } else {
                emit(std::string(1, c));
            }
            ++i;
            continue;
        }
        // A control sequence.
        if (i + 1 >= n) break;
        char next = rtf[i + 1];
        if (next == '\'') {
            if (i + 3 < n && std::isxdigit(static_cast<unsigned char>(rtf[i + 2])) &&
                std::isxdigit(static_cast<unsigned char>(rtf[i + 3]))) {
                char byte = static_cast<char>(std::stoi(std::string(rtf.substr(i + 2, 2)), nullptr, 16));
                if (dropChars > 0)
                    --dropChars;
                else if (!stack.back().skip)
                    pendingBytes.push_back(byte);
            }
            i += 4;
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(next))) {
            i += 2;
            switch (next) {
            case '\\': case '{': case '}': emit(std::string(1, next)); break;
            case '~': emit("\u00a0"); break;
            case '_': emit("-"); break;
            case '*': stack.back().skip = true; break;
            case '\r': case '\n': emit("\n"); break;
            default: break; // \- optional hyphen and other symbols show nothing
            }
            continue;
        }
        size_t start = i + 1, end = start;
        while (end < n && std::isalpha(static_cast<unsigned char>(rtf[end]))) ++end;
        std::string word(rtf.substr(start, end - start));
        bool hasParam = false;
        long param = 0;
        size_t p = end;
        bool negative = p < n && rtf[p] == '-';
        if (negative) ++p;
        size_t digits = p;
        while (p < n && std::isdigit(static_cast<unsigned char>(rtf[p])) && p - digits < 10) ++p;
        if (p > digits) {
            hasParam = true;
            param = std::stol(std::string(rtf.substr(digits, p - digits)));
            if (negative) param = -param;
            end = p;
        }
        if (end < n && rtf[end] == ' ') ++end; // the delimiter belongs to the word
        i = end;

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
            long cp = param < 0 ? param + 65536 : param;
            if (!stack.back().skip && cp > 0) {
                flushBytes();
                appendUtf8(out, static_cast<char32_t>(cp));
            }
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
        if (word != "u") dropChars = 0;
    }
    flushBytes();
    return out;
}

} // namespace platform::text
