/*
 * Keeps the account token and e-mail address in the secret store and answers questions about them
 * by reading the store again each time. The readers build on load(): the token's payload is
 * decoded for its expiry and client id, and token() hides a token that has run out. signOut() and
 * storeSignIn() write through saveItem() and move signInCount on before and after the change.
 * renewIfDue() notes that count when it sends its request and applies the reply only if the count
 * is still the same, then tells the pages and its caller on the main queue.
 */
#include "app/accounts/QmrAccount.h"

#include "app/accounts/AccountRule.h"
#include "app/accounts/QmrOnline.h"
#include "app/support/ReaderLog.h"
#include "app/support/Stats.h"
#include "platform/AsciiCase.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/crypto/Base64.h"
#include "platform/http/Http.h"
#include "platform/secrets/SecretStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>

namespace QmrAccount {
namespace {

// Replies larger than this are refused unread.
constexpr size_t kMaxReplyBytes = 1024 * 1024;
constexpr auto kRenewTimeout = std::chrono::seconds(20);

// Only a difference between two readings matters, not the number itself.
long long signInCount = 0;                          // guarded by signInLock()
std::optional<platform::WallTime> lastRenewAttempt; // main queue only; none is the distant past

// Stores `value` under `account`; an empty value only deletes the item.
// False when a value could not be written.
bool saveItem(const std::string &account, const std::string &value) {
    // An isolated launch reports success without writing, so callers carry on as they would after
    // a real store.
    if (isolated())
        return true;
    auto &store = platform::SecretStore::shared();
    store.remove(kService, account); // a missing item is no error
    if (value.empty())
        return true;
    auto written = store.write(kService, account, value);
    if (!written.ok())
        qmrReaderLog("Quillmar account keychain write failed: " + written.error);
    return written.ok();
}

// The token's payload: the base64url JSON object before its last ".".
std::optional<nlohmann::json> tokenPayload(const std::string &token) {
    auto dot = token.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    std::string text = token.substr(0, dot);
    // Base64url uses two other characters than plain base64 and leaves the padding out; both are
    // put back before decoding.
    for (char &c : text) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Plain base64 comes in groups of four characters, so a text of 22 gets two "=" and becomes
    // 24.
    while (text.size() % 4 != 0)
        text += '=';
    auto bytes = platform::crypto::base64Decode(text);
    if (!bytes)
        return std::nullopt;
    // With exceptions turned off, malformed JSON gives a discarded value, which fails the object
    // test just as an array or a number does.
    auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    return json;
}

// A token without a readable expiry counts as unexpired. The 60 seconds leave time to use a token
// after it was handed out: at 12:00:00 one expiring at 12:01:00 is refused and one expiring at
// 12:01:01 passes.
bool unexpiredToken(const std::string &token) {
    auto expires = expiry(token);
    return !expires || *expires > platform::Dispatch::clock().wallNow() + std::chrono::seconds(60);
}

// "2027-01-15 08:00:00 +0000".
std::string renewDateText(platform::WallTime when) {
    std::time_t seconds = static_cast<std::time_t>(platform::secondsSince1970(when));
    std::tm utc{};
    // gmtime_r fills the local struct, whereas gmtime would use a static buffer shared between
    // threads, and the renewal handler runs off the main queue.
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

// A short code from a reply, fit for a log line: the service's own error
// codes are words; anything else is cut down to its harmless characters.
std::string renewLogText(const std::string &text) {
    std::string out;
    // Line feeds and other control characters drop out here, so a reply cannot start a log line of
    // its own. The cut to 64 characters comes before the filter, so the result may be shorter.
    for (char c : text.substr(0, 64))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
            c == ' ')
            out += c;
    return out;
}

} // namespace

// A missing "QMR_TEST" and an empty one are treated alike, but "QMR_TEST_ACCOUNT" has to be
// exactly "1": a value of "true" still isolates.
bool isolated(const std::map<std::string, std::string> &environment) {
    auto test = environment.find("QMR_TEST");
    if (test == environment.end() || test->second.empty())
        return false;
    auto account = environment.find("QMR_TEST_ACCOUNT");
    return account == environment.end() || account->second != "1";
}

bool isolated() {
    std::map<std::string, std::string> environment;
    // getenv gives null for an unset variable; skipping it leaves the name out of the map, which
    // the rule reads as unset.
    for (const char *name : {"QMR_TEST", "QMR_TEST_ACCOUNT"})
        if (const char *value = std::getenv(name))
            environment[name] = value;
    return isolated(environment);
}

// token(), cid(), email(), lapsed() and renewIfDue() all read through here, so the isolation test
// holds for each of them.
std::optional<std::string> load(const std::string &account) {
    if (isolated())
        return std::nullopt;
    auto read = platform::SecretStore::shared().read(kService, account);
    if (read.status != platform::SecretStatus::ok || !read.value || read.value->empty())
        return std::nullopt;
    return read.value;
}

std::optional<platform::WallTime> expiry(const std::string &token) {
    auto json = tokenPayload(token);
    if (!json)
        return std::nullopt;
    // An "exp" written as a string counts as missing. unexpiredToken() then treats the token as
    // never running out, while renewIfDue() finds nothing to renew.
    auto exp = json->find("exp");
    if (exp == json->end() || !exp->is_number())
        return std::nullopt;
    // The clock counts nanoseconds in 64 bits (about 292 years either side of
    // 1970); a farther "exp" is pinned inside that range rather than overflowing.
    double seconds = std::clamp(exp->get<double>(), -9.0e9, 9.0e9);
    // The duration stays a double until the cast to the clock's ticks, so 1.5 seconds becomes
    // 1500000000 nanoseconds instead of losing its half.
    auto since1970 = std::chrono::duration<double>(seconds);
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(since1970));
}

