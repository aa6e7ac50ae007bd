/*
 * Plain string helpers that hold no state and report bad input through empty results. numbersIn
 * gathers digit runs and passes each to readWhole, which alone decides whether a run is a usable
 * number.
 */
#include "app/pagecommands/PageCommandTextUtil.h"

#include <cctype>
#include <limits>

namespace PageCommandParser {

std::string replacePlain(std::string text, const std::string& from, const std::string& to) {
    // An empty `from` is found at every position, so without this the loop below would never end.
    if (from.empty()) return text;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Skipping past the inserted text keeps it from being matched again: replacing "a" by "aa"
        // would otherwise never finish.
        at += to.size();
    }
    return text;
}

std::string trimBlanks(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

std::vector<std::string> splitDropEmpty(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : text) {
        if (c == separator) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) out.push_back(piece);
    return out;
}

std::optional<long long> readWhole(const std::string& piece) {
    if (piece.empty()) return std::nullopt;
    long long value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Tests before multiplying, so the sum can't overflow: after 922337203685477580 a digit 7
        // is accepted and an 8 is refused.
        if (value > (std::numeric_limits<long long>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<long long> numbersIn(const std::string& text) {
    std::vector<long long> out;
    std::string run;
    auto flush = [&] {
        if (auto v = readWhole(run)) out.push_back(*v);
        run.clear();
    };
    for (char c : text) {
        if (c >= '0' && c <= '9')
            run.push_back(c);
        else
            flush();
    }
    // Stores a run that reaches the end of the text; an empty run adds nothing.
    flush();
    return out;
}

} // namespace PageCommandParser
