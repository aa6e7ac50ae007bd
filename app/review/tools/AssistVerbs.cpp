/*
 * Registers the assistant's page commands and checks what a page asks for before the engine, the
 * Ask window or the external opener gets it. The install function ties each verb to a handler:
 * some pass straight on to the ReviewWC window, while ask, ai and formlink are first held against
 * that window's sourcePaths. Callbacks keep the page or window weakly, so an answer that arrives
 * after closing is dropped. The link check and webLinkParts share one way of taking an authority
 * apart, and pageValue gives engine answers the form the page scripts receive.
 */
#include "app/review/tools/AssistVerbs.h"

#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"
#include "app/support/GeneratedPages.h"
#include "app/support/ReaderLog.h"
#include "platform/Dispatch.h"
#include "platform/ScriptValue.h"
#include "platform/SystemLog.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/WebView.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

using nlohmann::json;
namespace fs = std::filesystem;

namespace AssistVerbs {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Empty text counts as not digits, which is how a missing page number, or a lone minus sign, gets
// refused in formLink.
bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "user:password@host:port" taken apart; the host keeps IPv6 brackets.
struct Authority {
    bool hasUser = false;
    std::string host;
    std::optional<std::string> port;
    bool ok = true;
};

Authority authorityOf(std::string text) {
    Authority a;
    // The last "@" ends the user part, so a name that itself contains "@" cannot be taken for the
    // host.
    if (auto at = text.rfind('@'); at != std::string::npos) {
        a.hasUser = true;
        text = text.substr(at + 1);
    }
    const size_t bracket = text.rfind(']');
    const size_t colon = text.rfind(':');
    // A colon counts as the port mark only after the closing bracket: "[::1]:8080" gives host
    // "[::1]" and port 8080, while "[::1]" alone has no port.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        std::string port = text.substr(colon + 1);
        text = text.substr(0, colon);
        if (!port.empty()) {
            // Five digits at most keep stol in range, and the round trip through a number drops
            // leading zeros, so "0443" equals "443". A bare trailing colon means no port.
            if (!allDigits(port) || port.size() > 5) a.ok = false;
            else a.port = std::to_string(std::stol(port));
        }
    }
    a.host = text;
    return a;
}

