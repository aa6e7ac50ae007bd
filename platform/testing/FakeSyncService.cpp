/*
 * Keeps blobs by library and name, where the library is whatever credential follows "Bearer " in
 * the request. Handlers answer 401 without one, check their input and then work on the maps under
 * the mutex. Tests can plant records and usage figures directly and read back copies of what was
 * stored or asked. Replies pass through syncCors(), and each path also answers OPTIONS, so pages
 * from another origin can use the service.
 */
#include "platform/testing/FakeSyncService.h"

#include <nlohmann/json.hpp>

namespace qmtest {

namespace {

// The credential after "Bearer ", or nothing when the header is missing or empty.
std::string syncBearerOf(const FakeRequest &request) {
    // The scheme must match exactly, including case, at the very start: "Bearer abc" gives "abc",
    // "bearer abc" gives nothing.
    std::string authorization = request.header("authorization");
    if (authorization.rfind("Bearer ", 0) != 0)
        return {};
    return authorization.substr(7);
}

// Every answer may be read by a file page (origin "null").
FakeReply syncCors(FakeReply reply) {
    reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return reply;
}

// Asks for no credential, because browsers send preflights without the authorization header. That
// header has to be listed here, or the browser would not send the real request.
FakeReply syncPreflight(const FakeRequest &) {
    FakeReply reply = FakeReply::text(204, "");
    reply.headers.emplace_back("Access-Control-Allow-Methods", "GET, PUT, POST");
    reply.headers.emplace_back("Access-Control-Allow-Headers", "authorization, content-type");
    reply.headers.emplace_back("Access-Control-Max-Age", "600");
    return syncCors(std::move(reply));
}

// Looks at the outside only: at least 34 bytes that start with the marker. Nothing is decrypted.
bool syncLooksSealed(const std::string &blob) {
    return blob.size() > 33 && blob.compare(0, 5, "QMRE2") == 0;
}

} // namespace

FakeSyncService::FakeSyncService() {
    http_.route("GET", "/v1/usage", [this](const FakeRequest &r) { return usage(r); });
    http_.route("PUT", "/v1/records", [this](const FakeRequest &r) { return putRecordRoute(r); });
    http_.route("GET", "/v1/records", [this](const FakeRequest &r) { return getRecordRoute(r); });
    http_.route("POST", "/v1/missing", [this](const FakeRequest &r) { return missing(r); });
    for (const char *path : {"/v1/usage", "/v1/records", "/v1/missing"})
        http_.route("OPTIONS", path, syncPreflight);
}

void FakeSyncService::setUsage(const std::string &library, int documents) {
    std::lock_guard lock(mutex_);
    // Set by the test alone; storing records doesn't change this figure.
    usage_[library] = documents;
}

void FakeSyncService::setUsageStatus(int status) {
    std::lock_guard lock(mutex_);
    usageStatus_ = status;
}

std::vector<std::string> FakeSyncService::usageRequests() const {
    std::lock_guard lock(mutex_);
    return usageRequests_;
}

std::map<std::string, std::string> FakeSyncService::records(const std::string &library) const {
    std::lock_guard lock(mutex_);
    auto found = records_.find(library);
    // An unknown library gives an empty map and is not added by asking.
    return found == records_.end() ? std::map<std::string, std::string>{} : found->second;
}

void FakeSyncService::putRecord(const std::string &library, const std::string &name,
                                std::string blob) {
    std::lock_guard lock(mutex_);
    // Goes past the sealed check and the write log, so a test can plant a damaged blob, and
    // storedWrites() lists only what came over HTTP.
    records_[library][name] = std::move(blob);
}

std::vector<std::string> FakeSyncService::storedWrites() const {
    std::lock_guard lock(mutex_);
    return storedWrites_;
}

FakeReply FakeSyncService::usage(const FakeRequest &request) {
    std::string library = syncBearerOf(request);
    std::lock_guard lock(mutex_);
    // Logged before any check, so refused requests count too; one without a credential is logged
    // as an empty string.
    usageRequests_.push_back(library);
    if (library.empty())
        return syncCors(FakeReply::json(401, R"({"error":"no library"})"));
    if (usageStatus_ != 200)
        return syncCors(FakeReply::json(usageStatus_, R"({"error":"unavailable"})"));
    auto known = usage_.find(library);
    // A library that was never set reports 0 documents instead of an error.
    int documents = known == usage_.end() ? 0 : known->second;
    return syncCors(FakeReply::json(200, nlohmann::json{{"documents", documents}}.dump()));
}

FakeReply FakeSyncService::putRecordRoute(const FakeRequest &request) {
    std::string library = syncBearerOf(request);
    if (library.empty())
        return syncCors(FakeReply::json(401, R"({"error":"no library"})"));
    auto name = request.queryItem("name");
    if (!name || name->empty() || !syncLooksSealed(request.body))
        return syncCors(FakeReply::json(400, R"({"error":"not a sealed record"})"));
    std::lock_guard lock(mutex_);
    // A second write under the same name replaces the blob, but the log below gains an entry each
    // time, as "library|name".
    records_[library][*name] = request.body;
    storedWrites_.push_back(library + "|" + *name);
    return syncCors(FakeReply::json(200, R"({"ok":true})"));
}

FakeReply FakeSyncService::getRecordRoute(const FakeRequest &request) {
    std::string library = syncBearerOf(request);
    if (library.empty())
        return syncCors(FakeReply::json(401, R"({"error":"no library"})"));
    auto name = request.queryItem("name");
    std::lock_guard lock(mutex_);
    auto held = records_.find(library);
    // A missing name, an unknown library and an unknown record all give the same 404.
    if (!name || held == records_.end() || !held->second.count(*name))
        return syncCors(FakeReply::json(404, R"({"error":"no such record"})"));
    FakeReply reply = FakeReply::text(200, held->second.at(*name));
    reply.contentType = "application/octet-stream";
    return syncCors(std::move(reply));
}

FakeReply FakeSyncService::missing(const FakeRequest &request) {
    std::string library = syncBearerOf(request);
    if (library.empty())
        return syncCors(FakeReply::json(401, R"({"error":"no library"})"));
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    // value() gives null when "ids" is absent, so that case and a wrong type are both refused
    // here.
    if (!body.is_object() || !body.value("ids", nlohmann::json()).is_array())
        return syncCors(FakeReply::json(400, R"({"error":"ids expected"})"));
    nlohmann::json absent = nlohmann::json::array();
    std::lock_guard lock(mutex_);
    // Indexing adds an empty entry for a library not seen before, which records() shows no
    // differently from an unknown one.
    const auto &held = records_[library];
    for (const auto &id : body["ids"]) {
        // Ids that aren't text are skipped, while order and repeats are kept: with "a" held, ["a",
        // "b", 3, "b"] gives ["b", "b"].
        if (id.is_string() && !held.count(id.get<std::string>()))
            absent.push_back(id);
    }
    return syncCors(FakeReply::json(200, nlohmann::json{{"missing", absent}}.dump()));
}

} // namespace qmtest
