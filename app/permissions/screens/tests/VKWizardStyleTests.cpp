/*
 * Checks which source decides the wizard style and how style names are parsed. The tests seed the
 * environment variable, the stored default or the app's preference and then ask for the current
 * style. The first of them, in that order, to hold an exact style name wins, and checklist is the
 * answer when none does. These sources are process-wide, so the fixture clears them after a test.
 */
#include "app/permissions/screens/VKWizardStyle.h"

#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class VKWizardStyleTest : public ::testing::Test {
protected:
    // Also serves as the reset between rows of the table test, so it has to leave all three
    // sources unset, not merely empty.
    void TearDown() override {
        ::unsetenv(VKWizardStyles::environmentKey);
        platform::Defaults::standard().remove(VKWizardStyles::defaultsKey);
        VKWizardStyles::appPreference.reset();
    }
};

} // namespace

TEST_F(VKWizardStyleTest, TheFirstSourceThatNamesAStyleDecides) {
    using S = VKWizardStyle;
    struct Case {
        std::optional<std::string> environment;
        std::optional<nlohmann::json> stored;
        std::optional<S> preference;
        S expected;
    };
    // In the fourth row the environment outranks two sources that agree on stepper. In the row
    // with "steps" and "Stepper" both names are invalid, so the result drops to checklist.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, S::checklist},
        {std::string("stepper"), std::nullopt, std::nullopt, S::stepper},
        {std::string("stepper"), nlohmann::json("checklist"), std::nullopt, S::stepper},
        {std::string("checklist"), nlohmann::json("stepper"), S::stepper, S::checklist},
        {std::nullopt, nlohmann::json("stepper"), std::nullopt, S::stepper},
        {std::nullopt, nlohmann::json("checklist"), S::stepper, S::checklist},
        {std::nullopt, std::nullopt, S::stepper, S::stepper},
        // names of no case fall through to the next source
        {std::string("Checklist"), nlohmann::json("stepper"), std::nullopt, S::stepper},
        {std::string(""), std::nullopt, S::stepper, S::stepper},
        {std::string("steps"), nlohmann::json("Stepper"), std::nullopt, S::checklist},
        {std::nullopt, nlohmann::json(1), S::stepper, S::stepper},
        {std::nullopt, nlohmann::json(""), std::nullopt, S::checklist},
    };
    for (const auto &c : cases) {
        // Without this, a variable or stored value from the previous row would decide the current
        // one.
        TearDown();
        if (c.environment)
            ::setenv(VKWizardStyles::environmentKey, c.environment->c_str(), 1);
        if (c.stored)
            platform::Defaults::standard().set(VKWizardStyles::defaultsKey, *c.stored);
        VKWizardStyles::appPreference = c.preference;
        EXPECT_EQ(VKWizardStyles::current(), c.expected)
            << c.environment.value_or("<unset>") << " / "
            << (c.stored ? c.stored->dump() : "<unset>") << " / "
            << (c.preference ? VKWizardStyles::rawValue(*c.preference) : "<unset>");
    }
}

TEST_F(VKWizardStyleTest, AUserSettingTakesEffectOnTheNextRead) {
    EXPECT_EQ(VKWizardStyles::current(), VKWizardStyle::checklist);
    // The second read sees the new value with no reset in between, so the style must not be
    // cached.
    platform::Defaults::standard().set(VKWizardStyles::defaultsKey, "stepper");
    EXPECT_EQ(VKWizardStyles::current(), VKWizardStyle::stepper);
}

TEST(VKWizardStyle, RawValuesRoundTripExactly) {
    EXPECT_EQ(VKWizardStyles::allCases[0], VKWizardStyle::stepper);
    EXPECT_EQ(VKWizardStyles::allCases[1], VKWizardStyle::checklist);
    for (auto style : VKWizardStyles::allCases)
        EXPECT_EQ(VKWizardStyles::fromRaw(VKWizardStyles::rawValue(style)), style);
    EXPECT_EQ(VKWizardStyles::rawValue(VKWizardStyle::checklist), "checklist");
    EXPECT_EQ(VKWizardStyles::rawValue(VKWizardStyle::stepper), "stepper");
    // Matching is exact: a capital, a shortened name or a leading space yields no style.
    for (const char *raw : {"Checklist", "", "steps", " stepper"})
        EXPECT_FALSE(VKWizardStyles::fromRaw(raw).has_value()) << raw;
    EXPECT_EQ(VKWizardStyles::drovixDefault, VKWizardStyle::checklist);
    EXPECT_STREQ(VKWizardStyles::defaultsKey, "VKPermissionWizardStyle");
}
