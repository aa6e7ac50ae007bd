// DOCX: the main part's body is spliced block by block; every other member of
// the package is carried over as stored. A changed paragraph keeps its start
// tag and paragraph properties (alignment aside), and each of its new runs
// starts from the properties of the run that stood at the same place, so
// formatting the editor does not model (highlight, language, character
// style…) stays on the text.
#include <array>
#include <cmath>

#include "app/editor/codec/BlockSplice.h"
#include "app/editor/codec/DocxBody.h"
#include "app/editor/codec/FormatCodecs.h"
#include "platform/archive/ZipReader.h"

namespace editor::formats {

namespace {

constexpr const char* kMainPart = "word/document.xml";
// The main part is the one member the editor holds and parses; reading it
// costs several times its size. A book of a few thousand pages fits.
constexpr size_t kMaxMainPart = 16u * 1024 * 1024;
// Every member is inflated once at open to check it, without being kept.
constexpr size_t kMaxPackageInflated = 1024u * 1024 * 1024;

// Schema order of the run properties the writer may add (others keep their
// places; a new one goes before the first existing one that ranks after it).
constexpr std::array<std::string_view, 39> kRunPropOrder = {
    "rStyle", "rFonts",  "b",         "bCs",     "i",       "iCs",      "caps",      "smallCaps",
    "strike", "dstrike", "outline",   "shadow",  "emboss",  "imprint",  "noProof",   "snapToGrid",
    "vanish", "webHidden", "color",   "spacing", "w",       "kern",     "position",  "sz",
    "szCs",   "highlight", "u",       "effect",  "bdr",     "shd",      "fitText",   "vertAlign",
    "rtl",    "cs",      "em",        "lang",    "eastAsianLayout", "specVanish", "oMath"};

// Paragraph properties that come after w:jc.
constexpr std::array<std::string_view, 9> kAfterJc = {
    "textDirection", "textAlignment", "textboxTightWrap", "outlineLvl", "divId",
    "cnfStyle",      "rPr",           "sectPr",           "pPrChange"};

// Unknown names rank -1, below every listed one, so a new property is never placed in front of one
// on their account.
int runPropRank(std::string_view name) {
    for (size_t i = 0; i < kRunPropOrder.size(); ++i)
        if (kRunPropOrder[i] == name) return int(i);
    return -1;
}

std::string escapeXml(std::string_view text, bool attribute) {
    std::string out;
    // Must be unsigned: as signed chars the bytes of non-ASCII UTF-8 would be negative and be
    // dropped by the control character test.
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue; // not allowed in XML
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        default: out += char(c);
        }
    }
    return out;
}

// WordprocessingML calls justified text "both"; the other names are the same.
std::string jcValue(const std::string& align) {
    if (align == "justify") return "both";
    return align; // "left", "center", "right"
}

// Builds the XML for changed and new paragraphs from the parsed part without altering it. It holds
// a view of the XML and a reference to the body, so both must outlive it, and the body's offsets
// must belong to that same XML.
class BodyWriter {
public:
    BodyWriter(std::string_view xml, const docx::Body& body) : xml_(xml), body_(body) {}

    // New elements take the prefix the file uses: "p" becomes "w:p", or stays "p" when the
    // namespace is the default one.
    std::string q(std::string_view local) const {
        return body_.prefix.empty() ? std::string(local) : body_.prefix + ":" + std::string(local);
    }
    std::string_view bytes(size_t begin, size_t end) const { return xml_.substr(begin, end - begin); }
    std::string_view element(const docx::Item& item) const { return bytes(item.begin, item.end); }

    // The bytes after an item up to the next one: white space and position
    // markers (bookmarks, comment ranges) that must survive edits around them.
    std::string_view tail(size_t index) const {
        size_t from = body_.items[index].end;
        size_t to = index + 1 < body_.items.size() ? body_.items[index + 1].begin : body_.trailerBegin;
        // The max turns an end that lies before the start into an empty range, where the
        // subtraction would otherwise wrap around.
        return bytes(from, std::max(from, to));
    }

    std::string rewritten(const docx::Item& item, const Block& block) const {
        // The start tag is copied as bytes, so the paragraph's attributes survive the rewrite.
        std::string tag(bytes(item.begin, item.startTagEnd));
        // An empty paragraph gets content now, so the "/>" that ends its tag is cut off and
        // replaced by ">".
        if (item.selfClosing && tag.size() >= 2) tag = tag.substr(0, tag.size() - 2) + ">";
        return tag + paraProps(item.paraProps, item.align, block.align) + runs(&item, block) + "</" + q("p") + ">";
    }

