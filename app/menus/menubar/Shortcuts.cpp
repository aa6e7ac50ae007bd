/*
 * Turns the table of changeable commands and the configuration's "shortcuts" texts into keys for
 * menu items. A menu takes a row with act and hands it to mic, which asks shortcutFor for the key;
 * that in turn reads an override through parseCombo. setShortcut writes the same dictionary and
 * shares the check on its shape with the reader. Nothing is cached, so a changed configuration
 * shows at the next lookup.
 */
#include "app/menus/menubar/Shortcuts.h"

#include "platform/text/Graphemes.h"
#include "platform/text/IcuRegex.h"

namespace menubar {
namespace {

std::string trimSpacesAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    // A blank piece must leave here: with b at npos, substr would throw.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// One value that is not a text rejects the whole dictionary, so its good entries are ignored too.
// An empty object passes.
bool isDictionaryOfTexts(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    for (const auto& [k, v] : value.items())
        if (!v.is_string()) return false;
    return true;
}

} // namespace

std::vector<CustomAction> customizableActions() {
    return {
        {"reload", "Reload & Recache", "r", kCommand, "reloadReview"},
        {"open", "Open…", "o", kCommand, "openConsolidated"},
        {"newtab", "New Tab", "t", kCommand, "newTab"},
        {"newwin", "New Window", "n", kCommand, "newWindow"},
        {"reopentab", "Reopen Closed Tab", "t", kCommand | kShift, "reopenClosedTab"},
        {"edit", "Open in Default App", "e", kCommand, "editFocused"},
        {"rotate", "Rotate Image", "", kNoMods, "rotateImage"},
        {"slideshow", "Slideshow", "", kNoMods, "slideshow"},
        {"theme", "Toggle Light / Dark", "", kNoMods, "toggleTheme"},
        {"history", "File History…", "", kNoMods, "openHistory"},
        {"library", "Library", "j", kCommand, "toggleLibrary"},
        {"shareonline", "Share Online…", "", kNoMods, "shareOnline"},
        {"myshares", "My Online Shares…", "", kNoMods, "myOnlineShares"},
        {"account", "Lumevaro Account", "", kNoMods, "signOutAccount"},
    };
}

CustomAction act(const std::string& id) {
    // The temporary table lives until the loop ends, so the row is returned as a copy. An unknown
    // id gives an empty row.
    for (auto& row : customizableActions())
        if (row.id == id) return row;
    return {};
}

KeyCombo parseCombo(const std::string& text) {
    const std::string lower = platform::text::lowercase(text);
    std::string key;
    std::uint32_t mods = kNoMods;
    size_t start = 0;
    // The "<=" lets the piece after the last "+" run, and size + 1 ends the loop. For "cmd+t",
    // start goes 0, 4, 6.
    while (start <= lower.size()) {
        size_t plus = lower.find('+', start);
        std::string piece = lower.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        start = plus == std::string::npos ? lower.size() + 1 : plus + 1;
        piece = trimSpacesAndTabs(piece);
        // Empty pieces are skipped, so "cmd++" yields Control and no key.
        if (piece.empty()) continue;
        if (piece == "cmd" || piece == "command" || piece == "\u2318" || piece == "ctrl" ||
            piece == "control" || piece == "\u2303")
            mods |= kControl; // one shortcut modifier on this desktop
        else if (piece == "shift" || piece == "\u21E7")
            mods |= kShift;
        else if (piece == "opt" || piece == "option" || piece == "alt" || piece == "\u2325")
            mods |= kOption;
        else if (piece == "return" || piece == "enter" || piece == "\u21A9")
            key = "\r";
        else if (piece == "space")
            key = " ";
        else {
            auto clusters = platform::text::graphemes(piece);
            // A later key piece replaces an earlier one: "a+b" gives "b".
            key = clusters.empty() ? piece.substr(0, 1) : clusters.front();
        }
    }
    return {key, mods};
}

KeyCombo shortcutFor(const CustomAction& row, const nlohmann::json& config) {
    const KeyCombo defaults{row.key, row.mods};
    auto it = config.find("shortcuts");
    if (it == config.end() || !isDictionaryOfTexts(*it)) return defaults;
    auto entry = it->find(row.id);
    if (entry == it->end()) return defaults;
    const std::string text = entry->get<std::string>();
    if (text.empty()) return defaults;
    // Must come before parsing, which would read "none" as the key "n".
    if (platform::text::lowercase(text) == kShortcutNone) return {"", kNoMods};
    KeyCombo parsed = parseCombo(text);
    // Modifiers alone, as in "cmd+shift", are not usable: the default key and its modifiers return
    // together.
    return parsed.first.empty() ? defaults : parsed;
}

MenuItem mic(const CustomAction& row, const nlohmann::json& config) {
    MenuItem item;
    item.title = row.label;
    item.action = row.sel;
    std::tie(item.key, item.mods) = shortcutFor(row, config);
    return item;
}

void setShortcut(nlohmann::json& config, const std::string& id, const std::string& text) {
    auto it = config.find("shortcuts");
    // Afterwards "shortcuts" is an object of texts, so both branches below can index it.
    if (it == config.end() || !isDictionaryOfTexts(*it)) config["shortcuts"] = nlohmann::json::object();
    if (text.empty())
        config["shortcuts"].erase(id);
    else
        config["shortcuts"][id] = text;
}

} // namespace menubar
