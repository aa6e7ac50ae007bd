/*
 * Turns the untyped JSON body a review page posts into checked values. kindOf picks out the action
 * name, and the functions for single kinds then read their fields through stringField and
 * numberField or straight from the body. A message that fails a required test yields an empty
 * optional, while softer fields are clamped, cut or replaced by a fallback. No state is kept
 * between calls, so the functions can run in any order.
 */
#include "app/review/core/ReviewScriptMessage.h"

#include "app/review/core/BridgeValues.h"
#include "platform/text/Graphemes.h"
#include "platform/text/IcuRegex.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ReviewScriptMessage {

namespace {

bool allDigits(const std::string& s, size_t min, size_t max) {
    return s.size() >= min && s.size() <= max && BridgeValues::isDigitsOnly(s);
}

size_t characterCount(const std::string& text) { return platform::text::graphemeCount(text); }

// Whole number of a double, clamped; non-finite values give `fallback`.
int64_t clampTruncate(double v, double lo, double hi, int64_t fallback) {
    // Tested before the clamp: NaN would pass through std::clamp, and casting it to an integer is
    // undefined. Infinity gives the fallback too, not the nearer bound.
    if (!std::isfinite(v))
        return fallback;
    return static_cast<int64_t>(std::trunc(std::clamp(v, lo, hi)));
}

} // namespace

std::string prefixCharacters(const std::string& text, size_t n) {
    auto bounds = platform::text::graphemeBoundaries(text);
    // Past this test there are more than n + 1 boundaries, so bounds[n] below exists and is the
    // byte offset where the cut falls between two graphemes.
    if (bounds.size() <= n + 1)
        return text;
    return text.substr(0, bounds[n]);
}

