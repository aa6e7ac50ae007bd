#pragma once
// The stored side of the user's account: the account token and e-mail address
// kept as generic-password items of the service "com.lumevaro.quillmar.account"
// in the secret store, what the token's payload says about its expiry and
// client id, renewal of the token before it expires, and sign-out.
//
// The sign-in generation counts changes of the account: it is advanced under
// signInLock() immediately before and after every sign-out, every store of a
// sign-in's token and every sign-out forced by renewal, so work that started
// before such a change can notice it and drop its result.
#include "platform/Clock.h"

#include <functional>
#include <map>
#include <mutex>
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

// The stored token's payload "cid" when the whole of it matches
// ^[A-Za-z0-9_-]{8,128}$; an empty text otherwise.
std::string cid();

// The stored e-mail address; empty when none (or isolated).
std::string email();

// token() gives a token: one is stored and it has no expiry or one later than
// now + 60 s.
bool signedIn();

// A token item and a non-empty e-mail item are stored but token() gives
// nothing: the sign-in ran out and the person should sign in again.
bool lapsed();

// Deletes the token, then the e-mail item, with the generation advanced
// before and after. Does nothing to the store in an isolated launch.
void signOut();

// Stores what a finished sign-in brought (an empty value deletes its item),
// with the generation advanced before and after. False when the token could
// not be written.
bool storeSignIn(const std::string &token, const std::string &email);

// Guards the sign-in generation only. Callers that must apply something only
// while the account is unchanged check signInGeneration's value under it.
std::mutex &signInLock();
// The generation, read under signInLock().
long long signInGeneration();
// Advances the generation by one under signInLock(). Not to be called while
// holding the lock.
void advanceSignInGeneration();

// A token is renewed only when it expires within this many seconds.
inline constexpr double kRenewWindow = 864000;
// Unforced renew requests are at least this many seconds apart.
inline constexpr double kRenewSpacing = 3600;
// The defaults setting that names the account service's origin.
inline constexpr const char *kServiceOriginKey = "accountServiceOrigin";
// The id the account service knows this application by.
inline constexpr const char *kAppId = "quillmar";

// A service origin from a defaults setting: "https://host[:port]" with no path
// (a trailing "/" is dropped). Plain "http" is accepted only for a loopback
// host (test rigs). Empty when the setting is unset or anything else.
std::string serviceOrigin(const std::string &defaultsKey);
// The same rule applied to a setting's text.
std::string originFrom(std::string text);

// The account service's origin (the "accountServiceOrigin" setting), empty
// when it is not set up on this computer.
std::string hub();

// Renews the stored token when it is due. Reads the stored item (not
// token()): nothing happens without one, without an expiry, with an expiry
// 60 s or less away, or without a service origin. Unless `force`, it also
// waits until the expiry is less than kRenewWindow away and the last attempt
// is more than kRenewSpacing ago. Called on the main queue; the request runs
// in the background and `completion` (optional) gets whether the token was
// renewed, on the main queue, after the pages were told.
//
// A 200 with "account_token" replaces the token; a 401 whose "reason" is
// "max_session_age" or "session_revoked" deletes it (the e-mail stays);
// anything else keeps it. A reply applies only when the sign-in generation
// is what it was when the request went out: a sign-out or a new sign-in
// meanwhile wins. Neither the token nor the reply's body is ever logged.
void renewIfDue(bool force, std::function<void(bool renewed)> completion = {});

// Forgets the last renew attempt (tests start each case afresh).
void resetRenewAttemptForTests();

// AccountRule::sameAccount with the current cid() and stored e-mail address.
bool sameAccount(const std::optional<std::string> &rememberedCid,
                 const std::optional<std::string> &rememberedCidFor,
                 const std::optional<std::string> &rememberedEmail);

// The settings panel's account record: {"signedIn": token() gives one,
// "email": the stored address or "", "hub": hub()}; "{}" when it cannot be
// written as JSON.
std::string accountStatusJSON();

} // namespace QmrAccount
