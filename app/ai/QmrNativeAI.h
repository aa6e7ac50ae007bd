#pragma once
// On-device AI requests from pages: the validation of a page's request, the
// refusal of one that is only too long, and the two page callbacks that carry
// partial and final answers. Running the requests (the language-model tool and
// translation) is not built here yet.
//
// Pure; any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace QmrNativeAI {

// One validated page request.
struct Request {
    std::string action; // "translate", "ask" or "aistatus"
    std::string id;     // 1 to 20 ASCII digits, echoed in every callback
    std::string text;   // to translate
    std::string from = "auto";
    std::string to;
    std::string system; // instructions for the model
    std::string prompt; // the question with its page blocks
    int64_t maxTokens = 700; // 64 ... 1500 after validation
    friend bool operator==(const Request&, const Request&) = default;
};

inline constexpr size_t kTranslateMaxBytes = 200000;
inline constexpr size_t kPromptMaxBytes = 400000;
inline constexpr size_t kSystemMaxBytes = 16000;

// The request a message body stands for; none when any rule fails.
std::optional<Request> validRequest(const nlohmann::json& body);
// For a body that failed validation only by being too long: its id and the
// sentence that explains the limit. None otherwise.
std::optional<std::pair<std::string, std::string>> sizeRefusal(const nlohmann::json& body);
// "auto", or two or three letters optionally followed by "-" and two to four letters.
bool isLangCode(const std::string& text);

// A JavaScript string literal for any text (the one quoting helper).
std::string jsLiteral(const std::string& text);
// The page callbacks: QuillmarMacAI._partial(id, text) and
// QuillmarMacAI._reply(id, ok, payload, code), guarded against a page
// without them.
std::string partialJS(const std::string& id, const std::string& text);
std::string replyJS(const std::string& id, bool ok, const std::string& payload,
                    const std::string& code);

} // namespace QmrNativeAI
