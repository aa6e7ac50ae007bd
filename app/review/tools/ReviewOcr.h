#pragma once
// The OCR commands of review windows as the application wires them:
// "readerocr", "readerocrlayer", "verifytext", "ocr", "scaninfo" and
// "saocr". Called once at start-up, beside ReviewTools::install.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {
class Defaults;
class WebView;
}
class ReviewWC;

namespace ReviewOcr {

// Wires the commands and applies the language setting once.
void install();

// The defaults key naming languages recognition reads besides English and
// the locale's: a list of names (["deu", "fr"]) or one text of them split by
// blanks, commas or '+' ("deu+fra"). Pack names and locale names both work;
// a language without an installed pack is left out.
inline constexpr const char* kExtraLanguagesKey = "ocrExtraLanguages";
// The names the key's value holds, in order; none for any other kind of value.
std::vector<std::string> extraLanguageNames(const nlohmann::json& value);
// Hands the key's languages to the process recogniser, from its next page on.
void applyLanguageSetting(const platform::Defaults& defaults);

// Runs a page call on the main queue while the page is still there.
void callPage(const std::weak_ptr<platform::WebView>& page, std::string script);
// A value as page-script JSON; none when it cannot be encoded (text that is
// not UTF-8).
std::optional<std::string> scriptJSON(const nlohmann::json& value);
// The query item "q" without surrounding white space and line ends ("" when
// missing).
std::string searchText(const std::string& url);
// The command's document: its "path" (or "p") item when not empty, else the
// window's first document, else "".
std::string commandDocument(const ReviewWC& window, const std::string& url);

} // namespace ReviewOcr
