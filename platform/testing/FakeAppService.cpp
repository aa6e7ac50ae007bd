#include "platform/testing/FakeAppService.h"

#include <nlohmann/json.hpp>

namespace qmtest {

namespace {

// The credential after "Bearer ", or nothing when the header is missing.
std::string linkBearerOf(const FakeRequest &request) {
    std::string authorization = request.header("authorization");
    return authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
}

} // namespace

FakeAppService::FakeAppService() {
    for (const char *method : {"GET", "PUT", "DELETE"})
        http_.route(method, kLinkPath, [this](const FakeRequest &r) { return link(r); });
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
        if (!body.is_object() || !body.value("code", nlohmann::json()).is_string() ||
            request.header("content-type") != "application/json")
            return FakeReply::json(400, R"({"error":"code expected"})");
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

} // namespace qmtest
