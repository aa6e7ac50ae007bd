#pragma once
// The library sync service on loopback (FakeHttpService), speaking the
// contract the application and the group-writer page use. Every request
// names its library by the bearer credential: "Authorization: Bearer <library
// id>"; a request without one answers 401.
//
// - GET "/v1/usage" answers 200 {"documents": n} with the count set for that
//   library (0 for an unknown one), or the status it was told to give.
//
// The group-writer page's routes. The page is a file page, so every answer
// carries "Access-Control-Allow-Origin: *" and OPTIONS answers the preflight
// of each path (methods GET, PUT, POST; headers authorization, content-type).
// The service only ever holds sealed record blobs ("QMRE2" + 12-byte nonce +
// ciphertext + 16-byte tag, AES-256-GCM under the library's file key, the
// authenticated data "QMRE2|" + the record name); it cannot open them.
//
// - PUT "/v1/records?name=<record name>", body the blob
//   (application/octet-stream): stores it under that name, replacing an
//   older one; 200 {"ok":true}. A body that is not a blob (shorter than 34
//   bytes or without the magic) answers 400 and stores nothing.
// - GET "/v1/records?name=<record name>": 200 with the blob, or 404.
// - POST "/v1/missing", body {"ids": [document ids]} (application/json):
//   200 {"missing": [...]}, the ids, in the order asked, that have no
//   document record in the library; 400 for a body of another shape.
//
// Only version 2 libraries ("qm2-…", whose pair code gives the keys) get
// records: for a version 1 library the page refuses every call with an error
// and sends nothing.
//
// Record names the page uses:
//   "group:" + group id      the group record: JSON {"groupId","name","docs","deleted"}
//   document id              the document's bytes ("doc:sha256:" + hex)
//   "docinfo:" + document id JSON {"name","pages"}; written before the bytes,
//                            so a document that counts as present has both
//   "thumb:" + document id   the cover thumbnail's JPEG bytes
#include "platform/testing/FakeHttpService.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qmtest {

class FakeSyncService {
public:
    FakeSyncService();

    FakeHttpService &http() { return http_; }
    std::string origin() const { return http_.origin(); }

    // "/v1/usage": the document count a library reports; a status other
    // than 200 makes every usage request answer that status.
    void setUsage(const std::string &library, int documents);
    void setUsageStatus(int status);
    // The bearer credentials (library ids) usage requests carried, in order.
    std::vector<std::string> usageRequests() const;

    // The records a library holds, by name (the blobs as stored).
    std::map<std::string, std::string> records(const std::string &library) const;
    // Stores a record as a PUT would (a library that already holds documents).
    void putRecord(const std::string &library, const std::string &name, std::string blob);
    // PUTs to "/v1/records" that stored something, in order ("lib|name").
    std::vector<std::string> storedWrites() const;

private:
    FakeReply usage(const FakeRequest &request);
    FakeReply putRecordRoute(const FakeRequest &request);
    FakeReply getRecordRoute(const FakeRequest &request);
    FakeReply missing(const FakeRequest &request);

    mutable std::mutex mutex_;
    std::map<std::string, int> usage_;
    int usageStatus_ = 200;
    std::vector<std::string> usageRequests_;
    std::map<std::string, std::map<std::string, std::string>> records_; // library → name → blob
    std::vector<std::string> storedWrites_;
    FakeHttpService http_; // last: stops serving before the state above goes
};

} // namespace qmtest
