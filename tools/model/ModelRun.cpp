#include "tools/model/ModelRun.h"

#include "tools/model/Citations.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <climits>

namespace qmrfm {

const char *const kAskInstructions =
    "You answer questions about a document. The document arrives as <page n=\"N\"> blocks. "
    "Use only those pages. End every sentence with the page it came from, written exactly like "
    "[p. 3], or [pp. 3-4] when it spans pages. Never cite a page you were not given. If the "
    "pages do not answer the question, say so plainly. Keep it short: a sentence or two, then "
    "\"- \" bullets when there are several points.\n"
    "Example answer: The lease runs for two years [p. 1]. Rent is $2,000 a month, due on the "
    "first [p. 2].";

const char *const kPlainInstructions = "You are a precise document-filing assistant. Follow the "
                                       "requested output format exactly and return no extra prose.";

const char *const kAskReminder =
    "\n\nAnswer from the pages above. Put the page after every sentence, like [p. 2].";

namespace {

const char *reasonKey(UnusableReason reason) {
    switch (reason) {
    case UnusableReason::DeviceNotEligible:
        return "deviceNotEligible";
    case UnusableReason::NotEnabled:
        return "appleIntelligenceNotEnabled";
    case UnusableReason::ModelNotReady:
        return "modelNotReady";
    case UnusableReason::Other:
        break;
    }
    return "unavailable";
}

// A failure: nothing on standard output, one line on standard error. Line
// breaks inside a server's error text would break that one-line promise.
RunOutcome fail(int code, std::string message) {
    for (char &c : message) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return RunOutcome{code, "", message + "\n"};
}

bool isTrimmed(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string decodeUtf8(const std::string &bytes) {
    if (bytes.size() >= static_cast<size_t>(INT32_MAX))
        return {};
    const auto length = static_cast<int32_t>(bytes.size());
    icu::UnicodeString text;
    // UTF-16 never needs more units than UTF-8 has bytes.
    UChar *buffer = text.getBuffer(length + 1);
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(buffer, length + 1, &written, bytes.data(), length, &status);
    text.releaseBuffer(U_SUCCESS(status) ? written : 0);
    return U_SUCCESS(status) ? bytes : std::string();
}

std::string trimWhitespace(const std::string &text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end && isTrimmed(u.char32At(start)))
        start = u.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = u.moveIndex32(end, -1);
        if (!isTrimmed(u.char32At(prev)))
            break;
        end = prev;
    }
    std::string out;
    u.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

RunOutcome statusCheck(ModelBackend &model) {
    ModelAvailability availability = model.availability();
    if (availability.usable) {
        return RunOutcome{0,
                          "{\"available\":true,\"contextSize\":" +
                              std::to_string(availability.contextSize) + "}\n",
                          ""};
    }
    return RunOutcome{2,
                      std::string("{\"available\":false,\"reason\":\"") +
                          reasonKey(availability.reason) + "\"}\n",
                      ""};
}

RunOutcome answer(const RunSettings &settings, const std::string &rawInput, ModelBackend &model) {
    const bool ask = settings.mode == RunMode::Ask;
    std::string instructions = settings.instructionsArg.value_or("");
    if (instructions.empty())
        instructions = ask ? kAskInstructions : kPlainInstructions;

    const std::string input = trimWhitespace(decodeUtf8(rawInput));
    if (input.empty())
        return fail(3, "empty prompt");
    const std::string prompt = ask ? input + kAskReminder : input;

    ModelAvailability availability = model.availability();
    if (!availability.usable)
        return fail(2, "unavailable: " + availability.reasonText);

    // Turn a prompt that cannot fit into an immediate answer rather than a slow
    // failure inside the model. A count that fails leaves the model to decide.
    if (auto promptTokens = model.tokenCount(prompt)) {
        if (auto instructionTokens = model.tokenCount(instructions)) {
            std::int64_t needed = *promptTokens + *instructionTokens +
                                  settings.maxTokens.value_or(kDefaultAnswerReserve);
            if (availability.contextSize < needed) {
                return fail(4, "context: need " + std::to_string(needed) + " of " +
                                   std::to_string(availability.contextSize));
            }
        }
    }

    Generation generation = model.respond(instructions, prompt, settings.maxTokens);
    switch (generation.kind) {
    case Generation::Kind::ContextExceeded:
        return fail(4, "context: " + generation.text);
    case Generation::Kind::Failed:
        return fail(3, "error: " + generation.text);
    case Generation::Kind::Answer:
        break;
    }

    std::string text = std::move(generation.text);
    if (ask)
        text = dropUnsentCites(normalizeCites(text), sentPages(input));
    return RunOutcome{0, std::move(text), ""};
}

} // namespace qmrfm
