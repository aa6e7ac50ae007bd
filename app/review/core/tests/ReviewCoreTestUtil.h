#pragma once
// Shared set-up for the review core tests: a clean home, fresh process values,
// the reader log's messages, and an environment whose outside services the
// test sets by hand.
#include "app/review/core/ReaderEnvironment.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

class TestReaderEnvironment : public ReaderEnvironment {
public:
    std::string page = "/opt/qm-test/engine/vendor/pdfjs/reader.html";
    std::map<std::string, std::string> ids;
    std::string pair;
    bool test = false;

    std::string readerPagePath() override { return page; }
    std::optional<std::string> documentId(const std::string& path) override {
        auto it = ids.find(path);
        if (it == ids.end()) return std::nullopt;
        return it->second;
    }
    std::string pairCode() override { return pair; }
    bool testLaunch() override { return test; }
};

// One manual dispatcher for the whole test process: the stall ledger and the
// statistics keep the dispatcher they first met, so it must outlive them.
inline qmtest::ManualDispatcher& processDispatcher() {
    static std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    // Another fixture of the same program may have installed its own since.
    if (&platform::Dispatch::current() != dispatcher.get()) platform::Dispatch::install(dispatcher);
    return *dispatcher;
}

class ReviewCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        processDispatcher();
        qmtest::resetTestHome();
        setProcessValues();
    }

    // The messages of the reader log (without the time stamp), in order.
    static std::vector<std::string> readerLogMessages() {
        auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log");
        std::vector<std::string> lines;
        if (!text) return lines;
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.size() > 20 ? line.substr(20) : "");
        return lines;
    }
    static bool logHas(const std::string& fragment) {
        for (const auto& m : readerLogMessages())
            if (m.find(fragment) != std::string::npos) return true;
        return false;
    }
};
