/*
 * Checks how an account token is fetched from a replaceable provider, and how a request ends when
 * no session is set. The token tests put a provider into the shared Feedback::accountToken, ask
 * through one helper and compare a nested optional, which keeps "no answer came" apart from "the
 * answer was nothing". These settings outlive a test, so each test clears or restores what it
 * changed.
 */
#include "app/feedback/Feedback.h"

#include <gtest/gtest.h>

#include <thread>

// An answer that arrived (outer) holding a token or code, or nothing (inner).
using Answer = std::optional<std::optional<std::string>>;

namespace {
std::optional<std::optional<std::string>> currentToken() {
    std::optional<std::optional<std::string>> got;
    int replies = 0;
    Feedback::currentAccountToken([&](std::optional<std::string> t) {
        got = t;
        ++replies;
    });
    // Checked for every caller: a second reply would overwrite `got` unnoticed.
    EXPECT_LE(replies, 1);
    return got;
}
} // namespace

TEST(FeedbackToken, TheProvidersTokenTrimmedOrNothing) {
    Feedback::accountToken.reset();
    EXPECT_EQ(currentToken(), Answer(std::optional<std::string>())) << "no provider: nothing";

    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"abc.def", "abc.def"}, {"  abc \n", "abc"},          {"\t\r\n", std::nullopt},
        {"", std::nullopt},     {std::nullopt, std::nullopt}, {"a b", "a b"},
    };
    for (const auto& [given, expected] : cases) {
        Feedback::accountToken =
            Feedback::AccountTokenProvider([given = given](Feedback::TokenReply r) { r(given); });
        EXPECT_EQ(currentToken(), Answer(expected)) << given.value_or("<none>");
    }
    Feedback::accountToken.reset();
}

TEST(FeedbackToken, AProviderThatAnswersLaterOrTwiceIsHeardOnce) {
    Feedback::accountToken = Feedback::AccountTokenProvider([](Feedback::TokenReply r) {
        std::thread([r] {
            r("first");
            // The join below lets both replies finish before the provider returns, so the result
            // can be read without waiting.
            r("second");
        }).join();
    });
    EXPECT_EQ(currentToken(), Answer("first"));
    Feedback::accountToken.reset();
}

TEST(FeedbackSession, AnUnsetSessionAnswersAsATransportFailure) {
    auto saved = Feedback::session.get();
    Feedback::session = Feedback::Session{};
    std::optional<platform::http::Response> got;
    Feedback::send({.method = "POST", .url = "https://example.invalid/"},
                   [&](platform::http::Response r) { got = r; });
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);
    Feedback::session = saved;
}