// The authority of a link as written ("user@host:port"): between "//" and
// the path, query or fragment. The split link keeps only the host.
std::string rawAuthority(std::string_view link) {
    // From a link with "user@host:81/x" after the slashes this returns "user@host:81". Without
    // "//" the result is empty, which callers then refuse as an empty host.
    const size_t start = link.find("//");
    if (start == std::string_view::npos) return {};
    const std::string_view rest = link.substr(start + 2);
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

// A scheme followed by "://": letters first, then letters, digits, "+", "-", ".".
bool startsWithScheme(std::string_view text) {
    const size_t sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.begin() + long(sep), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

// The scheme is lower-cased for the test only; the parts come back as split, so callers lower it
// again before comparing.
std::optional<platform::UrlComponents> splitWebLink(std::string_view address) {
    auto parts = platform::UrlComponents::split(address);
    if (!parts || !parts->host) return std::nullopt;
    const std::string scheme = lower(parts->scheme);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return parts;
}

// The one reply a refused or finished "ai" request gets.
void replyAI(platform::WebView& page, const std::string& id, const std::string& answer) {
    page.evaluateJavaScript("if(window.qmReply)try{qmReply(" + platform::scriptValue(id) + "," +
                            pageValue(answer) + ")}catch(e){}");
}

// Uses the same error object that pageValue builds for an answer that is not JSON, so the page
// sees one shape for both.
std::string errorAnswer(const std::string& sentence) { return json{{"error", sentence}}.dump(); }

// Works on the text alone and does not look at the disk: "/a/b/../c/" becomes "/a/c". The root "/"
// keeps its slash.
std::string normal(const std::string& path) {
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// The window's source, or a file directly inside its source folder (the
// folder itself when the source is one, else the source document's folder).
bool askableFrom(const ReviewWC& window, const std::string& doc) {
    const std::string wanted = normal(doc);
    const std::string parent = fs::path(wanted).parent_path().string();
    std::error_code ec;
    for (const auto& source : window.sourcePaths) {
        const std::string s = normal(source);
        if (wanted == s) return true;
        // With the error code a source that cannot be read counts as a file instead of throwing.
        const bool sourceIsFolder = fs::is_directory(s, ec);
        const std::string folder = sourceIsFolder ? s : fs::path(s).parent_path().string();
        // Comparing the parent admits direct children only: with source "/d/a.pdf", "/d/b.pdf"
        // passes if it exists as a regular file, but "/d/sub/c.pdf" has the parent "/d/sub" and
        // does not.
        if (parent == folder && fs::is_regular_file(wanted, ec)) return true;
    }
    return false;
}

// Refusals are answered at once to the page that sent the command, while engine answers go to the
// window's web view through a weak pointer. A status answer has its own page function and carries
// no id; the other replies repeat the request's id.
void handleAI(const ReviewCommand& command) {
    if (!command.window || !command.page) return;
    const std::string mode = urlQuery(command.url, "mode").value_or("");
    const std::string id = urlQuery(command.url, "id").value_or("");
    const std::string doc = urlQuery(command.url, "doc").value_or("");
    std::weak_ptr<platform::WebView> weak = command.window->web;
    if (mode == "status") {
        EngineRunner::runAI({"status"}, [weak](const std::string& answer) {
            if (auto page = weak.lock())
                page->evaluateJavaScript("if(window.qmStatus)try{qmStatus(" + pageValue(answer) + ")}catch(e){}");
        });
        return;
    }
    if (mode != "ask" && mode != "summarize" && mode != "terms") {
        replyAI(*command.page, id, errorAnswer("This page asked for something the assistant does not do."));
        return;
    }
    if (doc.empty()) {
        replyAI(*command.page, id, errorAnswer("Choose a document or folder to ask about first."));
        return;
    }
    if (!askableFrom(*command.window, doc)) {
        qmrReaderLog("ai refused: " + doc + " is not this window's document or in its folder");
        replyAI(*command.page, id,
                errorAnswer("Only this window's document, or a file in its folder, can be asked about."));
        return;
    }
    // Just the three modes tested above reach this point, so the page's word can serve as the
    // script's verb. A question is added for "ask" alone, even when it is empty.
    std::vector<std::string> args = {mode, "--doc", doc};
    if (mode == "ask") {
        args.push_back("--q");
        args.push_back(urlQuery(command.url, "q").value_or(""));
    }
    EngineRunner::runAI(std::move(args), [weak, id](const std::string& answer) {
        if (auto page = weak.lock()) replyAI(*page, id, answer);
    });
}

// Opens a form field's link only after two rounds of checks. The cheap ones on the address, page,
// name and rectangle run here; then the document is read in the background to confirm that the
// field carries the link. A refusal is logged and nothing is opened or sent to the page.
void formLink(const ReviewCommand& command) {
    ReviewWC* wc = command.window;
    const std::string url = urlQuery(command.url, "url").value_or("");
    // The link and the field name are the page's text: one line each event.
    auto refuse = [&url] { qmrReaderLog("formlink refused: " + platform::SystemLog::oneLine(url)); };
    auto parts = platform::UrlComponents::split(url);
    if (!parts || !parts->host) return refuse();
    const std::string scheme = lower(parts->scheme);
    if (scheme != "https" && scheme != "http") return refuse();
    const Authority authority = authorityOf(rawAuthority(url));
    const std::string host = lower(authority.host);
    // Refuses a link with a user part, since "name@host" leads to host and not to name, and a host
    // with an "xn--" label, the encoded form of an international name.
    if (!authority.ok || authority.hasUser || host.empty() || host.find("xn--") != std::string::npos)
        return refuse();
    if (!wc || wc->sourcePaths.empty()) return refuse();
    const std::string pageText = urlQuery(command.url, "page").value_or("");
    const bool negative = !pageText.empty() && pageText[0] == '-';
    if (!allDigits(negative ? std::string_view(pageText).substr(1) : std::string_view(pageText)) ||
        pageText.size() > 12)
        return refuse();
    // Twelve characters at most fit a long long, so stoll cannot overflow. A negative number gets
    // through here and fails the page range test in widgetCarriesWebLink.
    const long long page = std::stoll(pageText);
    auto name = urlQuery(command.url, "name");
    if (!name) return refuse();
    std::vector<std::string> pieces;
    const std::string rectText = urlQuery(command.url, "rect").value_or("");
    // Empty pieces are left out, so "1,,2" gives two. Empty text runs the loop once and gives
    // none; widgetCarriesWebLink later turns down a list that does not hold four numbers.
    for (size_t start = 0; start <= rectText.size();) {
        size_t comma = rectText.find(',', start);
        if (comma == std::string::npos) comma = rectText.size();
        if (comma > start) pieces.push_back(rectText.substr(start, comma - start));
        start = comma + 1;
    }
    const std::vector<double> rect = BridgeValues::numberList(pieces);
    std::weak_ptr<ReviewWC> weak = wc->weak_from_this();
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([weak, path = wc->sourcePaths.front(), page, name = *name, rect, url] {
            const bool carried = ReviewWC::widgetCarriesWebLink(path, page, name, rect, url);
            platform::Dispatch::main()->async([weak, carried, url, name, page] {
                if (!carried) {
                    qmrReaderLog("formlink refused: " + platform::SystemLog::oneLine(url) +
                                 " is not the web-link action of " + platform::SystemLog::oneLine(name) +
                                 " on page " + std::to_string(page));
                    return;
                }
                // Back on the main queue the window is looked up again, as it may have closed
                // while the document was read.
                if (auto window = weak.lock()) window->openExternally(url);
            });
        });
}

} // namespace

// Trims, adds a missing scheme, escapes spaces, then splits and normalises, so that two spellings
// of one address compare equal. For example "Example.com:443/a b" becomes "https", "example.com",
// "", "/a%20b", "", "".
std::optional<std::array<std::string, 6>> webLinkParts(std::string_view address) {
    std::string text(address);
    const size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return std::nullopt;
    text = text.substr(a, text.find_last_not_of(" \t") - a + 1);
    if (!startsWithScheme(text)) text = "https://" + text;
    std::string spaced;
    for (char c : text) spaced += c == ' ' ? std::string("%20") : std::string(1, c);
    auto parts = splitWebLink(spaced);
    if (!parts) return std::nullopt;
    const Authority authority = authorityOf(rawAuthority(spaced));
    if (!authority.ok || authority.host.empty()) return std::nullopt;
    const std::string scheme = lower(parts->scheme);
    std::string port = authority.port.value_or("");
    // A port is dropped only under its own scheme: http with 443 keeps it.
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
    return std::array<std::string, 6>{scheme, lower(authority.host), port,
                                      parts->path.empty() ? "/" : parts->path,
                                      parts->query.value_or(""), parts->fragment.value_or("")};
}

std::string pageValue(const std::string& answer) {
    // The last argument turns exceptions off; bad text comes back as a discarded value, which the
    // next line wraps as an error.
    json value = json::parse(answer, nullptr, false);
    if (value.is_discarded()) value = json{{"error", answer}};
    return platform::scriptValue(value);
}

void install() {
    ReviewVerbs::install("ask", [](const ReviewCommand& command) {
        // The reader's "Ask across this folder…" names the document's own
        // folder; any other path is not the page's to choose.
        if (auto folder = qpath(command.url)) {
            // Both sides are normalised, so for the document "/d/a.pdf" the folder "/d/" passes
            // and "/d/sub" does not. Without a path the chooser opens instead.
            const bool own = command.window && !command.window->sourcePaths.empty() &&
                             normal(*folder) == fs::path(normal(command.window->sourcePaths.front())).parent_path().string();
            if (!own) {
                qmrReaderLog("ask refused: " + *folder + " is not this document's folder");
                return;
            }
            if (auto& open = reviewWCHost().openAsk) open(normal(*folder), "");
            return;
        }
        if (auto& pick = reviewWCHost().pickAskDoc) pick();
    });
    ReviewVerbs::install("ai", handleAI);
    ReviewVerbs::install("xcompare", [](const ReviewCommand& command) {
        if (command.window) command.window->handleWorkbenchCompare(command.url);
    });
    // The window's own web view receives the result here, not command.page; a command without a
    // window does nothing.
    ReviewVerbs::install("xexplain", [](const ReviewCommand& command) {
        if (command.window) command.window->handleWorkbenchExplain(command.url, command.window->web);
    });
    ReviewVerbs::install("outline", [](const ReviewCommand& command) {
        if (command.window) command.window->sendOutline(command.window->web);
    });
    ReviewVerbs::install("aitoc", [](const ReviewCommand& command) {
        if (command.window) command.window->runAiToc(command.window->web);
    });
    ReviewVerbs::install("formlink", formLink);
}

} // namespace AssistVerbs
