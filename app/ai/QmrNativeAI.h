#pragma once
// On-device AI requests from pages: the validation of a page's request, the
// refusal of one that is only too long, and the two page callbacks that carry
// partial and final answers, and the runs behind them: questions and the
// status check through the language-model tool `qmr-fm` (a child process that
// talks to the local model server), and translation paragraph by paragraph
// through the same tool.
//
// Validation and the scripts are pure. The runs block their caller and are
// meant for global queues, never the main thread.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

// ---- The language-model tool

// The outcome of one qmr-fm run: its exit code (or 1 when it is missing or
// cannot start, 5 when it was stopped at its time limit, 6 when `stop` ended
// it) and its output and error texts (empty when not valid UTF-8).
struct FMResult {
    int32_t code = 0;
    std::string out;
    std::string err;
};

// What every feature that needs the model says when there is none to ask:
// the tool is missing, or no model server is set or answering. The engine
// scripts say the same words (NO_LOCAL_MODEL in engine/quillmar_engine.py).
inline constexpr const char* kNoLocalModel =
    "This needs a local model, and none is set up and running on this computer: see "
    "\u201cLocal model\u201d under \u201cPrograms\u201d in the README to set one up.";

// A failure the page shows: a sentence for the person and a short code.
struct Failure {
    std::string message;
    std::string code;
};

// Where qmr-fm is: QMR_FM_BIN when set and not empty, else in the
// application's bin folder (the one path engine scripts are given too).
std::string fmBinary();

// Runs the tool with `args`, `input` on its standard input (a tool that closes
// it early only loses the rest), and a time limit: at the limit it is sent
// TERM, and KILL 2 s later if it still runs. `stop` (asked on the calling
// thread while the tool runs) ends it the same way once it answers true; the
// run then gives code 6. Blocks the calling thread.
FMResult runFM(const std::vector<std::string>& args, const std::string& input,
               std::chrono::milliseconds timeout, const std::function<bool()>& stop = {});

// The model's status JSON for the page, from "--status" (10 s limit): the
// tool's own object when it printed one, whatever its exit code; else
// {"available":false,"reason":"helperMissing"} (code 1) or "unavailable".
std::string fmStatus();

// Puts one question to the model ("--ask", 150 s limit). The trimmed answer,
// or a Failure from the exit code: 1 "helperMissing", 2 "unavailable",
// 4 "context", 5 "timeout", an empty answer "empty"; anything else
// "guardrail" when the error text says "guardrail" or "unsafe", else "error".
using AskOutcome = std::variant<std::string, Failure>;
AskOutcome fmAsk(const std::string& system, const std::string& prompt, int64_t maxTokens);

// ---- Translation

// The text cut at blank lines (CR LF and CR read as LF); each paragraph
// trimmed, empty ones dropped. Lines inside a paragraph keep their breaks.
std::vector<std::string> paragraphs(const std::string& text);

// The English name of a language code ("en" gives "English", "zh-Hant" gives
// "Chinese (Traditional)"); the code itself when it names nothing known.
std::string languageName(const std::string& code);

// Collects paragraph translations that may come back in any order and says
// when a longer run of leading paragraphs is complete. The complete text is
// never a partial: it is the result.
class TranslationProgress {
public:
    explicit TranslationProgress(std::vector<std::string> source) : source_(std::move(source)) {}
    // Stores paragraph `index`; answers the leading paragraphs joined by a
    // blank line when that run grew and is still short of the whole text.
    std::optional<std::string> add(size_t index, std::string translated);
    // Every paragraph in order, the untranslated one where none came back.
    std::string result() const;

private:
    std::vector<std::string> source_;
    std::map<size_t, std::string> done_;
    size_t emitted_ = 0;
};

// Translates `text` from `from` ("auto" lets the model tell the language) into
// `to`, one paragraph at a time through the tool's plain mode; `onPartial`
// (any thread) gets the growing text. Fails with "unsupported" when no model
// can be used, "same" when both languages are one, "error" when a run fails,
// and "stopped" once `stop` answers true: it is asked before each run of the
// tool and while one runs (which it then ends), so a translation whose asker
// went away starts no further run.
using TranslateOutcome = std::variant<std::string, Failure>;
TranslateOutcome translate(const std::string& text, const std::string& from, const std::string& to,
                           const std::function<void(const std::string&)>& onPartial,
                           const std::function<bool()>& stop = {});

} // namespace QmrNativeAI