std::optional<std::string> kindOf(const std::string& handlerName, const Json& body) {
    if (handlerName != "quillmar" || !body.is_object())
        return std::nullopt;
    auto it = body.find("action");
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::string stringField(const Json& body, const char* key) {
    auto it = body.find(key);
    // The type is tested before get, which throws on a mismatch. An absent field and an empty
    // string look the same to the caller.
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flagField(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

std::optional<double> numberField(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

int64_t generation(const Json& body) {
    auto it = body.find("gen");
    if (it == body.end())
        return -1;
    // Integers are read directly, since a trip through double would round large ones above 2^53.
    if (it->is_number_integer())
        return it->get<int64_t>();
    if (it->is_number_float()) {
        double v = it->get<double>();
        // The limit lies below 2^63 (about 9.22e18), so the cast stays in range. 7.9 gives 7.
        return std::isfinite(v) && std::fabs(v) < 9.0e18 ? static_cast<int64_t>(v) : -1;
    }
    if (it->is_string()) {
        // A whole number as text: an optional sign and digits, nothing else.
        const std::string s = it->get<std::string>();
        size_t start = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
        // At most 18 digits fit in 64 bits, so stoll cannot overflow. A lone "-" leaves no digits
        // and gives -1.
        if (!allDigits(s.substr(start), 1, 18))
            return -1;
        return std::stoll(s);
    }
    return -1;
}

bool validToken(const std::string& token) { return allDigits(token, 1, 20); }

bool validPageList(const std::string& pages) {
    // The largest valid list, 200 pieces of 6 digits with 199 commas, is 1399 bytes long. Testing
    // the length first keeps longer text from being split at all.
    if (pages.size() > 1400)
        return false;
    auto pieces = BridgeValues::splitKeepingEmpty(pages, ',');
    return pieces.size() <= 200 && BridgeValues::isPageList(pieces);
}

// The fields are joined into the address without escaping, which works only because the tests
// admit nothing but digits and commas. Loosening them means adding escaping here.
std::optional<std::string> assistCommandURL(const std::string& kind, const Json& body) {
    std::string token = stringField(body, "token");
    if (!validToken(token))
        return std::nullopt;
    if (kind == "signstops")
        return "qeliz://signstops?token=" + token;
    if (kind == "saocr") {
        std::string pages = stringField(body, "pages");
        if (!validPageList(pages))
            return std::nullopt;
        return "qeliz://saocr?token=" + token + "&pages=" + pages;
    }
    return std::nullopt;
}

std::optional<RuleGapReport> ruleGapReport(const Json& body) {
    if (!validToken(stringField(body, "token")))
        return std::nullopt;
    std::string gapsText = stringField(body, "gaps");
    if (gapsText.empty() || gapsText.size() > 65536)
        return std::nullopt;
    // The field is a string that itself holds JSON. With exceptions off, malformed text gives a
    // discarded value, which the is_array test refuses.
    Json gaps = Json::parse(gapsText, nullptr, false);
    if (!gaps.is_array() || gaps.empty() || gaps.size() > 20)
        return std::nullopt;
    for (const auto& g : gaps)
        if (!g.is_object())
            return std::nullopt;
    // Overlong texts are cut, not refused, and missing ones stay empty.
    return RuleGapReport{prefixCharacters(stringField(body, "detector"), 20),
                         prefixCharacters(stringField(body, "fp"), 64), std::move(gaps)};
}

std::string identityNonce(const Json& body) {
    std::string kept =
        platform::text::regexReplaceAll("[^\\p{L}\\p{M}\\p{N}.]", stringField(body, "n"), "");
    // Cut to 48 Unicode scalars: count lead bytes of UTF-8 sequences.
    size_t scalars = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        if ((static_cast<unsigned char>(kept[i]) & 0xC0) == 0x80)
            continue;
        // At the 49th lead byte, i is where that scalar starts, so the cut never splits a UTF-8
        // sequence. A letter and its combining mark count as two.
        if (++scalars > 48)
            return kept.substr(0, i);
    }
    return kept;
}

ShareTiming shareTiming(const Json& body) {
    ShareTiming t;
    auto time = [&](const char* key) {
        auto v = numberField(body, key);
        // A missing time and a non-finite one both give -1; 3600000.7 becomes 3600000.
        return v ? clampTruncate(*v, -1.0, 3600000.0, -1) : int64_t(-1);
    };
    t.linkMs = time("link_ms");
    t.liveMs = time("live_ms");
    if (auto b = numberField(body, "bytes"))
        t.bytes = clampTruncate(*b, 0.0, 1099511627776.0, 0);
    std::string warm = stringField(body, "warm");
    bool ok = false;
    size_t start = 0;
    // Walks the words between plus signs. Empty pieces are skipped, so "link++prep" passes and is
    // kept as sent, while "" or "+" never sets ok and ends as "unknown". A single unlisted word
    // rejects the whole text.
    for (;;) {
        size_t plus = warm.find('+', start);
        std::string piece = warm.substr(start, plus == std::string::npos ? std::string::npos
                                                                         : plus - start);
        if (!piece.empty()) {
            if (piece != "link" && piece != "answer" && piece != "prep" && piece != "cold") {
                ok = false;
                break;
            }
            ok = true;
        }
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    t.warm = ok ? warm : "unknown";
    return t;
}

bool copyableShareLink(const std::string& text) {
    if (characterCount(text) > 2048)
        return false;
    auto parts = platform::UrlComponents::split(text);
    if (!parts || !parts->host || parts->host->empty())
        return false;
    std::string scheme = parts->scheme;
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "https";
}

std::optional<PageCommand> pageCommand(const Json& body) {
    std::string url = stringField(body, "url");
    auto parts = platform::UrlComponents::split(url);
    if (!parts || parts->scheme != "qeliz")
        return std::nullopt;
    auto seq = numberField(body, "seq");
    // Written as !(>= 0) so that NaN fails along with negatives. Up to 2^53 a double holds whole
    // numbers exactly, so the cast below loses nothing; 3.5 fails the floor test.
    if (!seq || !(*seq >= 0) || *seq > 9007199254740992.0 || std::floor(*seq) != *seq)
        return std::nullopt;
    return PageCommand{url, static_cast<int64_t>(*seq)};
}

std::string commandReceivedScript(int64_t seq) {
    // The && guard makes the script do nothing on a page that does not define the function.
    return "window.qmrCommandReceived&&qmrCommandReceived(" + std::to_string(seq) + ");";
}

std::optional<std::string> externalWebURL(const Json& body) {
    std::string url = stringField(body, "url");
    auto parts = platform::UrlComponents::split(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
        return std::nullopt;
    return url;
}

std::optional<ShareChanged> shareChanged(const Json& body) {
    std::string value = stringField(body, "value");
    if (value != "new" && value != "update")
        return std::nullopt;
    ShareChanged out{value, std::nullopt};
    // A missing or out-of-range "at" is left empty and does not reject the message; the range test
    // keeps the cast defined.
    if (auto at = numberField(body, "at"); at && std::isfinite(*at) && std::fabs(*at) < 9.0e18)
        out.at = static_cast<int64_t>(*at);
    return out;
}

std::optional<std::string> meCardId(const Json& body) {
    // Looked up here and not through stringField, so that a missing id gives none while an empty
    // string is returned as an id. An id that is too long is refused, since a cut one would be a
    // different id.
    auto it = body.find("id");
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    std::string id = it->get<std::string>();
    if (characterCount(id) > 32)
        return std::nullopt;
    return id;
}

} // namespace ReviewScriptMessage
