// Read-aloud: the page decides what to read and how fast, the window picks
// the voice, keeps the display awake and numbers each reading so that the
// page can ignore reports of a reading it has replaced.
#include "app/review/core/ReviewWC.h"
#include "app/review/core/SpeechSynthesizer.h"
#include "app/support/ConfigDocument.h"
#include "app/support/GeneratedPages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace {

constexpr const char *kAwakeReason = "Quillmar read-aloud";

// Accepts only text that is a number from first to last character: as long long, "12" gives 12,
// while "12.5" stops at the point and gives none. Leading spaces, a leading plus and values out of
// range give none too, and callers then use their defaults.
template <class T> std::optional<T> number(const std::optional<std::string> &text) {
    if (!text || text->empty())
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    // from_chars also reads "inf" and "nan" as floating-point values; a NaN would pass through the
    // later clamp unchanged.
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value))
            return std::nullopt;
    return value;
}

bool blank(const std::string &text) {
    // An empty string is blank too, since the search finds nothing in it.
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

bool sameLanguage(const std::string &a, const char *b) {
    // Given both ends, std::equal returns false for different lengths, so "en" does not match
    // "en-US" but "en-us" does.
    return std::equal(a.begin(), a.end(), b, b + std::char_traits<char>::length(b),
                      [](char x, char y) {
                          // tolower is undefined for negative values, which a plain char may hold.
                          return std::tolower(static_cast<unsigned char>(x)) ==
                                 std::tolower(static_cast<unsigned char>(y));
                      });
}

// English voices, American English first, otherwise in the system's order.
std::optional<std::string> automaticVoice(const std::vector<SpeechSynthesizer::Voice> &voices) {
    std::vector<const SpeechSynthesizer::Voice *> english;
    for (const auto &v : voices)
        if (v.language.size() >= 2 && sameLanguage(v.language.substr(0, 2), "en"))
            english.push_back(&v);
    // Being stable, the partition keeps the system's order within both groups: en-GB, en-AU, en-US
    // becomes en-US, en-GB, en-AU.
    std::stable_partition(english.begin(), english.end(), [](const SpeechSynthesizer::Voice *v) {
        return sameLanguage(v->language, "en-US");
    });
    if (!english.empty())
        return english.front()->identifier;
    for (const auto &v : voices)
        if (sameLanguage(v.language, "en-US"))
            return v.identifier;
    return std::nullopt;
}

std::string speakDoneScript(long long gen) {
    return "if(window.qmrSpeakDone){try{qmrSpeakDone(" + std::to_string(gen) + ")}catch(e){}}";
}

} // namespace

void ReviewWC::startReadAloud(const std::string &url,
                              const std::shared_ptr<platform::WebView> &page) {
    const double rate =
        number<double>(urlQuery(url, "rate")).value_or(platform::speech::kDefaultRate);
    // The number is recorded even when there is no page, so text still awaited for an earlier
    // reading becomes stale.
    const long long gen = number<long long>(urlQuery(url, "gen")).value_or(speakGen + 1);
    if (speaker)
        speaker->stop();
    speakGen = gen;
    if (!page)
        return;

    // The text arrives later through a callback; weak pointers keep that wait from prolonging the
    // life of the window or the page.
    std::weak_ptr<ReviewWC> weakSelf = weak_from_this();
    std::weak_ptr<platform::WebView> weakPage = page;
    page->evaluateJavaScript(
        "window.__qmrSpeakText || ''",
        [weakSelf, weakPage, gen, rate](const platform::ScriptResult &result) {
            auto self = weakSelf.lock();
            auto page = weakPage.lock();
            // A later "speak" or "speakstop" made this text stale.
            if (!self || !page || self->speakGen != gen)
                return;
            std::string text =
                result.ok && result.value.is_string() ? result.value.get<std::string>() : "";
            // With nothing to read or no speaker, the page is told at once that this reading is
            // done.
            if (blank(text) || !self->speaker) {
                page->evaluateJavaScript(speakDoneScript(gen));
                return;
            }
            auto voice = self->bestVoice();
            self->beginAwake(self->speakAwake, kAwakeReason);
            // The rate is any finite number the page sent, so it is limited to the platform's
            // range here.
            self->speaker->speak(
                text, voice,
                std::clamp(rate, platform::speech::kMinimumRate, platform::speech::kMaximumRate));
        });
}

void ReviewWC::stopReadAloud() {
    // Makes a pending text request stale: if reading 5 still waits for its text, speakGen becomes
    // 6 and the callback returns without speaking.
    ++speakGen;
    if (speaker)
        speaker->stop();
    endAwake(speakAwake);
}

// A configured "tts_voice" wins while a voice with that identifier is present. "auto", an empty
// value or an unknown identifier falls through to the automatic choice.
std::optional<std::string> ReviewWC::bestVoice() {
    std::vector<SpeechSynthesizer::Voice> voices =
        speaker ? speaker->voices() : std::vector<SpeechSynthesizer::Voice>{};
    ConfigDict config = loadConfig();
    auto chosen = config.find("tts_voice");
    if (chosen != config.end() && chosen->is_string()) {
        std::string id = chosen->get<std::string>();
        if (!id.empty() && id != "auto")
            for (const auto &v : voices)
                if (v.identifier == id)
                    return id;
    }
    if (speakVoice)
        return speakVoice;
    // Only the automatic choice is remembered, so a configured voice never replaces it. When no
    // voice fits, the value stays empty and the next call searches again.
    speakVoice = automaticVoice(voices);
    return speakVoice;
}
