#pragma once
// The settings of one qmr-fm run, set only by the argument scan.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmrfm {

enum class RunMode { Plain, Ask, Status };

struct RunSettings {
    RunMode mode = RunMode::Plain;
    // Instructions from the command line; an empty value counts as given but
    // leads to the mode's default instructions.
    std::optional<std::string> instructionsArg;
    // The answer's token limit, always within kMinTokens...kMaxTokens.
    std::optional<std::int64_t> maxTokens;
};

inline constexpr std::int64_t kMinTokens = 32;
inline constexpr std::int64_t kMaxTokens = 4000;

// Scans the arguments after the program path, left to right:
//  "--ask" / "--status" set the mode (the later one wins);
//  "--instructions V" sets the instructions to V whatever V is, consuming it;
//  "--max-tokens V" consumes V only when V reads as a 64-bit decimal integer
//    (optional sign, digits, nothing else), clamped to 32...4000; otherwise V
//    is scanned next as an argument of its own;
//  any other non-empty argument becomes the instructions when none are set yet.
// A flag that wants a value but comes last does nothing. "--selftest" is not
// special here: the caller checks the first argument before scanning.
RunSettings parseArguments(const std::vector<std::string> &args);

// Reads a decimal integer as the scan above does; none for anything else.
std::optional<std::int64_t> parseDecimal(const std::string &text);

} // namespace qmrfm
