#pragma once
// Text as the wizard's screens set it: a font of the desktop's UI family at a
// size and weight, and runs that may differ in colour, weight, underline or
// carry a link. Plain values; the toolkit lays them out (pango) and the text
// measure sizes them the same way.
#include "menukit/VKColor.h"

#include <optional>
#include <string>
#include <vector>

enum class VKFontWeight { regular, medium, semibold, bold };

struct VKFont {
    double size = 13;  // points
    VKFontWeight weight = VKFontWeight::regular;
    bool monospace = false;  // the desktop's monospaced family instead
    double tracking = 0;     // extra points between letters
    friend bool operator==(const VKFont &, const VKFont &) = default;
};

struct VKTextRun {
    std::string text;
    // Unset: the text's own colour and weight.
    std::optional<VKColor> color;
    std::optional<VKFontWeight> weight;
    bool underline = false;
    // A link target: the live view makes the run's area a link control that
    // hands this to the screen's link handler.
    std::optional<std::string> link;
    friend bool operator==(const VKTextRun &, const VKTextRun &) = default;
};

enum class VKTextAlign { leading, center, trailing };

struct VKSceneText {
    std::vector<VKTextRun> runs;
    VKFont font;
    VKColor color;
    VKTextAlign align = VKTextAlign::leading;
    // Wrapped at word breaks within the item's width; false keeps one line.
    bool wraps = true;

    // One run of plain text.
    static VKSceneText plain(std::string text, VKFont font, VKColor color,
                             VKTextAlign align = VKTextAlign::leading) {
        VKSceneText t;
        t.runs.push_back(VKTextRun{std::move(text), std::nullopt, std::nullopt, false, std::nullopt});
        t.font = font;
        t.color = color;
        t.align = align;
        return t;
    }
    // The runs' texts joined.
    std::string string() const {
        std::string s;
        for (const auto &run : runs) s += run.text;
        return s;
    }
    friend bool operator==(const VKSceneText &, const VKSceneText &) = default;
};
