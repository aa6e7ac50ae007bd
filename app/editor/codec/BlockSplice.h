#pragma once
// How an edited block list maps onto the blocks read from the file: which
// blocks keep their bytes, which are rewritten, which are new. Shared by the
// format writers.
#include <string>
#include <vector>

#include "app/editor/codec/EditDocument.h"

namespace editor {

// The id of the file's block at `index`.
std::string blockId(size_t index);

// Runs with adjacent equal styles merged and empty runs dropped, so two
// spellings of the same text compare equal.
std::vector<TextRun> normalizedRuns(const std::vector<TextRun>& runs);

// Same text, styles and alignment.
bool sameContent(const Block& a, const Block& b);

struct SpliceStep {
    const Block* edited = nullptr;
    int source = -1; // index of the file's block, -1 for a new block
    bool changed = false; // a file block whose content the edit changed
    // For a new block: the file block it follows (its paragraph settings are
    // the model for the new one), -1 when it comes before every file block.
    int after = -1;
};

// One step per edited block, in the edited order. A file block named twice
// (a split paragraph whose halves kept the id) counts once; later copies are
// new blocks. A locked file block is never "changed": it is written as read.
std::vector<SpliceStep> planSplice(const std::vector<Block>& source,
                                   const std::vector<Block>& edited);

// True when the plan writes every file block, in order, unchanged.
bool keepsEverything(const std::vector<SpliceStep>& plan, size_t sourceCount);

} // namespace editor
