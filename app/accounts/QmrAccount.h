#pragma once
// The stored side of the user's account: the account token and e-mail address
// kept as generic-password items of the service "com.lumevaro.quillmar.account"
// in the secret store, and what the token's payload says about its expiry.
#include "platform/Clock.h"

#include <map>
#include <optional>
#include <string>

namespace QmrAccount {

inline constexpr const char *kService = "com.lumevaro.quillmar.account";

// True when "QMR_TEST" is set to a non-empty value and "QMR_TEST_ACCOUNT" is
// not exactly "1": a harness launch that must never see or change the real
// account. The first form reads the process environment.
bool isolated();
bool isolated(const std::map<std::string, std::string> &environment);

// The item of `account` ("token", "email") decoded as text; nothing when
// isolated, or when the item is missing, unreadable or empty.
std::optional<std::string> load(const std::string &account);

// The token's expiry: the numeric "exp" (seconds since 1970, fractions kept)
// of the payload, which is the base64url JSON object before the token's last
// ".". Nothing when there is no such dot (or it is the first character), or
// the payload does not decode to an object with a numeric "exp".
std::optional<platform::WallTime> expiry(const std::string &token);

// The stored token, unless its expiry is at or before now + 60 s. A token
// whose payload cannot be read never expires.
std::optional<std::string> token();

} // namespace QmrAccount
