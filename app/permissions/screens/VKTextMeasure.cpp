// The fixed-metric text estimate, the installed measure, and the estimate's
// rule for a screen text's size.
#include "app/permissions/screens/VKTextMeasure.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Code points in a UTF-8 text (continuation bytes are not counted).
std::size_t codePoints(const std::string &text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The lengths, in characters, of the lines greedy word wrap makes of one
// paragraph at `perLine` characters a line (no limit when 0); a word longer
// than a line is broken inside.
std::vector<std::size_t> paragraphLines(const std::string &paragraph, std::size_t perLine) {
    if (perLine == 0) return {codePoints(paragraph)};
    std::vector<std::size_t> lines;
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < paragraph.size()) {
        const std::size_t space = paragraph.find(' ', pos);
        const std::string word =
            paragraph.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        pos = space == std::string::npos ? paragraph.size() : space + 1;
        std::size_t length = codePoints(word);
        // The 1 is the space that joins the word to the line. At 10 characters a line, 4 used and
        // a word of 5 need 10 and still fit; a word of 6 needs 11 and starts a new line.
        const std::size_t needed = used == 0 ? length : used + 1 + length;
        if (needed <= perLine) {
            used = needed;
            continue;
        }
        if (used > 0) {
            lines.push_back(used);
            used = 0;
        }
        // A word of 25 characters at 10 a line gives lines of 10 and 10 and leaves 5 open, so that
        // the next word can still join them.
        while (length > perLine) {
            lines.push_back(perLine);
            length -= perLine;
        }
        used = length;
    }
    // Pushed even when nothing was used, so an empty paragraph counts as one line and the result
    // is never empty.
    lines.push_back(used);
    return lines;
}

// Every line of a text, paragraph by paragraph.
std::vector<std::size_t> textLines(const std::string &text, std::size_t perLine) {
    std::vector<std::size_t> lines;
    std::size_t start = 0;
    // What follows the last line feed is taken too, even when it is empty: a single letter and a
    // line feed give lines of 1 and 0 characters.
    while (true) {
        const std::size_t end = text.find('\n', start);
        const auto paragraph =
            paragraphLines(text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                           perLine);
        lines.insert(lines.end(), paragraph.begin(), paragraph.end());
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

class EstimatedTextMeasure final : public VKTextMeasure {
public:
    double height(const std::string &text, double size, double width) const override {
        const double charWidth = size * 0.5;
        // At least one character a line, because paragraphLines takes 0 as no limit. At size 13 a
        // character is 6.5 wide, so a width of 100 holds 15.
        const auto perLine = std::max<std::size_t>(1, std::size_t(std::floor(width / charWidth)));
        return double(textLines(text, perLine).size()) * size * 1.2;
    }
};

std::shared_ptr<const VKTextMeasure> &installedTextMeasure() {
    static std::shared_ptr<const VKTextMeasure> measure;
    return measure;
}

} // namespace

VKSize VKTextMeasure::size(const VKSceneText &text, double width) const {
    const VKFont &font = text.font;
    double charWidth = font.size * (font.monospace ? 0.6 : 0.5);
    if (font.weight != VKFontWeight::regular) charWidth *= 1.05;
    charWidth += font.tracking;
    const bool wraps = text.wraps && width >= 0;
    // A text that does not wrap, or a negative width, passes 0 and is then split at line feeds
    // only.
    const std::size_t perLine =
        wraps ? std::max<std::size_t>(1, std::size_t(std::floor(width / charWidth))) : 0;
    const auto lines = textLines(text.string(), perLine);
    // textLines returns at least one line, even for an empty text, so there is an element to
    // dereference.
    const std::size_t widest = *std::max_element(lines.begin(), lines.end());
    return {double(widest) * charWidth, double(lines.size()) * font.size * 1.2};
}

namespace VKTextMeasures {

const VKTextMeasure &estimate() {
    static const EstimatedTextMeasure measure;
    return measure;
}

const VKTextMeasure &current() {
    const auto &installed = installedTextMeasure();
    // The reference holds only while that measure stays installed or is owned elsewhere, so look
    // it up again after an install.
    return installed ? *installed : estimate();
}

void install(std::shared_ptr<const VKTextMeasure> measure) {
    installedTextMeasure() = std::move(measure);
}

} // namespace VKTextMeasures
