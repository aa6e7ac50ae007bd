#pragma once
// How the answer of an engine script run is read from what the script wrote.
// Pure functions; any thread.
//
// Every answer is JSON text whose top level is an object or an array, written
// by the one script-value encoder, so a caller may place it into a page script
// as it is. A bare string or number that a script prints is never an answer.
#include "platform/Clock.h"

#include <string>
#include <string_view>

// The two ways of reading a script's standard output.
enum class EngineAnswerRule {
    // The whole output when it is JSON, else its last line when that is JSON,
    // else the organizer error answer.
    Organize,
    // The last line that is not blank: JSON as it is, other text as the
    // "error" of an object; no such line gives the AI error answer.
    AI,
    // As AI, with the photo sort's error answer.
    Culvane,
};

namespace EngineAnswers {

// The messages of the fixed error answers.
inline constexpr const char* kOrganizeFailed = "Could not start the organizer engine.";
inline constexpr const char* kAIFailed = "Could not start the local AI engine.";
inline constexpr const char* kCulvaneFailed = "Could not run the sort engine.";

// {"error": message}, encoded. Bytes that are not UTF-8 become replacement
// characters rather than losing the message.
std::string error(std::string_view message);

// The answer chosen from a finished run's standard output. Output that is not
// UTF-8 as a whole gives the rule's error answer.
std::string select(EngineAnswerRule rule, std::string_view output);

// The error answer of a rule when the script gave nothing usable.
std::string failed(EngineAnswerRule rule);

// The answer of a run stopped at its time limit.
std::string timedOut(platform::Duration limit);

} // namespace EngineAnswers
