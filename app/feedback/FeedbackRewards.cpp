/*
 * Fetches the rewards record and reads it back from the store, with a built-in record behind it.
 * refreshRewards() stores an answer's raw bytes once Rewards::decode() accepts them, and rewards()
 * decodes those bytes again on each read. The two meet only in the store, under a key that
 * contains the application key, so a reader gets what is there now and does not wait for a fetch.
 */
#include "app/feedback/FeedbackRewards.h"

#include "app/feedback/FeedbackConfig.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/crypto/Base64.h"
#include "platform/http/Http.h"
#include "platform/url/UrlComponents.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace Feedback {

namespace {

constexpr auto kRewardsTimeout = std::chrono::seconds(8);
// The record is a few hundred bytes; a larger answer is not one.
constexpr size_t kRewardsAnswerCap = 64 * 1024;

// Accepts a whole number however it is written: 10 and 10.0 both give 10, while 10.5 and the text
// "10" give nothing.
std::optional<int> rewardsWholeNumber(const nlohmann::json &object, const char *name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    if (it->is_number_integer()) {
        auto v = it->get<long long>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(v);
    }
    double d = it->get<double>();
    // The range is tested before the cast below, since converting a double that does not fit an
    // int is undefined: 1e10 is whole but is refused here.
    if (d != std::floor(d) || std::abs(d) > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(d);
}

std::optional<std::string> rewardsText(const nlohmann::json &object, const char *name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

// The amounts 10 and 50 also stand inside the sentences, so a change to one needs the same change
// to the other. Built on first use and kept, so the reference stays valid.
const Rewards &Rewards::builtin() {
    static const Rewards record{
        10,
        50,
        "builtin",
        {"Confirmed bugs and ideas we build earn $10 in Lumevaro Cash, good toward any Lumevaro "
         "purchase.",
         "Share an idea we build, or catch a bug we confirm, and $10 in Lumevaro Cash lands in "
         "your account. A fully specced idea or a detailed walkthrough earns up to $50.",
         "We triage every report. If this bug is confirmed, $10 or more in Lumevaro Cash lands at",
         "We read every idea. If we build it, $10 or more in Lumevaro Cash lands at"}};
    return record;
}

std::optional<Rewards> Rewards::decode(std::string_view json) {
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so leaves by the next check.
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    auto base = rewardsWholeNumber(doc, "base_usd");
    auto max = rewardsWholeNumber(doc, "max_usd");
    auto source = rewardsText(doc, "source");
    auto copy = doc.find("copy");
    // All or nothing: one missing or mistyped member rejects the whole record, so host words are
    // not mixed with built-in ones.
    if (!base || !max || !source || copy == doc.end() || !copy->is_object())
        return std::nullopt;
    auto settings = rewardsText(*copy, "settings_line");
    auto sheet = rewardsText(*copy, "sheet_line");
    auto bug = rewardsText(*copy, "confirm_bug");
    auto idea = rewardsText(*copy, "confirm_idea");
    if (!settings || !sheet || !bug || !idea)
        return std::nullopt;
    return Rewards{
        *base, *max, std::move(*source),
        Copy{std::move(*settings), std::move(*sheet), std::move(*bug), std::move(*idea)}};
}

std::string rewardsCacheKey() {
    return "lumevaro.fb.rewards." + appKey.get();
}

// Falls back to the built-in record at each step: no entry or one that is not a string, text that
// is not Base64, or bytes that no longer decode.
Rewards rewards() {
    auto stored = platform::Defaults::standard().get(rewardsCacheKey());
    if (!stored || !stored->is_string())
        return Rewards::builtin();
    auto bytes = platform::crypto::base64Decode(stored->get<std::string>());
    auto record = bytes ? Rewards::decode(*bytes) : std::nullopt;
    return record ? std::move(*record) : Rewards::builtin();
}

void refreshRewards() {
    const std::string key = appKey.get();
    if (key.empty())
        return;
    platform::http::Request request;
    request.url = endpoint(kRewardsPath) + "?app=" + platform::percentEncodeQueryPart(key);
    request.timeout = kRewardsTimeout;
    request.maxResponseBytes = kRewardsAnswerCap;
    platform::http::send(
        std::move(request), platform::Dispatch::global(platform::QoS::Utility),
        [](platform::http::Response response) {
            // Decoded here just as a test; the bytes are stored as they came, so members that
            // decode() ignores today are kept in the cache.
            if (!response.ok || response.status != 200 || !Rewards::decode(response.body))
                return;
            // The key at this moment: a key changed meanwhile gets the answer.
            platform::Defaults::standard().set(rewardsCacheKey(),
                                               platform::crypto::base64Encode(response.body));
        });
}

} // namespace Feedback
