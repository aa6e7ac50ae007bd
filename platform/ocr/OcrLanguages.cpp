/*
 * Chooses the recognition engine's language packs from the process's locale variables and a list
 * of extra names set at run time. The variables become locale names in order of preference, each
 * name is mapped to a pack, and the installed packs are kept in that order, with English put last
 * unless it already has a place. Mapping and choosing work only on their arguments;
 * processLanguages feeds them the real environment. The extra names are the only state that
 * changes, shared under a mutex, and a new list shows at the next call of processLanguages.
 */
#include "platform/ocr/OcrLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace platform::ocr {
namespace {

// Two-letter languages (ISO 639-1, with the old "iw", "in" and "no") to the
// engine's pack names. Chinese and scripts with two packs are settled by
// packForLocale from the territory or modifier.
const std::map<std::string, std::string> &packByLanguage() {
    // An entry does not promise that the pack is installed; recognitionLanguages checks that.
    // Several codes may share a pack: "nb", "nn" and "no" all give "nor".
    static const std::map<std::string, std::string> table = {
        {"af", "afr"}, {"am", "amh"},     {"ar", "ara"}, {"as", "asm"}, {"az", "aze"},
        {"be", "bel"}, {"bg", "bul"},     {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"},
        {"bs", "bos"}, {"ca", "cat"},     {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"},
        {"de", "deu"}, {"dz", "dzo"},     {"el", "ell"}, {"en", "eng"}, {"eo", "epo"},
        {"es", "spa"}, {"et", "est"},     {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"},
        {"fo", "fao"}, {"fr", "fra"},     {"fy", "fry"}, {"ga", "gle"}, {"gd", "gla"},
        {"gl", "glg"}, {"gu", "guj"},     {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"},
        {"ht", "hat"}, {"hu", "hun"},     {"hy", "hye"}, {"id", "ind"}, {"in", "ind"},
        {"is", "isl"}, {"it", "ita"},     {"iu", "iku"}, {"iw", "heb"}, {"ja", "jpn"},
        {"jv", "jav"}, {"ka", "kat"},     {"kk", "kaz"}, {"km", "khm"}, {"kn", "kan"},
        {"ko", "kor"}, {"ku", "kmr"},     {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"},
        {"lo", "lao"}, {"lt", "lit"},     {"lv", "lav"}, {"mi", "mri"}, {"mk", "mkd"},
        {"ml", "mal"}, {"mn", "mon"},     {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"},
        {"my", "mya"}, {"nb", "nor"},     {"ne", "nep"}, {"nl", "nld"}, {"nn", "nor"},
        {"no", "nor"}, {"oc", "oci"},     {"or", "ori"}, {"pa", "pan"}, {"pl", "pol"},
        {"ps", "pus"}, {"pt", "por"},     {"qu", "que"}, {"ro", "ron"}, {"ru", "rus"},
        {"sa", "san"}, {"sd", "snd"},     {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"},
        {"sq", "sqi"}, {"sr", "srp"},     {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"},
        {"ta", "tam"}, {"te", "tel"},     {"tg", "tgk"}, {"th", "tha"}, {"ti", "tir"},
        {"tl", "tgl"}, {"to", "ton"},     {"tr", "tur"}, {"tt", "tat"}, {"ug", "uig"},
        {"uk", "ukr"}, {"ur", "urd"},     {"uz", "uzb"}, {"vi", "vie"}, {"yi", "yid"},
        {"yo", "yor"}, {"zh", "chi_sim"},
    };
    return table;
}

// False for empty text too, which is how a name such as "../eng", cut at its first dot, is
// refused.
bool lowerLetters(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string variable(const char *name) {
    const char *value = std::getenv(name);
    // An unset variable and an empty one look the same from here on, so localeNames passes over
    // both.
    return value ? value : "";
}

// Guards the list in extraSlot; whoever touches that reference must hold it.
std::mutex extraMutex;
std::vector<std::string> &extraSlot() {
    static std::vector<std::string> extra;
    return extra;
}

} // namespace

LocaleEnvironment LocaleEnvironment::fromProcess() {
    // The order must match the fields of LocaleEnvironment, as they are filled by position.
    return {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
}

std::vector<std::string> LocaleEnvironment::localeNames() const {
    const std::string &chosen = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
    std::vector<std::string> out;
    // This returns before LANGUAGE is looked at, so a "C" locale switches that list off. The rfind
    // from position 0 is a prefix test that catches "C.UTF-8".
    if (chosen.empty() || chosen == "C" || chosen == "POSIX" || chosen.rfind("C.", 0) == 0)
        return out;
    size_t start = 0;
    while (start <= language.size()) {
        // Without a further ':' the item runs to the end of the text, and start then passes size()
        // and ends the loop. "nl:fr::de" gives the ranges 0-2, 3-5, 6-6 and 7-9; the empty third
        // one is skipped.
        const size_t end = std::min(language.find(':', start), language.size());
        if (end > start)
            out.push_back(language.substr(start, end - start));
        start = end + 1;
    }
    // The chosen locale comes last and may repeat a language of the list; recognitionLanguages
    // drops the repeat.
    out.push_back(chosen);
    return out;
}

std::optional<std::string> packForLocale(const std::string &locale) {
    // language[_territory][.codeset][@modifier]
    const size_t at = locale.find('@');
    const std::string modifier = at == std::string::npos ? "" : lowered(locale.substr(at + 1));
    // npos is the largest size_t, so the smaller position is the first separator present, or the
    // whole name when there is none. "sr_RS@latin" gives the head "sr_RS" and the modifier
    // "latin".
    const std::string head = locale.substr(0, std::min(at, locale.find('.')));
    const size_t underscore = head.find('_');
    const std::string language = lowered(head.substr(0, underscore));
    const std::string territory =
        underscore == std::string::npos ? "" : lowered(head.substr(underscore + 1));
    // "C" is too short and "POSIX" too long, so neither needs a case of its own; "de-DE" fails on
    // its hyphen.
    if (!lowerLetters(language) || language.size() < 2 || language.size() > 3)
        return std::nullopt;
    // These cases must come before the table, which knows one pack per language and would give
    // "chi_sim" for "zh_TW".
    if (language == "zh")
        return territory == "tw" || territory == "hk" || territory == "mo" || modifier == "hant"
                   ? "chi_tra"
                   : "chi_sim";
    if (language == "sr" && modifier == "latin")
        return "srp_latn";
    if (language == "uz" && modifier == "cyrillic")
        return "uzb_cyrl";
    // Not checked against any list: the caller must see whether such a pack exists.
    if (language.size() == 3)
        return language;
    auto it = packByLanguage().find(language);
    if (it == packByLanguage().end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> recognitionLanguages(const LocaleEnvironment &locale,
                                              const std::set<std::string> &installed,
                                              const std::vector<std::string> &extra) {
    std::vector<std::string> out;
    // Keeps the first place of a pack and ignores later ones. The order matters to the engine,
    // hence a vector searched each time and not a set.
    auto add = [&](const std::string &pack) {
        if (installed.count(pack) && std::find(out.begin(), out.end(), pack) == out.end())
            out.push_back(pack);
    };
    // With LANGUAGE "fr:de" and LANG "de_DE.UTF-8" this adds "fra", then "deu", and the second
    // "deu" is dropped.
    for (const auto &name : locale.localeNames())
        if (auto pack = packForLocale(name))
            add(*pack);
    for (const auto &name : extra) {
        // A pack's own name first ("srp_latn" is no locale), else as a locale.
        if (installed.count(name)) {
            add(name);
        } else if (auto pack = packForLocale(name)) {
            add(*pack);
        }
    }
    // English whether installed or not: without its pack recognition fails
    // as it always did, rather than reading nothing in silence.
    if (std::find(out.begin(), out.end(), "eng") == out.end())
        out.push_back("eng");
    return out;
}

void setExtraLanguages(std::vector<std::string> extra) {
    std::lock_guard lock(extraMutex);
    // Replaces the whole list; an empty one takes all extras back.
    extraSlot() = std::move(extra);
}

std::vector<std::string> extraLanguages() {
    std::lock_guard lock(extraMutex);
    // The copy is made while the lock is held, so the caller's list is untouched by a later
    // setExtraLanguages.
    return extraSlot();
}

std::vector<std::string> processLanguages() {
    // The environment and the extras are read afresh at each call, while the installed packs are
    // asked of the engine only once.
    return recognitionLanguages(LocaleEnvironment::fromProcess(), installedLanguages(),
                                extraLanguages());
}

} // namespace platform::ocr
