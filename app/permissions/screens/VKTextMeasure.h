#pragma once
// How tall a text is in the desktop's UI font: the checklist sizes its window
// and rows with it. The toolkit layer installs a measure that lays the text
// out for real; without one the estimate below answers, so that core code and
// its tests size the checklist without a font engine.
#include <memory>
#include <string>

class VKTextMeasure {
public:
    virtual ~VKTextMeasure() = default;
    // The height in points of `text` in the UI font at `size` points, laid out
    // within `width` points and unlimited height, wrapping at word breaks
    // (inside a word only when the word alone is wider); a line feed starts a
    // new line. The line spacing of the font is included.
    virtual double height(const std::string &text, double size, double width) const = 0;
};

namespace VKTextMeasures {

// A fixed-metric estimate: every character half the size wide, every line
// 1.2 times the size high, greedy word wrap. One-line texts measure exactly
// one line, and longer texts grow a line at a time.
const VKTextMeasure &estimate();

// The installed measure, else the estimate. Main thread only.
const VKTextMeasure &current();
// Installs a measure; none goes back to the estimate.
void install(std::shared_ptr<const VKTextMeasure> measure);

} // namespace VKTextMeasures
