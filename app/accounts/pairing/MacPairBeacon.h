#pragma once
// The pairing beacon: one secret-store item holding the normalised pair code,
// so that another launch or account on this computer finds the same library.
// Nothing is cached; every call asks the store afresh.
#include <optional>
#include <string>

namespace MacPairBeacon {

inline constexpr const char *kService = "app.lumevaro.quillmar.pair";
inline constexpr const char *kAccount = "library-code";

// Statuses of publish().
inline constexpr int kOk = 0;
inline constexpr int kParamError = -50;   // a code under 6 characters
inline constexpr int kDuplicate = -25299; // another code is there, no force
inline constexpr int kWriteFailed = -1;   // the store refused the write

struct Standing {
    enum class Kind { other, absent, mine } kind = Kind::absent;
    std::string code; // the beacon's code, for `other`
    bool operator==(const Standing &o) const {
        return kind == o.kind && (kind != Kind::other || code == o.code);
    }
};

// The beacon's normalised code; nothing when missing, unreadable, not UTF-8
// or 5 characters or fewer.
std::optional<std::string> read();

// Writes the normalised code unless the same code is there, or another one
// and not `force`. One of the statuses above.
int publish(const std::string &code, bool force);

Standing standing(const std::string &mine);

} // namespace MacPairBeacon
