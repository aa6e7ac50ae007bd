// The launch hands the brand's accent text to the feedback kit only when it
// reads as a colour; otherwise the kit keeps the accent it had.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackOutbox.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "platform/Bundle.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {

TEST(FeedbackAccentSetup, TheBrandAccentBecomesTheFeedbackAccentWhenItParses) {
    auto dispatcher = qmtest::ManualDispatcher::install();
    qmtest::resetTestHome();
    setProcessValues();
    platform::Bundle::setResourcesDirForTesting(qmtest::makeScratchDir("resources"));
    FeedbackOutbox::setDirectory({});
    qmtest::FakeApplication app;
    auto delegate = std::make_shared<AppDelegate>(app, nullptr);
    // The brand and the feedback settings are process-wide, so their values are kept here and put
    // back after the loop for the tests that follow.
    const Brand kept = kBrand;
    const VKColor builtIn = Feedback::accentColor.get();
    const VKColor earlier{0.1, 0.2, 0.3, 1};

    struct Case {
        std::optional<std::string> text;
        VKColor accent;
    };
    // One leading "#" is optional: 1A, 2B, 3C are 26, 43, 60. In "12zzzz" reading stops at the
    // first character that is not a hex digit, leaving 0x12 = 18, which lands in the blue byte. A
    // second "#" leaves no digits to read, and "#FFF" is refused although its digits are valid.
    const Case cases[] = {
        {"#1A2B3C", VKColor::rgba(26, 43, 60, 1)},
        {"12zzzz", VKColor::rgba(0, 0, 18, 1)},
        {"##1A2B3C", earlier},
        {"#FFF", earlier},
        {std::nullopt, earlier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        kBrand.paletteAccent = c.text;
        // Set anew for each case, so a refused text shows as this colour and not as the accent
        // left by the case before.
        Feedback::accentColor = earlier;
        delegate->setupFeedback();
        EXPECT_EQ(Feedback::accentColor.get(), c.accent);
    }

    // Work the setup queued runs now, before the values are put back, so that it cannot change
    // them afterwards.
    dispatcher->runUntilIdle();
    kBrand = kept;
    Feedback::accentColor = builtIn;
    Feedback::ingestKey = std::string();
    Feedback::snapshotAttachedByDefault = true;
    Feedback::accountToken.reset();
    Feedback::recordsEnabled = true;
    platform::Bundle::setResourcesDirForTesting({});
}

} // namespace
