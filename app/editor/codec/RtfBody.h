#pragma once
// An RTF document read as byte ranges: its font and colour tables, and its
// body cut into paragraphs, each with its styled text and the control words
// at its own level (the state it hands on to the paragraphs after it).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/codec/EditDocument.h"

namespace editor::rtf {

// Character formatting in effect at a point of the text.
struct CharState {
    bool bold = false, italic = false, underline = false;
    int font = -1; // -1: the document's default font
    int halfPoints = 24;
    int color = 0; // index into the colour table; 0 is automatic
    // Formatting the editor does not model (strike, highlight, caps…), by
    // kind, as the control word that sets it.
    std::map<std::string, std::string> effects;
    bool operator==(const CharState&) const = default;
};

struct Segment {
    std::string text;
    CharState state;
};

struct Range {
    size_t begin = 0, end = 0;
};

struct Paragraph {
    Range bytes;
    bool terminated = false; // ends with \par (or another paragraph end)
    std::string align;
    bool locked = false;
    std::string lockedLabel;
    std::string text; // what it shows
    std::vector<Segment> segments;
    // Control words and non-text groups at the paragraph's own level, in
    // order: written again before a rewritten paragraph so the formatting
    // state that later paragraphs inherit stays the same.
    std::vector<Range> carry;
    CharState endState; // the state at the paragraph's own level when it ends
    int depth = 0; // group depth at its start
};

struct Document {
    std::map<int, std::string> fonts;
    int defaultFont = 0;
    std::vector<std::string> colors; // "" for automatic, else "#rrggbb"
    bool colorTableHasAuto = false;
    std::optional<size_t> fontTableClose, colorTableClose; // offsets of their closing braces
    size_t tablesInsertAt = 0; // where a missing colour table goes
    std::vector<Paragraph> paragraphs;
    size_t bodyBegin = 0, trailerBegin = 0;
};

// Nothing, with `reason` set, when the bytes are not an RTF document.
std::optional<Document> parse(std::string_view rtf, std::string& reason);

TextStyle styleOf(const Document& document, const CharState& state);
std::vector<Block> blocksOf(const Document& document);

} // namespace editor::rtf
