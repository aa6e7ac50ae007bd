// Which languages recognition reads: the locale's names, their packs, and
// the choice among the installed packs, English always among them.
#include "platform/ocr/OcrLanguages.h"
#include "platform/testing/ScopedEnv.h"

#include <gtest/gtest.h>

using namespace platform::ocr;

TEST(OcrLanguages, ALocaleNamesThePackOfItsLanguage) {
    const struct {
        const char *locale;
        std::optional<std::string> pack;
    } cases[] = {
        {"de_DE.UTF-8", "deu"},
        {"de", "deu"},
        {"fr_CA.utf8", "fra"},
        {"es_MX", "spa"},
        {"it_IT@euro", "ita"},
        {"pt_BR.UTF-8", "por"},
        {"nl_BE", "nld"},
        {"nb_NO.UTF-8", "nor"},
        {"en_GB.UTF-8", "eng"},
        {"zh_CN.UTF-8", "chi_sim"},
        {"zh_TW.UTF-8", "chi_tra"},
        {"zh_HK", "chi_tra"},
        {"sr_RS@latin", "srp_latn"},
        {"sr_RS", "srp"},
        {"uz_UZ@cyrillic", "uzb_cyrl"},
        {"fil_PH", "fil"},
        {"DE_de", "deu"},
        {"C", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"xx_YY", std::nullopt},
        {"d", std::nullopt},
        {"de-DE", std::nullopt},
        {"../eng", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(packForLocale(c.locale), c.pack) << c.locale;
}

TEST(OcrLanguages, TheLocaleVariablesCountInTheMessageLookupsOrder) {
    const struct {
        LocaleEnvironment env;
        std::vector<std::string> names;
    } cases[] = {
        {{"", "", "", "de_DE.UTF-8"}, {"de_DE.UTF-8"}},
        {{"", "", "fr_FR.UTF-8", "de_DE.UTF-8"}, {"fr_FR.UTF-8"}},
        {{"", "es_ES.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8"}, {"es_ES.UTF-8"}},
        {{"nl:fr::de", "", "", "en_US.UTF-8"}, {"nl", "fr", "de", "en_US.UTF-8"}},
        {{"de:fr", "", "", "C.UTF-8"}, {}},
        {{"de", "C", "", "de_DE.UTF-8"}, {}},
        {{"de", "", "", "POSIX"}, {}},
        {{"de", "", "", ""}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.env.localeNames(), c.names)
            << c.env.language << "|" << c.env.lcAll << "|" << c.env.lcMessages << "|" << c.env.lang;
}

TEST(OcrLanguages, TheLocalesInstalledPacksThenTheSettingsThenEnglish) {
    const std::set<std::string> installed{"eng", "deu", "fra", "spa", "srp_latn"};
    const struct {
        LocaleEnvironment env;
        std::vector<std::string> extra;
        std::vector<std::string> languages;
    } cases[] = {
        {{"", "", "", "C.UTF-8"}, {}, {"eng"}},
        {{"", "", "", "en_US.UTF-8"}, {}, {"eng"}},
        {{"", "", "", "de_AT.UTF-8"}, {}, {"deu", "eng"}},
        {{"fr:de", "", "", "de_DE.UTF-8"}, {}, {"fra", "deu", "eng"}},
        {{"en:de", "", "", "de_DE.UTF-8"}, {}, {"eng", "deu"}},
        // A locale whose pack is not installed reads English only.
        {{"", "", "", "pl_PL.UTF-8"}, {}, {"eng"}},
        // The setting adds packs by their own names or as locale names,
        // each once, after the locale's; unknown and uninstalled ones go.
        {{"", "", "", "de_DE.UTF-8"}, {"spa"}, {"deu", "spa", "eng"}},
        {{"", "", "", "C"},
         {"fr_CA", "deu", "fra", "klingon", "ita", "srp_latn"},
         {"fra", "deu", "srp_latn", "eng"}},
        {{"", "", "", "C"}, {"eng", "deu"}, {"eng", "deu"}},
        {{"", "", "", "de_DE.UTF-8"}, {"de"}, {"deu", "eng"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env.lang + " " + c.env.language);
        EXPECT_EQ(recognitionLanguages(c.env, installed, c.extra), c.languages);
    }
    // English even where the engine has no pack at all: recognition then
    // fails as it always did, rather than reading nothing in silence.
    EXPECT_EQ(recognitionLanguages({"", "", "", "de_DE.UTF-8"}, {}, {"deu"}),
              std::vector<std::string>{"eng"});
}

// The engine's own list of what this computer has installed.
TEST(OcrLanguages, TheProcessReadsItsLocaleAndTheInstalledPacks) {
    const auto installed = installedLanguages();
    ASSERT_TRUE(installed.count("eng")) << "the English pack is part of every install";
    EXPECT_FALSE(installed.count("osd"));

    qmtest::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
        list("LANGUAGE", nullptr);
    qmtest::ScopedEnv lang("LANG", "de_DE.UTF-8");
    setExtraLanguages({"fra"});
    const auto languages = processLanguages();
    setExtraLanguages({});
    if (!installed.count("deu") || !installed.count("fra"))
        GTEST_SKIP() << "the German and French packs (scripts/packages/ocr.txt) are not installed";
    EXPECT_EQ(languages, (std::vector<std::string>{"deu", "fra", "eng"}));
    EXPECT_EQ(processLanguages(), (std::vector<std::string>{"deu", "eng"}))
        << "the setting taken back";
}
