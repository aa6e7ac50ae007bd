/*
 * Works out the look of the library pages and applies it to open windows and to new page text.
 * Configuration values pass through choice(), which lets only listed names by; layout() and
 * palette() add their defaults, and sheet() turns the palette into a colour. recolour() updates
 * pages already showing, while historyPage() writes the same choices into a template.
 */
#include "app/shell/OpenSurface.h"

#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/GeneratedPages.h"
#include "platform/web/TabWindow.h"

#include <algorithm>
#include <map>

namespace OpenSurface {
namespace {

// A missing key, a value that is not a string and an unlisted name all give an empty string, which
// callers take as no choice. The type is tested before get(), which would throw on a number.
std::string choice(const ConfigDict& config, const char* key, const std::vector<std::string>& allowed) {
    auto it = config.find(key);
    if (it == config.end() || !it->is_string()) return {};
    const std::string value = it->get<std::string>();
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? value : std::string();
}

} // namespace

const std::vector<std::string>& layouts() {
    static const std::vector<std::string> names = {"covers", "live", "list", "preview", "columns"};
    return names;
}

const std::vector<std::string>& palettes() {
    static const std::vector<std::string> names = {"cream", "slate", "paper", "warmdark"};
    return names;
}

std::string layout(const ConfigDict& config) {
    std::string chosen = choice(config, "open_layout", layouts());
    return chosen.empty() ? "covers" : chosen;
}

std::string palette(const ConfigDict& config, bool dark) {
    std::string chosen = choice(config, "open_palette", palettes());
    if (!chosen.empty()) return chosen;
    // "pagedark" is not in palettes(), so it comes only from here: a configuration that names it
    // is treated as unset.
    return dark ? "pagedark" : "cream";
}

Sheet sheet(const ConfigDict& config, bool dark) {
    static const std::map<std::string, Sheet> sheets = {
        {"slate", {0.933, 0.945, 0.957}},    {"cream", {0.957, 0.937, 0.894}},
        {"paper", {1.0, 1.0, 1.0}},          {"warmdark", {0.110, 0.102, 0.090}},
        {"pagedark", {0.106, 0.106, 0.114}},
    };
    auto it = sheets.find(palette(config, dark));
    // Each name palette() can return has an entry; the fallback serves one added to palettes()
    // without a colour.
    return it != sheets.end() ? it->second : sheets.at("cream");
}

void recolour(const std::vector<std::shared_ptr<ReviewWC>>& windows, bool dark) {
    const ConfigDict config = loadConfig();
    // The colour and the script below use the same loaded configuration, so window and page agree.
    const Sheet colour = sheet(config, dark);
    // The page was written with the palette of its moment; one chosen by the
    // appearance changes with it.
    const std::string script = "if(document.body)document.body.dataset.palette=" +
                               BridgeValues::quote(palette(config, dark));
    for (const auto& wc : windows) {
        if (!wc || !wc->isOpenSurface)
            continue;
        if (auto window = wc->window())
            window->setBackground(platform::Rgb{colour.red, colour.green, colour.blue});
        if (wc->web)
            wc->web->evaluateJavaScript(script);
    }
}

std::string historyPage(const std::string& pageTemplate, const std::string& historyJSON,
                        const std::string& mode, const ConfigDict& config, bool dark) {
    std::string data = historyJSON;
    for (auto [from, to] : {std::pair<const char*, const char*>{"<", "\\u003c"}, {">", "\\u003e"},
                            {"\u2028", "\\u2028"}, {"\u2029", "\\u2029"}})
        data = replacingEvery(data, from, to);
    // One pass over the template, so a file name that happens to read like a
    // token is never replaced in turn.
    const std::pair<std::string, std::string> tokens[] = {{"__HISTORY_JSON__", data},
                                                          {"__START_MODE__", mode},
                                                          {"__OPEN_LAYOUT__", layout(config)},
                                                          {"__OPEN_PALETTE__", palette(config, dark)}};
    std::string page;
    for (size_t i = 0; i < pageTemplate.size();) {
        bool replaced = false;
        for (const auto& [token, value] : tokens)
            if (pageTemplate.compare(i, token.size(), token) == 0) {
                page += value;
                i += token.size();
                replaced = true;
                break;
            }
        // Copies one byte when no token starts here; multi-byte characters pass through intact,
        // byte by byte.
        if (!replaced) page += pageTemplate[i++];
    }
    return page;
}

} // namespace OpenSurface
