/*
 * Signs the user in through the system browser, using a one-time state and a code verifier.
 * signIn() makes both secrets, records them as pending and opens the authorize address, which
 * carries only a hash of the verifier. handleCallback() takes the link that comes back, matches
 * its state and hands the code to exchange(), which posts it with the verifier and stores the
 * token through QmrAccount. All of this shares one State without a lock, so it has to run on the
 * main queue. The attempt number ties timers, browser errors and replies to the sign-in they
 * belong to.
 */
#include "app/accounts/QmrSignIn.h"

#include "app/accounts/QmrAccount.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/crypto/Base64.h"
#include "platform/http/Http.h"
#include "platform/secrets/SecretStore.h"
#include "platform/url/UrlComponents.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace QmrSignIn {

namespace {

// What has to last from opening the browser until the link comes back. The origin is kept so that
// the code is redeemed at the service that issued it, even if the setting changes meanwhile.
struct Pending {
    long long attempt = 0;
    std::string state;
    std::string verifier;
    Completion completion;
    std::string origin; // of the service the browser was sent to
};

// Main-queue state of the sign-in in flight.
struct State {
    // Raised by every start and every cancel, so an answer that carries an older number is known
    // to be stale.
    long long attempt = 0;
    std::optional<Pending> pending;
    platform::Timer pendingTimeout;
    // Set only while a code is being exchanged, when pending is already empty; it lets a cancel
    // end that stage too.
    Completion exchangingDone;
    Records records;
    std::function<std::shared_ptr<platform::DefaultApps>()> browser;
};

State &state() {
    static State s;
    return s;
}

std::string lower(std::string text) {
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Turns plain base64 into its URL form, so that the state and verifier hold no "+", "/" or "=":
// "a+b/cA==" becomes "a-b_cA".
std::string urlSafe(std::string base64) {
    std::string out;
    for (char c : base64) {
        if (c == '+')
            out += '-';
        else if (c == '/')
            out += '_';
        else if (c != '=')
            out += c;
    }
    return out;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how much of a guess was right. It reads equal lengths from both sides, hence the size test
// first.
bool sameSecret(const std::string &a, const std::string &b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void recordFailure(const std::string &reason) {
    if (state().records.failed)
        state().records.failed(reason);
}

// Two empty values mean the sign-in ended without a token and without anything to show. The call
// is queued so that the completion cannot start another sign-in while the caller is still changing
// the state.
void finishLater(Completion completion) {
    if (!completion)
        return;
    platform::Dispatch::main()->async([completion] { completion(std::nullopt, std::nullopt); });
}

// The first item named `name`, when it has a value.
std::optional<std::string> firstItem(const std::vector<platform::QueryItem> &items,
                                     const std::string &name) {
    for (const auto &item : items)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}

// Writes the token and e-mail address where QmrAccount reads them. A harness
// launch kept away from the real account stores nothing.
std::optional<std::string> store(const std::string &token, const std::string &email) {
    // Returning no message counts as success, so the caller of the sign-in gets its token even
    // though nothing was written.
    if (QmrAccount::isolated()) {
        qmrReaderLog("sign-in: test launch, the account was not stored");
        return std::nullopt;
    }
    // Through the account, so a renewal in flight sees a new generation and
    // cannot overwrite this sign-in with its reply.
    if (!QmrAccount::storeSignIn(token, email))
        return std::string("The account could not be saved in the keyring");
    return std::nullopt;
}

// Carries either a token or a message, never both; a set token is what marks success.
struct Result {
    std::optional<std::string> token;
    std::string email;
    std::optional<std::string> message;
};

Result readReply(const platform::http::Response &response) {
    if (!response.ok) {
        recordFailure(response.error);
        return {std::nullopt,
                {},
                response.timedOut ? "The account service did not answer in time"
                                  : "The account service could not be reached: " + response.error};
    }
    // Malformed JSON does not throw here but gives a value that is not an object, so it shares the
    // branch with well-formed replies of the wrong kind.
    auto reply = nlohmann::json::parse(response.body, nullptr, false);
    if (!reply.is_object()) {
        recordFailure("unreadable_reply");
        return {std::nullopt, {}, "The account service returned an unreadable response"};
    }
    auto token = reply.find("account_token");
    // Looked at before "error", so a reply with a non-empty token succeeds whatever else it holds.
    if (token != reply.end() && token->is_string() && !token->get<std::string>().empty()) {
        auto email = reply.find("email");
        return {token->get<std::string>(),
                email != reply.end() && email->is_string() ? email->get<std::string>()
                                                           : std::string(),
                std::nullopt};
    }
    recordFailure("refused");
    auto error = reply.find("error");
    // The service's own wording is passed on for display when there is one; the fixed sentence
    // below covers the rest.
    if (error != reply.end() && error->is_string() && !error->get<std::string>().empty())
        return {std::nullopt, {}, error->get<std::string>()};
    return {std::nullopt, {}, "The account service refused the sign-in"};
}

void exchange(const std::string &origin, const std::string &code, const std::string &verifier,
              long long attempt, Completion completion) {
    platform::http::Request request;
    request.method = "POST";
    request.url = origin + "/native/token";
    request.headers.push_back(platform::http::jsonContentType());
    request.body =
        nlohmann::json{{"code", code}, {"app", kApp}, {"code_verifier", verifier}}.dump();
    request.timeout = std::chrono::seconds(30);
    // The body holds the code and its verifier, which together are enough to obtain a token, so
    // they are sent to this origin alone.
    request.followRedirects = false;
    request.maxResponseBytes = kMaxReplyBytes;
    // The reply is delivered on the main queue, where State may be touched without a lock.
    platform::http::send(
        std::move(request), platform::Dispatch::main(),
        [attempt, completion](platform::http::Response response) {
            Result result = readReply(response);
            State &s = state();
            // A cancel has already queued the completion through exchangingDone, so going on would
            // call it a second time and store an account the user gave up.
            if (s.attempt != attempt)
                return; // cancelled or replaced meanwhile: nothing stored, nothing called
            // Cleared before the completion runs: if that starts a new sign-in, its cancel step
            // must not finish this one again.
            s.exchangingDone = nullptr;
            if (result.token) {
                // A value from store() is an error message, so this branch turns a token that
                // could not be saved into a failed sign-in.
                if (auto failed = store(*result.token, result.email)) {
                    recordFailure("store");
                    result = {std::nullopt, {}, failed};
                } else {
                    Stats::record("account.signin");
                }
            }
            completion(result.token, result.message);
        });
}

} // namespace

void setRecords(Records records) {
    state().records = std::move(records);
}

void setBrowser(std::function<std::shared_ptr<platform::DefaultApps>()> browser) {
    state().browser = std::move(browser);
}

std::optional<std::string> acceptableOrigin(const std::string &setting) {
    // Applies the account's own origin rule, so both sides accept the same settings, and turns its
    // empty text into no value.
    std::string origin = QmrAccount::originFrom(setting);
    if (origin.empty())
        return std::nullopt;
    return origin;
}

std::optional<std::string> serviceOrigin() {
    return acceptableOrigin(platform::Defaults::standard().stringValue(kServiceOriginKey));
}

std::optional<std::string> randomURLSafe(size_t bytes) {
    std::string raw(bytes, '\0');
    // RAND_bytes returns 1 only on success; on any other result the buffer must not be used as a
    // secret. 24 bytes give 32 characters and 48 give 64, both without padding.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), static_cast<int>(bytes)) != 1)
        return std::nullopt;
    return urlSafe(platform::crypto::base64Encode(raw));
}

std::string challenge(const std::string &verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 gives 32 bytes, which are 44 base64 characters with one "=" at the end, so the
    // challenge is 43 characters long.
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return urlSafe(platform::crypto::base64Encode(
        std::string_view(reinterpret_cast<const char *>(digest), length)));
}

std::optional<std::string> authorizeURL(const std::string &origin, const std::string &state,
                                        const std::string &verifier) {
    if (!acceptableOrigin(origin))
        return std::nullopt;
    const std::pair<const char *, std::string> items[] = {
        {"app", kApp},
        {"callback", kCallback},
        {"state", state},
        {"code_challenge", challenge(verifier)},
        {"code_challenge_method", "S256"},
    };
    // Uses the normalised origin and not the argument, so a trailing slash in the argument does
    // not double the one before the path.
    std::string url = *acceptableOrigin(origin) + "/native/authorize";
    char separator = '?';
    // The names are fixed words and go in as they are; the values are percent-encoded, since the
    // callback is itself an address.
    for (const auto &[name, value] : items) {
        url += separator;
        url += name;
        url += '=';
        url += platform::percentEncodeQueryPart(value);
        separator = '&';
    }
    return url;
}

std::optional<std::string> authorizeURL(const std::string &state, const std::string &verifier) {
    auto origin = serviceOrigin();
    if (!origin)
        return std::nullopt;
    return authorizeURL(*origin, state, verifier);
}

// False again as soon as the callback is accepted, although the exchange of the code may still be
// running.
bool isWaitingForBrowser() {
    return state().pending.has_value();
}

void cancelBrowserSignIn() {
    State &s = state();
    s.pendingTimeout.cancel();
    // Raised even when nothing is in flight. This is what makes a reply to a running exchange be
    // ignored.
    ++s.attempt;
    if (s.exchangingDone)
        finishLater(std::exchange(s.exchangingDone, nullptr));
    if (s.pending) {
        // Moved out before reset(), which destroys the Pending and the completion in it.
        Completion completion = std::move(s.pending->completion);
        s.pending.reset();
        finishLater(std::move(completion));
    }
}

void signIn(Completion completion) {
    // Only one sign-in can be in flight: an earlier one is ended first, and its completion is
    // queued with two empty values. Starting from attempt 4, the cancel makes it 5 and the next
    // step 6.
    cancelBrowserSignIn();
    State &s = state();
    ++s.attempt;
    auto origin = serviceOrigin();
    if (!origin) {
        completion(std::nullopt, std::string(kNotSetUp));
        return;
    }
    auto secret = randomURLSafe(24);
    auto verifier = randomURLSafe(48);
    if (!secret || !verifier) {
        recordFailure("no_random");
        completion(std::nullopt,
                   std::string("This computer could not generate a secure sign-in code"));
        return;
    }
    // Given the origin read above, not left to read the setting again, so the address opened and
    // the one kept in pending agree.
    auto url = authorizeURL(*origin, *secret, *verifier);
    if (!url) {
        completion(std::nullopt, std::string("Could not build the sign-in URL"));
        return;
    }
    auto apps = s.browser ? s.browser() : nullptr;
    if (s.records.tried)
        s.records.tried();
    long long attempt = s.attempt;
    // Set before the browser is opened, so that a failure reported at once, or a quick callback,
    // finds the attempt. From here on the completion belongs to pending.
    s.pending = Pending{attempt, *secret, *verifier, std::move(completion), *origin};
    // A timeout ends the wait just as a cancel does, without a message. Each path that ends the
    // wait also cancels this timer, so it cannot strike a later attempt.
    s.pendingTimeout = platform::Dispatch::oneShot(platform::Dispatch::main(), kBrowserTimeout,
                                                   [] { cancelBrowserSignIn(); });
    // The opener may report an error late, when the attempt has been finished, cancelled or
    // replaced; the number test then leaves the newer state alone.
    auto browserFailed = [attempt] {
        State &now = state();
        if (!now.pending || now.pending->attempt != attempt)
            return;
        // Taken out and pending cleared before the call, so the completion can start a new sign-in
        // without this one being finished twice.
        Completion done = std::move(now.pending->completion);
        now.pending.reset();
        now.pendingTimeout.cancel();
        recordFailure("browser_open");
        done(std::nullopt, std::string("Could not open the browser for sign-in"));
    };
    if (!apps) {
        browserFailed();
        return;
    }
    apps->open(*url, [browserFailed](std::optional<std::string> error) {
        if (error)
            browserFailed();
    });
}

// Returns whether the link was a sign-in callback, not whether the sign-in worked: stale, forged
// and declined callbacks give true as well, so that no other handler tries them.
bool handleCallback(const std::string &url) {
    auto parts = platform::UrlComponents::split(url);
    std::string scheme, host;
    if (parts) {
        scheme = lower(parts->scheme);
        host = lower(parts->host.value_or(""));
    } else {
        // Not a well-formed link; still recognise the auth address by its start.
        std::string start = lower(url.substr(0, std::string(kCallback).size()));
        // The character after the address must end the host part; otherwise a longer host that
        // merely begins the same way would be claimed.
        if (start == kCallback && (url.size() == start.size() || url[start.size()] == '?' ||
                                   url[start.size()] == '/' || url[start.size()] == '#')) {
            scheme = "quillmar";
            host = "auth";
        }
    }
    if (scheme != "quillmar" || host != "auth")
        return false;

    std::vector<platform::QueryItem> items;
    if (parts)
        items = parts->queryItems().value_or(std::vector<platform::QueryItem>{});
    State &s = state();
    auto returned = firstItem(items, "state");
    // A wrong or missing state leaves pending and its timer as they are, so a stray link cannot
    // end the sign-in the user is really doing. A malformed link has no items and ends here too.
    if (!s.pending || !returned || returned->empty() || !sameSecret(*returned, s.pending->state)) {
        qmrReaderLog("a sign-in callback arrived that this app did not start; ignored");
        return true;
    }
    // Taken out of the shared state before anything else happens, so the same link arriving twice
    // is redeemed once and the second is ignored.
    Pending pending = std::move(*s.pending);
    s.pending.reset();
    s.pendingTimeout.cancel();

    // A sign-in declined in the browser is reported like a cancel, with no message, since the user
    // already knows.
    if (firstItem(items, "error")) {
        pending.completion(std::nullopt, std::nullopt);
        return true;
    }
    auto code = firstItem(items, "code");
    if (code && !code->empty()) {
        // A copy stays here for cancelBrowserSignIn() while exchange() holds its own; the attempt
        // number sees to it that only one of them is called.
        s.exchangingDone = pending.completion;
        exchange(pending.origin, *code, pending.verifier, pending.attempt,
                 std::move(pending.completion));
        return true;
    }
    recordFailure("no_code");
    pending.completion(std::nullopt, std::string("Sign-in could not be verified"));
    return true;
}

// Runs against the live state and cancels a sign-in in flight, so it is not for use while someone
// is signing in. Returns one line for each failed check and an empty list when all pass.
std::vector<std::string> callbackSelftest() {
    std::vector<std::string> failures;
    State &s = state();
    if (handleCallback("quillmar://pair?code=123"))
        failures.push_back("claimed a pairing link");
    if (handleCallback("qeliz://finder"))
        failures.push_back("claimed an qeliz link");

    // With nothing pending, the next callback is stale by design, and it still has to be claimed.
    cancelBrowserSignIn();
    if (!handleCallback("quillmar://auth?code=x&state=nobody"))
        failures.push_back("passed a stale callback on");

    // Shared, because the completion is copied and moved about and each copy has to set the same
    // flag.
    auto ended = std::make_shared<bool>(false);
    s.pending = Pending{s.attempt, "s-real", "v", [ended](auto, auto) { *ended = true; }};
    handleCallback("quillmar://auth?code=x&state=s-wrong");
    if (!s.pending || *ended)
        failures.push_back("a wrong-state callback ended the real sign-in");
    // The declined path calls the completion directly, not through the queue, so the flag can be
    // tested on the next line.
    handleCallback("quillmar://auth?error=access_denied&state=s-real");
    if (s.pending || !*ended)
        failures.push_back("a declined sign-in did not end the wait");

    s.pending = Pending{s.attempt, "s-3", "v", [](auto, auto) {}};
    // The cancel has to do both: clear pending for the callback and change the number for a reply
    // still on its way.
    long long before = s.attempt;
    cancelBrowserSignIn();
    if (s.pending || s.attempt == before)
        failures.push_back("Cancel left the attempt live");

    // A fixed origin: the checks look at the items, not at this computer's setting.
    auto url = authorizeURL("https://accounts.invalid", "st", "ver");
    std::vector<platform::QueryItem> items;
    if (url)
        if (auto parts = platform::UrlComponents::split(*url))
            items = parts->queryItems().value_or(std::vector<platform::QueryItem>{});
    if (firstItem(items, "state") != std::optional<std::string>("st"))
        failures.push_back("authorize URL lacks state");
    auto sent = firstItem(items, "code_challenge");
    // 43 is the length of a SHA-256 digest in base64url without padding; any other length means
    // the hash or its encoding changed.
    if (!sent || sent->size() != 43 ||
        firstItem(items, "code_challenge_method") != std::optional<std::string>("S256"))
        failures.push_back("authorize URL lacks an S256 challenge");
    return failures;
}

// The result serves as an exit status, 0 when all checks pass and 1 otherwise.
int selftestCLI() {
    auto failures = callbackSelftest();
    if (failures.empty()) {
        std::printf("signin selftest: all passed\n");
        return 0;
    }
    std::printf("signin selftest FAILED (%zu)\n", failures.size());
    for (const auto &line : failures)
        std::printf("  - %s\n", line.c_str());
    return 1;
}

} // namespace QmrSignIn
