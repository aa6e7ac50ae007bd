/*
 * Checks the rules that find and step a picker's current option, and the state that follows its
 * popup. In the state, buttonAction() handles a click on the button and closed() records why the
 * popup ended. A close caused by the picker's own field sets a flag that swallows one click; that
 * click or half a second clears it, whichever comes first. The state tests install a manual
 * dispatcher before they create a state, so the delay runs only when advance() is called.
 */
#include "menukit/VKMenuPickerModel.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Opt = VKMenuOption<int>;
using D = VKAdjustDirection;

TEST(VKMenuPickerRules, CurrentIsTheFirstMatchingOption) {
    std::vector<Opt> opts{Opt("A", 1), Opt("B", 2), Opt("B again", 2)};
    // Stops the test before the next line would read through a null result.
    ASSERT_TRUE(VKMenuPickerRules::current(opts, 2));
    EXPECT_EQ(VKMenuPickerRules::current(opts, 2)->label, "B");
    EXPECT_EQ(VKMenuPickerRules::current(opts, 9), nullptr);
    EXPECT_EQ(VKMenuPickerRules::current(std::vector<Opt>{}, 1), nullptr);
}

TEST(VKMenuPickerRules, AdjustStepsOverEnabledOptionsWithoutWrapping) {
    const std::vector<Opt> opts{Opt("A", 1), Opt("B", 2, std::nullopt, std::nullopt, true),
                                Opt("C", 3), Opt("D", 4)};
    const std::vector<Opt> allOff{Opt("A", 1, std::nullopt, std::nullopt, true)};
    using O = std::optional<int>;
    // The empty vector in the last row is a temporary. Binding it to the reference member in this
    // braced initialisation keeps it alive as long as the array.
    struct Case {
        const char* name;
        const std::vector<Opt>& options;
        int selection;
        D direction;
        bool enabled;
        // No value means there is nothing to change. An unknown or disabled selection goes to the
        // first enabled option whatever the step direction: increment from the disabled 2 gives 1,
        // not 3.
        O want;
    } cases[] = {
        {"increment skips disabled", opts, 1, D::increment, true, O(3)},
        {"decrement skips disabled", opts, 3, D::decrement, true, O(1)},
        {"increment at the last", opts, 4, D::increment, true, std::nullopt},
        {"decrement at the first", opts, 1, D::decrement, true, std::nullopt},
        {"unknown selection goes first", opts, 9, D::decrement, true, O(1)},
        {"disabled selection goes first", opts, 2, D::increment, true, O(1)},
        {"other direction", opts, 1, D::other, true, std::nullopt},
        {"field disabled", opts, 1, D::increment, false, std::nullopt},
        {"all options disabled", allOff, 1, D::increment, true, std::nullopt},
        {"no options", std::vector<Opt>{}, 1, D::increment, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VKMenuPickerRules::adjusted(c.options, c.selection, c.direction, c.enabled),
                  c.want);
    }
}

TEST(VKMenuPickerState, OwnFieldCloseSwallowsClicksForHalfASecond) {
    auto d = qmtest::ManualDispatcher::install();
    VKMenuPickerState s;
    // true means that the click opens the popup; no value, as further down, means that the click
    // was swallowed.
    EXPECT_EQ(s.buttonAction(), true);
    // The return value says whether focus goes back to the button, which a click on the own field
    // does not ask for.
    EXPECT_FALSE(s.closed(VKPopupClose::ownField));
    EXPECT_FALSE(s.open());
    // The click that ended the popup arrives now: swallowed, stays closed.
    EXPECT_EQ(s.buttonAction(), std::nullopt);
    EXPECT_FALSE(s.open());
    // The swallow is spent; the next click opens.
    EXPECT_EQ(s.buttonAction(), true);

    // A click that never came: the flag drops after 0.5 s, not before.
    s.closed(VKPopupClose::ownField);
    d->advance(499ms);
    // Reading the flag does not spend it; only a button action or the timer does.
    EXPECT_TRUE(s.swallowTap());
    d->advance(1ms);
    EXPECT_FALSE(s.swallowTap());
    EXPECT_EQ(s.buttonAction(), true);
}

TEST(VKMenuPickerState, FocusReturnsOnlyOnDismissal) {
    auto d = qmtest::ManualDispatcher::install();
    for (auto reason : {VKPopupClose::dismissed, VKPopupClose::outside, VKPopupClose::ownField,
                        VKPopupClose::replaced, VKPopupClose::parentClosed}) {
        SCOPED_TRACE(VKPopupCloses::name(reason));
        // Each reason needs its own state. Time stands still in this test, so a flag left by
        // ownField would swallow the opening click of the next round.
        VKMenuPickerState s;
        s.buttonAction();
        EXPECT_EQ(s.closed(reason), reason == VKPopupClose::dismissed);
        EXPECT_FALSE(s.open());
        EXPECT_EQ(s.swallowTap(), reason == VKPopupClose::ownField);
    }
}
