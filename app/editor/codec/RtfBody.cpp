/*
 * Reads RTF bytes into paragraphs that remember their exact byte range, and turns those paragraphs
 * into editor blocks. parse() runs a Reader over the token stream: a stack of frames mirrors the
 * open groups, and the text, formatting and destination rules in force decide whether a token adds
 * text, is carried along or locks the paragraph. Paragraph ranges follow one another, since each
 * starts where the previous one ended. A last pass joins paragraphs whose braces do not balance.
 * blocksOf() then resolves fonts and colours through styleOf() and numbers the blocks by position.
 */
#include "app/editor/codec/RtfBody.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/editor/codec/BlockSplice.h"
#include "app/editor/codec/FormatCodecs.h"
#include "platform/text/RtfLexer.h"
#include "platform/text/RtfText.h"

namespace editor::rtf {

namespace {

using platform::text::RtfLexer;
using platform::text::RtfToken;
using Kind = RtfToken::Kind;

// Where a group's content goes. None is the body's flow; FontTable and ColorTable collect entries;
// Header and Passive discard their text; Locking makes the surrounding paragraph a locked island.
enum class Dest { None, FontTable, ColorTable, Header, Passive, Locking };

// Groups before the body text that describe the document.
const std::set<std::string_view> kHeaderDestinations = {
    "fonttbl",   "colortbl",  "stylesheet", "info",      "listtable", "listoverridetable", "revtbl",
    "rsidtbl",   "generator", "filetbl",    "themedata", "colorschememapping", "latentstyles", "datastore",
    "xmlnsdecl", "mmathPr",   "defchp",     "defpap",    "pgdsctbl",  "userprops", "fchars", "lchars",
    "docvar",    "wgrffmtfilter", "template", "expandedcolortbl", "ftnsep", "ftnsepc", "aftnsep", "aftnsepc"};

// Groups in the body that hold no text of the flow: carried with the paragraph.
const std::set<std::string_view> kPassiveDestinations = {
    "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf",
    "listtext", "pntext", "pn", "pnseclvl", "sectnum", "nesttableprops"};

// An empty answer means the word does not lock, and startDestination() then tries its next case.
std::string lockLabelFor(std::string_view word) {
    if (word == "pict" || word == "shppict" || word == "nonshppict" || word == "shp" || word == "shpinst" ||
        word == "shptxt" || word == "do")
        return "Picture";
    if (word == "object" || word == "objdata") return "Embedded object";
    if (word == "field" || word == "fldinst" || word == "fldrslt") return "Field";
    if (word == "footnote") return "Footnote";
    if (word.starts_with("atn") || word.starts_with("atrf") || word == "annotation") return "Comment";
    if (word == "bkmkstart" || word == "bkmkend") return "Bookmark";
    return "";
}

// Unmodelled character formatting: the kind a word sets, and the word that
// turns it off again.
struct EffectWord {
    // Effects are stored by kind, so two words of one kind replace each other: \super and \sub
    // share "vert", and a run has at most one of them.
    std::string_view word, kind, off;
};
constexpr EffectWord kEffects[] = {
    {"strike", "strike", "\\strike0"},    {"striked", "striked", "\\striked0"}, {"caps", "caps", "\\caps0"},
    {"scaps", "scaps", "\\scaps0"},       {"outl", "outl", "\\outl0"},          {"shad", "shad", "\\shad0"},
    {"embo", "embo", "\\embo0"},          {"impr", "impr", "\\impr0"},          {"v", "v", "\\v0"},
    {"highlight", "highlight", "\\highlight0"}, {"cb", "cb", "\\cb0"},          {"chcbpat", "chcbpat", "\\chcbpat0"},
    {"chshdng", "chshdng", "\\chshdng0"}, {"expnd", "expnd", "\\expnd0"},       {"expndtw", "expndtw", "\\expndtw0"},
    {"charscalex", "charscalex", "\\charscalex100"}, {"kerning", "kerning", "\\kerning0"},
    {"up", "up", "\\up0"},                {"dn", "dn", "\\dn0"},                {"super", "vert", "\\nosupersub"},
    {"sub", "vert", "\\nosupersub"}};

const EffectWord* effectFor(std::string_view word) {
    for (const auto& e : kEffects)
        if (e.word == word) return &e;
    return nullptr;
}

// Tells whether a word's parameter switches its effect off: \strike0 and \charscalex100 do. A word
// without a parameter switches it on.
bool neutralParam(std::string_view word, const RtfToken& t) {
    if (!t.hasParam) return false;
    return word == "charscalex" ? t.param == 100 : t.param == 0;
}

// Encodes one code point as UTF-8, for example U+2014 as E2 80 94. Surrogate halves must be
// combined or replaced before the call, as word() does.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The state of one open group. Opening a group copies the enclosing frame and closing it pops the
// copy, which is how formatting set inside braces ends with them.
struct Frame {
    CharState cs;
    std::string align;
    int uc = 1;
    Dest dest = Dest::None;
    bool ownsDest = false; // this group opened the destination
    bool fresh = true; // no token read in it yet
    bool starred = false;
    bool showsText = false; // a locking destination whose text is shown (a field's result)
    size_t openAt = 0;
};

// Walks the tokens once, building para_ and pushing it to doc_ at each paragraph end.
// startAfterVersion() must come before run(), and take() after a successful run, since it moves
// the result out.
class Reader {
public:
    explicit Reader(std::string_view rtf) : rtf_(rtf) {}

