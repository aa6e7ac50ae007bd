// RTF: paragraphs are spliced by their byte ranges. A changed paragraph is
// written as its own control words (so the state later paragraphs inherit is
// the same) followed by one group holding its runs; each run group sets the
// editor's formatting explicitly and carries the other character formatting
// of the run that stood at the same place. A font or colour the document
// does not have yet becomes one new entry of its table.
#include <cmath>
#include <cstdio>

#include "app/editor/codec/BlockSplice.h"
#include "app/editor/codec/FormatCodecs.h"
#include "app/editor/codec/RtfBody.h"

namespace editor::formats {

namespace {

using rtf::CharState;
using rtf::Paragraph;

// Decodes one UTF-8 sequence at `i`, moving past it; U+FFFD for a bad one.
unsigned long nextCodePoint(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i++]);
    // The lead byte gives the number of continuation bytes, and its remaining low bits start the
    // value: for C3 A9, 0xC3 & 0x1F is 3, then 3 << 6 | 0x29 is 233, é.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    unsigned long cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
    if (c >= 0x80 && extra == 0) return 0xFFFD;
    for (int k = 0; k < extra; ++k) {
        // A sequence cut short returns before the offending byte is consumed, so the next call
        // starts on that byte and an ASCII character after a broken lead survives.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

void appendUnicode(std::string& out, unsigned long cp) {
    auto unit = [&](unsigned long u) { out += "\\u" + std::to_string(long(u > 32767 ? long(u) - 65536 : long(u))) + "?"; };
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        unit(0xD800 + (cp >> 10));
        unit(0xDC00 + (cp & 0x3FF));
    } else {
        unit(cp);
    }
}

// Text as RTF: escapes, tabs and line breaks as control words, everything
// beyond ASCII as \uN with "?" for readers that cannot show it.
std::string escapeText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned long cp = nextCodePoint(text, i);
        switch (cp) {
        case '\\': out += "\\\\"; break;
        case '{': out += "\\{"; break;
        case '}': out += "\\}"; break;
        case '\t': out += "\\tab "; break;
        case '\n': out += "\\line "; break;
        case 0xA0: out += "\\~"; break;
        case 0x2011: out += "\\_"; break;
        case 0xAD: out += "\\-"; break;
        default:
            // Control characters without a case above, carriage return included, are dropped.
            if (cp < 0x20) break;
            if (cp < 0x80)
                out += char(cp);
            else
                appendUnicode(out, cp);
        }
    }
    return out;
}

// The cast matters because tolower is undefined for negative char values. colorIndex relies on the
// result so that "#FF8000" finds an entry "#ff8000".
std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An empty or unknown alignment becomes \ql, so a block whose alignment was cleared still
// overrides an inherited \qc.
std::string alignWord(const std::string& align) {
    if (align == "center") return "\\qc";
    if (align == "right") return "\\qr";
    if (align == "justify") return "\\qj";
    return "\\ql";
}

// Holds a view of the source and a reference to the parsed document, so both must outlive it.
// Writing paragraphs collects the fonts and colours that are missing from the tables, which is why
// prefix() has to be called after the whole body is built.
class Writer {
public:
    Writer(std::string_view rtf, const rtf::Document& doc) : rtf_(rtf), doc_(doc), colors_(doc.colors) {
        for (const auto& [index, name] : doc.fonts) fonts_[index] = name;
        if (colors_.empty()) colors_.push_back(""); // a new table starts with the automatic colour
    }

    std::string_view bytes(rtf::Range r) const { return rtf_.substr(r.begin, r.end - r.begin); }

    std::string carry(const Paragraph& p) const {
        std::string out;
        for (const auto& r : p.carry) out += bytes(r);
        return out;
    }

    // The carry stands outside the braces so that its state reaches later paragraphs, while
    // everything inside, alignment included, lapses at the closing brace. The runs are compared
    // with endState because that is the state in force once the carry has been replayed.
    std::string rewritten(const Paragraph& p, const Block& block, bool terminate) {
        std::string out = carry(p) + "{";
        if (block.align != p.align) out += alignWord(block.align) + " ";
        out += runs(&p, p.endState, block, false);
        if (terminate) out += "\\par";
        return out + "}";
    }

    // Everything goes inside the group, so an added block leaves the state of the following
    // paragraphs alone. Without a model, any alignment the block has is written out.
    std::string added(const Paragraph* model, const CharState& ambient, const Block& block, bool terminate) {
        std::string out = "{";
        std::string modelAlign = model ? model->align : "";
        if (block.align != modelAlign) out += alignWord(block.align) + " ";
        out += runs(model, ambient, block, true);
        if (terminate) out += "\\par";
        return out + "}";
    }

