#pragma once
// The OCR commands of review windows as the application wires them:
// "readerocr", "readerocrlayer", "verifytext", "ocr", "scaninfo" and
// "saocr". Called once at start-up, beside ReviewTools::install.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {
class WebView;
}
class ReviewWC;

namespace ReviewOcr {

void install();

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
