#pragma once
// A review tab's tests with a stand-in engine script: the script is written
// into an engine folder of the test's own, and records each run as one JSON
// line in the file QM_TEST_RUN_LOG names.
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "platform/Bundle.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

class StandInEngineTest : public PageOpsTest {
protected:
    std::filesystem::path runLog;

    // `name` in the engine folder holds `code` from now on.
    void standIn(const std::string &name, const std::string &code) {
        const std::filesystem::path engine = dir / "resources" / "engine";
        std::filesystem::create_directories(engine);
        std::ofstream(engine / name) << code;
        platform::Bundle::setResourcesDirForTesting(dir / "resources");
        runLog = dir / "runs.log";
        ::setenv("QM_TEST_RUN_LOG", runLog.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QM_TEST_RUN_LOG");
        platform::Bundle::setResourcesDirForTesting({});
        PageOpsTest::TearDown();
    }
    // The recorded runs, in order.
    std::vector<nlohmann::json> runs() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(runLog);
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
};
