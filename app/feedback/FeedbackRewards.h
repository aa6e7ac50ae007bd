#pragma once
// The rewards copy: what confirmed reports and built ideas earn, in the
// host's words. The host's last good answer is cached in the standard store
// (per application key, the answer's bytes as Base64); until there is one,
// or when it cannot be read, the built-in copy stands in.
#include <optional>
#include <string>
#include <string_view>

namespace Feedback {

struct Rewards {
    struct Copy {
        std::string settings_line; // settings section, idea nudge, settings page
        std::string sheet_line;    // the composer's reward line
        std::string confirm_bug;   // thank-you after a bug; ends "lands at"
        std::string confirm_idea;  // the same after an idea
        bool operator==(const Copy &) const = default;
    };
    int base_usd = 0; // whole US dollars
    int max_usd = 0;
    std::string source; // "builtin" for the built-in copy
    Copy copy;
    bool operator==(const Rewards &) const = default;

    static const Rewards &builtin();
    // The record in `json`: every member present with its type (whole
    // numbers for the amounts), unknown members ignored; nothing otherwise.
    static std::optional<Rewards> decode(std::string_view json);
};

// "lumevaro.fb.rewards." followed by the application key.
std::string rewardsCacheKey();

// The cached record when it exists and decodes, else the built-in one. Reads
// the store on every call; never fails. Any thread.
Rewards rewards();

// Starts one fetch of GET "/rewards?app=<appKey>" and returns at once; an
// answer of exactly 200 that decodes replaces the cache, anything else
// (network errors included) leaves it. Nothing is fetched while the
// application key is empty. Nothing is reported back.
void refreshRewards();

} // namespace Feedback