    bool run(std::string& reason) {
        if (rtf_.substr(0, 5) != "{\\rtf") {
            reason = "the file is not an RTF document";
            return false;
        }
        RtfLexer lexer(rtf_);
        RtfToken t;
        while (lexer.next(t)) {
            // Bytes after the brace that closes the document's own group are not read as body
            // text.
            if (closed_) break;
            // frames_ includes the base frame, so with a limit of 512 the 513th nested group is
            // refused, before its frame is pushed.
            if (t.kind == Kind::Open && frames_.size() > formats::kMaxNesting) {
                reason = formats::kTooDeep;
                return false;
            }
            token(t);
        }
        // A cut-off file can end with undecoded bytes or a deferred paragraph end; both are
        // settled before the open paragraph is judged.
        flushBytes();
        finishPendingEnd();
        if (!closed_) {
            // A document cut off before its last brace: what was read stays a
            // locked island so nothing of it is rewritten.
            if (open_) {
                para_.bytes.end = rtf_.size();
                para_.locked = true;
                if (para_.lockedLabel.empty()) para_.lockedLabel = "Locked content";
                doc_.paragraphs.push_back(std::move(para_));
                open_ = false;
            }
            doc_.trailerBegin = rtf_.size();
        }
        // Without paragraphs the body is an empty range, with its begin and trailer at the same
        // offset.
        if (doc_.paragraphs.empty()) doc_.bodyBegin = doc_.trailerBegin = std::min(paraStart_, doc_.trailerBegin);
        else doc_.bodyBegin = doc_.paragraphs.front().bytes.begin;
        mergeUnbalanced();
        return true;
    }

    Document take() { return std::move(doc_); }

private:
    Frame& top() { return frames_.back(); }
    int depth() const { return int(frames_.size()) - 1; }

    // Does nothing when a paragraph is already open. The range begins at paraStart_, not at the
    // current token, so braces and formatting words met before the first text belong to it.
    void openParagraph() {
        if (open_) return;
        para_ = Paragraph{};
        para_.bytes.begin = paraStart_;
        para_.depth = paraStartDepth_;
        para_.endState = top().cs;
        if (!bodyStarted_) {
            // In "{\rtf1\ansi{\fonttbl...}\pard\b Hi", \pard and \b are carried by the first
            // paragraph. \ansi is not, because the font table's end has moved paraStart_ past it.
            for (const auto& r : preCarry_)
                if (r.begin >= paraStart_) para_.carry.push_back(r);
        }
        open_ = true;
        bodyStarted_ = true;
    }

    // The first reason to lock gives the label: a table row that also holds a field stays "Table".
    void lock(const std::string& label) {
        openParagraph();
        if (!para_.locked) para_.lockedLabel = label;
        para_.locked = true;
    }

    void endParagraph(size_t end, bool terminated) { endParagraph(end, terminated, top().align); }
    void endParagraph(size_t end, bool terminated, const std::string& align) {
        openParagraph();
        pendingEnd_ = false;
        para_.bytes.end = end;
        para_.terminated = terminated;
        para_.align = align;
        // Only formatting at the paragraph's own level outlasts it. When the end comes inside a
        // deeper group, the state last noted at the paragraph's level stands.
        if (depth() == para_.depth) para_.endState = top().cs;
        // A locked paragraph keeps its plain text for display, but no styled segments.
        if (para_.locked) para_.segments.clear();
        doc_.paragraphs.push_back(std::move(para_));
        open_ = false;
        // The next paragraph starts exactly here, so no bytes fall between two neighbours.
        paraStart_ = end;
        paraStartDepth_ = depth();
    }

