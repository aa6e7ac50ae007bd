/*
 * Runs a notice's title, body and keys note through independent rules, so one card can yield
 * several lines. Word rules search lower-cased copies, while length, dash and exclamation rules
 * read the text as written. Keycaps are measured last, one by one.
 */
#include "app/notices/VKNoticeLint.h"

#include "platform/text/Graphemes.h"
#include "platform/text/IcuRegex.h"

namespace {

bool contains(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::string VKNoticeLint::trimSpacesAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    // The second search cannot fail once the first has found a character. For " ab\t", b is 1 and
    // the last match is 2, so the length is 2.
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::vector<std::string> VKNoticeLint::violations(const VKNoticeContent& c) {
    using platform::text::graphemeCount;
    std::vector<std::string> out;
    const std::string& T = c.title;
    const std::string& B = c.body;
    const std::string& N = c.keysNote;
    const std::string b = platform::text::lowercase(B);
    // The joining spaces keep a spelling from forming across two texts, and let " grey" match at
    // the start of the body or keys note.
    const std::string all = platform::text::lowercase(T + " " + B + " " + N);

    if (VKNoticeLint::trimSpacesAndTabs(T).empty()) out.push_back("empty title");
    if (size_t n = graphemeCount(T); n > 38)
        out.push_back("title over 38 characters (" + std::to_string(n) + "): it wraps");
    if (size_t n = graphemeCount(B); n > 160)
        out.push_back("body over 160 characters (" + std::to_string(n) + "): the card becomes a letter");
    // Joined without separators, so a dash at the seam of two texts is found too.
    if (contains(T + B + N, "\u2014")) out.push_back("em dash");
    if (contains(b, "currently"))
        out.push_back("'currently' (the card shows the state; the sentence need not)");
    // The trailing space keeps "types" and "pressed" from matching.
    if (startsWith(b, "type ") || startsWith(b, "press "))
        out.push_back("body opens with an instruction to type (use keycaps)");
    if (contains(b, ", like ") || contains(b, "e.g.")) out.push_back("hypothetical example in the body");
    for (const char* spelling : ukSpellings)
        if (contains(all, spelling))
            out.push_back("UK spelling '" + VKNoticeLint::trimSpacesAndTabs(spelling) + "'");
    // The title is tested only at its end, the body anywhere; back() needs a non-empty string.
    if ((!T.empty() && T.back() == '!') || contains(B, "!")) out.push_back("exclamation mark");
    for (const std::string& key : c.keys)
        if (graphemeCount(key) > 18) out.push_back("keycap '" + key + "' is a sentence, not a key");
    return out;
}
