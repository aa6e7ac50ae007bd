// The kit's configuration: intents, the contact rules, the accent ink and the
// host base that decides where the ingest key and the token may go.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackContact.h"
#include "app/feedback/FeedbackIntent.h"

#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {

TEST(FeedbackIntents, RawValuesOrderAndTexts) {
    // The comparison covers size, order and content together, so adding, dropping or reordering an
    // intent has to be matched here.
    const std::array<FeedbackIntent, 3> order{FeedbackIntent::idea, FeedbackIntent::bug,
                                              FeedbackIntent::praise};
    EXPECT_EQ(allFeedbackIntents(), order);

    struct Row {
        FeedbackIntent intent;
        const char *raw, *label, *shortLabel, *noun;
    };
    // Each row runs the raw value both ways, from intent to text and back. The wording is
    // independent of the raw value: bug has the noun "report", and praise is shown as "Feedback".
    for (const Row &r :
         {Row{FeedbackIntent::idea, "idea", "Share an idea", "Idea", "idea"},
          Row{FeedbackIntent::bug, "bug", "Report a bug", "Bug", "report"},
          Row{FeedbackIntent::praise, "praise", "Send feedback", "Feedback", "feedback"}}) {
        EXPECT_EQ(rawValue(r.intent), r.raw);
        EXPECT_EQ(feedbackIntent(r.raw), r.intent);
        EXPECT_EQ(texts(r.intent).label, r.label);
        EXPECT_EQ(texts(r.intent).shortLabel, r.shortLabel);
        EXPECT_EQ(texts(r.intent).noun, r.noun);
    }
    EXPECT_EQ(texts(FeedbackIntent::bug).prompt,
              "What went wrong? What did you expect to happen instead?");
    // Lookup from text is exact. A different case, a trailing space or an empty string finds
    // nothing, and neither does "feedback", which is the noun of praise and not its raw value.
    for (const char *other : {"Bug", "IDEA", "", "praise ", "feedback"})
        EXPECT_EQ(feedbackIntent(other), std::nullopt) << other;
}

// An address can sit in two places, in the defaults store and in the value assigned through
// setContactEmail. Both are emptied before and after each test, because either one left over would
// answer the next test's lookup.
class FeedbackContactTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        clearStore();
        // Assigning an empty string drops the assigned address, so lookups go back to the store.
        Feedback::setContactEmail("");
    }
    void TearDown() override {
        clearStore();
        Feedback::setContactEmail("");
    }
    // Clears the remembered address and each key listed by contactEmailDefaultsKeys(), so a key
    // added to that list is cleaned up here without a change.
    static void clearStore() {
        auto &store = platform::Defaults::standard();
        store.remove(std::string(Feedback::rememberedContactKey));
        for (auto key : Feedback::contactEmailDefaultsKeys())
            store.remove(std::string(key));
    }
};

TEST_F(FeedbackContactTest, RememberingKeepsOnlyUsableAddressesTrimmed) {
    struct Case {
        const char *given;
        const char *remembered; // what the store holds afterwards ("" for nothing)
    };
    // To be remembered, an address needs an @, a dot after it and no space inside once the ends
    // are trimmed. "reader@example" lacks the dot and "reader.example.test" the @. "@example.test"
    // does pass here, although resolving skips it later.
    for (const Case &c :
         {Case{"  reader@example.test \n", "reader@example.test"}, Case{"reader@example", ""},
          Case{"read er@example.test", ""}, Case{"reader.example.test", ""}, Case{"", ""},
          Case{"@example.test", "@example.test"}}) {
        // Start each row empty, or an address kept by an earlier row could be read as the result
        // of this one.
        clearStore();
        Feedback::setContactEmail("");
        Feedback::rememberContact(c.given);
        EXPECT_EQ(
            platform::Defaults::standard().stringValue(std::string(Feedback::rememberedContactKey)),
            c.remembered)
            << c.given;
    }
}

