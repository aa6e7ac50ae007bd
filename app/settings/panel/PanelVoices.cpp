/*
 * Turns the speech engine's voices into the JSON choices of the Settings page. Voices are filtered
 * by language, ranked, then written as an identifier and a label. The ranked entries point into
 * the caller's vector, so nothing is copied until the JSON is built.
 */
#include "app/settings/panel/PanelVoices.h"

#include "platform/AsciiCase.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace {

// "en-us" as "en-US", "en-gb-x-rp" as "en-GB-x-rp": a two-letter region in
// capitals, every other part in small letters, as language tags are written.
std::string shownLanguage(const std::string &language) {
    std::string out;
    size_t start = 0;
    // The test is <= so that the last piece is handled even when it is empty, as after a trailing
    // hyphen. With no hyphen left, end becomes the size and start moves one past it, which ends
    // the loop.
    for (int part = 0; start <= language.size(); ++part) {
        size_t end = language.find('-', start);
        if (end == std::string::npos)
            end = language.size();
        std::string piece = platform::asciiLower(language.substr(start, end - start));
        if (part > 0 && piece.size() == 2 && std::isalpha(static_cast<unsigned char>(piece[0])) &&
            std::isalpha(static_cast<unsigned char>(piece[1])))
            for (char &c : piece)
                c = char(std::toupper(static_cast<unsigned char>(c)));
        out += (part ? "-" : "") + piece;
        start = end + 1;
    }
    return out;
}

} // namespace

namespace PanelVoices {

std::string optionsJSON(const std::vector<platform::speech::Voice> &voices) {
    struct Ranked {
        int score;
        const platform::speech::Voice *voice;
    };
    std::vector<Ranked> english;
    for (const auto &v : voices) {
        const std::string language = platform::asciiLower(v.language);
        if (language.rfind("en", 0) != 0)
            continue;
        // Every voice of the engine is of standard quality (score 0).
        english.push_back({language == "en-us" ? 1 : 0, &v});
    }
    // A stable sort is needed: voices of equal score must keep the engine's order.
    std::stable_sort(english.begin(), english.end(),
                     [](const Ranked &a, const Ranked &b) { return a.score > b.score; });
    nlohmann::json out = nlohmann::json::array();
    for (const auto &r : english)
        out.push_back(
            {{"id", r.voice->identifier},
             {"label", r.voice->name + " (Standard, " + shownLanguage(r.voice->language) + ")"}});
    try {
        // Strict handling throws on text that is not valid UTF-8, so one such name turns the whole
        // list into "[]".
        return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &) {
        return "[]";
    }
}

} // namespace PanelVoices
