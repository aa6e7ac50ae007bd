#pragma once
// The account service on loopback, speaking its native-app contract over real
// HTTP (FakeHttpService):
//
// - GET "/native/authorize?app=…&callback=…&state=…&code_challenge=…&
//   code_challenge_method=S256" records the challenge and answers 302 to
//   the callback with "code" and "state", or with "error=access_denied" and
//   "state" when told to decline.
// - POST "/native/token" {"code","app","code_verifier"} checks that the code
//   is one it issued and that the verifier's S256 challenge is the one
//   recorded with it, then issues a token "b64url(payload).sig" whose payload
//   carries "exp" and "cid", beside the e-mail address. It can be told to
//   answer 500 (with a token), 200 with only "error", an unreadable body, or
//   slowly.
// - POST "/native/renew" (Bearer token) answers 200 with a new token, 401
//   with a "reason", or 500.
#include "platform/testing/FakeHttpService.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace qmtest {

class FakeAccountService {
public:
    enum class Authorize { grant, decline };
    enum class Token {
        grant,            // 200 {"account_token","email"}
        serverErrorToken, // 500 whose body still carries a token
        refuse,           // 200 {"error": refusal}
        unreadable,       // 200 with a body that is not JSON
        serverError,      // 500 {"error":"internal"}
    };
    enum class Renew { grant, unauthorized, serverError };

    FakeAccountService();

    FakeHttpService &http() { return http_; }
    std::string origin() const { return http_.origin(); }

    // A token in the service's form: base64url (unpadded) of the payload,
    // ".", a signature.
    static std::string makeToken(const std::string &payloadJson);
    // Base64url without padding, as tokens and challenges carry it.
    static std::string base64url(const std::string &bytes);

    // What the endpoints answer from now on.
    void setAuthorize(Authorize answer);
    void setToken(Token answer);
    void setRenew(Renew answer, std::string reason = "session_revoked");
    // Token answers are held back this long.
    void setTokenDelay(std::chrono::milliseconds delay);

    // The contents of the tokens it issues.
    std::string email = "reader@example.test";
    std::string cid = "cid-0123456789";
    double exp = 1'900'000'000.5;
    std::string refusal = "This account is suspended";

    // The challenges that reached "/native/authorize", in order.
    std::vector<std::string> challenges() const;
    // The tokens issued so far (by "/native/token" and "/native/renew").
    std::vector<std::string> issuedTokens() const;
    // Token requests whose code or verifier did not check out.
    int rejectedExchanges() const;

private:
    FakeReply authorize(const FakeRequest &request);
    FakeReply token(const FakeRequest &request);
    FakeReply renew(const FakeRequest &request);
    std::string issue();

    mutable std::mutex mutex_;
    Authorize authorize_ = Authorize::grant;
    Token token_ = Token::grant;
    Renew renew_ = Renew::grant;
    std::string renewReason_;
    std::chrono::milliseconds tokenDelay_{0};
    std::vector<std::string> challenges_;
    std::vector<std::pair<std::string, std::string>> codes_; // code, challenge
    std::vector<std::string> issued_;
    int rejected_ = 0;
    int serial_ = 0;
    FakeHttpService http_; // last: stops serving before the state above goes
};

} // namespace qmtest
