#pragma once
// The app service's library link on loopback (FakeHttpService), speaking the
// contract of "/api/online/library-link" over real HTTP. Every request must
// carry "Authorization: Bearer <account token>" (401 otherwise).
//
// - GET answers 200 {"code": the carried code, "unlinked": Bool}; "code" is
//   left out while the account carries no library.
// - PUT {"code", "device", "relink"?, "replace"?} answers as told: 200
//   {"ok":true} (the account then carries the code and is linked again),
//   409 {"unlinked":true}, 409 {"conflict":true}, or 500.
// - DELETE "?lib=<library id>" answers as told: 200 {"ok":true} (the account
//   then carries nothing and reads as unlinked), 409 {"changed":true}, or
//   500.
// Odd answers (a bare 409, an unreadable body) go through http().answerNextWith.
#include "platform/testing/FakeHttpService.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

class FakeAppService {
public:
    static constexpr const char *kLinkPath = "/api/online/library-link";

    enum class Put { accept, unlinked, conflict, serverError };
    enum class Delete { accept, changed, serverError };

    // One request that reached the link, as the service saw it.
    struct LinkRequest {
        std::string method;
        std::string bearer;             // after "Bearer "; empty when none
        std::string body;               // as sent
        std::optional<std::string> lib; // the "lib" query item
    };

    FakeAppService();

    FakeHttpService &http() { return http_; }
    std::string origin() const { return http_.origin(); }

    // What GET reports from now on (until a PUT or DELETE changes it).
    void setLink(std::string code, bool unlinked = false);
    void setPut(Put answer);
    void setDelete(Delete answer);

    // The code the account carries now ("" for none).
    std::string carried() const;
    // Every request to the link so far, answered by the routes or not.
    std::vector<LinkRequest> linkRequests() const;

private:
    FakeReply link(const FakeRequest &request);

    mutable std::mutex mutex_;
    std::string code_;
    bool unlinked_ = false;
    Put put_ = Put::accept;
    Delete delete_ = Delete::accept;
    FakeHttpService http_; // last: stops serving before the state above goes
};

} // namespace qmtest