    // The document's opening with the new font and colour entries added.
    std::string prefix() const {
        std::string head(rtf_.substr(0, doc_.bodyBegin));
        std::string fontEntries, colorEntries;
        for (const auto& [index, name] : newFonts_)
            fontEntries += "{\\f" + std::to_string(index) + "\\fnil\\fcharset0 " + escapeText(name) + ";}";
        for (const auto& color : newColors_) {
            unsigned r = 0, g = 0, b = 0;
            // Skips the "#" and reads three hex pairs: "#ff8000" becomes \red255\green128\blue0;.
            std::sscanf(color.c_str() + 1, "%2x%2x%2x", &r, &g, &b);
            colorEntries += "\\red" + std::to_string(r) + "\\green" + std::to_string(g) + "\\blue" + std::to_string(b) + ";";
        }
        struct Insert {
            size_t at;
            std::string text;
        };
        std::vector<Insert> inserts;
        std::string tables;
        if (!fontEntries.empty()) {
            if (doc_.fontTableClose) inserts.push_back({*doc_.fontTableClose, fontEntries});
            else tables += "{\\fonttbl" + fontEntries + "}";
        }
        if (!colorEntries.empty()) {
            // Entries go just before the closing brace, so existing indexes stay valid. In a new
            // table the leading ";" is the automatic entry, which puts the first new colour at
            // index 1, as colorIndex counted it.
            if (doc_.colorTableClose) inserts.push_back({*doc_.colorTableClose, colorEntries});
            else tables += "{\\colortbl;" + colorEntries + "}";
        }
        if (!tables.empty()) inserts.push_back({std::min(doc_.tablesInsertAt, head.size()), tables});
        // Inserting from the highest offset down keeps the remaining offsets right: text put in at
        // 120 first would shift a colour table that closes at 300.
        std::sort(inserts.begin(), inserts.end(), [](const Insert& a, const Insert& b) { return a.at > b.at; });
        for (const auto& in : inserts) head.insert(std::min(in.at, head.size()), in.text);
        return head;
    }

private:
    std::string runs(const Paragraph* p, const CharState& ambient, const Block& block, bool continuing) {
        std::string out;
        if (continuing || !p) {
            // An added block takes its unmodelled formatting from the last segment of its model,
            // as if typing went on at the end of that paragraph.
            CharState base = p && !p->segments.empty() ? p->segments.back().state : ambient;
            for (const auto& run : normalizedRuns(block.runs)) out += runGroup(base, ambient, run);
            return out;
        }
        // piecesOver matches the edited runs against the old segments; a piece's base is the index
        // of the segment whose formatting it carries on, and a negative base falls back to the
        // ambient state.
        std::vector<TextRun> original;
        for (const auto& s : p->segments) original.push_back({s.text, rtf::styleOf(doc_, s.state)});
        for (const auto& piece : piecesOver(original, block.runs))
            out += runGroup(piece.base >= 0 ? p->segments[size_t(piece.base)].state : ambient, ambient, piece.run);
        return out;
    }

    int fontIndex(const std::string& name, const CharState& base) {
        if (name.empty()) return base.font;
        int baseFont = base.font >= 0 ? base.font : doc_.defaultFont;
        // The run's own font is tried before the search, so a run keeps its index when two entries
        // share a name. A result of -1 keeps the document's default and writes no \f.
        if (auto it = fonts_.find(baseFont); it != fonts_.end() && it->second == name) return base.font;
        for (const auto& [index, known] : fonts_)
            if (known == name) return index;
        // A new font gets the number after the highest in use, counting the default: fonts 0 and 2
        // lead to 3.
        int index = doc_.defaultFont;
        for (const auto& entry : fonts_) index = std::max(index, entry.first);
        ++index;
        // These characters would end or break the table entry. The map keeps the uncleaned name,
        // so the next run asking for it finds this index and no second entry is made.
        std::string clean;
        for (char c : name)
            if (c != ';' && c != '{' && c != '}' && c != '\\') clean += c;
        fonts_[index] = name;
        newFonts_.push_back({index, clean});
        return index;
    }

    int colorIndex(const std::string& color, const CharState& base) {
        if (color.empty()) return 0;
        // A colour isColor rejects leaves the run's old colour in place, whereas an empty one
        // means automatic.
        if (!isColor(color)) return base.color;
        std::string want = lower(color);
        if (base.color > 0 && size_t(base.color) < colors_.size() && colors_[size_t(base.color)] == want) return base.color;
        // Starts at 1 because index 0 stands for the automatic colour.
        for (size_t i = 1; i < colors_.size(); ++i)
            if (colors_[i] == want) return int(i);
        colors_.push_back(want);
        newColors_.push_back(want);
        return int(colors_.size() - 1);
    }

