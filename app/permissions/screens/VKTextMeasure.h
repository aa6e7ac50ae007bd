#pragma once
// How much room a text takes in the desktop's UI font: the checklist sizes its
// window and rows with it, and the wizard's screens lay their texts out with
// it. The toolkit layer installs a measure that lays the text out for real;
// without one the estimate below answers, so that core code and its tests
// size the screens without a font engine.
#include "app/permissions/screens/VKSceneText.h"
#include "menukit/VKGeometry.h"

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
    // The size of a screen text laid out within `width` (wrapping as the text
    // says; a negative width never wraps): the widest line's width and the
    // height of all lines. The default is the estimate's rule.
    virtual VKSize size(const VKSceneText &text, double width) const;
};

namespace VKTextMeasures {

// A fixed-metric estimate: every character half the size wide (0.6 for the
// monospaced family, a twentieth more from medium weight up), every line 1.2
// times the size high, greedy word wrap. One-line texts measure exactly one
// line, and longer texts grow a line at a time.
const VKTextMeasure &estimate();

// The installed measure, else the estimate. Main thread only.
const VKTextMeasure &current();
// Installs a measure; none goes back to the estimate.
void install(std::shared_ptr<const VKTextMeasure> measure);

} // namespace VKTextMeasures
