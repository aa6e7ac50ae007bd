// The language-model tool as a child process: finding it, running it within a
// time limit, and reading its exit codes as the page's failures.
#include "app/ai/QmrNativeAI.h"

#include "app/support/EngineLocators.h"
#include "platform/Process.h"
#include "platform/text/Utf8.h"

#include <filesystem>
#include <unistd.h>

namespace QmrNativeAI {

namespace {

constexpr auto kStatusLimit = std::chrono::seconds(10);
constexpr auto kAskLimit = std::chrono::seconds(150);

// One bad byte discards the whole text rather than part of it, so an answer that is not valid
// UTF-8 reaches fmAsk as empty and is reported as the "empty" failure.
std::string utf8OrEmpty(std::string bytes) {
    return platform::text::isValidUtf8(bytes) ? std::move(bytes) : std::string();
}

std::string trimmed(const std::string& text) {
    return std::string(platform::text::trimWhitespace(text));
}

// The table is static, so the returned reference stays valid after the call. A code without an
// entry makes at() throw std::out_of_range, so add the entry before using a new code.
const Failure& askFailure(const std::string& code) {
    static const std::map<std::string, Failure> failures = {
        {"empty", {"No answer came back. Try asking a different way.", "empty"}},
        {"helperMissing", {kNoLocalModel, "helperMissing"}},
        {"unavailable", {kNoLocalModel, "unavailable"}},
        {"context",
         {"That was more text than the on-device model reads at once. Ask about a narrower part.",
          "context"}},
        {"timeout",
         {"The on-device model took too long. Try again, or ask a shorter question.", "timeout"}},
        {"guardrail",
         {"The local model server declined this one. Try asking another way.", "guardrail"}},
    };
    return failures.at(code);
}

// The first `count` code points of a UTF-8 text.
std::string firstCharacters(const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t seen = 0; at < text.size() && seen < count; ++seen) {
        // Steps over the lead byte, then over continuation bytes (10xxxxxx), so the cut never
        // splits a character. With bytes C3 A9 21 and a count of 1, `at` goes to 1, then 2, and
        // the two bytes of the first character are returned.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

} // namespace

std::string fmBinary() { return qmrFmPath(); }

// Failures found here share one number space with the tool's own exit codes: 1 for missing or not
// started, 5 for timed out, 6 for stopped. That lets callers decide on `code` alone.
FMResult runFM(const std::vector<std::string>& args, const std::string& input,
               std::chrono::milliseconds timeout, const std::function<bool()>& stop) {
    const std::string tool = fmBinary();
    std::error_code ec;
    // A directory can also pass the X_OK test, hence the regular-file check. The error_code
    // overload reports a bad path as false instead of throwing.
    if (!std::filesystem::is_regular_file(tool, ec) || ::access(tool.c_str(), X_OK) != 0)
        return {1, "", "qmr-fm missing"};
    platform::ProcessSpec spec;
    spec.argv = {tool};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdinData = input;
    spec.timeout = timeout;
    spec.killGrace = std::chrono::seconds(2);
    spec.stopWhen = stop;
    // The tool speaks to the model server only; it never needs the account.
    spec.unsetEnv.push_back("QMR_ACCOUNT_TOKEN");
    platform::ProcessResult run = platform::Process::run(spec);
    if (!run.started) return {1, "", "qmr-fm did not start: " + run.startError};
    // Stopped is tested before timed out, so a run flagged as both returns 6. Output gathered so
    // far is dropped in either case.
    if (run.stopped) return {6, "", "stopped"};
    if (run.timedOut) return {5, "", "timed out"};
    // Death by signal follows the shell convention: signal 9 becomes 137, which fmAsk handles in
    // its default branch.
    const int32_t code = run.termSignal != 0 ? 128 + run.termSignal : run.exitCode;
    return {code, utf8OrEmpty(std::move(run.out)), utf8OrEmpty(std::move(run.err))};
}

// Output that starts with a brace is passed on unparsed, whatever the exit code. Otherwise code 1
// becomes helperMissing and the rest, such as a timeout's 5, unavailable.
std::string fmStatus() {
    FMResult run = runFM({"--status"}, "", kStatusLimit);
    std::string out = trimmed(run.out);
    if (!out.empty() && out.front() == '{') return out;
    return run.code == 1 ? R"({"available":false,"reason":"helperMissing"})"
                         : R"({"available":false,"reason":"unavailable"})";
}

AskOutcome fmAsk(const std::string& system, const std::string& prompt, int64_t maxTokens) {
    std::vector<std::string> args = {"--ask", "--max-tokens", std::to_string(maxTokens)};
    if (!system.empty()) {
        args.push_back("--instructions");
        args.push_back(system);
    }
    FMResult run = runFM(args, prompt, kAskLimit);
    switch (run.code) {
    case 0: {
        std::string answer = trimmed(run.out);
        if (answer.empty()) return askFailure("empty");
        return answer;
    }
    case 1: return askFailure("helperMissing");
    case 2: return askFailure("unavailable");
    case 4: return askFailure("context");
    case 5: return askFailure("timeout");
    // Codes without a case of their own, signal deaths included, are judged by their stderr text
    // below.
    default: break;
    }
    const std::string err = trimmed(run.err);
    if (err.find("guardrail") != std::string::npos || err.find("unsafe") != std::string::npos)
        return askFailure("guardrail");
    return Failure{"The on-device model stopped: " + firstCharacters(err, 160), "error"};
}

} // namespace QmrNativeAI
