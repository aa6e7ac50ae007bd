// The host mode as an owner sees it: a child process spoken to over pipes.
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#ifndef QM_HOST_PROBE
#error "QM_HOST_PROBE names the probe program"
#endif

namespace {

std::vector<nlohmann::json> lines(const std::string &out) {
    std::vector<nlohmann::json> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        parsed.push_back(nlohmann::json::parse(line, nullptr, false));
    return parsed;
}

TEST(ExternalHostMode, AnswersOverPipesAndEndsWithItsInput) {
    platform::ProcessSpec spec;
    spec.argv = {QM_HOST_PROBE};
    spec.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    spec.timeout = std::chrono::seconds(60);
    spec.stdinData = "not json\n[1]\n{\"config\":{\"appKey\":\"\"}}\n{\"cmd\":\"compose\"}\n"
                     "{\"config\":{\"ownerPID\":1}}";
    auto result = platform::Process::run(spec);
    ASSERT_TRUE(result.started) << result.startError;
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The last config has no line feed before the end: never handled.
    EXPECT_EQ(lines(result.out), (std::vector<nlohmann::json>{{{"event", "ready"}},
                                                              {{"want", "snapshot"}, {"id", 1}}}));
}

} // namespace
