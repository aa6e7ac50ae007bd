#pragma once
// What qmr-fm needs of a language model. The tool's protocol (modes, exit
// codes, citation clean-up) lives in ModelRun and is the same whatever model
// stands behind this interface.
#include <cstdint>
#include <optional>
#include <string>

namespace qmrfm {

// Why the model cannot be used, in the terms the model status JSON reports.
enum class UnusableReason {
    DeviceNotEligible, // "deviceNotEligible": this machine can never run it
    NotEnabled,        // "appleIntelligenceNotEnabled": no model has been set up
    ModelNotReady,     // "modelNotReady": set up, but not answering yet
    Other,             // "unavailable"
};

struct ModelAvailability {
    bool usable = false;
    // The context window in tokens; meaningful when usable.
    std::int64_t contextSize = 0;
    UnusableReason reason = UnusableReason::Other;
    // The reason as one line of text for "unavailable: …"; empty when usable.
    std::string reasonText;
};

struct Generation {
    enum class Kind { Answer, ContextExceeded, Failed };
    Kind kind = Kind::Failed;
    // The answer for Kind::Answer, else the error's text.
    std::string text;
};

class ModelBackend {
public:
    virtual ~ModelBackend() = default;

    // Asks the model whether it can answer now. Blocks; never throws.
    virtual ModelAvailability availability() = 0;

    // The number of tokens the model reads for this text, or none when it
    // cannot be counted (the caller then skips its size check).
    virtual std::optional<std::int64_t> tokenCount(const std::string &text) = 0;

    // One complete answer to `prompt` under `instructions`, limited to
    // `maxTokens` when given. Blocks until the model is done.
    virtual Generation respond(const std::string &instructions, const std::string &prompt,
                               std::optional<std::int64_t> maxTokens) = 0;
};

} // namespace qmrfm