std::optional<std::string> token() {
    auto stored = load("token");
    if (!stored || !unexpiredToken(*stored))
        return std::nullopt;
    return stored;
}

// Reads the stored item and not token(), so the id is still known once the token has run out.
std::string cid() {
    auto stored = load("token");
    if (!stored)
        return {};
    auto json = tokenPayload(*stored);
    if (!json)
        return {};
    auto id = json->find("cid");
    if (id == json->end() || !id->is_string())
        return {};
    static const std::regex pattern("^[A-Za-z0-9_-]{8,128}$");
    const std::string &text = id->get_ref<const std::string &>();
    return std::regex_match(text, pattern) ? text : std::string();
}

std::string email() {
    return load("email").value_or("");
}

bool signedIn() {
    return token().has_value();
}

// token() is empty both when nothing is stored and when the token ran out; the first test tells
// the two apart.
bool lapsed() {
    return load("token") && load("email") && !token();
}

std::mutex &signInLock() {
    // A local static is built on first use, by one thread only, so the mutex exists before the
    // first caller locks it.
    static std::mutex lock;
    return lock;
}

long long signInGeneration() {
    std::lock_guard guard(signInLock());
    return signInCount;
}

void advanceSignInGeneration() {
    std::lock_guard guard(signInLock());
    ++signInCount;
}

// The first step makes a renewal already in flight drop its reply. The second catches one sent
// between the two steps, which may have read the token before it was deleted: starting from 4, a
// request sent at 5 comes back to find 6.
void signOut() {
    advanceSignInGeneration();
    saveItem("token", "");
    saveItem("email", "");
    advanceSignInGeneration();
}

// Takes the same two steps as signOut(), so a late renewal of the previous token cannot overwrite
// the new one. The lock is not held while writing, because advanceSignInGeneration() takes it
// itself.
bool storeSignIn(const std::string &token, const std::string &email) {
    advanceSignInGeneration();
    const bool stored = saveItem("token", token);
    saveItem("email", email);
    advanceSignInGeneration();
    return stored;
}

std::string originFrom(std::string origin) {
    // However many slashes end the setting, they are dropped here, because the shape below allows
    // none after the host or port.
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    // Scheme, host (a name, a dotted address or a bracketed IPv6 address) and
    // an optional port; nothing else, so the origin is safe in any script.
    static const std::regex shape(
        R"(^(https|http)://([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(?::[0-9]{1,5})?$)",
        std::regex::icase);
    std::smatch parts;
    if (!std::regex_match(origin, parts, shape))
        return {};
    // Schemes are case-blind; the origin is given in the usual lower case.
    const std::string scheme = platform::asciiLower(parts[1]);
    origin = scheme + origin.substr(scheme.size());
    if (scheme == "http" && !platform::http::isLoopbackUrl(origin))
        return {};
    return origin;
}

std::string serviceOrigin(const std::string &defaultsKey) {
    return originFrom(platform::Defaults::standard().stringValue(defaultsKey));
}

std::string hub() {
    return serviceOrigin(kServiceOriginKey);
}

void resetRenewAttemptForTests() {
    lastRenewAttempt.reset();
}

