// The feedback kit as the launch leaves it: the deployment's ingest key and
// host, the brand's name, the snapshot switch, and the outbox pruned of
// reports older than seven days.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackOutbox.h"
#include "app/shell/AppDelegate.h"
#include "app/support/Brand.h"
#include "app/support/ProcessValues.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr const char *kKey = "00112233445566778899aabbccddeeff00112233";

class FeedbackSetupTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so the manual dispatcher is installed
    // before the delegate is made.
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(app, nullptr);
    fs::path resources;

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        // The file ages in these tests are set from the system clock, so the manual clock is
        // brought to the same time; otherwise "eight days old" would mean nothing to the pruning.
        d->manualClock().setWall(std::chrono::system_clock::now());
        resources = qmtest::makeScratchDir("resources");
        platform::Bundle::setResourcesDirForTesting(resources);
        // An empty path selects the default folder, FeedbackOutbox under the support folder, as
        // the first test checks.
        FeedbackOutbox::setDirectory({});
    }
    // The feedback settings outlive the fixture. Queued work is run first, so that nothing left
    // over from the setup writes to them after they are reset.
    void TearDown() override {
        d->runUntilIdle();
        platform::Bundle::setResourcesDirForTesting({});
        Feedback::setHostBaseForTests("");
        Feedback::ingestKey = std::string();
        Feedback::snapshotAttachedByDefault = true;
        Feedback::accountToken.reset();
        Feedback::recordsEnabled = true;
    }
};

TEST_F(FeedbackSetupTest, TheDeploymentGivesTheKeyAndHostAndOldReportsGo) {
    ASSERT_TRUE(platform::FileIO::writeAtomic(resources / "deployment.json",
                                              std::string(R"({"feedback_ingest_key":")") + kKey +
                                                  R"(","feedback_host":"fb.example.test"})")
                    .ok);
    // Both reports have the same body, so only their file times can decide which one goes.
    auto fresh = FeedbackOutbox::save("{}");
    auto stale = FeedbackOutbox::save("{}");
    ASSERT_TRUE(fresh && stale);
    // Access and modification time both go back 8 × 86400 = 691200 seconds, one day past the
    // seven-day limit.
    timespec old[2] = {{std::time(nullptr) - 8 * 86400, 0}, {std::time(nullptr) - 8 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale->c_str(), old, 0), 0);

    delegate->setupFeedback();
    // Runs what the setup queued on the manual dispatcher, so the checks below see the finished
    // state.
    d->runUntilIdle();

    EXPECT_EQ(FeedbackOutbox::directory(), platform::Paths::supportDir() / "FeedbackOutbox");
    EXPECT_EQ(Feedback::ingestKey.get(), kKey);
    // The deployment names a bare host; the https scheme is added to it.
    EXPECT_EQ(Feedback::hostBase(), "https://fb.example.test");
    EXPECT_EQ(Feedback::productName(), kBrand.name);
    // TearDown leaves this switch on, so finding it off shows that the launch turned it off.
    EXPECT_FALSE(Feedback::snapshotAttachedByDefault);
    EXPECT_TRUE(fs::exists(*fresh));
    EXPECT_FALSE(fs::exists(*stale));
}

// A host with an explicit http scheme is dropped, not upgraded to https, and the built-in default
// host stays in use.
TEST_F(FeedbackSetupTest, APlainHttpHostInTheDeploymentIsRefused) {
    ASSERT_TRUE(platform::FileIO::writeAtomic(resources / "deployment.json",
                                              R"({"feedback_host":"http://fb.example.test"})")
                    .ok);
    delegate->setupFeedback();
    EXPECT_EQ(Feedback::hostBase(), Feedback::kDefaultHost);
    EXPECT_EQ(Feedback::ingestKey.get(), "") << "no key in the deployment, none to send with";
}

} // namespace
