#pragma once
// Shared set-up for support tests: a clean home, fresh process values, and the
// reader log's lines.
#include "app/support/ProcessValues.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

class SupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
    }

    static std::vector<std::string> readerLogLines() {
        auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log");
        std::vector<std::string> lines;
        if (!text) return lines;
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The message part of a reader-log line (after "yyyy-MM-dd HH:mm:ss ").
    static std::string messageOf(const std::string& line) { return line.size() > 20 ? line.substr(20) : ""; }
};
