/*
 * Answers a sign-in in three steps: authorize hands out a code tied to a challenge, token trades
 * that code and its verifier for an account token, and renew issues a further token. The handlers
 * share the codes, the issued tokens and the configured answers under one mutex, which the setters
 * and getters take as well. A test picks the answers first, lets the client run, then reads back
 * what was recorded.
 */
#include "platform/testing/FakeAccountService.h"

#include "platform/crypto/Digest.h"
#include "platform/url/UrlComponents.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qmtest {

namespace {

// Turns pairs of hex digits into bytes, so 4d becomes the single byte 77. An odd last digit is
// dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string bytesOfHex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

FakeAccountService::FakeAccountService() {
    http_.route("GET", "/native/authorize", [this](const FakeRequest &r) { return authorize(r); });
    http_.route("POST", "/native/token", [this](const FakeRequest &r) { return token(r); });
    http_.route("POST", "/native/renew", [this](const FakeRequest &r) { return renew(r); });
}

std::string FakeAccountService::base64url(const std::string &bytes) {
    static const char *alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The low bits of buffer hold input not yet written, and bits counts them. Bits already
    // written stay above them and are masked off by 63.
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 63]);
        }
    }
    // Left-over bits are padded with zeros on the right to make a last character. The single byte
    // 77 (01001101) gives 010011, T, then 01 padded to 010000, Q.
    if (bits > 0)
        out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
    return out;
}

// The signature is a constant, so two tokens differ only when their payloads do.
std::string FakeAccountService::makeToken(const std::string &payloadJson) {
    return base64url(payloadJson) + "." + base64url("fake-signature");
}

void FakeAccountService::setAuthorize(Authorize answer) {
    std::lock_guard lock(mutex_);
    authorize_ = answer;
}

void FakeAccountService::setToken(Token answer) {
    std::lock_guard lock(mutex_);
    token_ = answer;
}

void FakeAccountService::setRenew(Renew answer, std::string reason) {
    std::lock_guard lock(mutex_);
    renew_ = answer;
    renewReason_ = std::move(reason);
}

void FakeAccountService::setTokenDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    tokenDelay_ = delay;
}

// Returns a copy made under the lock, so a caller can walk it while further requests are being
// recorded.
std::vector<std::string> FakeAccountService::challenges() const {
    std::lock_guard lock(mutex_);
    return challenges_;
}

std::vector<std::string> FakeAccountService::issuedTokens() const {
    std::lock_guard lock(mutex_);
    return issued_;
}

// Counts malformed requests as well as an unknown code or a wrong verifier. The failures chosen
// through setToken are not counted, since those exchanges checked out.
int FakeAccountService::rejectedExchanges() const {
    std::lock_guard lock(mutex_);
    return rejected_;
}

// Called with mutex_ held.
std::string FakeAccountService::issue() {
    // The serial number keeps tokens distinct even when exp and cid stay the same, so a test can
    // tell a renewed token from the one before it.
    nlohmann::json payload = {{"exp", exp}, {"cid", cid}, {"n", ++serial_}};
    std::string token = makeToken(payload.dump());
    issued_.push_back(token);
    return token;
}

FakeReply FakeAccountService::authorize(const FakeRequest &request) {
    auto callback = request.queryItem("callback");
    auto state = request.queryItem("state");
    auto challenge = request.queryItem("code_challenge");
    // A request refused here leaves no trace in challenges_, because nothing is recorded until the
    // parameters have passed.
    if (!callback || !state || !challenge || request.queryItem("code_challenge_method") != "S256" ||
        request.queryItem("app") != "quillmar")
        return FakeReply::json(400, R"({"error":"invalid_request"})");
    std::lock_guard lock(mutex_);
    // Recorded before the answer is chosen, so a declined sign-in shows up in challenges() too.
    challenges_.push_back(*challenge);
    std::vector<platform::QueryItem> items;
    if (authorize_ == Authorize::decline) {
        items.push_back({"error", std::string("access_denied")});
    } else {
        std::string code = "code-" + std::to_string(codes_.size() + 1);
        codes_.emplace_back(code, *challenge);
        items.push_back({"code", code});
    }
    // Sent back unchanged with a code and with an error alike, so the client can match the
    // redirect to its own request.
    items.push_back({"state", *state});
    // The redirect is rebuilt from the callback's scheme and host. If the callback cannot be
    // split, or has no host, the fixed defaults fill in.
    auto target = platform::UrlComponents::split(*callback);
    std::string scheme = target ? target->scheme : "quillmar";
    std::string host = target && target->host ? *target->host : "auth";
    return FakeReply::redirect(platform::UrlComponents::build(scheme, host, items));
}

