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
//
// The share routes, under the same bearer rule (401 {"error":"unauthorized"}):
// - POST "/api/online/shares?title=<title>" with a PDF's bytes as the body
//   ("Content-Type: application/pdf") makes a share: a new id of 6 random
//   letters and digits, rev 1 and a delete token of 32 random hexadecimal
//   digits. 200 {"id","url":"https://<shareHost>/s/<id>","rev":1,
//   "deleteToken"}; 413 for a body over 50,000,000 bytes; 400 for a body that
//   does not start "%PDF-" or another content type.
// - PUT "/api/online/shares/<id>" with "X-Delete-Token" and the new bytes:
//   200 {"id","rev":<rev + 1>}; 404 unknown or revoked; 403 wrong token; the
//   body checked as for POST.
// - DELETE "/api/online/shares/<id>" with "X-Delete-Token": 200 {"ok":true}
//   and the share is revoked; 404 unknown or revoked; 403 wrong token.
// The routes of an id exist once the id is made (seedShare or a POST); a
// request for another id gets the fake's plain-text 404 "no route". With a
// FakeShareHost attached (serveSharesOn), each create and revise scripts
// "/f/<id>" there with the new bytes (200, application/pdf) and a revoke
// scripts a 404, so the host serves what the service holds.
#include "platform/testing/FakeHttpService.h"
#include "platform/testing/FakeShareHost.h"

#include <cstddef>
#include <map>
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

    static constexpr const char *kSharesPath = "/api/online/shares";
    static constexpr std::size_t kShareMaxBytes = 50000000;

    // One share as the service keeps it.
    struct Share {
        std::string id;
        std::string title;
        std::string bytes; // the latest revision
        int rev = 0;
        std::string deleteToken;
        bool revoked = false;
    };
    // One request that reached the share routes, as the service saw it.
    struct ShareRequest {
        std::string method;
        std::string path;
        std::string bearer;                     // after "Bearer "; empty when none
        std::optional<std::string> deleteToken; // the "X-Delete-Token" header
        std::optional<std::string> title;       // the "title" query item
        std::string contentType;
        std::size_t bodySize = 0;
    };

    // Share links name `shareHost` ("https://<shareHost>/s/<id>").
    explicit FakeAppService(std::string shareHost = FakeShareHost::shareHost);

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

    // From now on every create and revise scripts "/f/<id>" on `host` with
    // the share's bytes and every revoke scripts a 404 there; the shares
    // already held are scripted at once. nullptr detaches; a host must be
    // detached before it goes.
    void serveSharesOn(FakeShareHost *host);
    // Adds a share at rev 1 as if a POST had made it (scripting the host).
    void seedShare(const std::string &id, std::string bytes, const std::string &deleteToken);
    std::optional<Share> share(const std::string &id) const;
    std::vector<Share> shares() const;
    // Every request under kSharesPath so far, answered by the routes or not.
    std::vector<ShareRequest> shareRequests() const;

private:
    FakeReply link(const FakeRequest &request);
    FakeReply createShare(const FakeRequest &request);
    FakeReply changeShare(const std::string &id, const FakeRequest &request);
    // Adds the share and its routes; the caller holds mutex_.
    void addShareLocked(Share share);
    // Scripts the attached host for the share; the caller holds mutex_.
    void publishLocked(const Share &share);

    mutable std::mutex mutex_;
    std::string code_;
    bool unlinked_ = false;
    Put put_ = Put::accept;
    Delete delete_ = Delete::accept;
    std::string shareHost_;
    FakeShareHost *shareHostServer_ = nullptr;
    std::map<std::string, Share> shares_;
    FakeHttpService http_; // last: stops serving before the state above goes
};

} // namespace qmtest
