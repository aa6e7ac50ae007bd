// Plain text ("txt", "md"): one block per line. The byte order mark and every
// line end are kept; new lines take the file's most common line end.
#include <array>

#include "app/editor/codec/BlockSplice.h"
#include "app/editor/codec/FormatCodecs.h"
#include "platform/text/Utf8.h"

namespace editor::formats {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Both members are views: text points into the file's bytes, which must outlive it, and end points
// to a literal.
struct Line {
    std::string_view text;
    std::string_view end; // "\r\n", "\n", "\r" or "" (the last line without one)
};

struct Lines {
    bool bom = false;
    std::vector<Line> lines;
    std::string_view finalEnd; // the line end the file finishes with
    std::string_view commonEnd = "\n";
};

// For "a\r\nb\n" this gives two lines, finalEnd "\n" and commonEnd "\r\n", since the tie goes to
// the end seen first. A closing line end opens no extra empty line, yet empty input still yields
// one line, so there is a last line to read below.
Lines splitLines(std::string_view bytes) {
    Lines out;
    if (bytes.substr(0, kBom.size()) == kBom) {
        out.bom = true;
        bytes.remove_prefix(kBom.size());
    }
    std::array<int, 3> counts{}; // CRLF, LF, CR
    std::array<std::string_view, 3> ends{"\r\n", "\n", "\r"};
    int firstSeen = -1;
    size_t start = 0;
    // Scanning bytes is enough, because CR and LF do not occur inside a multi-byte UTF-8 sequence.
    for (size_t i = 0; i < bytes.size(); ++i) {
        int kind = -1;
        if (bytes[i] == '\r')
            kind = (i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 0 : 2;
        else if (bytes[i] == '\n')
            kind = 1;
        if (kind < 0) continue;
        if (firstSeen < 0) firstSeen = kind;
        ++counts[size_t(kind)];
        out.lines.push_back({bytes.substr(start, i - start), ends[size_t(kind)]});
        // Steps over the LF of a CRLF pair so that it is not counted as a line end of its own.
        if (kind == 0) ++i;
        start = i + 1;
    }
    if (start < bytes.size() || out.lines.empty())
        out.lines.push_back({bytes.substr(start), ""});
    out.finalEnd = out.lines.back().end;
    if (firstSeen >= 0) {
        int best = firstSeen;
        // The strict comparison leaves a tie with the first line end seen.
        for (int k = 0; k < 3; ++k)
            if (counts[size_t(k)] > counts[size_t(best)]) best = k;
        out.commonEnd = ends[size_t(best)];
    }
    return out;
}

// A block's text as file text: line breaks inside it become line ends.
std::string lineText(const Block& block, std::string_view end) {
    std::string text;
    std::string joined = blockText(block);
    for (size_t i = 0; i < joined.size(); ++i) {
        char c = joined[i];
        if (c == '\r' || c == '\n') {
            // A CRLF inside the block counts as one break, so it yields one line end.
            if (c == '\r' && i + 1 < joined.size() && joined[i + 1] == '\n') ++i;
            text += end;
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

ReadAnswer readText(std::string_view bytes) {
    ReadAnswer answer;
    Lines lines = splitLines(bytes);
    std::string_view body = lines.bom ? bytes.substr(kBom.size()) : bytes;
    // Checked before any block is made; patchText passes the same refusal on.
    if (!platform::text::isValidUtf8(body)) {
        answer.reason = "the text is not UTF-8, so saving it here would change its characters";
        return answer;
    }
    answer.document.format = "txt";
    // Block i is line i, and patchText relies on this when it uses a step's source as an index
    // into the lines.
    for (size_t i = 0; i < lines.lines.size(); ++i) {
        Block block;
        block.id = blockId(i);
        if (!lines.lines[i].text.empty()) block.runs.push_back({std::string(lines.lines[i].text), {}});
        answer.document.blocks.push_back(std::move(block));
    }
    answer.ok = true;
    return answer;
}

PatchAnswer patchText(std::string_view bytes, const EditDocument& edited) {
    PatchAnswer answer;
    ReadAnswer source = readText(bytes);
    if (!source.ok) {
        answer.reason = source.reason;
        return answer;
    }
    auto plan = planSplice(source.document.blocks, edited.blocks);
    if (keepsEverything(plan, source.document.blocks.size())) {
        answer.ok = true;
        answer.bytes = std::string(bytes);
        return answer;
    }
    Lines lines = splitLines(bytes);
    if (lines.bom) answer.bytes += kBom;
    for (size_t k = 0; k < plan.size(); ++k) {
        const SpliceStep& step = plan[k];
        bool last = k + 1 == plan.size();
        std::string_view end;
        // The last line takes the file's original ending: removing "b" from "a\nb" leaves "a"
        // without a line end. A former last line that now stands earlier has no end of its own and
        // gets the common one.
        if (last)
            end = lines.finalEnd;
        else if (step.source >= 0 && !lines.lines[size_t(step.source)].end.empty())
            end = lines.lines[size_t(step.source)].end;
        else
            end = lines.commonEnd;
        // Unchanged lines are copied from the source bytes; others are built from the edited
        // block, whose inner breaks take the common line end.
        if (step.source >= 0 && !step.changed)
            answer.bytes += lines.lines[size_t(step.source)].text;
        else
            answer.bytes += lineText(*step.edited, lines.commonEnd);
        answer.bytes += end;
    }
    answer.ok = true;
    return answer;
}

} // namespace editor::formats