    // Sends decoded text to wherever the current group's destination wants it: a font name, the
    // colour list, nowhere, or the open paragraph.
    void addText(const std::string& text) {
        if (text.empty()) return;
        Frame& f = top();
        if (f.dest == Dest::FontTable) {
            for (char c : text) {
                if (c == ';') {
                    std::string name = fontName_;
                    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
                    while (!name.empty() && name.back() == ' ') name.pop_back();
                    // A name that arrives before any \f number has no index to be stored under and
                    // is dropped.
                    if (fontIndex_ >= 0) doc_.fonts[fontIndex_] = name;
                    fontName_.clear();
                } else {
                    fontName_ += c;
                }
            }
            return;
        }
        if (f.dest == Dest::ColorTable) {
            for (char c : text)
                if (c == ';') {
                    // A first entry without components stands for the automatic colour.
                    // ";\red255\green0\blue0;" gives "" at index 0 and "#ff0000" at index 1, so
                    // \cf1 finds the red.
                    if (!colorSeen_ && doc_.colors.empty()) doc_.colorTableHasAuto = true;
                    char hex[8];
                    // Masking to eight bits keeps each component at two digits, so the result with
                    // its terminator fills the eight chars exactly.
                    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", red_ & 255, green_ & 255, blue_ & 255);
                    doc_.colors.push_back(colorSeen_ ? hex : "");
                    colorSeen_ = false;
                    red_ = green_ = blue_ = 0;
                }
            return;
        }
        if (f.dest == Dest::Header || f.dest == Dest::Passive) return;
        // Spaces between header groups must not start the body. Once it has started, a single
        // space is text and opens a paragraph.
        if (!bodyStarted_ && text.find_first_not_of(' ') == std::string::npos) return;
        openParagraph();
        if (f.dest == Dest::Locking) {
            // A field's result is what the reader sees, so it is kept; the text of other locking
            // groups, such as a field's instruction, is left out.
            if (f.showsText) para_.text += text;
            return;
        }
        para_.text += text;
        // Text in an unchanged state extends the last segment, so a run split over several tokens
        // stays one segment.
        if (!para_.segments.empty() && para_.segments.back().state == f.cs)
            para_.segments.back().text += text;
        else
            para_.segments.push_back({text, f.cs});
    }

    // Decodes the bytes gathered from \' escapes and non-ASCII text in one go. A character written
    // as two escapes in a double-byte code page thus reaches the decoder whole.
    void flushBytes() {
        if (pending_.empty()) return;
        std::string decoded = platform::text::decodeCodePage(pending_, codePage_);
        pending_.clear();
        addText(decoded);
    }

    void addCodePoint(unsigned long cp) {
        std::string s;
        appendUtf8(s, cp);
        addText(s);
    }

    // A paragraph mark inside a group ("{\\b text\\par}") ends the paragraph
    // with the braces that close it, when nothing else comes first.
    void finishPendingEnd() {
        if (pendingEnd_) endParagraph(pendingEndAt_, true, pendingAlign_);
    }

    void token(const RtfToken& t) {
        // A closing brace is let through because close() may extend the paragraph over it. Any
        // other token belongs to the next paragraph, so the deferred end is settled first.
        if (pendingEnd_ && t.kind != Kind::Close) finishPendingEnd();
        // Gathered bytes belong to the state before this token. In "\'e9\b0" the character must be
        // stored as bold before \b0 clears the flag.
        if (t.kind != Kind::Hex && t.kind != Kind::Text) flushBytes();
        switch (t.kind) {
        case Kind::Open: {
            // The copy keeps the destination, so groups nested in a font table still feed it.
            // ownsDest is reset so that only the group that opened a destination acts on its end.
            Frame f = top();
            f.fresh = true;
            f.starred = false;
            f.ownsDest = false;
            f.openAt = t.begin;
            frames_.push_back(f);
            return;
        }
        case Kind::Close: return close(t);
        case Kind::Text: return text(t);
        case Kind::Hex:
            top().fresh = false;
            if (dropChars_ > 0) {
                --dropChars_;
                return;
            }
            if (t.validHex) pending_ += char(t.byte);
            return;
        case Kind::Symbol: return symbol(t);
        case Kind::Word: return word(t);
        }
    }

