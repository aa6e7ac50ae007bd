#pragma once
// The house rules for the words on a notice card. A card is read in a
// glance: the title fits on one line, the body stays a sentence or two, and
// the words are plain, present-tense and in US spelling. The lint never stops
// a card from showing; the engine's self-test runs it over a host's catalogue.
#include "app/notices/VKNoticeContent.h"

#include <array>
#include <string>
#include <vector>

namespace VKNoticeLint {

// British spellings that are flagged, in the order their lines are reported.
// " grey" keeps its leading space: it matches only after a space, so a title
// that begins with the word is not caught.
inline constexpr std::array<const char*, 16> ukSpellings = {
    "cancelled", "colour",    "behaviour", "centre",   "licence",   "organise",
    "recognise", "favourite", "analyse",   "catalogue", " grey",    "judgement",
    "travelled", "towards",   "programme", "customise"};

// Every rule the card breaks, as a short line a person can act on, in a fixed
// order; empty when it passes. Reads the title, body, keys and keys note only;
// lengths are counted in user-perceived characters.
std::vector<std::string> violations(const VKNoticeContent& content);

// The text without spaces and tabs at either end (line breaks stay).
std::string trimSpacesAndTabs(const std::string& text);

} // namespace VKNoticeLint
