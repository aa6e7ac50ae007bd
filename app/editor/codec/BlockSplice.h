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

// A colour the writers accept: "#rrggbb" in either case.
bool isColor(const std::string& color);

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

// A piece of an edited run, with the run of the file's paragraph its text
// came from (-1: none). Text kept before and after an edit keeps its own
// run; typed text takes the run of the character before it (the first run
// when typed at the start), unless the run after it has the typed text's
// look and the one before does not. So a rewritten paragraph can give each piece the
// formatting the editor does not show.
struct RunPiece {
    TextRun run;
    int base = -1;
};
std::vector<RunPiece> piecesOver(const std::vector<TextRun>& originalRuns,
                                 const std::vector<TextRun>& editedRuns);

// True when the plan writes every file block, in order, unchanged.
bool keepsEverything(const std::vector<SpliceStep>& plan, size_t sourceCount);

} // namespace editor
