#pragma once
// The body of a DOCX main part (word/document.xml) as byte ranges: one item
// per body child, with what the editor needs to show it and to rewrite a
// changed paragraph without touching anything around it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/codec/EditDocument.h"

namespace editor::docx {

// One child element of a property list (w:pPr or w:rPr), by local name.
struct PropChild {
    std::string name;
    size_t begin = 0, end = 0;
};

// A property list element and its direct children.
struct PropList {
    bool present = false;
    size_t begin = 0, end = 0;
    std::vector<PropChild> children;
};

struct Run {
    PropList props; // w:rPr
    TextStyle style;
    std::string text;
};

struct Item {
    size_t begin = 0, end = 0; // the element's bytes
    size_t startTagEnd = 0; // end of its start tag
    bool selfClosing = false;
    bool paragraph = false; // a w:p
    bool locked = false;
    std::string lockedLabel;
    std::string align;
    std::string text; // everything it shows, for a locked island
    PropList paraProps; // w:pPr of a paragraph
    bool paraPropsUnsafeToCopy = false; // holds a section break or a tracked change
    std::vector<Run> runs; // direct runs of an editable paragraph
};

struct Body {
    std::string prefix; // the WordprocessingML namespace prefix ("w"; "" for a default namespace)
    std::vector<Item> items;
    // Where the body's closing part starts: its final section properties, or
    // its end tag. Everything before the first item is the body's opening.
    size_t trailerBegin = 0;
};

// Nothing, with `reason` set, when the part is not well-formed XML or has no body.
std::optional<Body> parseBody(std::string_view xml, std::string& reason);

// The editor blocks of a parsed body.
std::vector<Block> blocksOf(const Body& body);

} // namespace editor::docx