    std::string runGroup(const CharState& base, const CharState& ambient, const TextRun& run) {
        const TextStyle& want = run.style;
        std::string out = "{";
        // The group inherits the ambient state, so switched-off formatting needs its explicit off
        // word.
        out += want.bold ? "\\b" : "\\b0";
        out += want.italic ? "\\i" : "\\i0";
        out += want.underline ? "\\ul" : "\\ulnone";
        if (int f = fontIndex(want.font, base); f >= 0) out += "\\f" + std::to_string(f);
        // \fs counts half points: 11.5 pt is written as \fs23. A size of zero or less keeps the
        // base size.
        int halfPoints = want.sizePt > 0 ? int(std::lround(want.sizePt * 2)) : base.halfPoints;
        out += "\\fs" + std::to_string(halfPoints);
        out += "\\cf" + std::to_string(colorIndex(want.color, base));
        // Effects in force around the group but absent from the run's base are switched off here;
        // otherwise the run would inherit them.
        for (const auto& [kind, word] : ambient.effects)
            if (!base.effects.count(kind)) {
                for (const auto& e : {"strike", "striked", "caps", "scaps", "outl", "shad", "embo", "impr", "v",
                                      "highlight", "cb", "chcbpat", "chshdng", "expnd", "expndtw", "kerning", "up",
                                      "dn"})
                    if (kind == e) out += "\\" + kind + "0";
                if (kind == "charscalex") out += "\\charscalex100";
                if (kind == "vert") out += "\\nosupersub";
            }
        for (const auto& [kind, word] : base.effects) {
            auto it = ambient.effects.find(kind);
            if (it == ambient.effects.end() || it->second != word) {
                // Trailing spaces are trimmed because one space already separates the last control
                // word from the text, and a second would show as a character.
                std::string w = word;
                while (!w.empty() && w.back() == ' ') w.pop_back();
                out += w;
            }
        }
        std::string text = escapeText(run.text);
        if (text.size() != run.text.size() || text.find("\\u") != std::string::npos) out += "\\uc1";
        return out + " " + text + "}";
    }

    std::string_view rtf_;
    const rtf::Document& doc_;
    std::map<int, std::string> fonts_;
    std::vector<std::string> colors_;
    std::vector<std::pair<int, std::string>> newFonts_;
    std::vector<std::string> newColors_;
};

} // namespace

ReadAnswer readRtf(std::string_view bytes) {
    ReadAnswer answer;
    auto doc = rtf::parse(bytes, answer.reason);
    if (!doc) return answer;
    answer.document.format = "rtf";
    answer.document.blocks = rtf::blocksOf(*doc);
    answer.ok = true;
    return answer;
}

PatchAnswer patchRtf(std::string_view bytes, const EditDocument& edited) {
    PatchAnswer answer;
    auto doc = rtf::parse(bytes, answer.reason);
    if (!doc) return answer;
    const auto& paras = doc->paragraphs;
    auto plan = planSplice(rtf::blocksOf(*doc), edited.blocks);
    // An edit that changes nothing returns the source byte for byte.
    if (keepsEverything(plan, paras.size())) {
        answer.ok = true;
        answer.bytes = std::string(bytes);
        return answer;
    }
    Writer writer(bytes, *doc);
    std::vector<bool> kept(paras.size(), false);
    for (const auto& step : plan)
        if (step.source >= 0) kept[size_t(step.source)] = true;
    // A removed paragraph's control words stay, so what follows keeps its look.
    auto carryOfRemovedAfter = [&](int index, std::string& out) {
        // Stops at the next kept paragraph. With 0 and 3 kept out of five, the call after 0 writes
        // the carries of 1 and 2, and the call after 3 writes that of 4. Index -1 covers removals
        // at the very start.
        for (size_t t = size_t(index + 1); t < paras.size() && !kept[t]; ++t) out += writer.carry(paras[t]);
    };
    bool lastTerminated = !paras.empty() && paras.back().terminated;

    std::string body;
    carryOfRemovedAfter(-1, body);
    for (size_t k = 0; k < plan.size(); ++k) {
        const SpliceStep& step = plan[k];
        // Blocks before the last need a paragraph end to stay apart; the last one gets it if the
        // source's last paragraph had one.
        bool terminate = k + 1 < plan.size() || lastTerminated;
        if (step.source < 0) {
            const Paragraph* model = step.after >= 0 ? &paras[size_t(step.after)] : nullptr;
            CharState ambient = model ? model->endState : CharState{};
            // A locked model still supplies the ambient state, but its segments and alignment are
            // not used for the new block.
            body += writer.added(model && !model->locked ? model : nullptr, ambient, *step.edited, terminate);
            continue;
        }
        const Paragraph& p = paras[size_t(step.source)];
        if (step.changed) {
            body += writer.rewritten(p, *step.edited, terminate || p.terminated);
        } else {
            body += writer.bytes(p.bytes);
            // The source's unterminated last paragraph now has something after it, and without
            // \par the two would run together.
            if (!p.terminated && k + 1 < plan.size()) body += "\\par ";
        }
        carryOfRemovedAfter(step.source, body);
    }
    // The body is complete by now, so prefix() knows every new table entry.
    answer.bytes = writer.prefix() + body + std::string(bytes.substr(doc->trailerBegin));
    answer.ok = true;
    return answer;
}

} // namespace editor::formats