FakeReply FakeAccountService::token(const FakeRequest &request) {
    // With exceptions turned off, unparsable text yields a discarded value, which fails the
    // is_object test below and ends as invalid_request.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    FakeReply reply;
    if (!body.is_object() || !body.value("code", nlohmann::json()).is_string() ||
        !body.value("code_verifier", nlohmann::json()).is_string() ||
        body.value("app", "") != "quillmar" ||
        request.header("content-type") != "application/json") {
        ++rejected_;
        reply = FakeReply::json(400, R"({"error":"invalid_request"})");
    } else {
        std::string code = body["code"];
        std::string verifier = body["code_verifier"];
        // The challenge covers the raw digest, not its hex text, so the hex is decoded first: 64
        // digits become 32 bytes, which encode to 43 characters.
        std::string challenge = base64url(bytesOfHex(platform::crypto::sha256Hex(verifier)));
        auto known = std::find_if(codes_.begin(), codes_.end(),
                                  [&](const auto &c) { return c.first == code; });
        // A wrong verifier leaves the code in codes_, so a later request with the right one can
        // still succeed.
        if (known == codes_.end() || known->second != challenge) {
            ++rejected_;
            reply = FakeReply::json(400, R"({"error":"invalid_grant"})");
        } else {
            codes_.erase(known); // a code is good once
            // The code is already spent at this point, so a client that gets any of the failures
            // below cannot retry with it.
            switch (token_) {
            case Token::grant:
            case Token::serverErrorToken:
                // Both cases issue and record a real token; the status alone tells them apart.
                reply = FakeReply::json(
                    token_ == Token::grant ? 200 : 500,
                    nlohmann::json{{"account_token", issue()}, {"email", email}}.dump());
                break;
            case Token::refuse:
                reply = FakeReply::json(200, nlohmann::json{{"error", refusal}}.dump());
                break;
            case Token::unreadable:
                reply = FakeReply::text(200, "<html>upstream hiccup</html>");
                break;
            case Token::serverError:
                reply = FakeReply::json(500, R"({"error":"internal"})");
                break;
            }
        }
    }
    // Applies to rejections too. The delay travels with the reply instead of being waited out
    // here, where mutex_ is held.
    reply.delay = tokenDelay_;
    return reply;
}

FakeReply FakeAccountService::renew(const FakeRequest &request) {
    std::lock_guard lock(mutex_);
    std::string authorization = request.header("authorization");
    // Seven is the length of the prefix, so a header with nothing after it counts as missing. Any
    // other credential passes, as it is not compared with the issued tokens.
    if (authorization.rfind("Bearer ", 0) != 0 || authorization.size() == 7)
        return FakeReply::json(401, R"({"error":"no token","reason":"missing_token"})");
    switch (renew_) {
    case Renew::grant:
        return FakeReply::json(200, nlohmann::json{{"account_token", issue()}}.dump());
    case Renew::unauthorized:
        return FakeReply::json(
            401, nlohmann::json{{"error", "not renewable"}, {"reason", renewReason_}}.dump());
    case Renew::serverError:
        break;
    }
    return FakeReply::json(500, R"({"error":"internal"})");
}

} // namespace qmtest
