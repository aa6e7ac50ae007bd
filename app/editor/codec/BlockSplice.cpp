#include "app/editor/codec/BlockSplice.h"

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

bool keepsEverything(const std::vector<SpliceStep>& plan, size_t sourceCount) {
    if (plan.size() != sourceCount) return false;
    for (size_t i = 0; i < plan.size(); ++i)
        if (plan[i].source != int(i) || plan[i].changed) return false;
    return true;
}

} // namespace editor
