#pragma once
// The editor's model of a word-processing or text document: a list of blocks
// (paragraphs, and locked islands the editor shows but cannot change), each a
// list of styled runs. The editor page speaks this model as JSON.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace editor {

// The formatting the editor can set on a run. Empty `font`, a `sizePt` of 0
// and an empty `color` mean "the document's default".
struct TextStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::string font;
    double sizePt = 0;
    std::string color; // "#rrggbb" or ""
    bool operator==(const TextStyle&) const = default;
};

// Text of one run: "\t" is a tab, "\n" a line break inside the paragraph.
struct TextRun {
    std::string text;
    TextStyle style;
    bool operator==(const TextRun&) const = default;
};

struct Block {
    // The block's place in the file it was read from. A block the editor made
    // (a split paragraph, a pasted one) has an empty id or one the file does
    // not know; it is written as a new paragraph.
    std::string id;
    // A locked island (a table, a picture, a field…): shown with its text,
    // written back exactly as it was read.
    bool locked = false;
    std::vector<TextRun> runs;
    std::string align; // "", "left", "center", "right", "justify"
    std::string lockedLabel; // "Table", "Picture", … shown on a locked island
    bool operator==(const Block&) const = default;
};

struct EditDocument {
    std::string format; // "docx", "rtf", "txt"
    std::vector<Block> blocks;
    // What editing this document cannot keep, as short phrases ("text
    // effects"); empty when an edit keeps everything it does not touch.
    std::vector<std::string> cannotCarry;
    bool operator==(const EditDocument&) const = default;
};

// The block's text, runs joined.
std::string blockText(const Block& block);

// JSON: {"format", "blocks": [{"id", "locked", "align", "lockedLabel",
// "runs": [{"text", "style": {"bold", "italic", "underline", "font",
// "sizePt", "color"}}]}], "cannotCarry": [...]}.
nlohmann::json toJson(const EditDocument& document);
// Tolerant of what a page sends: missing or mistyped members take their
// defaults, entries that are not objects are passed over; never throws.
EditDocument fromJson(const nlohmann::json& json);

} // namespace editor