    void close(const RtfToken& t) {
        if (frames_.size() <= 1) { // a stray brace
            return;
        }
        Frame closing = top();
        frames_.pop_back();
        if (pendingEnd_) {
            // For "{\b text\par}" in a paragraph begun outside the group, this brace returns to
            // the paragraph's level, so its range ends after the brace and stays balanced. With
            // more groups still open, the end keeps waiting.
            if (depth() == para_.depth) {
                endParagraph(t.end, true, pendingAlign_);
                doc_.paragraphs.back().endState = top().cs;
                return;
            }
            if (depth() < para_.depth) finishPendingEnd();
        }
        if (frames_.size() == 1) { // the document's own group ends
            if (open_) {
                // An open paragraph holding only formatting words, such as a \pard after the last
                // \par, does not become a block; its bytes go to the trailer.
                bool hasContent = para_.locked || !para_.text.empty() || !para_.segments.empty();
                if (hasContent) endParagraph(t.begin, false);
                open_ = false;
            }
            doc_.trailerBegin = paraStart_ = std::min(paraStart_, t.begin);
            if (!doc_.paragraphs.empty()) doc_.trailerBegin = doc_.paragraphs.back().bytes.end;
            closed_ = true;
            return;
        }
        if (closing.ownsDest) {
            // Notes the offset of the table's closing brace, and moves the insertion point for
            // tables to just after it.
            if (closing.dest == Dest::FontTable) {
                doc_.fontTableClose = t.begin;
                doc_.tablesInsertAt = t.end;
            }
            if (closing.dest == Dest::ColorTable) doc_.colorTableClose = t.begin;
            // Each header group at the document's top level pushes the start of the first
            // paragraph past itself, which keeps the tables out of the body's bytes.
            if (!bodyStarted_ && depth() == 1) {
                paraStart_ = t.end;
                paraStartDepth_ = 1;
            }
            // A passive group directly at the paragraph's level is carried as one range, braces
            // included. One buried in a deeper group locks the paragraph, as the next test shows.
            if (open_ && closing.dest == Dest::Passive && depth() == para_.depth)
                para_.carry.push_back({closing.openAt, t.end});
            if (open_ && closing.dest == Dest::Passive && depth() != para_.depth) lock("Locked content");
        }
    }

    void text(const RtfToken& t) {
        Frame& f = top();
        f.fresh = false;
        std::string_view s = t.text;
        size_t dropped = std::min(s.size(), size_t(std::max(0, dropChars_)));
        dropChars_ -= int(dropped);
        s.remove_prefix(dropped);
        if (s.empty()) return;
        bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
        if (ascii) {
            // token() does not flush before text, so earlier bytes are decoded here first;
            // otherwise the ASCII text would overtake them.
            flushBytes();
            addText(std::string(s));
        } else {
            pending_ += s;
        }
    }

    void symbol(const RtfToken& t) {
        Frame& f = top();
        bool wasFresh = f.fresh;
        f.fresh = false;
        switch (t.symbol) {
        case '*':
            // The star only counts as a group's first token. The frame is marked fresh again so
            // that the next word is taken as the destination's name.
            if (wasFresh) {
                f.starred = true;
                f.fresh = true; // the destination's name follows
            }
            return;
        case '\\': case '{': case '}': return addText(std::string(1, t.symbol));
        case '~': return addText("\u00A0");
        case '_': return addText("\u2011");
        case '-': return addText("\u00AD");
        // A backslash before a line end means the same as \par.
        case '\r': case '\n': return paragraphEnd(t, "");
        default: return;
        }
    }

    // Classifies a group by its first word, and the order of the tests matters. Header names count
    // only until the body starts, and a locking word wins over the star, so "{\*\bkmkstart" locks
    // its paragraph. An unknown starred group is ignored before the body and carried within it.
    void startDestination(Frame& f, std::string_view w) {
        f.ownsDest = true;
        if (w == "fonttbl") {
            f.dest = Dest::FontTable;
            fontIndex_ = -1;
            fontName_.clear();
        } else if (w == "colortbl") {
            f.dest = Dest::ColorTable;
        } else if (!bodyStarted_ && kHeaderDestinations.count(w)) {
            f.dest = Dest::Header;
        } else if (std::string label = lockLabelFor(w); !label.empty()) {
            f.dest = Dest::Locking;
            f.showsText = w == "fldrslt";
            lock(label);
        } else if (kPassiveDestinations.count(w) || f.starred) {
            f.dest = !bodyStarted_ && f.starred ? Dest::Header : Dest::Passive;
            if (f.dest == Dest::Passive) openParagraph();
        } else {
            // An ordinary group such as "{\b bold}": word() goes on to handle the word as
            // formatting.
            f.ownsDest = false;
        }
    }

