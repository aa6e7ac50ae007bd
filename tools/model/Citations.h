#pragma once
// Page citations in a model's answer: folding the common shapes into "[p. N]"
// and "[pp. N-M]", reading which pages a prompt actually sent, and removing
// citations that point only at pages that were never sent.
//
// None of these fails: a pattern that does not compile turns its step into a
// no-op, and a number that does not read as ASCII decimal digits is skipped.
#include <set>
#include <string>

namespace qmrfm {

using PageSet = std::set<long>;

// The text with "(p. 3)", "(pages 5-6)", "[Page 2]", "[pages 4–6]" and the like
// folded to the canonical "[p. 3]" and "[pp. 5-6]". Case-sensitive: "(Page 3)"
// and "[Pages 3]" stay as they are.
std::string normalizeCites(const std::string &text);

// The page numbers of the "<page n="N">" markers that open a line inside the
// prompt's "<document>" … "</document>" envelope (every line when the prompt
// has no "<document>" line). CRLF line ends count as LF.
PageSet sentPages(const std::string &prompt);

// The text without the canonical citations whose pages all lie outside `sent`;
// a removed citation takes one white-space character before it along. With an
// empty `sent` the text comes back unchanged.
std::string dropUnsentCites(const std::string &text, const PageSet &sent);

} // namespace qmrfm
