#pragma once
// What the readers of the page-command chain share: the request being read and
// the wording every reader uses.
#include "app/pagecommands/PageCommandParser.h"

#include <optional>

namespace PageCommandParser {

struct ParseContext {
    std::string working; // normalized, polite lead removed
    int n = 0;           // page count
    int current = 0;     // as the caller gave it
    int clamped = 0;     // current within 1…n
    std::vector<int> selection;

    bool has(const std::string& pattern) const;
    PageRef ref() const { return pageRef(working, n, clamped, selection); }
    // "This document has 10 pages, so there is no page 12."
    PageCommandParse outOfRange(long long page) const;
};

// Readers of the later chain lines (picking and ordering pages).
PageCommandParse readDuplicate(const ParseContext& c);
std::optional<PageCommandParse> readCopy(const ParseContext& c); // nothing: the chain goes on
PageCommandParse readExtract(const ParseContext& c);
PageCommandParse readDelete(const ParseContext& c);
PageCommandParse readReverse(const ParseContext& c);
PageCommandParse readReorderList(const ParseContext& c);
PageCommandParse readSwap(const ParseContext& c);
PageCommandParse readMove(const ParseContext& c);

// Chain lines 7 to 15: the readers above, then unreadable or not a command.
PageCommandParse continueChain(const ParseContext& c, const std::string& typed);

} // namespace PageCommandParser