    // Ends the paragraph for \par and the various breaks, which lock it when they bring a label.
    // Marks inside tables of the header, passive groups or locking groups do not end the body's
    // paragraph.
    void paragraphEnd(const RtfToken& t, const std::string& label) {
        if (top().dest != Dest::None && top().dest != Dest::Locking) return;
        if (top().dest == Dest::Locking) return; // a paragraph inside a footnote or comment
        if (!label.empty()) lock(label);
        openParagraph();
        if (depth() > para_.depth) {
            pendingEnd_ = true;
            pendingEndAt_ = t.end;
            // The alignment is saved now because closing the group brings back the outer one.
            pendingAlign_ = top().align;
            return;
        }
        endParagraph(t.end, true);
    }

    void word(const RtfToken& t) {
        Frame& f = top();
        std::string_view w = t.word;
        bool wasFresh = f.fresh;
        f.fresh = false;
        if (w != "u") dropChars_ = 0;
        if (wasFresh) {
            startDestination(f, w);
            if (f.ownsDest) return;
        }
        if (f.dest == Dest::FontTable) {
            if (w == "f" && t.hasParam) fontIndex_ = int(t.param);
            return;
        }
        if (f.dest == Dest::ColorTable) {
            if (w == "red") red_ = int(t.param), colorSeen_ = true;
            else if (w == "green") green_ = int(t.param), colorSeen_ = true;
            else if (w == "blue") blue_ = int(t.param), colorSeen_ = true;
            return;
        }
        if (w == "ansicpg" && t.hasParam) codePage_ = int(t.param);
        if (w == "deff" && t.hasParam) doc_.defaultFont = int(t.param);
        if (w == "uc" && t.hasParam) f.uc = int(std::max(0L, t.param));
        if (f.dest == Dest::Header || f.dest == Dest::Passive) return;

        // Text and paragraph ends.
        if (w == "par") return paragraphEnd(t, "");
        if (w == "sect") return paragraphEnd(t, "Section break");
        if (w == "page") return paragraphEnd(t, "Page break");
        if (w == "column") return paragraphEnd(t, "Column break");
        if (w == "row" || w == "nestrow") return paragraphEnd(t, "Table");
        // The tab separates the cells in the text shown for the locked row, so cells "a" and "b"
        // give "a\tb\t"; blocksOf() trims the last one.
        if (w == "cell" || w == "nestcell") {
            lock("Table");
            return addText("\t");
        }
        // \itap0 says that the paragraph is outside any table, so only a positive level locks.
        if (w == "trowd" || w == "intbl" || (w == "itap" && t.param > 0)) return lock("Table");
        if (w == "deleted" || w == "revised" || w == "revauth" || w == "revdttm" || w == "revauthdel" ||
            w == "revdttmdel" || w == "crauth" || w == "crdate")
            return lock("Tracked change");
        if (w == "chftn" || w == "chatn" || w == "chdate" || w == "chtime" || w == "chpgn" || w == "chdpl" ||
            w == "chdpa")
            return lock("Field");
        if (w == "line") return addText("\n");
        if (w == "tab") return addText("\t");
        if (w == "emdash") return addText("\u2014");
        if (w == "endash") return addText("\u2013");
        if (w == "emspace") return addText("\u2003");
        if (w == "enspace") return addText("\u2002");
        if (w == "bullet") return addText("\u2022");
        if (w == "lquote") return addText("\u2018");
        if (w == "rquote") return addText("\u2019");
        if (w == "ldblquote") return addText("\u201C");
        if (w == "rdblquote") return addText("\u201D");
        if (w == "u" && t.hasParam) {
            unsigned long cp = (unsigned long)(t.param < 0 ? t.param + 65536 : t.param);
            dropChars_ = f.uc;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                highSurrogate_ = cp;
                return;
            }
            if (cp >= 0xDC00 && cp <= 0xDFFF && highSurrogate_) {
                cp = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00);
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            highSurrogate_ = 0;
            return addCodePoint(cp);
        }