    // A paragraph the editor added, set like the paragraph it follows.
    std::string added(const docx::Item* model, const Block& block) const {
        // The tag is built afresh, so attributes that belong to the model paragraph are not
        // repeated on a second one.
        std::string out = "<" + q("p") + ">";
        // A table cannot serve as a model, nor can a paragraph whose properties hold a section
        // break or tracked change. The new paragraph then gets neither paragraph nor run
        // properties from it.
        bool copyProps = model && model->paragraph && !model->paraPropsUnsafeToCopy;
        if (copyProps)
            out += paraProps(model->paraProps, model->align, block.align);
        else
            out += paraProps(docx::PropList{}, "", block.align);
        out += runs(copyProps ? model : nullptr, block, true);
        return out + "</" + q("p") + ">";
    }

private:
    std::string jcElement(const std::string& align) const {
        return "<" + q("jc") + " " + q("val") + "=\"" + jcValue(align) + "\"/>";
    }

    std::string paraProps(const docx::PropList& props, const std::string& was, const std::string& want) const {
        // With the alignment unchanged the properties are copied byte for byte, including details
        // the editor does not know about.
        if (props.present && was == want) return std::string(bytes(props.begin, props.end));
        if (!props.present) return want.empty() ? "" : "<" + q("pPr") + ">" + jcElement(want) + "</" + q("pPr") + ">";
        std::string out = "<" + q("pPr") + ">";
        // With no alignment wanted there is nothing to place: the old w:jc is dropped below and
        // none is written.
        bool placed = want.empty();
        for (const auto& child : props.children) {
            if (child.name == "jc") continue;
            // The schema fixes the order, so w:jc goes before the first child that must follow it.
            // From spacing, jc, rPr with "center" wanted comes spacing, the new jc, rPr.
            if (!placed && std::find(kAfterJc.begin(), kAfterJc.end(), child.name) != kAfterJc.end()) {
                out += jcElement(want);
                placed = true;
            }
            out += bytes(child.begin, child.end);
        }
        // No child had to follow it, so it goes last.
        if (!placed) out += jcElement(want);
        return out + "</" + q("pPr") + ">";
    }

    std::string runs(const docx::Item* item, const Block& block, bool continuing = false) const {
        std::string out;
        if (continuing || !item) {
            // A new paragraph has no old text to match, so its runs start from the model's last
            // run, as if typing went on from the end of it.
            const docx::Run* base = item && !item->runs.empty() ? &item->runs.back() : nullptr;
            for (const auto& run : normalizedRuns(block.runs)) out += runElement(base, run);
            return out;
        }
        // Left unmerged on purpose of indexing: a piece's base counts these entries and is used as
        // an index into item->runs.
        std::vector<TextRun> original;
        for (const auto& run : item->runs) original.push_back({run.text, run.style});
        for (const auto& piece : piecesOver(original, block.runs))
            out += runElement(piece.base >= 0 ? &item->runs[size_t(piece.base)] : nullptr, piece.run);
        return out;
    }

