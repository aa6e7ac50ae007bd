#pragma once
// Shared set-up for the failure-records tests: virtual time, a fresh store in
// a scratch folder, every hook of the kit cleared, and the kit's log lines.
#include "app/feedback/Feedback.h"
#include "app/support/FailureRecords.h"
#include "platform/FileIO.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        dispatcher = qmtest::ManualDispatcher::install();
        FailureRecords::resetForTests();
        store = qmtest::makeScratchDir("records") / "NoteDock" / "records.json";
        FailureRecords::setStoreURL(store);
        FailureRecords::debounce = 45;
        Feedback::recordsEnabled = true;
        Feedback::tracksSuccess = false;
        Feedback::appKey = std::string("quillmar");
        Feedback::recordCounts.reset();
        Feedback::accountToken.reset();
        Feedback::accountTokenRefused.reset();
        Feedback::diagnosticsUploader.reset();
        Feedback::logHandler = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        };
    }
    void TearDown() override {
        dispatcher->runUntilIdle();
        FailureRecords::resetForTests();
        Feedback::logHandler.reset();
        Feedback::accountToken.reset();
        Feedback::recordsEnabled = true;
    }

    // Runs what is posted (the records queue's work included).
    void settle() { dispatcher->runUntilIdle(); }
    void advance(double s) { dispatcher->advance(platform::seconds(s)); }
    platform::WallTime now() { return dispatcher->manualClock().wallNow(); }

    nlohmann::json file() const {
        auto text = platform::FileIO::read(store);
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }
    std::vector<std::string> logs() {
        std::lock_guard lock(logMutex);
        return logLines;
    }
    // The fields every batch and bundle body carries about the app and device.
    static void expectAppAndDevice(const nlohmann::json& body) {
        EXPECT_EQ(body["version"], Feedback::version());
        EXPECT_EQ(body["build"], FailureRecords::buildNumber(Feedback::build()));
        EXPECT_EQ(body["os"], FailureRecords::Device::os());
        EXPECT_EQ(body["hw"], FailureRecords::Device::hardware());
        EXPECT_EQ(body["signed_in"], true);
    }
    void signIn(const std::string& token = "tok-123") {
        Feedback::accountToken =
            Feedback::AccountTokenProvider([token](Feedback::TokenReply reply) { reply(token); });
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::filesystem::path store;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

// Records whose hub and feedback host are loopback servers, signed in.
class UploadTest : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        FailureRecords::setHubEndpoint(hub.url("/api/app/struggle"));
        FailureRecords::setDiagnosticsEndpoint(feedbackHost.url("/diagnostics"));
        signIn();
    }
    void TearDown() override {
        RecordsTest::TearDown();
        hub.stop();
        feedbackHost.stop();
    }

    // One attempt, run to its end; nothing when it never answered.
    std::optional<bool> upload() {
        std::optional<bool> result;
        FailureRecords::uploadNow(now(), [&](bool ok) { result = ok; });
        settle();
        return result;
    }
    std::vector<nlohmann::json> bodies() {
        std::vector<nlohmann::json> out;
        for (const auto& r : hub.requests())
            out.push_back(nlohmann::json::parse(r.body));
        return out;
    }
    // A fresh run with an empty store.
    void freshStore() {
        FailureRecords::resetForTests();
        std::filesystem::remove(store);
    }
    static std::string closedPortUrl() {
        qmtest::LoopbackHttpServer gone;
        std::string url = gone.url("/api/app/struggle");
        gone.stop();
        return url;
    }

    qmtest::LoopbackHttpServer hub;
    qmtest::LoopbackHttpServer feedbackHost; // answers 404: no bundle code
};
