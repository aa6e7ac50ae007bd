#pragma once
// Signing in to the account service in the default browser: the
// authorization-code flow with PKCE (S256). The browser's last page opens
// "quillmar://auth?state=…&code=…" (or "&error=…"), which reaches
// `handleCallback` through the application's URL handling; the code is then
// exchanged for the account token with one POST to "/native/token", and the
// token and e-mail address go into the account's secret-store items.
//
// One sign-in at a time: starting another ends the one in flight. A sign-in
// waiting for the browser ends by itself after `kBrowserTimeout`. All of it
// runs on the main queue.
#include "platform/Clock.h"
#include "platform/DefaultApps.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QmrSignIn {

inline constexpr const char *kApp = "quillmar";
inline constexpr const char *kCallback = "quillmar://auth";
// The defaults key holding the account service's origin ("https://host[:port]").
inline constexpr const char *kServiceOriginKey = "accountServiceOrigin";
inline constexpr platform::Duration kBrowserTimeout = std::chrono::seconds(600);
inline constexpr size_t kMaxReplyBytes = 1024 * 1024;

inline constexpr const char *kNotSetUp = "Sign-in is not set up on this computer.";

// Always called on the main queue, exactly once per sign-in: a token when
// signed in; else a sentence for the person when it failed; neither when it
// was cancelled, replaced, timed out or declined in the browser.
using Completion =
    std::function<void(std::optional<std::string> token, std::optional<std::string> message)>;

// The failure records a sign-in leaves; each may be empty.
struct Records {
    std::function<void()> tried; // the browser is about to open
    // A reason ("no_random", "browser_open", "no_code", "refused",
    // "unreadable_reply", "store"), or the transport error's text.
    std::function<void(const std::string &reason)> failed;
};
void setRecords(Records records);

// Where the authorize address is opened: the desktop's default applications.
void setBrowser(std::function<std::shared_ptr<platform::DefaultApps>()> browser);

// The account service's origin from the defaults, without a trailing "/":
// an https address, or a plain http one on a loopback host. Nothing when
// unset or anything else.
std::optional<std::string> serviceOrigin();
// `serviceOrigin`'s rule applied to a setting's text.
std::optional<std::string> acceptableOrigin(const std::string &setting);

// `bytes` random bytes as unpadded base64url; nothing when the generator fails.
std::optional<std::string> randomURLSafe(size_t bytes);
// The S256 challenge of a verifier: unpadded base64url of its SHA-256.
std::string challenge(const std::string &verifier);
// origin + "/native/authorize" with the items app, callback, state,
// code_challenge and code_challenge_method, in that order.
std::optional<std::string> authorizeURL(const std::string &origin, const std::string &state,
                                        const std::string &verifier);
// The same on `serviceOrigin()`; nothing when that is not set up.
std::optional<std::string> authorizeURL(const std::string &state, const std::string &verifier);

void signIn(Completion completion);
// Ends the sign-in in flight (waiting or exchanging) with (nothing, nothing).
void cancelBrowserSignIn();
// True when `url` is an auth callback ("quillmar://auth…", any case), also
// when it is ignored; false for every other address.
bool handleCallback(const std::string &url);
bool isWaitingForBrowser();

// Failure lines of the callback checks, run on the live state; empty when
// all pass. No browser, no network.
std::vector<std::string> callbackSelftest();
// Runs those checks and prints the outcome; the exit status.
int selftestCLI();

} // namespace QmrSignIn
