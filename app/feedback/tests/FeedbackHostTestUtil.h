/*
 * Runs the feedback kit's sending path against a fake service, with time and callbacks driven by
 * the test. SetUp installs the manual dispatcher first, then points the kit's process-wide
 * settings at the scratch folder and the fake host. A test starts work, for instance through
 * sendNow, drains the dispatcher and then reads the host's requests, the outbox files, the
 * submission count or the log lines. The hooks capture the fixture, so TearDown drains what is
 * still queued before it stops the host and clears them.
 */
#pragma once
// Shared set-up for the report tests: virtual time set to the real calendar
// (outbox ages are file dates), a scratch outbox, the feedback host on
// loopback through the test seam answering "/report" and "/screenshot", the
// kit's keys set and its hooks cleared, and the kit's log lines.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackDelivery.h"
#include "app/feedback/FeedbackOutbox.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeHttpService.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

class FeedbackHostTest : public ::testing::Test {
protected:
    static constexpr const char *kIngestKey = "0123456789abcdef0123456789abcdef01234567";

    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        dispatcher->manualClock().setWall(std::chrono::system_clock::now());
        // The outbox is a child folder that SetUp does not create, so a test starts with it
        // missing and must make it before placing files there.
        outbox = qmtest::makeScratchDir("outbox") / "FeedbackOutbox";
        FeedbackOutbox::setDirectory(outbox);
        ASSERT_TRUE(Feedback::setHostBaseForTests(host.origin()));
        // A default answer only: a test that needs another one registers the same method and path
        // again, as the flush test does.
        host.route("POST", "/report", [](const qmtest::FakeRequest &) {
            return qmtest::FakeReply::json(200, R"({"code":"QF-1234"})");
        });
        host.route("POST", "/screenshot", [](const qmtest::FakeRequest &) {
            return qmtest::FakeReply::json(200, R"({"id":"shot-1"})");
        });
        Feedback::appKey = std::string("quillmar");
        Feedback::ingestKey = std::string(kIngestKey);
        Feedback::accountToken.reset();
        Feedback::diagnosticsAttachment.reset();
        Feedback::bundleExtras.reset();
        Feedback::composerDiagCode.reset();
        Feedback::reportSubmitted = [this](platform::WallTime) { ++submissions; };
        Feedback::logHandler = [this](const std::string &line) {
            // Shares its lock with logs(), so a line logged on another thread cannot change the
            // vector while it is being copied.
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        };
    }
    void TearDown() override {
        dispatcher->runUntilIdle();
        host.stop();
        Feedback::setHostBaseForTests("");
        FeedbackOutbox::setDirectory({});
        Feedback::appKey = std::string();
        Feedback::ingestKey = std::string();
        Feedback::accountToken.reset();
        Feedback::reportSubmitted.reset();
        Feedback::logHandler.reset();
        Feedback::bundleExtras.reset();
        Feedback::diagnosticsAttachment.reset();
        Feedback::composerDiagCode.reset();
    }

    // The provider replies inside the call with a copy of the token, so a signed-in send has no
    // extra asynchronous step.
    void signIn(const std::string &token) {
        Feedback::accountToken =
            Feedback::AccountTokenProvider([token](Feedback::TokenReply reply) { reply(token); });
    }

    // Sends one bug report and turns the callback into a return value by draining the dispatcher.
    // If no outcome arrives, the expectation fails and the caller gets a failed outcome, so its
    // own checks can still run.
    Feedback::SendOutcome sendNow(const std::string &message = "The sidebar hides my notes",
                                  const std::string &contact = "reader@example.test") {
        std::optional<Feedback::SendOutcome> got;
        Feedback::sendOutcome(FeedbackIntent::bug, message, contact, "", std::nullopt,
                              [&](Feedback::SendOutcome o) { got = o; });
        dispatcher->runUntilIdle();
        EXPECT_TRUE(got.has_value()) << "no outcome";
        return got.value_or(Feedback::SendOutcome::failed());
    }

    // With the error_code form a missing folder gives an empty list instead of an exception.
    // Directory order is unspecified, so a comparison of more than one file needs sorting first.
    std::vector<std::filesystem::path> outboxFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(outbox, ec))
            files.push_back(entry.path());
        return files;
    }

    std::vector<std::string> logs() {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeHttpService host;
    std::filesystem::path outbox;
    int submissions = 0;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};
