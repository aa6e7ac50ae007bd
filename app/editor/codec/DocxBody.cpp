/*
 * Parses the main part in one Expat pass and records, for the direct children of the body, their
 * byte ranges, text, runs and properties; a second step turns these items into editor blocks. The
 * Expat handlers share one State: the start handler sets a depth field on entering an element of
 * interest and the end handler clears it on leaving, so the fields tell where the parser stands.
 * Content that cannot be shown as styled runs locks its item but still contributes its text. The
 * recorded offsets hold for exactly the bytes that were parsed.
 */
#include "app/editor/codec/DocxBody.h"

#include <expat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "app/editor/codec/BlockSplice.h"
#include "app/editor/codec/FormatCodecs.h"

namespace editor::docx {

namespace {

// Transitional and strict files use different namespace URIs for the same elements; either one
// marks a name as WordprocessingML.
constexpr std::string_view kWordMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kWordStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
// A space cannot occur in an XML name, so splitting at it is unambiguous.
constexpr char kNsSeparator = ' ';

struct Name {
    bool word = false; // in the WordprocessingML namespace
    std::string local;
    std::string prefix;
};

// With the main namespace bound to "w", a paragraph arrives as "uri p w" and gives local "p" and
// prefix "w". Bound as the default namespace it arrives as "uri p" and the prefix stays empty.
Name splitName(const XML_Char* raw) {
    // Expat gives "uri local prefix", "uri local" or "local".
    std::string_view s(raw);
    Name name;
    auto first = s.find(kNsSeparator);
    if (first == std::string_view::npos) {
        name.local = std::string(s);
        return name;
    }
    std::string_view uri = s.substr(0, first);
    name.word = uri == kWordMain || uri == kWordStrict;
    std::string_view rest = s.substr(first + 1);
    auto second = rest.find(kNsSeparator);
    name.local = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) name.prefix = std::string(rest.substr(second + 1));
    return name;
}

// The value of a WordprocessingML attribute given by local name.
const XML_Char* wordAttr(const XML_Char** atts, const char* local) {
    // Expat passes names and values alternating, ended by a null name. The returned value belongs
    // to Expat and is valid during the current handler call.
    for (size_t i = 0; atts[i]; i += 2) {
        Name n = splitName(atts[i]);
        if (n.word && n.local == local) return atts[i + 1];
    }
    return nullptr;
}

// A missing val means on: a bare w:b is bold, while val "0", "false" or "off" turns it off.
bool onOff(const XML_Char** atts) {
    const XML_Char* val = wordAttr(atts, "val");
    if (!val) return true;
    return !(std::strcmp(val, "0") == 0 || std::strcmp(val, "false") == 0 || std::strcmp(val, "off") == 0);
}

std::string alignOf(const XML_Char* val) {
    if (!val) return "";
    std::string_view v(val);
    if (v == "left" || v == "start") return "left";
    if (v == "center") return "center";
    if (v == "right" || v == "end") return "right";
    // Values such as "both" and "distribute" all read as "justify". The file's own value survives
    // as long as the edit leaves the alignment alone, since the writer then copies the properties
    // as bytes.
    return "justify";
}

bool isHex6(std::string_view v) {
    if (v.size() != 6) return false;
    for (char c : v)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Body children that only mark a position; they travel with the bytes
// between blocks instead of showing as blocks.
bool isBodyMarker(const std::string& local) {
    static const char* const kMarkers[] = {
        "bookmarkStart",      "bookmarkEnd",        "commentRangeStart",       "commentRangeEnd",
        "proofErr",           "permStart",          "permEnd",                 "moveFromRangeStart",
        "moveFromRangeEnd",   "moveToRangeStart",   "moveToRangeEnd",          "customXmlInsRangeStart",
        "customXmlInsRangeEnd", "customXmlDelRangeStart", "customXmlDelRangeEnd"};
    for (const char* m : kMarkers)
        if (local == m) return true;
    return false;
}

// What a direct child of a paragraph other than its properties and plain runs
// makes of the paragraph: the label of the island it becomes.
std::string paragraphChildLabel(const Name& n) {
    // The prefix test takes in both oMath and oMathPara.
    if (!n.word) return n.local.rfind("oMath", 0) == 0 ? "Equation" : "Locked content";
    const std::string& l = n.local;
    if (l == "hyperlink") return "Hyperlink";
    if (l == "fldSimple") return "Field";
    if (l == "ins" || l == "del" || l == "moveFrom" || l == "moveTo") return "Tracked change";
    if (l == "commentRangeStart" || l == "commentRangeEnd") return "Comment";
    if (l == "bookmarkStart" || l == "bookmarkEnd") return "Bookmark";
    if (l == "sdt") return "Content control";
    return "Locked content";
}

std::string runChildLabel(const Name& n, const XML_Char** atts) {
    if (!n.word) return n.local == "AlternateContent" ? "Picture" : "Locked content";
    const std::string& l = n.local;
    if (l == "drawing" || l == "pict") return "Picture";
    if (l == "object") return "Embedded object";
    if (l == "fldChar" || l == "instrText") return "Field";
    if (l == "delText" || l == "delInstrText") return "Tracked change";
    if (l == "footnoteReference") return "Footnote";
    if (l == "endnoteReference") return "Endnote";
    if (l == "commentReference") return "Comment";
    if (l == "sym") return "Symbol";
    if (l == "br") {
        // Line breaks are sorted out before this label is asked for, so a br that arrives here has
        // a type other than "textWrapping".
        const XML_Char* type = wordAttr(atts, "type");
        return type && std::strcmp(type, "column") == 0 ? "Column break" : "Page break";
    }
    return "Locked content";
}

bool isLineBreak(const Name& n, const XML_Char** atts) {
    if (n.local == "cr") return true;
    if (n.local != "br") return false;
    const XML_Char* type = wordAttr(atts, "type");
    // A br without a type is an ordinary line break.
    return !type || std::strcmp(type, "textWrapping") == 0;
}

// An element that is still open. Its tagEnd is kept because an empty element's end has to be taken
// from its start tag.
struct Open {
    Name name;
    size_t begin = 0, tagEnd = 0;
};

// What the handlers share during one parse. Each depth is the number of ancestors of the element
// it names, with the root at 0, and -1 means the parser is not inside such an element.
struct State {
    XML_Parser parser = nullptr;
    Body body;
    std::string reason;
    std::vector<Open> stack;
    int bodyDepth = -1;
    bool bodyClosed = false;
    bool trailerSeen = false;
    int itemDepth = -1; // depth of the current body child, -1 outside one
    int pPrDepth = -1, runDepth = -1, rPrDepth = -1;
    int textDepth = -1; // inside a w:t
    bool directText = false; // that w:t is a direct run's
    Run run;

    // Valid once an item has been pushed; the handlers check itemDepth before they rely on it.
    Item& item() { return body.items.back(); }
    void lock(const std::string& label) {
        // The first reason to lock names the island: a paragraph with a hyperlink and then a
        // comment stays "Hyperlink".
        if (!item().locked) item().lockedLabel = label;
        item().locked = true;
    }
    // The item collects text from any depth, so a locked island can show it. The run collects text
    // from its own w:t children, so text nested deeper, as in a text box, stays out of it.
    void addText(std::string_view text) {
        item().text += text;
        if (runDepth >= 0 && directText) run.text += text;
    }

};

void styleFrom(TextStyle& style, const Name& n, const XML_Char** atts) {
    if (!n.word) return;
    if (n.local == "b") style.bold = onOff(atts);
    else if (n.local == "i") style.italic = onOff(atts);
    else if (n.local == "u") {
        const XML_Char* val = wordAttr(atts, "val");
        // Any kind of underline counts, so a double one reads as plain underline; the writer
        // leaves the original element in place while underline stays on.
        style.underline = !val || std::strcmp(val, "none") != 0;
    } else if (n.local == "rFonts") {
        const XML_Char* font = wordAttr(atts, "ascii");
        if (!font) font = wordAttr(atts, "hAnsi");
        style.font = font ? font : "";
    } else if (n.local == "sz") {
        const XML_Char* val = wordAttr(atts, "val");
        if (val) {
            char* end = nullptr;
            // The value is in half-points: "21" gives 10.5 pt. Text that is not a number, or a
            // number out of range, gives 0, which stands for no size.
            double half = std::strtod(val, &end);
            style.sizePt = (end != val && half > 0 && half < 20000) ? half / 2 : 0;
        }
    } else if (n.local == "color") {
        const XML_Char* val = wordAttr(atts, "val");
        style.color.clear();
        // Values such as "auto" are not six hex digits and leave the colour empty.
        if (val && isHex6(val)) {
            style.color = "#";
            for (const char* c = val; *c; ++c) style.color += char(std::tolower(static_cast<unsigned char>(*c)));
        }
    }
}

void XMLCALL onStart(void* user, const XML_Char* raw, const XML_Char** atts) {
    auto* s = static_cast<State*>(user);
    // Checked before the push, so the element that goes too deep is not on the stack. The end
    // handler returns early once a reason is set and therefore does not pop for it.
    if (s->stack.size() >= formats::kMaxNesting) {
        s->reason = formats::kTooDeep;
        XML_StopParser(s->parser, XML_FALSE);
        return;
    }
    Open open;
    open.name = splitName(raw);
    open.begin = size_t(XML_GetCurrentByteIndex(s->parser));
    // At a start event the byte count is the length of the whole tag, so tagEnd is the offset just
    // after its closing bracket.
    open.tagEnd = open.begin + size_t(XML_GetCurrentByteCount(s->parser));
    const Name& n = open.name;
    // Taken before the push: in the usual layout w:document has depth 0, w:body 1 and the body's
    // children 2.
    int depth = int(s->stack.size());
    s->stack.push_back(open);

    if (n.word && n.local == "body" && s->bodyDepth < 0) {
        s->bodyDepth = depth;
        s->body.prefix = n.prefix;
        return;
    }
    if (s->bodyDepth < 0 || s->bodyClosed) return;
    if (depth == s->bodyDepth + 1) {
        if (n.word && n.local == "sectPr") {
            // The trailer starts at the body's own section properties. From there on the bytes are
            // copied as they are, so later children make no items.
            if (!s->trailerSeen) s->body.trailerBegin = open.begin;
            s->trailerSeen = true;
            return;
        }
        // A marker makes no item; its bytes fall into the gap between two items, which the writer
        // copies.
        if (s->trailerSeen || (n.word && isBodyMarker(n.local))) return;
        Item item;
        item.begin = open.begin;
        item.startTagEnd = open.tagEnd;
        item.paragraph = n.word && n.local == "p";
        s->body.items.push_back(item);
        s->itemDepth = depth;
        // Anything but a paragraph is locked at once, and from then on only its text is gathered.
        if (!item.paragraph)
            s->lock(n.word && n.local == "tbl"   ? "Table"
                    : n.word && n.local == "sdt" ? "Content control"
                                                 : "Locked content");
        return;
    }
    if (s->itemDepth < 0 || depth <= s->itemDepth) return;
    Item& item = s->item();
    int rel = depth - s->itemDepth;

    // True for immediate children of a direct run. A run inside a hyperlink does not set runDepth,
    // and one inside a text box sits deeper.
    bool inDirectRun = s->runDepth >= 0 && s->runDepth == depth - 1;
    auto addMark = [&](std::string_view text) {
        item.text += text;
        if (inDirectRun) s->run.text += text;
    };
    if (n.word && n.local == "t") {
        s->textDepth = depth;
        s->directText = inDirectRun;
    } else if (n.word && n.local == "tab") {
        addMark("\t");
    } else if (n.word && isLineBreak(n, atts)) {
        addMark("\n");
    } else if (n.word && n.local == "noBreakHyphen") {
        // The special hyphens become Unicode characters in the text; the writer turns the same
        // characters back into elements.
        addMark("\u2011");
    } else if (n.word && n.local == "softHyphen") {
        addMark("\u00AD");
    }

    if (!item.paragraph) return;
    if (rel == 1) {
        if (n.word && n.local == "pPr") {
            s->pPrDepth = depth;
            item.paraProps.present = true;
            item.paraProps.begin = open.begin;
        } else if (n.word && n.local == "r") {
            s->runDepth = depth;
            s->run = Run{};
        } else if (!(n.word && n.local == "proofErr")) {
            s->lock(paragraphChildLabel(n));
        }
        return;
    }
    if (s->pPrDepth >= 0) {
        if (rel == 2) {
            // The end is filled in when the child closes; until then it is 0.
            item.paraProps.children.push_back({n.local, open.begin, 0});
            if (n.word && n.local == "jc") item.align = alignOf(wordAttr(atts, "val"));
            if (n.word && n.local == "sectPr") {
                s->lock("Section break");
                // Copying these properties to a new paragraph would add a second section break, so
                // the paragraph is barred as a model as well as locked.
                item.paraPropsUnsafeToCopy = true;
            }
            if (n.word && n.local == "pPrChange") {
                s->lock("Tracked change");
                item.paraPropsUnsafeToCopy = true;
            }
        } else if (n.word && (n.local == "ins" || n.local == "del" || n.local == "moveFrom" ||
                              n.local == "moveTo" || n.local == "rPrChange")) {
            s->lock("Tracked change");
            item.paraPropsUnsafeToCopy = true;
        }
        return;
    }
    if (s->runDepth >= 0 && rel == 2) {
        if (n.word && n.local == "rPr") {
            s->rPrDepth = depth;
            s->run.props.present = true;
            s->run.props.begin = open.begin;
        } else if (n.word && (n.local == "t" || n.local == "tab" || n.local == "lastRenderedPageBreak" ||
                              n.local == "cr" || n.local == "noBreakHyphen" || n.local == "softHyphen" ||
                              isLineBreak(n, atts))) {
            // text, kept in the run's text
        } else {
            s->lock(runChildLabel(n, atts));
        }
        return;
    }
    if (s->rPrDepth >= 0 && rel == 3) {
        s->run.props.children.push_back({n.local, open.begin, 0});
        // Direct children of w:rPr set the style. The former properties nested in an rPrChange lie
        // deeper and do not reach this point.
        styleFrom(s->run.style, n, atts);
        if (n.word && n.local == "rPrChange") s->lock("Tracked change");
    }
}

void XMLCALL onEnd(void* user, const XML_Char*) {
    auto* s = static_cast<State*>(user);
    if (!s->reason.empty())
        return; // stopped: expat may still end an empty element
    Open open = s->stack.back();
    s->stack.pop_back();
    int depth = int(s->stack.size());
    size_t count = size_t(XML_GetCurrentByteCount(s->parser));
    // Expat reports the end of an empty element as an event of zero bytes. For a six-byte w:p tag
    // at offset 100, the end is then the tagEnd, 106.
    size_t end = count == 0 ? open.tagEnd : size_t(XML_GetCurrentByteIndex(s->parser)) + count;

    if (depth == s->bodyDepth) {
        // Without section properties the trailer is the body's end tag, so new blocks go in just
        // before it.
        if (!s->trailerSeen) s->body.trailerBegin = size_t(XML_GetCurrentByteIndex(s->parser));
        if (count == 0) s->body.trailerBegin = open.begin; // an empty <w:body/>
        s->bodyClosed = true;
        return;
    }
    if (s->itemDepth < 0 || depth < s->itemDepth) return;
    Item& item = s->item();
    if (depth == s->itemDepth) {
        item.end = end;
        item.selfClosing = count == 0;
        // Closing the item resets the depths together, so the next item starts clean.
        s->itemDepth = s->pPrDepth = s->runDepth = s->rPrDepth = s->textDepth = -1;
        while (!item.text.empty() && item.text.back() == '\n') item.text.pop_back();
        return;
    }
    if (depth == s->textDepth) s->textDepth = -1;
    // Paragraphs inside a table or content control are set apart by line ends: cells "a" and "b"
    // show as two lines. The line end after the last one is stripped when the item closes.
    if (open.name.word && open.name.local == "p" && !item.paragraph) item.text += '\n';
    if (depth == s->pPrDepth) {
        item.paraProps.end = end;
        s->pPrDepth = -1;
    } else if (s->pPrDepth >= 0 && depth == s->pPrDepth + 1) {
        // The start handler pushed an entry for this very child, so back() is the one that is
        // closing.
        item.paraProps.children.back().end = end;
    } else if (depth == s->runDepth) {
        item.runs.push_back(std::move(s->run));
        s->runDepth = -1;
    } else if (depth == s->rPrDepth) {
        s->run.props.end = end;
        s->rPrDepth = -1;
    } else if (s->rPrDepth >= 0 && depth == s->rPrDepth + 1) {
        s->run.props.children.back().end = end;
    }
}

// Expat may deliver one stretch of text in several calls, so the text is appended. White space
// between elements lies outside w:t and is dropped.
void XMLCALL onText(void* user, const XML_Char* text, int len) {
    auto* s = static_cast<State*>(user);
    if (s->itemDepth >= 0 && s->textDepth >= 0) s->addText(std::string_view(text, size_t(len)));
}

// With no document type there can be no custom entities, so nothing expands and the event offsets
// refer to real bytes of the part.
void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<State*>(user);
    s->reason = "the document's text declares a document type";
    XML_StopParser(s->parser, XML_FALSE);
}

} // namespace

