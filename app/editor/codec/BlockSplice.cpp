#include "app/editor/codec/BlockSplice.h"

#include <cctype>
#include <unordered_map>

namespace editor {

std::string blockId(size_t index) { return "b" + std::to_string(index); }

std::vector<TextRun> normalizedRuns(const std::vector<TextRun>& runs) {
    std::vector<TextRun> out;
    for (const auto& run : runs) {
        if (run.text.empty()) continue;
        if (!out.empty() && out.back().style == run.style)
            out.back().text += run.text;
        else
            out.push_back(run);
    }
    return out;
}

bool isColor(const std::string& color) {
    if (color.size() != 7 || color[0] != '#') return false;
    for (size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(color[i]))) return false;
    return true;
}

bool sameContent(const Block& a, const Block& b) {
    return a.align == b.align && normalizedRuns(a.runs) == normalizedRuns(b.runs);
}

std::vector<SpliceStep> planSplice(const std::vector<Block>& source,
                                   const std::vector<Block>& edited) {
    std::unordered_map<std::string, int> byId;
    for (size_t i = 0; i < source.size(); ++i) byId[source[i].id] = int(i);
    std::vector<bool> used(source.size(), false);
    std::vector<SpliceStep> plan;
    int lastSource = -1;
    for (const auto& block : edited) {
        SpliceStep step;
        step.edited = &block;
        auto it = block.id.empty() ? byId.end() : byId.find(block.id);
        if (it != byId.end() && !used[size_t(it->second)]) {
            step.source = it->second;
            used[size_t(step.source)] = true;
            const Block& original = source[size_t(step.source)];
            step.changed = !original.locked && !sameContent(original, block);
            lastSource = step.source;
        } else {
            step.after = lastSource;
        }
        plan.push_back(step);
    }
    return plan;
}

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

std::vector<RunPiece> piecesOver(const std::vector<TextRun>& originalRuns,
                                 const std::vector<TextRun>& editedRuns) {
    std::string original, edited;
    std::vector<int> runOf; // for each byte of the original, its run
    for (size_t r = 0; r < originalRuns.size(); ++r) {
        original += originalRuns[r].text;
        runOf.insert(runOf.end(), originalRuns[r].text.size(), int(r));
    }
    auto runs = normalizedRuns(editedRuns);
    for (const auto& run : runs) edited += run.text;

    size_t prefix = 0;
    while (prefix < original.size() && prefix < edited.size() && original[prefix] == edited[prefix]) ++prefix;
    while (prefix > 0 && prefix < edited.size() && continuation(edited[prefix])) --prefix;
    size_t suffix = 0;
    while (suffix < original.size() - prefix && suffix < edited.size() - prefix &&
           original[original.size() - 1 - suffix] == edited[edited.size() - 1 - suffix])
        ++suffix;
    while (suffix > 0 && continuation(edited[edited.size() - suffix])) --suffix;

    auto baseAt = [&](size_t i, const TextStyle& style) {
        if (original.empty()) return -1;
        if (i < prefix) return runOf[i];
        if (i >= edited.size() - suffix) return runOf[i - edited.size() + original.size()];
        int before = runOf[prefix > 0 ? prefix - 1 : 0];
        int after = prefix < original.size() ? runOf[prefix] : before;
        if (originalRuns[size_t(before)].style != style && originalRuns[size_t(after)].style == style) return after;
        return before;
    };

    std::vector<RunPiece> pieces;
    size_t at = 0;
    for (const auto& run : runs) {
        for (size_t i = 0; i < run.text.size(); ++i) {
            int base = baseAt(at + i, run.style);
            if (i == 0 || pieces.back().base != base)
                pieces.push_back({{"", run.style}, base});
            pieces.back().run.text += run.text[i];
        }
        at += run.text.size();
    }
    return pieces;
}

bool keepsEverything(const std::vector<SpliceStep>& plan, size_t sourceCount) {
    if (plan.size() != sourceCount) return false;
    for (size_t i = 0; i < plan.size(); ++i)
        if (plan[i].source != int(i) || plan[i].changed) return false;
    return true;
}

} // namespace editor
