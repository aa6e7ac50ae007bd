/*
 * Keeps one account's library link and a set of shares in memory and answers HTTP requests from
 * them. The link has a single handler whose PUT and DELETE outcomes a test selects, while shares
 * follow real rules for tokens, sizes and revisions. Each change to a share is also pushed to the
 * attached host, if there is one. The handlers and setters work under mutex_, and helpers ending
 * in Locked expect it to be held already. The request lists are derived from the HTTP fake's log
 * instead.
 */
#include "platform/testing/FakeAppService.h"

#include <nlohmann/json.hpp>

#include <random>

namespace qmtest {

namespace {

// The credential after "Bearer ", or nothing when the header is missing.
std::string linkBearerOf(const FakeRequest &request) {
    std::string authorization = request.header("authorization");
    return authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
}

// `length` characters drawn at random from `alphabet`.
std::string shareRandomText(const std::string &alphabet, std::size_t length) {
    // The engine is shared by all instances of the service, whose own mutexes do not exclude one
    // another, so it needs this separate lock.
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    // Both bounds are inclusive, hence the minus one. The alphabet must not be empty, or the upper
    // bound would wrap around.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(engine)];
    return text;
}

// Why a share body is refused (the status), or 0 when it is a PDF to keep.
int shareBodyRefusal(const FakeRequest &request) {
    // Size is checked first, so an oversized body gets 413 whatever it contains. A body of exactly
    // 50,000,000 bytes passes.
    if (request.body.size() > FakeAppService::kShareMaxBytes)
        return 413;
    // A body shorter than five bytes, even an empty one, simply compares unequal and is refused
    // with 400.
    if (request.header("content-type") != "application/pdf" ||
        request.body.compare(0, 5, "%PDF-") != 0)
        return 400;
    return 0;
}

FakeReply shareError(int status, const char *error) {
    return FakeReply::json(status, nlohmann::json{{"error", error}}.dump());
}

} // namespace

// Only the fixed paths are routed here; addShareLocked adds the routes for changing a share once
// its id is known.
FakeAppService::FakeAppService(std::string shareHost) : shareHost_(std::move(shareHost)) {
    for (const char *method : {"GET", "PUT", "DELETE"})
        http_.route(method, kLinkPath, [this](const FakeRequest &r) { return link(r); });
    http_.route("POST", kSharesPath, [this](const FakeRequest &r) { return createShare(r); });
}

void FakeAppService::setLink(std::string code, bool unlinked) {
    std::lock_guard lock(mutex_);
    code_ = std::move(code);
    unlinked_ = unlinked;
}

void FakeAppService::setPut(Put answer) {
    std::lock_guard lock(mutex_);
    put_ = answer;
}

void FakeAppService::setDelete(Delete answer) {
    std::lock_guard lock(mutex_);
    delete_ = answer;
}

std::string FakeAppService::carried() const {
    std::lock_guard lock(mutex_);
    return code_;
}

// Built from the HTTP fake's log, so it includes requests that link() refused. An empty bearer can
// mean a missing header, another scheme or a prefix with nothing after it.
std::vector<FakeAppService::LinkRequest> FakeAppService::linkRequests() const {
    std::vector<LinkRequest> out;
    for (const FakeRequest &r : http_.requestsTo(kLinkPath))
        out.push_back({r.method, linkBearerOf(r), r.body, r.queryItem("lib")});
    return out;
}

FakeReply FakeAppService::link(const FakeRequest &request) {
    std::lock_guard lock(mutex_);
    if (linkBearerOf(request).empty())
        return FakeReply::json(401, R"({"error":"sign in"})");
    if (request.method == "GET") {
        nlohmann::json body = {{"unlinked", unlinked_}};
        if (!code_.empty())
            body["code"] = code_;
        return FakeReply::json(200, body.dump());
    }
    if (request.method == "PUT") {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        // The body is checked before the configured answer is looked at, so a malformed PUT gets
        // 400 even when a conflict or server error was set.
        if (!body.is_object() || !body.value("code", nlohmann::json()).is_string() ||
            request.header("content-type") != "application/json")
            return FakeReply::json(400, R"({"error":"code expected"})");
        // Only accept touches the stored link; after the other answers a GET still reports what it
        // did before.
        switch (put_) {
        case Put::accept:
            code_ = body["code"].get<std::string>();
            unlinked_ = false;
            return FakeReply::json(200, R"({"ok":true})");
        case Put::unlinked:
            return FakeReply::json(409, R"({"unlinked":true})");
        case Put::conflict:
            return FakeReply::json(409, R"({"conflict":true})");
        case Put::serverError:
            break;
        }
        return FakeReply::json(500, R"({"error":"internal"})");
    }
    // DELETE is the one routed method left here. The lib item is not compared with the stored
    // code, so the outcome depends on setDelete alone.
    switch (delete_) {
    case Delete::accept:
        code_.clear();
        unlinked_ = true;
        return FakeReply::json(200, R"({"ok":true})");
    case Delete::changed:
        return FakeReply::json(409, R"({"changed":true})");
    case Delete::serverError:
        break;
    }
    return FakeReply::json(500, R"({"error":"internal"})");
}

void FakeAppService::serveSharesOn(FakeShareHost *host) {
    std::lock_guard lock(mutex_);
    // Stored before the loop because publishLocked reads this member. Revoked shares are pushed
    // too, so the new host answers 404 for them.
    shareHostServer_ = host;
    if (host)
        for (const auto &[id, share] : shares_)
            publishLocked(share);
}

void FakeAppService::seedShare(const std::string &id, std::string bytes,
                               const std::string &deleteToken) {
    std::lock_guard lock(mutex_);
    // The bytes skip the checks a POST goes through, so a test can seed content that is not a PDF.
    // The title stays empty, and an id already held is replaced.
    addShareLocked({id, {}, std::move(bytes), 1, deleteToken, false});
}

std::optional<FakeAppService::Share> FakeAppService::share(const std::string &id) const {
    std::lock_guard lock(mutex_);
    auto it = shares_.find(id);
    if (it == shares_.end())
        return std::nullopt;
    return it->second;
}

// The order is that of the ids, as the map sorts them, not the order of creation. Revoked shares
// are included, with their flag set.
std::vector<FakeAppService::Share> FakeAppService::shares() const {
    std::lock_guard lock(mutex_);
    std::vector<Share> out;
    for (const auto &[id, share] : shares_)
        out.push_back(share);
    return out;
}

std::vector<FakeAppService::ShareRequest> FakeAppService::shareRequests() const {
    const std::string prefix = kSharesPath;
    std::vector<ShareRequest> out;
    for (const FakeRequest &r : http_.requests()) {
        // The slash matters: /api/online/shares/abc is kept, while a longer name such as
        // /api/online/sharesabc is not.
        if (r.path != prefix && r.path.rfind(prefix + "/", 0) != 0)
            continue;
        ShareRequest seen;
        seen.method = r.method;
        seen.path = r.path;
        seen.bearer = linkBearerOf(r);
        seen.title = r.queryItem("title");
        seen.contentType = r.header("content-type");
        seen.bodySize = r.body.size();
        // Testing for the header first keeps a missing token (no value) distinct from one sent
        // empty.
        if (r.headers.count("x-delete-token"))
            seen.deleteToken = r.header("x-delete-token");
        out.push_back(std::move(seen));
    }
    return out;
}

void FakeAppService::addShareLocked(Share share) {
    // Copied out because share is moved into the map below, while the id is still needed for the
    // routes.
    const std::string id = share.id;
    const std::string path = std::string(kSharesPath) + "/" + id;
    publishLocked(share);
    shares_[id] = std::move(share);
    // The handlers capture the id by value and look the share up on each request, so they hold no
    // reference into the map. When a POST creates the share, these routes are added while that
    // request is still being handled.
    for (const char *method : {"PUT", "DELETE"})
        http_.route(method, path, [this, id](const FakeRequest &r) { return changeShare(id, r); });
}

void FakeAppService::publishLocked(const Share &share) {
    if (!shareHostServer_)
        return;
    // A revoked share still holds its bytes, so this test has to come before the body is
    // published.
    if (share.revoked) {
        shareHostServer_->script(share.id, FakeShareHost::status(404));
        return;
    }
    FakeShareHost::Answer answer;
    answer.body = share.bytes;
    shareHostServer_->script(share.id, std::move(answer));
}

FakeReply FakeAppService::createShare(const FakeRequest &request) {
    std::lock_guard lock(mutex_);
    if (linkBearerOf(request).empty())
        return shareError(401, "unauthorized");
    if (int refusal = shareBodyRefusal(request))
        return shareError(refusal, refusal == 413 ? "too large" : "pdf expected");
    // Draws again until the id is unused. Revoked shares remain in shares_, so their ids are not
    // handed out a second time.
    std::string id;
    do
        id = shareRandomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 6);
    while (shares_.count(id));
    Share share;
    share.id = id;
    share.title = request.queryItem("title").value_or("");
    share.bytes = request.body;
    share.rev = 1;
    share.deleteToken = shareRandomText("0123456789abcdef", 32);
    // The reply is put together before the share is moved away, since it needs the revision and
    // the delete token.
    nlohmann::json body = {{"id", id},
                           {"url", "https://" + shareHost_ + "/s/" + id},
                           {"rev", share.rev},
                           {"deleteToken", share.deleteToken}};
    addShareLocked(std::move(share));
    return FakeReply::json(200, body.dump());
}

