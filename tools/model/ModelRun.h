#pragma once
// One run of qmr-fm after the argument scan: the model status check, or an
// answer in ask or plain mode. Each returns what the process writes and its
// exit code instead of ending the process, so the caller decides where the
// bytes go.
#include "tools/model/ModelBackend.h"
#include "tools/model/RunSettings.h"

#include <string>

namespace qmrfm {

// Default instructions of ask mode (two lines, no line feed at the end).
extern const char *const kAskInstructions;
// Default instructions of plain mode.
extern const char *const kPlainInstructions;
// Appended to the prompt in ask mode.
extern const char *const kAskReminder;

// Reserved for the answer by the size check when no --max-tokens was given.
inline constexpr std::int64_t kDefaultAnswerReserve = 512;

struct RunOutcome {
    int exitCode = 0;
    std::string out; // standard output, written as is
    std::string err; // standard error: empty, or one line ending in a line feed
};

// Status mode: the model status JSON line; exit 0 when usable, 2 when not.
RunOutcome statusCheck(ModelBackend &model);

// Ask and plain modes. `rawInput` is standard input as read: input that is not
// valid UTF-8 counts as empty. Exit codes: 0 answer written, 2 model not
// usable, 3 empty prompt or a generation error, 4 too large for the context.
RunOutcome answer(const RunSettings &settings, const std::string &rawInput, ModelBackend &model);

// The bytes as text when they are valid UTF-8, else the empty text.
std::string decodeUtf8(const std::string &bytes);

// The text without white space and line ends (Unicode separators, tab, line
// feed, vertical tab, form feed, carriage return, next line) at both ends.
std::string trimWhitespace(const std::string &text);

} // namespace qmrfm