        // Formatting: remembered, and carried when at the paragraph's level.
        if (f.dest == Dest::None) {
            // Words with no meaning to the code below, such as \sa200, are recorded here too,
            // which is how unmodelled formatting stays with its paragraph.
            Range range{t.begin, t.end};
            if (open_) {
                if (depth() == para_.depth) para_.carry.push_back(range);
            } else if (!bodyStarted_) {
                if (depth() == 1) preCarry_.push_back(range);
            } else {
                // Between paragraphs, a formatting word already belongs to the next one, so it
                // opens that paragraph.
                openParagraph();
                if (depth() == para_.depth) para_.carry.push_back(range);
            }
        }
        CharState& cs = f.cs;
        // \b and \b1 switch on, \b0 switches off.
        bool on = !t.hasParam || t.param != 0;
        if (w == "plain") {
            cs = CharState{};
        } else if (w == "b") {
            cs.bold = on;
        } else if (w == "i") {
            cs.italic = on;
        } else if (w == "ul" || w == "uld" || w == "uldash" || w == "uldashd" || w == "uldashdd" || w == "uldb" ||
                   w == "ulhwave" || w == "ulldash" || w == "ulth" || w == "ulthd" || w == "ulthdash" ||
                   w == "ulthdashd" || w == "ulthdashdd" || w == "ulthldash" || w == "ululdbwave" || w == "ulw" ||
                   w == "ulwave") {
            cs.underline = on;
        } else if (w == "ulnone") {
            cs.underline = false;
        } else if (w == "f" && t.hasParam) {
            cs.font = int(t.param);
        } else if (w == "fs" && t.hasParam) {
            cs.halfPoints = int(t.param);
        } else if (w == "cf" && t.hasParam) {
            cs.color = int(t.param);
        } else if (w == "nosupersub") {
            // Clears both \super and \sub, which share this kind.
            cs.effects.erase("vert");
        } else if (const EffectWord* e = effectFor(w)) {
            // A neutral value removes the effect, so text after \strike0 compares equal to text
            // that was never struck. Otherwise the word is stored as its own source bytes.
            if (neutralParam(w, t))
                cs.effects.erase(std::string(e->kind));
            else
                cs.effects[std::string(e->kind)] = std::string(rtf_.substr(t.begin, t.end - t.begin));
        } else if (w == "pard") {
            // \pard resets the paragraph's alignment only; bold, font and the rest wait for
            // \plain.
            f.align.clear();
        } else if (w == "ql") {
            f.align = "left";
        } else if (w == "qc") {
            f.align = "center";
        } else if (w == "qr") {
            f.align = "right";
        } else if (w == "qj" || w == "qd") {
            f.align = "justify";
        }
        if (open_ && depth() == para_.depth) para_.endState = f.cs;
    }

    // Paragraphs whose bytes open or close groups they do not also close or
    // open are joined with their neighbours into one locked island, so every
    // block's bytes are balanced and can be moved or rewritten on their own.
    void mergeUnbalanced() {
        // Each paragraph's braces as (net level, lowest level reached), so a
        // joined island is judged from its parts without lexing it again.
        struct Balance {
            // Both halves are needed: "}{" has a net of 0, but dips to -1 and so cannot stand
            // alone.
            long net = 0, low = 0;
            bool balanced() const { return net == 0 && low >= 0; }
            void then(const Balance &next) {
                // low must be worked out before net changes, since the next part starts at the old
                // net. "{\b one\par" (1, 0) followed by "two}\par" (-1, -1) gives (0, 0), which is
                // balanced.
                low = std::min(low, net + next.low);
                net += next.net;
            }
        };
        auto balanceOf = [&](const Range &r) {
            Balance b;
            RtfLexer lexer(rtf_.substr(r.begin, r.end - r.begin));
            RtfToken t;
            while (lexer.next(t)) {
                if (t.kind == Kind::Open)
                    ++b.net;
                if (t.kind == Kind::Close)
                    b.low = std::min(b.low, --b.net);
            }
            return b;
        };
        std::vector<Paragraph> merged;
        Balance last;
        for (auto& p : doc_.paragraphs) {
            if (!merged.empty() && !last.balanced()) {
                Paragraph& into = merged.back();
                // Only the newly added bytes are lexed, so joining a long row of paragraphs stays
                // linear in their size.
                last.then(balanceOf({into.bytes.end, std::max(into.bytes.end, p.bytes.end)}));
                into.bytes.end = p.bytes.end;
                into.terminated = p.terminated;
                into.text += "\n" + p.text;
                into.locked = true;
                if (into.lockedLabel.empty()) into.lockedLabel = "Locked content";
                into.segments.clear();
                continue;
            }
            last = balanceOf(p.bytes);
            merged.push_back(std::move(p));
        }
        // The last paragraph has no successor left to balance it, so it is locked on its own.
        if (!merged.empty() && !last.balanced()) {
            merged.back().locked = true;
            if (merged.back().lockedLabel.empty()) merged.back().lockedLabel = "Locked content";
            merged.back().segments.clear();
        }
        doc_.paragraphs = std::move(merged);
    }

