#pragma once
// The signing service on loopback (FakeHttpService), speaking the pairing,
// library and envelope contract over real HTTP. A claim hands out a bearer
// token; every other route wants "Authorization: Bearer <that token>" and
// answers 401 {"error":"unauthorized"} without it (or after revokePairing()).
//
// - POST "/api/pair/claim" {"code", "device_name"}: as set by setClaim —
//   ok: 200 {"token", "pairing_id", "device_name", "scopes"}; created: the
//   same with 201; rejected: 400 {"error":"invalid or expired code"}; noToken:
//   200 without "token"; noScopes: 200 without "scopes". A body without a text
//   "code" is 422. Each token handed out is new ("vt-" and 32 hex digits).
// - GET "/api/library/actions": as set by setActions — bareArray: 200 with the
//   items as a bare array; wrapped: 200 {"actions": items}; created: 201 with
//   the items; unauthorized: 401.
// - GET "/api/library/<id>/file": 200 with the bytes given to addLibraryFile
//   ("application/pdf"); the route matches the decoded path, so an id sent as
//   one percent-encoded segment reaches it. An id never added answers 404.
// - POST "/api/library/import" {"title", "source", "pdf_base64", "is_test"?}:
//   200 {"id":"lib-<n>"}; 400 when a member is missing or not Base64.
// - POST "/api/envelopes" {"title", "doc_pdf_base64", "recipients",
//   "signing_order", "deliver", "message"?}: as set by setEnvelopes — accept:
//   200 {"envelope_id", "status":"sent"} (ids "env-<n>" unless
//   setNextEnvelopeId says otherwise); quotaWithMessage: 429 {"message"};
//   quotaWithoutMessage: 429 with no body; unauthorized: 401; noEnvelopeId:
//   200 {"status":"sent"}. With the right bearer, a body missing a member,
//   with a bad signing order or no recipients is 400 {"error"} whatever the
//   setting.
// - neverAnswer(path): requests to that path are held until the service
//   stops, so a client's own time limit is what ends them.
// Every request is recorded by http() (requestsTo(path)).
#include "platform/testing/FakeHttpService.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qmtest {

class FakeSigningService {
public:
    static constexpr const char *kClaimPath = "/api/pair/claim";
    static constexpr const char *kActionsPath = "/api/library/actions";
    static constexpr const char *kImportPath = "/api/library/import";
    static constexpr const char *kEnvelopesPath = "/api/envelopes";

    enum class Claim { ok, created, rejected, noToken, noScopes };
    enum class Actions { bareArray, wrapped, created, unauthorized };
    enum class Envelopes {
        accept,
        quotaWithMessage,
        quotaWithoutMessage,
        unauthorized,
        noEnvelopeId
    };

    // The quota text of Envelopes::quotaWithMessage.
    static constexpr const char *kQuotaMessage = "You have sent all 25 envelopes of this month.";

    FakeSigningService();

    FakeHttpService &http() { return http_; }
    std::string origin() const { return http_.origin(); }

    void setClaim(Claim answer);
    // The scopes a claim grants (default "library:read", "library:write",
    // "envelopes:send").
    void setScopes(std::vector<std::string> scopes);
    // `itemsJSON`: a JSON array of action items, served as given.
    void setActions(Actions answer, std::string itemsJSON = "[]");
    void addLibraryFile(const std::string &id, std::string bytes);
    void setEnvelopes(Envelopes answer);
    // The id the next accepted envelope gets.
    void setNextEnvelopeId(std::string id);
    // Requests to `path` (exact, decoded) get no answer until stop.
    void neverAnswer(const std::string &path);

    // The token of the latest claim; empty before any.
    std::string issuedToken() const;
    // Forgets the token: every route but the claim answers 401 from now on.
    void revokePairing();

private:
    FakeReply claim(const FakeRequest &request);
    FakeReply actions(const FakeRequest &request);
    FakeReply libraryFile(const FakeRequest &request, const std::string &bytes);
    FakeReply import(const FakeRequest &request);
    FakeReply envelopes(const FakeRequest &request);
    // Whether the request carries the issued bearer; the caller holds mutex_.
    bool authorizedLocked(const FakeRequest &request) const;
    // Holds the reply back for ever when its path is to stall.
    FakeReply heldIfAsked(const FakeRequest &request, FakeReply reply) const;

    mutable std::mutex mutex_;
    Claim claim_ = Claim::ok;
    std::vector<std::string> scopes_{"library:read", "library:write", "envelopes:send"};
    Actions actions_ = Actions::bareArray;
    std::string actionItems_ = "[]";
    Envelopes envelopes_ = Envelopes::accept;
    std::string nextEnvelopeId_;
    int envelopeCount_ = 0;
    int importCount_ = 0;
    std::string token_;
    std::set<std::string> stalled_;
    FakeHttpService http_; // last: stops serving before the state above goes
};

} // namespace qmtest
