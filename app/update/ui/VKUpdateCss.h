#pragma once
// The style sheets of the update card and the updated toast: colours written
// as CSS and one provider per sheet on the default display, replaced when
// the sheet is loaded again (the card's fill follows the accent). Main
// thread.
#include "menukit/VKColor.h"

#include <string>

namespace VKUpdateCss {

// "rgba(r, g, b, a)" with r, g, b in 0..255.
std::string rgba(const VKColor &color);
// Replaces every `token` in `text` with `value`.
void substitute(std::string &text, const std::string &token, const std::string &value);
// Loads `css` as the sheet `name` at application priority; without a display
// nothing happens.
void load(const std::string &name, const std::string &css);

} // namespace VKUpdateCss