void renewIfDue(bool force, std::function<void(bool)> completion) {
    // Holds completion by reference and so serves the early returns only; when the request is
    // sent, completion moves into the reply handler.
    auto finish = [&completion](bool renewed) {
        if (completion)
            completion(renewed);
    };
    auto stored = load("token");
    auto expires = stored ? expiry(*stored) : std::nullopt;
    const platform::WallTime now = platform::Dispatch::clock().wallNow();
    // This test comes before the one for force, so a token that has run out, or is about to, is
    // not sent for renewal even when forced.
    if (!expires || *expires <= now + std::chrono::seconds(60))
        return finish(false);
    // With an expiry 20 days away nothing is due, since kRenewWindow is 10 days. At 9 days a
    // request goes out, unless the last one was 3600 seconds ago or less.
    if (!force) {
        const double left = platform::secondsSince1970(*expires) - platform::secondsSince1970(now);
        if (left >= kRenewWindow)
            return finish(false);
        if (lastRenewAttempt &&
            platform::secondsSince1970(now) - platform::secondsSince1970(*lastRenewAttempt) <=
                kRenewSpacing)
            return finish(false);
    }
    const std::string origin = hub();
    if (origin.empty())
        return finish(false);

    // Noted before the outcome is known, so failed and forced attempts count towards the spacing
    // as well, while calls that returned above do not.
    lastRenewAttempt = now;
    platform::http::Request request;
    request.method = "POST";
    request.url = origin + "/native/renew";
    request.headers = {platform::http::jsonContentType(), {"Authorization", "Bearer " + *stored}};
    request.body = nlohmann::json{{"app", kAppId}}.dump();
    request.timeout = kRenewTimeout;
    request.followRedirects = false; // the bearer token goes to the service and nowhere else
    request.maxResponseBytes = kMaxReplyBytes;
    // Read before sending, so a sign-out or sign-in at any moment after this shows as a different
    // count in the handler.
    const long long sentGeneration = signInGeneration();
    platform::http::send(
        std::move(request), platform::Dispatch::global(platform::QoS::Utility),
        [sentGeneration,
         completion = std::move(completion)](platform::http::Response response) mutable {
            // Zero stands for no HTTP answer. It fits neither the 401 nor the 200 branch, so a
            // network failure leaves the token in place.
            const long status = response.ok ? response.status : 0;
            auto reply = nlohmann::json::parse(response.body, nullptr, false);
            // An empty object lets the lookups below run unchanged, with each field reading as
            // missing.
            if (!reply.is_object())
                reply = nlohmann::json::object();
            auto text = [&reply](const char *key) {
                auto it = reply.find(key);
                return it != reply.end() && it->is_string() ? it->get<std::string>()
                                                            : std::string();
            };
            const std::string reason = text("reason");
            const std::string newToken = text("account_token");
            bool renewed = false;
            std::string line;
            {
                // Held across the store so a sign-out or sign-in cannot slip in
                // between the check and the write: it then runs after, and wins.
                std::lock_guard guard(signInLock());
                if (signInCount != sentGeneration) {
                    line = "[qmr] account token renew reply dropped: the account changed meanwhile";
                } else if (status == 401 &&
                           (reason == "max_session_age" || reason == "session_revoked")) {
                    // Raised directly because the lock is already held; advanceSignInGeneration()
                    // would lock the same std::mutex a second time, which is not allowed.
                    ++signInCount;
                    saveItem("token", "");
                    ++signInCount;
                    line = "[qmr] account token not renewable (" + reason + "); signed out";
                } else if (status == 200 && !newToken.empty()) {
                    // The count is left alone here: a renewed token belongs to the same sign-in,
                    // so other work tied to that sign-in remains valid.
                    saveItem("token", newToken);
                    renewed = true;
                    auto newExpiry = expiry(newToken);
                    line = "[qmr] account token renewed; new expiry " +
                           renewDateText(newExpiry.value_or(platform::Dispatch::clock().wallNow()));
                } else {
                    std::string why = response.ok ? renewLogText(text("error")) : response.error;
                    line = "[qmr] account token renew skipped: HTTP " + std::to_string(status) +
                           " " + why;
                }
            }
            if (renewed)
                Stats::record("account.renewed");
            qmrReaderLog(line);
            // The handler runs on a background queue, while the web views and the caller's
            // completion belong to the main queue.
            platform::Dispatch::main()->async([renewed, completion = std::move(completion)] {
                if (renewed)
                    QmrOnline::broadcastToken();
                if (completion)
                    completion(renewed);
            });
        });
}

bool sameAccount(const std::optional<std::string> &rememberedCid,
                 const std::optional<std::string> &rememberedCidFor,
                 const std::optional<std::string> &rememberedEmail) {
    return AccountRule::sameAccount(rememberedCid, rememberedCidFor, rememberedEmail, cid(),
                                    email());
}

std::string accountStatusJSON() {
    nlohmann::json record = {{"signedIn", signedIn()}, {"email", email()}, {"hub", hub()}};
    try {
        // Strict handling throws when a text is not valid UTF-8, as a damaged e-mail address could
        // be, and the catch turns that into an empty record.
        return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &) {
        return "{}";
    }
}

} // namespace QmrAccount
