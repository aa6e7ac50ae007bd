#pragma once
// The JSON messages review-window pages post to the handler "quillmar": how
// each kind's fields are read and validated. Everything here is pure and
// testable without a window; ScriptMessageBridge does the work.
//
// Reading rules: strings are JSON strings, numbers JSON numbers, flags JSON
// booleans; a field of the wrong type counts as missing; a missing string is
// empty and a missing flag false unless a kind says otherwise.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ReviewScriptMessage {

using Json = nlohmann::json;

// The kind ("action") of a message, or none when it is to be ignored: another
// handler name, a body that is not an object, "action" missing or not a string.
std::optional<std::string> kindOf(const std::string& handlerName, const Json& body);

std::string stringField(const Json& body, const char* key);
bool flagField(const Json& body, const char* key);
// A JSON number as a double; none for any other type.
std::optional<double> numberField(const Json& body, const char* key);

// "gen": a number (truncated), else text that reads as a whole number, else -1.
int64_t generation(const Json& body);

// 1 to 20 characters, every one an ASCII digit.
bool validToken(const std::string& token);
// At most 1400 characters; split at "," (empty pieces kept) at most 200
// pieces, each 1 to 6 ASCII digits.
bool validPageList(const std::string& pages);
// The command a valid "signstops" or "saocr" request stands for
// ("qeliz://signstops?token=N", "qeliz://saocr?token=N&pages=1,2"); none when
// the request fails a test.
std::optional<std::string> assistCommandURL(const std::string& kind, const Json& body);

// A rule-gap report that passed its tests.
struct RuleGapReport {
    std::string detector; // first 20 characters
    std::string fp;       // first 64 characters
    Json gaps;            // 1 to 20 objects, as sent
};
std::optional<RuleGapReport> ruleGapReport(const Json& body);

// The identity question's nonce: letters, marks, digits and "." only, at most
// 48 characters.
std::string identityNonce(const Json& body);

// Share timing: both times clamped to -1 ... 3,600,000 (whole numbers), bytes
// to 0 ... 2^40, warm checked against its words ("unknown" otherwise).
struct ShareTiming {
    int64_t linkMs = -1;
    int64_t liveMs = -1;
    int64_t bytes = 0;
    std::string warm;
};
ShareTiming shareTiming(const Json& body);

// A share link the clipboard may take: at most 2048 characters, an https URL
// (scheme compared in lower case) with a host.
bool copyableShareLink(const std::string& text);

// A "command" message: a "qeliz" address the page sends instead of
// navigating to it, and its number, which the window confirms. None unless
// "url" is a "qeliz:" address and "seq" a whole number from 0 to 2^53.
struct PageCommand {
    std::string url;
    int64_t seq = 0;
};
std::optional<PageCommand> pageCommand(const Json& body);
// The script that confirms command `seq` to the page that sent it.
std::string commandReceivedScript(int64_t seq);

// "openExternal": the URL when its scheme is exactly "http" or "https" and it
// parses; none otherwise.
std::optional<std::string> externalWebURL(const Json& body);

// "shareChanged": "new" or "update" with "at" as a whole number when it is a
// number; none for any other value.
struct ShareChanged {
    std::string value;
    std::optional<int64_t> at;
};
std::optional<ShareChanged> shareChanged(const Json& body);

// "mecard": the id when it is a string of at most 32 characters.
std::optional<std::string> meCardId(const Json& body);

// The first n characters (as a person counts them) of UTF-8 text.
std::string prefixCharacters(const std::string& text, size_t n);

} // namespace ReviewScriptMessage