    std::string_view rtf_;
    Document doc_;
    // The base frame lies outside the document's own group. It keeps top() valid and makes level 1
    // the level of the body.
    std::vector<Frame> frames_{Frame{}};
    // Meaningful only while open_ is true; pushing it to doc_ moves its contents out.
    Paragraph para_;
    bool open_ = false, bodyStarted_ = false, closed_ = false;
    size_t paraStart_ = 0;
    int paraStartDepth_ = 1;
    bool pendingEnd_ = false;
    size_t pendingEndAt_ = 0;
    std::string pendingAlign_;
    std::vector<Range> preCarry_; // formatting before the first paragraph opened
    std::string pending_;
    int codePage_ = 1252;
    int dropChars_ = 0;
    unsigned long highSurrogate_ = 0;
    int fontIndex_ = -1;
    std::string fontName_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colorSeen_ = false;

public:
    void startAfterVersion() {
        // The first paragraph can start no earlier than after "{\rtf1".
        RtfLexer lexer(rtf_);
        RtfToken t;
        // Two tokens are read, the opening brace and the \rtf word. Its end is also where tables
        // would go, unless the close of a font table later moves that point.
        if (lexer.next(t) && lexer.next(t) && t.kind == Kind::Word) paraStart_ = doc_.tablesInsertAt = t.end;
    }
};

} // namespace

// Returns nothing and fills `reason` when the bytes are refused. The ranges in the result are
// offsets into `rtf`, so they mean something only together with the same bytes.
std::optional<Document> parse(std::string_view rtf, std::string& reason) {
    Reader reader(rtf);
    reader.startAfterVersion();
    if (!reader.run(reason)) return std::nullopt;
    return reader.take();
}

TextStyle styleOf(const Document& document, const CharState& state) {
    TextStyle style;
    style.bold = state.bold;
    style.italic = state.italic;
    style.underline = state.underline;
    // A negative font means that none was chosen, so the document's \deff font applies. If that
    // index is not in the table, the name stays empty.
    int font = state.font >= 0 ? state.font : document.defaultFont;
    if (auto it = document.fonts.find(font); it != document.fonts.end()) style.font = it->second;
    // \fs counts half points: 25 becomes 12.5 pt.
    style.sizePt = state.halfPoints > 0 ? state.halfPoints / 2.0 : 0;
    // Index 0 and indexes past the table leave the colour empty, the document's default.
    if (state.color > 0 && size_t(state.color) < document.colors.size()) style.color = document.colors[size_t(state.color)];
    return style;
}

std::vector<Block> blocksOf(const Document& document) {
    std::vector<Block> blocks;
    for (size_t i = 0; i < document.paragraphs.size(); ++i) {
        const Paragraph& p = document.paragraphs[i];
        Block block;
        // The id comes from the position after joining, so parsing the same bytes again gives each
        // paragraph the same id.
        block.id = blockId(i);
        block.locked = p.locked;
        block.lockedLabel = p.lockedLabel;
        block.align = p.align;
        if (p.locked) {
            std::string text = p.text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\t')) text.pop_back();
            // A locked block shows its text as a single unstyled run, or has no runs when nothing
            // is left after trimming.
            if (!text.empty()) block.runs.push_back({text, {}});
        } else {
            for (const auto& s : p.segments) block.runs.push_back({s.text, styleOf(document, s.state)});
            block.runs = normalizedRuns(block.runs);
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

} // namespace editor::rtf
