/*
 * Answers each route of the signing contract with JSON chosen by the settings a test last made.
 * The constructor ties the fixed routes to member functions, and each library file adds a route of
 * its own. A handler parses its input, picks the reply under the mutex, lets go of it and passes
 * the reply through heldIfAsked(), which takes the mutex again. A claim has to succeed first,
 * since it creates the token that the other handlers compare the bearer with.
 */
#include "platform/testing/FakeSigningService.h"

#include "platform/crypto/Base64.h"

#include <nlohmann/json.hpp>

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>

namespace qmtest {

namespace {

using json = nlohmann::json;

// A hold far longer than any test: only the service's stop lets it go.
constexpr std::chrono::hours kSigningNeverAnswer{24};

FakeReply signingError(int status, const std::string &error) {
    return FakeReply::json(status, json{{"error", error}}.dump());
}

std::string signingNewToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("FakeSigningService: no random bytes");
    std::string token = "vt-";
    // Two digits and the terminating zero; 16 bytes thus give 32 digits after the prefix.
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

// The members a request body must carry as text, in order; the first missing one.
std::string signingMissingText(const json &body, std::initializer_list<const char *> names) {
    // An empty result means that nothing is missing. An empty text counts as present, another type
    // does not: {"title":"", "source":5} checked for title and source gives "source".
    for (const char *name : names) {
        auto it = body.find(name);
        if (it == body.end() || !it->is_string())
            return name;
    }
    return {};
}

// An empty text passes without being decoded, so an empty document is accepted as Base64.
bool signingBase64(const json &body, const char *name) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() &&
           (it->get<std::string>().empty() ||
            platform::crypto::base64Decode(it->get<std::string>()).has_value());
}

} // namespace

FakeSigningService::FakeSigningService() {
    http_.route("POST", kClaimPath, [this](const FakeRequest &r) { return claim(r); });
    http_.route("GET", kActionsPath, [this](const FakeRequest &r) { return actions(r); });
    http_.route("POST", kImportPath, [this](const FakeRequest &r) { return import(r); });
    http_.route("POST", kEnvelopesPath, [this](const FakeRequest &r) { return envelopes(r); });
}

void FakeSigningService::setClaim(Claim answer) {
    std::lock_guard lock(mutex_);
    claim_ = answer;
}

void FakeSigningService::setScopes(std::vector<std::string> scopes) {
    std::lock_guard lock(mutex_);
    scopes_ = std::move(scopes);
}

void FakeSigningService::setActions(Actions answer, std::string itemsJSON) {
    std::lock_guard lock(mutex_);
    actions_ = answer;
    actionItems_ = std::move(itemsJSON);
}

void FakeSigningService::addLibraryFile(const std::string &id, std::string bytes) {
    // The bytes live in the route's own closure, not in a member, so the handler needs the mutex
    // only for the token.
    http_.route(
        "GET", "/api/library/" + id + "/file",
        [this, bytes = std::move(bytes)](const FakeRequest &r) { return libraryFile(r, bytes); });
}

void FakeSigningService::setEnvelopes(Envelopes answer) {
    std::lock_guard lock(mutex_);
    envelopes_ = answer;
}

void FakeSigningService::setNextEnvelopeId(std::string id) {
    std::lock_guard lock(mutex_);
    nextEnvelopeId_ = std::move(id);
}

void FakeSigningService::neverAnswer(const std::string &path) {
    std::lock_guard lock(mutex_);
    // Nothing takes a path out again, so it stays held for the life of the service.
    stalled_.insert(path);
}

std::string FakeSigningService::issuedToken() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void FakeSigningService::revokePairing() {
    std::lock_guard lock(mutex_);
    token_.clear();
}

bool FakeSigningService::authorizedLocked(const FakeRequest &request) const {
    // The empty check matters after revokePairing() and before the first claim: without it, a bare
    // "Bearer " would match an empty token.
    return !token_.empty() && request.header("authorization") == "Bearer " + token_;
}

// Takes the mutex itself, so handlers must release theirs first or they would deadlock. Only the
// reply is held back: a stalled claim has already issued its token, and a stalled envelope is
// already counted.
FakeReply FakeSigningService::heldIfAsked(const FakeRequest &request, FakeReply reply) const {
    std::lock_guard lock(mutex_);
    if (stalled_.count(request.path))
        reply.delay = kSigningNeverAnswer;
    return reply;
}

FakeReply FakeSigningService::claim(const FakeRequest &request) {
    // With exceptions off, malformed JSON gives a discarded value, which fails the is_object()
    // check below and ends as a 422.
    const json body = json::parse(request.body, nullptr, false);
    FakeReply reply;
    {
        std::lock_guard lock(mutex_);
        // Checked ahead of the setting, so a body without a code is 422 even when claims are set
        // to be rejected.
        if (!body.is_object() || !signingMissingText(body, {"code"}).empty()) {
            reply = signingError(422, "code expected");
        } else if (claim_ == Claim::rejected) {
            reply = signingError(400, "invalid or expired code");
        } else {
            // Derived from the code so that tests can predict it: code "123" gives "pair-123".
            json answer = {{"pairing_id", "pair-" + body["code"].get<std::string>()}};
            auto device = body.find("device_name");
            if (device != body.end() && device->is_string())
                answer["device_name"] = *device;
            if (claim_ != Claim::noScopes)
                answer["scopes"] = scopes_;
            if (claim_ != Claim::noToken) {
                // Replaces the previous token, whose bearer stops working at once. Under noToken
                // this is skipped, and an earlier token stays valid.
                token_ = signingNewToken();
                answer["token"] = token_;
            }
            reply = FakeReply::json(claim_ == Claim::created ? 201 : 200, answer.dump());
        }
    }
    return heldIfAsked(request, reply);
}