TEST_F(FeedbackContactTest, ResolvingSkipsUnusableAndLeadingAtAndFollowsTheKeyOrder) {
    auto &store = platform::Defaults::standard();
    EXPECT_EQ(Feedback::contactEmail(), "") << "nothing stored anywhere";

    // The first three entries are each unusable in another way: a leading @, no dot after the @
    // (and a space inside), and a number instead of text. The search therefore reaches
    // account.email and returns it trimmed, ahead of signedInEmail.
    store.set(std::string(Feedback::rememberedContactKey), "@example.test");
    store.set("lumevaro.account.email", "no dot@here");
    store.set("lumevaroAccountEmail", 42);
    store.set("account.email", "\t first@example.test ");
    store.set("signedInEmail", "second@example.test");
    EXPECT_EQ(Feedback::resolveContactEmail(), "first@example.test");
    EXPECT_EQ(Feedback::resolveContactEmail(
                  store, std::vector<std::string>{"signedInEmail", "account.email"}),
              "second@example.test");
    // With no keys to search the answer is empty, although the store still holds two usable
    // addresses.
    EXPECT_EQ(Feedback::resolveContactEmail(store, std::vector<std::string>{}), "");

    // Once the remembered address is usable it comes ahead of account.email, which was the answer
    // until now.
    store.set(std::string(Feedback::rememberedContactKey), "mine@example.test");
    EXPECT_EQ(Feedback::contactEmail(), "mine@example.test");
}

TEST_F(FeedbackContactTest, AnAssignedAddressWinsUntilItIsEmptied) {
    platform::Defaults::standard().set("signedInEmail", "stored@example.test");
    Feedback::setContactEmail("typed anything");
    EXPECT_EQ(Feedback::contactEmail(), "typed anything") << "assignment is not checked";
    Feedback::setContactEmail("");
    EXPECT_EQ(Feedback::contactEmail(), "stored@example.test");

    Feedback::rememberContact(" new@example.test ");
    platform::Defaults::standard().remove(std::string(Feedback::rememberedContactKey));
    EXPECT_EQ(Feedback::contactEmail(), "new@example.test") << "remembered for the run too";
}

TEST(FeedbackAccentInk, DarkOnLightAccentsWhiteOnDarkOnes) {
    const VKColor dark{0.1, 0.1, 0.12, 1}, white{1, 1, 1, 1};
    struct Case {
        VKColor accent;
        VKColor ink;
    };
    // The greys 0.55 and 0.56 pin the point where the ink changes: the first still gets white, the
    // second already gets dark. The tinted row is the default accent, checked below, and it takes
    // dark ink.
    for (const Case &c : {Case{{1, 1, 1, 1}, dark}, Case{{0.784, 0.659, 0.447, 1}, dark},
                          Case{{0, 0, 0, 1}, white}, Case{{0.5, 0.5, 0.5, 1}, white},
                          Case{{0.55, 0.55, 0.55, 1}, white}, Case{{0.56, 0.56, 0.56, 1}, dark}})
        EXPECT_EQ(Feedback::accentInk(c.accent), c.ink) << c.accent.red;
    EXPECT_EQ(Feedback::accentColor.get(), (VKColor{0.784, 0.659, 0.447, 1}));
}

