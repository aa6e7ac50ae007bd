#pragma once
// The common look of the library pages (the history window): a layout and a
// palette chosen from small fixed tables by two configuration keys, and the
// background colour of each palette.
#include "app/support/ConfigDocument.h"

#include <memory>
#include <string>
#include <vector>

class ReviewWC;

namespace OpenSurface {

const std::vector<std::string>& layouts(); // "covers", "live", "list", "preview", "columns"
const std::vector<std::string>& palettes(); // "cream", "slate", "paper", "warmdark"

struct Sheet {
    double red = 0, green = 0, blue = 0;
    friend bool operator==(const Sheet&, const Sheet&) = default;
};

// "open_layout" when it names a layout, else "covers".
std::string layout(const ConfigDict& config);
// "open_palette" when it names a palette, else by the appearance: "pagedark"
// when dark, "cream" when light.
std::string palette(const ConfigDict& config, bool dark);
// The palette's background colour ("pagedark" has one too), else cream's.
Sheet sheet(const ConfigDict& config, bool dark);

// Gives every window of `windows` that shows a library page (its
// isOpenSurface flag set, hidden ones too) the sheet of the palette as the
// window's background, and its page that palette, for the appearance `dark`:
// the appearance commands, night flips and desktop flips call it. Reads the
// configuration once.
void recolour(const std::vector<std::shared_ptr<ReviewWC>>& windows, bool dark);

// The history page template with its tokens filled: the page JSON (with "<",
// ">", U+2028 and U+2029 written as \u escapes, so no file name can end the
// page's script), the start mode, the layout and the palette.
std::string historyPage(const std::string& pageTemplate, const std::string& historyJSON,
                        const std::string& mode, const ConfigDict& config, bool dark);

} // namespace OpenSurface