std::optional<Body> parseBody(std::string_view xml, std::string& reason) {
    // A UTF-16 byte order mark. The offsets and the splicing work on UTF-8 bytes.
    if (xml.size() >= 2 && ((xml[0] == '\xFF' && xml[1] == '\xFE') || (xml[0] == '\xFE' && xml[1] == '\xFF'))) {
        reason = "the document's text is not stored as UTF-8";
        return std::nullopt;
    }
    State state;
    state.parser = XML_ParserCreateNS("UTF-8", kNsSeparator);
    if (!state.parser) {
        reason = "out of memory";
        return std::nullopt;
    }
    // Makes Expat add the prefix to names, which the writer needs to name new elements the way the
    // file does.
    XML_SetReturnNSTriplet(state.parser, 1);
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(state.parser, onText);
    XML_SetStartDoctypeDeclHandler(state.parser, onDoctype);
    // The size is checked before the cast, as XML_Parse takes an int length. The part goes in as
    // one final chunk, so byte indexes count from its start.
    bool parsed = xml.size() < size_t(INT32_MAX) &&
                  XML_Parse(state.parser, xml.data(), int(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(state.parser);
    if (!parsed || state.bodyDepth < 0 || !state.bodyClosed) {
        // A handler that stopped the parser has the more exact reason, so it goes before the
        // general ones.
        reason = !state.reason.empty()  ? state.reason
                 : state.bodyDepth < 0 ? "the document has no body text"
                                        : "the document's text is damaged";
        return std::nullopt;
    }
    return std::move(state.body);
}

std::vector<Block> blocksOf(const Body& body) {
    std::vector<Block> blocks;
    for (size_t i = 0; i < body.items.size(); ++i) {
        const Item& item = body.items[i];
        Block block;
        // The id is the item's position, so parsing the same bytes again at save gives the same
        // ids and the edited blocks find their items.
        block.id = blockId(i);
        block.locked = item.locked;
        block.lockedLabel = item.lockedLabel;
        block.align = item.align;
        if (item.locked) {
            // A locked island shows its text as one run without style.
            if (!item.text.empty()) block.runs.push_back({item.text, {}});
        } else {
            for (const auto& run : item.runs) block.runs.push_back({run.text, run.style});
            // Word often splits evenly styled text into several runs; the editor sees them merged,
            // while the items keep the file's own runs for the writer.
            block.runs = normalizedRuns(block.runs);
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

} // namespace editor::docx
