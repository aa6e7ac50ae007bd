#pragma once
// Which languages text recognition reads: the languages the person's locale
// names, then any the person added, then English always, each but English
// only when its language pack is installed. Packs go by the engine's names ("eng",
// "deu", "chi_sim"); a pack that is not installed is left out without a word,
// so a locale or a setting naming one never makes recognition fail.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::ocr {

// The locale variables that name the person's languages, read the way the C
// library's message lookup reads them: LC_ALL, else LC_MESSAGES, else LANG
// choose the locale, and LANGUAGE (a list split by ':') counts unless that
// locale is "C" (or "C.UTF-8" and the like) or "POSIX", which name no
// language of the person's.
struct LocaleEnvironment {
    std::string language;   // LANGUAGE
    std::string lcAll;      // LC_ALL
    std::string lcMessages; // LC_MESSAGES
    std::string lang;       // LANG

    static LocaleEnvironment fromProcess();
    // The locale names in the order they count ("de_AT", "de", "en_GB.UTF-8").
    std::vector<std::string> localeNames() const;
};

// The pack that reads a locale's language: "de_DE.UTF-8" → "deu", "pt_BR" →
// "por", "zh_TW" → "chi_tra", "sr_RS@latin" → "srp_latn". A three-letter
// language ("fil_PH") is taken as the pack's own name. Nothing for "C",
// "POSIX", an empty name or a language without a known pack.
std::optional<std::string> packForLocale(const std::string &locale);

// The packs of the locale's languages in their order, then those of `extra`
// (pack names or locale names: "fra", "fr" and "fr_CA" all name French),
// then "eng" unless one of them named it, each once and, but for "eng", only
// when `installed` holds it. The person's languages lead because the
// engine's first language settles what the others leave open: with English
// first, German reads "UBER" for "ÜBER" and "StraBe" for "Straße", while
// English text reads the same behind another language.
std::vector<std::string> recognitionLanguages(const LocaleEnvironment &locale,
                                              const std::set<std::string> &installed,
                                              const std::vector<std::string> &extra);

// The packs the installed engine can load, "osd" (orientation only) left
// out; empty when none loads. Asked of the engine once per process.
std::set<std::string> installedLanguages();

// The languages the person added (the application reads them from its
// settings at start-up); the process recogniser reads with them from its
// next page on.
void setExtraLanguages(std::vector<std::string> extra);
std::vector<std::string> extraLanguages();

// What the process recogniser reads with: recognitionLanguages() for this
// process's locale, the installed packs and extraLanguages().
std::vector<std::string> processLanguages();

} // namespace platform::ocr
