#include "tools/model/RunSettings.h"

#include <gtest/gtest.h>

using namespace qmrfm;

namespace {

struct ScanCase {
    std::vector<std::string> args;
    RunMode mode;
    std::optional<std::string> instructions;
    std::optional<std::int64_t> maxTokens;
};

const char *modeName(RunMode m) {
    return m == RunMode::Ask ? "ask" : m == RunMode::Status ? "status" : "plain";
}

std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const auto &a : args)
        s += "[" + a + "]";
    return s;
}

} // namespace

TEST(RunSettings, ArgumentScan) {
    const ScanCase cases[] = {
        {{}, RunMode::Plain, std::nullopt, std::nullopt},
        // The later mode flag wins.
        {{"--status", "--ask"}, RunMode::Ask, std::nullopt, std::nullopt},
        {{"--ask", "--status"}, RunMode::Status, std::nullopt, std::nullopt},
        // "--selftest" anywhere but first is an ordinary argument.
        {{"--ask", "--selftest"}, RunMode::Ask, "--selftest", std::nullopt},
        // Clamped to 32...4000.
        {{"--max-tokens", "10"}, RunMode::Plain, std::nullopt, 32},
        {{"--max-tokens", "99999"}, RunMode::Plain, std::nullopt, 4000},
        {{"--max-tokens", "-5"}, RunMode::Plain, std::nullopt, 32},
        {{"--max-tokens", "+700"}, RunMode::Plain, std::nullopt, 700},
        {{"--max-tokens", "9223372036854775807"}, RunMode::Plain, std::nullopt, 4000},
        // Unparsable values are not consumed and are scanned next.
        {{"--max-tokens", "abc"}, RunMode::Plain, "abc", std::nullopt},
        {{"--max-tokens", "--ask"}, RunMode::Ask, std::nullopt, std::nullopt},
        {{"--max-tokens", " 50"}, RunMode::Plain, " 50", std::nullopt},
        {{"--max-tokens", "50 "}, RunMode::Plain, "50 ", std::nullopt},
        {{"--max-tokens", "+-5"}, RunMode::Plain, "+-5", std::nullopt},
        {{"--max-tokens", "9223372036854775808"},
         RunMode::Plain,
         "9223372036854775808",
         std::nullopt},
        {{"--max-tokens", "1e3"}, RunMode::Plain, "1e3", std::nullopt},
        // A flag that wants a value does nothing as the last argument.
        {{"--ask", "--instructions"}, RunMode::Ask, std::nullopt, std::nullopt},
        {{"--ask", "--max-tokens"}, RunMode::Ask, std::nullopt, std::nullopt},
        // "--instructions" takes any value, and overrides what came before.
        {{"--instructions", "--status"}, RunMode::Plain, "--status", std::nullopt},
        {{"first", "--instructions", "second"}, RunMode::Plain, "second", std::nullopt},
        // An empty value counts as set: a later bare argument no longer sets it.
        {{"--instructions", "", "bare"}, RunMode::Plain, "", std::nullopt},
        // The first bare argument wins; empty arguments are skipped.
        {{"", "one", "two"}, RunMode::Plain, "one", std::nullopt},
        {{"--ask", "--max-tokens", "700", "--instructions", "Be brief."},
         RunMode::Ask,
         "Be brief.",
         700},
    };
    for (const auto &c : cases) {
        RunSettings s = parseArguments(c.args);
        EXPECT_EQ(modeName(s.mode), std::string(modeName(c.mode))) << joined(c.args);
        EXPECT_EQ(s.instructionsArg, c.instructions) << joined(c.args);
        EXPECT_EQ(s.maxTokens, c.maxTokens) << joined(c.args);
    }
}