FakeReply FakeAppService::changeShare(const std::string &id, const FakeRequest &request) {
    std::lock_guard lock(mutex_);
    if (linkBearerOf(request).empty())
        return shareError(401, "unauthorized");
    // The checks run in a fixed order: 401, 404, 403, then the body. A second DELETE therefore
    // gets 404 even with the right token, because the first one set revoked.
    auto it = shares_.find(id);
    if (it == shares_.end() || it->second.revoked)
        return shareError(404, "not found");
    Share &share = it->second;
    if (request.header("x-delete-token") != share.deleteToken)
        return shareError(403, "forbidden");
    // Handled ahead of the body checks, as a DELETE carries no PDF. The entry is flagged, not
    // erased, so share() can still show it.
    if (request.method == "DELETE") {
        share.revoked = true;
        publishLocked(share);
        return FakeReply::json(200, R"({"ok":true})");
    }
    if (int refusal = shareBodyRefusal(request))
        return shareError(refusal, refusal == 413 ? "too large" : "pdf expected");
    // Reached only once the body has passed, so a refused PUT changes neither bytes nor revision.
    // The first accepted one takes rev from 1 to 2; the title and delete token stay as they were.
    share.bytes = request.body;
    ++share.rev;
    publishLocked(share);
    return FakeReply::json(200, nlohmann::json{{"id", id}, {"rev", share.rev}}.dump());
}

} // namespace qmtest
