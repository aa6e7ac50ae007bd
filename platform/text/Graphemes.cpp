/*
 * Splits UTF-8 text into user-perceived characters with ICU's character break iterator under the
 * root locale. graphemeBoundaries does the work, and the count and the split are both derived from
 * its list of offsets, so they agree with each other even when ICU fails and bytes stand in for
 * characters.
 */
#include "platform/text/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace platform::text {

std::vector<size_t> graphemeBoundaries(const std::string& utf8) {
    std::vector<size_t> out;
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        utext_close(text);
        // Fall back to bytes rather than fail: every byte a character.
        for (size_t i = 0; i <= utf8.size(); ++i) out.push_back(i);
        return out;
    }
    it->setText(text, status);
    // Over a UTF-8 UText the iterator reports native (byte) indices.
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) out.push_back(static_cast<size_t>(b));
    utext_close(text);
    // Callers rely on the last entry being the text's length, and on the list not being empty.
    if (out.empty() || out.back() != utf8.size()) out.push_back(utf8.size());
    return out;
}

// There is one more boundary than there are characters: "ab" gives {0, 1, 2}, so 2, and an empty
// text gives {0}, so 0.
size_t graphemeCount(const std::string& utf8) { return graphemeBoundaries(utf8).size() - 1; }

std::vector<std::string> graphemes(const std::string& utf8) {
    auto b = graphemeBoundaries(utf8);
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < b.size(); ++i) out.push_back(utf8.substr(b[i], b[i + 1] - b[i]));
    return out;
}

} // namespace platform::text