TEST(FeedbackHost, OnlyHttpsOutsideTheTestSeamAndLoopbackHttpOnlyThroughIt) {
    // The host base is shared by the whole run, so this test stops at once if another one left it
    // changed.
    ASSERT_EQ(Feedback::hostBase(), Feedback::kDefaultHost);
    EXPECT_EQ(Feedback::endpoint(Feedback::kReportPath), "https://feedback.lumevaro.com/report");

    // The trailing slash is dropped and the port kept, so joining a path gives "…:8443/rewards"
    // with a single slash.
    EXPECT_TRUE(Feedback::setHostBase("https://fb.example.test:8443/"));
    EXPECT_EQ(Feedback::endpoint(Feedback::kRewardsPath), "https://fb.example.test:8443/rewards");
    // A base is https, a host and perhaps a port, nothing more. A path, a query, user information,
    // a missing host or another scheme is refused, and so is plain http to loopback. A refusal
    // leaves the base set before it in place.
    for (const char *refused :
         {"http://fb.example.test", "http://127.0.0.1:8080", "https://fb.example.test/api",
          "https://user@fb.example.test", "https://", "fb.example.test", "ftp://fb.example.test",
          "https://fb.example.test?x=1", "https://:443"}) {
        EXPECT_FALSE(Feedback::setHostBase(refused)) << refused;
        EXPECT_EQ(Feedback::hostBase(), "https://fb.example.test:8443") << refused;
    }

    // The test entry point accepts plain http for the loopback address, but still not for another
    // host.
    EXPECT_FALSE(Feedback::setHostBaseForTests("http://fb.example.test"));
    EXPECT_TRUE(Feedback::setHostBaseForTests("http://127.0.0.1:4567"));
    EXPECT_EQ(Feedback::endpoint(Feedback::kScreenshotPath), "http://127.0.0.1:4567/screenshot");
    // An empty string brings back the default host, which the next host test relies on.
    EXPECT_TRUE(Feedback::setHostBaseForTests(""));
    EXPECT_EQ(Feedback::hostBase(), Feedback::kDefaultHost);
}

TEST(FeedbackHost, TheDeploymentNamesAnHttpsHostOrNothingChanges) {
    auto dir = qmtest::makeScratchDir("deployment");
    // Rewrites the same file for each text. The write is checked too, so that a false answer comes
    // from the content and not from a file that was never written.
    auto adopt = [&](const std::string &text) {
        EXPECT_TRUE(platform::FileIO::writeAtomic(dir / "deployment.json", text).ok);
        return Feedback::adoptDeploymentHost(dir / "deployment.json");
    };
    // A missing file, a missing feedback_host, a value that isn't text and a file that isn't JSON
    // all answer false and leave the default host standing.
    EXPECT_FALSE(Feedback::adoptDeploymentHost(dir / "missing.json"));
    EXPECT_FALSE(adopt(R"({"feedback_ingest_key":"x"})"));
    EXPECT_FALSE(adopt(R"({"feedback_host":42})"));
    EXPECT_FALSE(adopt("not json"));
    EXPECT_EQ(Feedback::hostBase(), Feedback::kDefaultHost);

    EXPECT_TRUE(adopt(R"({"feedback_host":"fb.example.test"})"));
    EXPECT_EQ(Feedback::endpoint(Feedback::kReportPath), "https://fb.example.test/report");
    EXPECT_TRUE(adopt(R"({"feedback_host":"https://fb2.example.test:9443"})"));
    EXPECT_EQ(Feedback::hostBase(), "https://fb2.example.test:9443");
    EXPECT_FALSE(adopt(R"({"feedback_host":"http://127.0.0.1:8080"})"))
        << "plain http never comes from a file, loopback or not";
    // The bare form allows no path or query either, and the host adopted last stays in force.
    EXPECT_FALSE(adopt(R"({"feedback_host":"fb.example.test/evil?x"})"));
    EXPECT_EQ(Feedback::hostBase(), "https://fb2.example.test:9443");
    Feedback::setHostBaseForTests("");
}

TEST(FeedbackProduct, VersionAndBuildJoinAndTheNameCanBeReplaced) {
    // Version 1.2 with build 34, for example, reads "1.2 (34)".
    EXPECT_EQ(Feedback::versionAndBuild(), Feedback::version() + " (" + Feedback::build() + ")");
    EXPECT_FALSE(Feedback::productName().empty());
    Feedback::setProductName("Quillmar");
    EXPECT_EQ(Feedback::productName(), "Quillmar");
}

TEST(FeedbackSnapshotSwitches, CapturesWhenAttachedOrOffered) {
    for (bool attached : {false, true})
        for (bool offered : {false, true}) {
            Feedback::snapshotAttachedByDefault = attached;
            Feedback::snapshotOfferedWhenOff = offered;
            EXPECT_EQ(Feedback::capturesSnapshot(), attached || offered);
        }
    // The switches are global and the loop ends with both on, so they are set explicitly for
    // whatever runs next.
    Feedback::snapshotAttachedByDefault = true;
    Feedback::snapshotOfferedWhenOff = false;
}

} // namespace