    // Starts from the base run's property elements and touches those whose value the edit changed,
    // so highlight, language and the like stay as they were.
    std::string runProps(const docx::Run* base, const TextStyle& want) const {
        struct Piece {
            std::string name;
            std::string bytes;
        };
        std::vector<Piece> pieces;
        // Without base properties this stays the default style, so whatever the wanted style adds
        // to the default gets written.
        TextStyle had;
        if (base && base->props.present) {
            had = base->style;
            for (const auto& child : base->props.children)
                pieces.push_back({child.name, std::string(bytes(child.begin, child.end))});
        }
        // Removes the property and, unless the element is empty, puts the new one before the first
        // piece that ranks after it. With rStyle and color present, "b" lands between them.
        auto set = [&](const std::string& name, std::string element) {
            std::erase_if(pieces, [&](const Piece& p) { return p.name == name; });
            if (element.empty()) return;
            int rank = runPropRank(name);
            auto at = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return runPropRank(p.name) > rank; });
            pieces.insert(at, {name, std::move(element)});
        };
        auto empty = [&](const char* name) { return "<" + q(name) + "/>"; };
        auto valued = [&](const char* name, const std::string& value) {
            return "<" + q(name) + " " + q("val") + "=\"" + value + "\"/>";
        };
        if (had.bold != want.bold) set("b", want.bold ? empty("b") : "");
        if (had.italic != want.italic) set("i", want.italic ? empty("i") : "");
        // Compared as on or off: a double underline that stays on keeps its element, and one newly
        // switched on is single.
        if (had.underline != want.underline) set("u", want.underline ? valued("u", "single") : "");
        // A changed font replaces the whole element, so its ascii, hAnsi and cs names agree. An
        // unchanged font leaves the element alone with its other attributes.
        if (had.font != want.font) {
            std::string f = escapeXml(want.font, true);
            set("rFonts", f.empty() ? "" : "<" + q("rFonts") + " " + q("ascii") + "=\"" + f + "\" " + q("hAnsi") + "=\"" + f +
                                               "\" " + q("cs") + "=\"" + f + "\"/>");
        }
        // Sizes are stored in half-points: 10.5 pt is written as 21, and 10.3 pt rounds to 21 as
        // well. A size of 0 removes the property.
        if (had.sizePt != want.sizePt)
            set("sz", want.sizePt > 0 ? valued("sz", std::to_string(long(std::lround(want.sizePt * 2)))) : "");
        // A colour the writers do not accept is ignored and the run keeps the one it had; an empty
        // one removes the property.
        if (had.color != want.color && (want.color.empty() || isColor(want.color))) {
            std::string hex;
            // Starts at 1 to skip the "#": "#1a2b3c" is written as "1A2B3C".
            for (size_t i = 1; i < want.color.size(); ++i) hex += char(std::toupper(static_cast<unsigned char>(want.color[i])));
            set("color", hex.empty() ? "" : valued("color", hex));
        }
        if (pieces.empty()) return "";
        std::string out = "<" + q("rPr") + ">";
        for (const auto& p : pieces) out += p.bytes;
        return out + "</" + q("rPr") + ">";
    }

    // Text gathers in pending until a character that needs its own element comes up; the flush
    // then closes the w:t before it. "a", tab, "b" gives a text, a tab and another text element in
    // one run.
    std::string runElement(const docx::Run* base, const TextRun& run) const {
        std::string out = "<" + q("r") + ">" + runProps(base, run.style);
        std::string pending;
        auto flush = [&] {
            if (pending.empty()) return;
            // Without xml:space="preserve", spaces at the ends of the text could be lost on
            // reading.
            out += "<" + q("t") + " xml:space=\"preserve\">" + escapeXml(pending, false) + "</" + q("t") + ">";
            pending.clear();
        };
        std::string_view text = run.text;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\t' || c == '\n' || c == '\r') {
                flush();
                // A CR LF pair makes one break; a lone CR or LF makes one too.
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                out += "<" + q(c == '\t' ? "tab" : "br") + "/>";
            } else if (text.substr(i, 3) == "\u2011") {
                flush();
                out += "<" + q("noBreakHyphen") + "/>";
                // The character is three bytes in UTF-8; the loop's own step skips the third.
                i += 2;
            } else if (text.substr(i, 2) == "\u00AD") {
                flush();
                out += "<" + q("softHyphen") + "/>";
                // Two bytes here, the second skipped by the loop's step.
                i += 1;
            } else {
                pending += c;
            }
        }
        flush();
        return out + "</" + q("r") + ">";
    }

    std::string_view xml_;
    const docx::Body& body_;
};

// The XML and the body parsed from it travel together, because the body's offsets mean nothing
// without exactly these bytes. They are offsets, not pointers, so moving the string does not upset
// them.
struct MainPart {
    std::string xml;
    docx::Body body;
};

std::optional<MainPart> readMainPart(std::string_view bytes, std::string& reason) {
    // Tells files that are not a ZIP at all, such as a password-protected document, from a package
    // that is damaged inside.
    if (bytes.substr(0, 2) != "PK") {
        reason = "the file is not a word-processing package (it may be damaged or protected by a password)";
        return std::nullopt;
    }
    using platform::archive::ZipMemberFault;
    auto xml = platform::archive::readZipMemberChecked(bytes, kMainPart, kMaxMainPart);
    if (!xml.bytes) {
        reason = xml.fault == ZipMemberFault::tooLarge
                     ? "this document's text is too large to edit here"
                     : "the document's package is damaged";
        return std::nullopt;
    }
    std::string why;
    auto body = docx::parseBody(*xml.bytes, why);
    if (!body) {
        reason = why;
        return std::nullopt;
    }
    return MainPart{std::move(*xml.bytes), std::move(*body)};
}