FakeReply FakeSigningService::actions(const FakeRequest &request) {
    FakeReply reply;
    {
        std::lock_guard lock(mutex_);
        // A missing or stale bearer gives 401 whatever the setting; the unauthorized setting
        // refuses a good one as well.
        if (!authorizedLocked(request) || actions_ == Actions::unauthorized) {
            reply = signingError(401, "unauthorized");
        } else {
            const json items = json::parse(actionItems_, nullptr, false);
            switch (actions_) {
            case Actions::wrapped:
                reply = FakeReply::json(200, json{{"actions", items}}.dump());
                break;
            case Actions::created:
                reply = FakeReply::json(201, items.dump());
                break;
            // Only bareArray gets here, as unauthorized was answered above.
            default:
                reply = FakeReply::json(200, items.dump());
                break;
            }
        }
    }
    return heldIfAsked(request, reply);
}

FakeReply FakeSigningService::libraryFile(const FakeRequest &request, const std::string &bytes) {
    FakeReply reply;
    {
        std::lock_guard lock(mutex_);
        if (!authorizedLocked(request)) {
            reply = signingError(401, "unauthorized");
        } else {
            // The helper is used just for its status and body; the content type is corrected on
            // the next line.
            reply = FakeReply::json(200, bytes);
            reply.contentType = "application/pdf";
        }
    }
    return heldIfAsked(request, reply);
}

FakeReply FakeSigningService::import(const FakeRequest &request) {
    const json body = json::parse(request.body, nullptr, false);
    FakeReply reply;
    {
        std::lock_guard lock(mutex_);
        if (!authorizedLocked(request)) {
            reply = signingError(401, "unauthorized");
        } else if (!body.is_object() ||
                   !signingMissingText(body, {"title", "source", "pdf_base64"}).empty() ||
                   !signingBase64(body, "pdf_base64")) {
            reply = signingError(400, "title, source and pdf_base64 expected");
        } else {
            // Counted only on success, so refused imports leave no gap in the ids: the first
            // accepted one is "lib-1".
            reply =
                FakeReply::json(200, json{{"id", "lib-" + std::to_string(++importCount_)}}.dump());
        }
    }
    return heldIfAsked(request, reply);
}

FakeReply FakeSigningService::envelopes(const FakeRequest &request) {
    const json body = json::parse(request.body, nullptr, false);
    FakeReply reply;
    {
        std::lock_guard lock(mutex_);
        // Worked out early but reported only after the bearer check, so an unauthorized caller
        // gets 401 and not a hint about the body.
        std::string missing =
            body.is_object()
                ? signingMissingText(body, {"title", "doc_pdf_base64", "signing_order", "deliver"})
                : std::string("a JSON object");
        // The order of this chain is the contract: the bearer first, then the body, then the quota
        // and id settings. A body without recipients is therefore 400 even while a quota answer is
        // set.
        if (!authorizedLocked(request) || envelopes_ == Envelopes::unauthorized) {
            reply = signingError(401, "unauthorized");
        } else if (!missing.empty()) {
            reply = signingError(400, missing + " expected");
        } else if (!signingBase64(body, "doc_pdf_base64")) {
            // From here on the members can be indexed directly, because the check above proved
            // that they exist; indexing a const object by an absent key is undefined.
            reply = signingError(400, "doc_pdf_base64 is not Base64");
        } else if (body["signing_order"] != "sequential" && body["signing_order"] != "parallel") {
            reply = signingError(400, "signing_order must be sequential or parallel");
        } else if (!body.contains("recipients") || !body["recipients"].is_array() ||
                   body["recipients"].empty()) {
            reply = signingError(400, "at least one recipient expected");
        } else if (envelopes_ == Envelopes::quotaWithMessage) {
            reply = FakeReply::json(429, json{{"message", kQuotaMessage}}.dump());
        } else if (envelopes_ == Envelopes::quotaWithoutMessage) {
            reply = FakeReply::json(429, "");
        } else if (envelopes_ == Envelopes::noEnvelopeId) {
            reply = FakeReply::json(200, R"({"status":"sent"})");
        } else {
            // The number counts all accepted envelopes, including those with a chosen id: "env-1",
            // then a chosen one, then "env-3".
            std::string id = nextEnvelopeId_.empty() ? "env-" + std::to_string(envelopeCount_ + 1)
                                                     : nextEnvelopeId_;
            ++envelopeCount_;
            // A chosen id serves once. Refused requests and the quota settings don't reach this
            // line, so it waits for the next accepted envelope.
            nextEnvelopeId_.clear();
            reply = FakeReply::json(200, json{{"envelope_id", id}, {"status", "sent"}}.dump());
        }
    }
    return heldIfAsked(request, reply);
}

} // namespace qmtest