// A save rewrites the package with every other member copied as stored: a
// damaged member fails the save or passes its damage on to the saved file,
// and a directory that disagrees with its members cannot be rewritten.
// Checked before the person edits anything, never after.
bool packageSavable(std::string_view bytes, std::string &reason) {
    using Verdict = platform::archive::ZipCheck::Verdict;
    // The ceiling bounds the work of inflating the members, so a small file that unpacks to an
    // enormous size is turned down with its own reason.
    auto check = platform::archive::checkZipFrom(bytes, kMaxPackageInflated);
    switch (check.verdict) {
    case Verdict::sound:
        return true;
    case Verdict::tooLarge:
        reason = "this document's package is too large to check for editing here";
        return false;
    case Verdict::notZip:
    case Verdict::damaged:
        break;
    }
    reason = "part of this document's package is damaged";
    // An empty member name means the fault lies in the ZIP directory itself.
    reason +=
        " (" + (check.member.empty() ? std::string("its table of contents") : check.member) + ")";
    reason += ", so edits could not be saved into it; it can still be read here";
    return false;
}

} // namespace

ReadAnswer readDocx(std::string_view bytes) {
    ReadAnswer answer;
    auto part = readMainPart(bytes, answer.reason);
    // The order matters: the package check runs once the main part has been read, so the reason
    // given is that of the first failure.
    if (!part || !packageSavable(bytes, answer.reason))
        return answer;
    answer.document.format = "docx";
    answer.document.blocks = docx::blocksOf(part->body);
    answer.ok = true;
    return answer;
}

PatchAnswer patchDocx(std::string_view bytes, const EditDocument& edited) {
    PatchAnswer answer;
    // Parsed again from the bytes given to the save; no state is carried over from opening.
    auto part = readMainPart(bytes, answer.reason);
    if (!part) return answer;
    const auto& items = part->body.items;
    // The source blocks are a temporary. The steps refer to them by index and point into the
    // edited document, which lives on.
    auto plan = planSplice(docx::blocksOf(part->body), edited.blocks);
    // An edit that changed nothing returns the package byte for byte, without rebuilding the
    // archive.
    if (keepsEverything(plan, items.size())) {
        answer.ok = true;
        answer.bytes = std::string(bytes);
        return answer;
    }
    BodyWriter writer(part->xml, part->body);
    // Filled before any output, since the loop below has to know which of the following blocks are
    // gone.
    std::vector<bool> kept(items.size(), false);
    for (const auto& step : plan)
        if (step.source >= 0) kept[size_t(step.source)] = true;
    // A removed block's neighbouring markers stay, after the block before it.
    auto tailsOfRemovedAfter = [&](int index, std::string& out) {
        // Stops at the first kept block, whose tail is written along with it. With blocks 0, 1, 2
        // and 1 removed, the output is block 0, tail 0, tail 1, block 2, tail 2.
        for (size_t t = size_t(index + 1); t < items.size() && !kept[t]; ++t) out += writer.tail(t);
    };

    // The opening runs to the first item and so includes the XML declaration, the body's start tag
    // and any markers before the first block.
    std::string xml(writer.bytes(0, items.empty() ? part->body.trailerBegin : items[0].begin));
    // Index -1 covers blocks removed from the very start, which have no kept block before them.
    tailsOfRemovedAfter(-1, xml);
    for (const auto& step : plan) {
        if (step.source < 0) {
            // A new block has no tail of its own; it goes after the tail of the step before it.
            xml += writer.added(step.after >= 0 ? &items[size_t(step.after)] : nullptr, *step.edited);
            continue;
        }
        const auto& item = items[size_t(step.source)];
        xml += step.changed ? writer.rewritten(item, *step.edited) : std::string(writer.element(item));
        // The tail goes with its block, so a block that was moved takes the markers after it
        // along.
        xml += writer.tail(size_t(step.source));
        tailsOfRemovedAfter(step.source, xml);
    }
    // The section properties and the closing tags are copied as they stood.
    xml += writer.bytes(part->body.trailerBegin, part->xml.size());

    auto package = platform::archive::replaceZipMember(bytes, kMainPart, xml);
    if (!package) {
        answer.reason = "the document's package could not be rewritten";
        return answer;
    }
    answer.ok = true;
    answer.bytes = std::move(*package);
    return answer;
}

} // namespace editor::formats
