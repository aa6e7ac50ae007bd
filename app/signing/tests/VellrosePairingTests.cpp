// The signing-service client over a fake Env: what each operation sends, how
// it reads each answer, what a 401 forgets, and the sentences people read.
#include "app/signing/VellrosePairing.h"

#include "platform/crypto/Base64.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// How a failure reads in an assertion's message.
void PrintTo(const VellrosePairing::Failure &failure, std::ostream *out) {
    *out << "Failure(" << static_cast<int>(failure.kind) << ", \"" << failure.message() << "\")";
}

// A namespace of its own: the build compiles test files together.
namespace vellrose_pairing_tests {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Failure = VellrosePairing::Failure;
using Response = VellrosePairing::Response;

const std::string kNow = "2027-01-15T08:00:00Z"; // the manual clock's start
// Archiving needs "library:write" and sending needs "envelopes:send", so a client connected with
// this list passes both scope checks.
const std::vector<std::string> kAllScopes = {"library:read", "library:write", "envelopes:send"};

// One recorded request. The optional members let a test tell "no token" and "no body" from empty
// ones.
struct Sent {
    std::string method;
    std::string path;
    std::optional<std::string> token;
    std::optional<json> body;
};

// The Env's far side: a scripted service, a token slot, a meta object and a
// cache folder on disk, with every call recorded.
class FakeEnv {
public:
    // A test replaces this to script the service, and may throw from it to stand for a transport
    // error.
    std::function<Response(const Sent &)> answer = [](const Sent &) { return Response{200, "{}"}; };
    std::vector<Sent> sent;
    std::optional<std::string> token;
    std::optional<json> meta;
    // Makes writeToken return false after the old token has already been dropped, so a refused
    // write leaves no token at all.
    bool storeRefuses = false;
    // Makes writeMeta do nothing and report nothing; the client can notice only by reading the
    // meta back.
    bool metaWriteFails = false;
    std::vector<std::string> steps; // "writeToken", "deleteToken", "writeMeta", "deleteMeta"
    fs::path cache = qmtest::makeScratchDir("vellrose-cache");

    // Builds an Env whose callbacks capture this object by pointer, so the FakeEnv must outlive
    // each client made from it and must not be moved meanwhile. The baseURL and cache path are
    // copied at the time of the call.
    VellrosePairing::Env env() {
        VellrosePairing::Env e;
        e.baseURL = "https://sign.example.com";
        e.send = [this](const std::string &method, const std::string &path,
                        const std::optional<std::string> &t, const std::optional<json> &body) {
            // The request is recorded before it is answered, so it still counts when the answer
            // throws.
            sent.push_back({method, path, t, body});
            return answer(sent.back());
        };
        e.readToken = [this] { return token; };
        e.writeToken = [this](const std::string &t) {
            steps.push_back("writeToken");
            token.reset(); // replacing deletes first
            if (storeRefuses)
                return false;
            token = t;
            return true;
        };
        e.deleteToken = [this] {
            steps.push_back("deleteToken");
            token.reset();
        };
        e.readMeta = [this] { return meta; };
        e.writeMeta = [this](const json &m) {
            // The step is noted even when the write is made to fail, so steps shows what was
            // tried, not what was stored.
            steps.push_back("writeMeta");
            if (!metaWriteFails)
                meta = m;
        };
        e.deleteMeta = [this] {
            steps.push_back("deleteMeta");
            meta.reset();
        };
        e.cacheDirectory = cache.string();
        return e;
    }
    // Each call makes a new client over the same slots. What one client stores, the next one sees,
    // so tests can call client() again after each step.
    VellrosePairing client() { return VellrosePairing(env()); }

    // Fills the slots directly, so steps stays empty and later holds only what the client did. The
    // meta has no "last_synced", so finding that member afterwards proves an exchange was
    // recorded.
    void connect(std::vector<std::string> scopes = kAllScopes) {
        token = "tok-secret";
        meta = json{{"pairing_id", "p-1"},
                    {"device_name", "Desk"},
                    {"scopes", scopes},
                    {"paired_at", "2027-01-01T00:00:00Z"}};
    }
    void answerWith(int status, std::string body) {
        answer = [status, body](const Sent &) { return Response{status, body}; };
    }
};

// Returns the Failure that `run` throws, or nullopt when it finishes. Other exception types pass
// through, so an error that should have become a Failure still fails the test.
template <class F> std::optional<Failure> failureOf(F run) {
    try {
        run();
    } catch (const Failure &f) {
        return f;
    }
    return std::nullopt;
}

void writeBytes(const fs::path &path, std::size_t size, char fill = 'x') {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, fill);
}

// Lists the folder's direct entries, subfolders included. A set makes the comparison independent
// of directory order.
std::set<std::string> namesIn(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class VellrosePairingTest : public ::testing::Test {
protected:
    // The manual clock stands at kNow, so stamps taken during a test can be compared exactly.
    void SetUp() override { dispatcher = qmtest::ManualDispatcher::install(); }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    FakeEnv fake;
};

// --- claim --------------------------------------------------------------------

TEST_F(VellrosePairingTest, ClaimSendsTheNormalisedCodeAndDeviceName) {
    // The code keeps only letters and numbers and is upper-cased; the device name is only trimmed,
    // with U+3000 and U+00A0 counting as white space. A blank name becomes "This computer".
    // Upper-casing may lengthen the code, as the sharp s turns into SS, while the Arabic-Indic
    // digits stay as they are.
    struct Case {
        std::string code, device;
        std::string sentCode, sentDevice;
    } cases[] = {
        {"ab3k-9qzx ", "Work laptop", "AB3K9QZX", "Work laptop"},
        {"  ab3k 9qzx\n", " \t\u3000Desk\u00A0\r\n", "AB3K9QZX", "Desk"},
        {"x7-y8", "   ", "X7Y8", "This computer"},
        {"x7-y8", "\n\t", "X7Y8", "This computer"},
        // Letters and numbers of any script; the full upper-case mapping.
        {"stra\u00dfe-\u0663\u0664", "Bureau", "STRASSE\u0663\u0664", "Bureau"},
        {"\u03ba\u03c9.\u03b4", "Bureau", "\u039a\u03a9\u0394", "Bureau"},
    };
    for (const auto &c : cases) {
        // A new fake for each case keeps the request count at one and stops a stored token from
        // reaching the next case.
        FakeEnv f;
        f.answerWith(200, R"({"token":"t","scopes":["library:read"]})");
        f.client().claim(c.code, c.device);
        ASSERT_EQ(f.sent.size(), 1u) << c.code;
        EXPECT_EQ(f.sent[0].method, "POST");
        EXPECT_EQ(f.sent[0].path, "/api/pair/claim");
        // A claim goes out without a token, since the answer is what provides one.
        EXPECT_FALSE(f.sent[0].token.has_value());
        EXPECT_EQ(f.sent[0].body, (json{{"code", c.sentCode}, {"device_name", c.sentDevice}}))
            << c.code;
    }
}

// With nothing left after normalising, the client gives the same failure that a 400 from the
// service would give, but sends nothing. The third code holds only punctuation outside and inside
// ASCII.
TEST_F(VellrosePairingTest, ACodeWithoutLettersOrNumbersIsRejectedBeforeAnyRequest) {
    for (const std::string code : {"", "-- . --", "\u2014\u00b7!?", " \t"}) {
        EXPECT_EQ(failureOf([&] { fake.client().claim(code, "Desk"); }), Failure::claimRejected())
            << code;
    }
    EXPECT_TRUE(fake.sent.empty());
}

// Both 200 and 201 count as success, but only with a non-empty string as token. A 400 means the
// code was turned down, while a 401 is an ordinary server error here: there is no pairing yet to
// revoke.
TEST_F(VellrosePairingTest, ClaimAnswers) {
    struct Case {
        int status;
        std::string body;
        std::optional<Failure> failure;
    } cases[] = {
        {200, R"({"token":"t1","pairing_id":"p9","device_name":"Desk","scopes":["library:read"]})",
         std::nullopt},
        {201, R"({"token":"t1","pairing_id":"p9","device_name":"Desk","scopes":["library:read"]})",
         std::nullopt},
        {400, R"({"error":"expired"})", Failure::claimRejected()},
        {401, R"({"error":"no"})", Failure::server(401, "no")},
        {500, "oops", Failure::server(500, "")},
        {200, R"({"pairing_id":"p9"})", Failure::server(200, "no token in the response")},
        {201, R"({"token":""})", Failure::server(201, "no token in the response")},
        {200, R"({"token":7})", Failure::server(200, "no token in the response")},
        {200, "not json", Failure::server(200, "no token in the response")},
    };
    for (const auto &c : cases) {
        FakeEnv f;
        f.answerWith(c.status, c.body);
        std::optional<VellrosePairing::Connection> made;
        auto failure = failureOf([&] { made = f.client().claim("K7Q2M9XD", "Desk"); });
        EXPECT_EQ(failure, c.failure) << c.status << " " << c.body;
        if (c.failure) {
            // A failed claim must stop before either slot is written.
            EXPECT_FALSE(f.token.has_value()) << c.body;
            EXPECT_FALSE(f.meta.has_value()) << c.body;
            continue;
        }
        ASSERT_TRUE(made);
        // The pairing time comes from the local clock, not from the answer, and a new connection
        // has no last sync.
        EXPECT_EQ(*made, (VellrosePairing::Connection{"p9", "Desk", {"library:read"}, kNow, {}}));
        EXPECT_EQ(f.token, "t1");
    }
}

// The meta is built anew, not merged, so "last_synced" and "extra" from the earlier pairing must
// go. Members the answer leaves out get defaults: an empty pairing id, the trimmed name that was
// sent, and reading as the only scope, which allows neither archiving nor sending.
TEST_F(VellrosePairingTest, AClaimReplacesTheWholeMetaFileAndDefaultsItsMembers) {
    fake.connect();
    (*fake.meta)["last_synced"] = "2027-01-10T00:00:00Z";
    (*fake.meta)["extra"] = 1;
    fake.answerWith(200, R"({"token":"t2"})");
    VellrosePairing::Connection made = fake.client().claim("K7Q2M9XD", "  Studio  ");
    EXPECT_EQ(fake.meta, (json{{"pairing_id", ""},
                               {"device_name", "Studio"},
                               {"scopes", {"library:read"}},
                               {"paired_at", kNow}}));
    EXPECT_EQ(made.scopes, std::vector<std::string>{"library:read"});
    EXPECT_FALSE(made.canArchive());
    EXPECT_FALSE(made.canSend());
    EXPECT_FALSE(made.lastSynced.has_value());
}

TEST_F(VellrosePairingTest, AClaimWhoseTokenIsNotKeptNamesTheSecretStoreAndLeavesNoPairing) {
    fake.connect();
    fake.storeRefuses = true;
    fake.answerWith(200, R"({"token":"t2","scopes":["library:read"]})");
    auto failure = failureOf([&] { fake.client().claim("K7Q2M9XD", "Desk"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              "Couldn\u2019t reach Vellrose: the desktop's secret store refused to store the "
              "connection token. The code has been used, so generate a fresh one after fixing "
              "this.");
    // The claim ends at the refused token: no meta is written and nothing is deleted. The earlier
    // meta therefore stays in its slot, and the client is disconnected only because the token was
    // dropped before the refusal.
    EXPECT_EQ(fake.steps, std::vector<std::string>{"writeToken"});
    EXPECT_FALSE(fake.client().isConnected());
}

// No pairing exists beforehand, because an old meta object left in the slot would still be read
// back. The claim stores the token, then the meta, then reads the connection again; when that
// yields nothing it deletes the token, so no half-made pairing stays behind.
TEST_F(VellrosePairingTest, AClaimWhoseConnectionCannotBeReadBackFailsAndDropsTheNewToken) {
    fake.metaWriteFails = true;
    fake.answerWith(200, R"({"token":"t2","scopes":["library:read"]})");
    auto failure = failureOf([&] { fake.client().claim("K7Q2M9XD", "Desk"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Failure::Kind::offline);
    EXPECT_EQ(failure->message(),
              "Couldn\u2019t reach Vellrose: the connection could not be saved on this computer. "
              "The code has been used, so generate a fresh one after fixing this.");
    EXPECT_EQ(fake.steps, (std::vector<std::string>{"writeToken", "writeMeta", "deleteToken"}));
    EXPECT_FALSE(fake.token.has_value());
}

// A claim passes on whatever send throws, with its type unchanged. actionItems differs: it turns a
// runtime_error into an offline failure.
TEST_F(VellrosePairingTest, ErrorsOfTheEnvPassThroughAClaim) {
    fake.answer = [](const Sent &) -> Response { throw Failure::offline("timed out"); };
    EXPECT_EQ(failureOf([&] { fake.client().claim("K7Q2M9XD", "Desk"); }),
              Failure::offline("timed out"));
    fake.answer = [](const Sent &) -> Response { throw std::runtime_error("socket"); };
    EXPECT_THROW(fake.client().claim("K7Q2M9XD", "Desk"), std::runtime_error);
}

// --- connection and status -----------------------------------------------------

TEST_F(VellrosePairingTest, AConnectionNeedsBothTheTokenAndTheMetaFile) {
    // Goes through all four combinations of token and meta; only both together make a connection.
    // An empty meta object is still no connection without a token.
    EXPECT_FALSE(fake.client().connection());
    fake.token = "t";
    EXPECT_FALSE(fake.client().connection());
    fake.token.reset();
    fake.meta = json::object();
    EXPECT_FALSE(fake.client().connection());
    fake.token = "t";
    // Every member missing or of the wrong type takes its default.
    fake.meta = json{{"scopes", {"library:write", 3}}, {"device_name", 5}, {"other", true}};
    // One wrong element voids the whole scopes list: "library:write" isn't kept beside the 3. The
    // default here is no scopes, unlike a new claim, which falls back to reading.
    EXPECT_EQ(fake.client().connection(),
              (VellrosePairing::Connection{"", "This computer", {}, "", std::nullopt}));
}

// Without a pairing, "connected" is the only member. With one, the two flags follow from the
// scopes, and "last_synced" is a phrase, or empty before the first sync.
TEST_F(VellrosePairingTest, StatusJSONObject) {
    EXPECT_EQ(fake.client().statusJSONObject(), (json{{"connected", false}}));

    fake.connect({"library:read", "envelopes:send"});
    EXPECT_EQ(fake.client().statusJSONObject(),
              (json{{"connected", true},
                    {"device_name", "Desk"},
                    {"scopes", {"library:read", "envelopes:send"}},
                    {"can_archive", false},
                    {"can_send", true},
                    {"last_synced", ""}}));
    (*fake.meta)["last_synced"] = "2027-01-15T07:55:00Z";
    (*fake.meta)["scopes"] = {"library:write"};
    json status = fake.client().statusJSONObject();
    // The stored 07:55 is five minutes before the clock's 08:00.
    EXPECT_EQ(status["last_synced"], "5 minutes ago");
    EXPECT_EQ(status["can_archive"], true);
    EXPECT_EQ(status["can_send"], false);
    // Status is a local look: it asks the service nothing and leaves the stored stamp as it was.
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ((*fake.meta)["last_synced"], "2027-01-15T07:55:00Z");
}

// --- action items ----------------------------------------------------------------

TEST_F(VellrosePairingTest, ActionItemsFromABareArrayOrAnActionsMember) {
    // The second item has numeric ids, which are read as text. The third has a number as title and
    // rule and null as severity, so those fall back to their defaults.
    const json items = json::array({
        {{"id", "a1"},
         {"item_id", "lib-7"},
         {"title", "NDA"},
         {"rule", "renewal"},
         {"message", "Renews soon"},
         {"due_date", "2027-02-01"},
         {"severity", "urgent"}},
        {{"id", 42}, {"item_id", 7}},
        {{"title", 5}, {"severity", nullptr}, {"rule", 1}},
    });
    const std::vector<VellrosePairing::ActionItem> expected = {
        {"a1", "lib-7", "NDA", "renewal", "Renews soon", "2027-02-01", "urgent"},
        {"42", "7", "Untitled agreement", "", "", "", "watch"},
        {"", "", "Untitled agreement", "", "", "", "watch"},
    };
    // The same list must read alike whether it is the body itself or sits under "actions".
    for (const json &body : {items, json{{"actions", items}}}) {
        FakeEnv f;
        f.connect();
        f.answerWith(200, body.dump());
        EXPECT_EQ(f.client().actionItems(), expected) << body.dump();
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(f.sent[0].method, "GET");
        EXPECT_EQ(f.sent[0].path, "/api/library/actions");
        EXPECT_EQ(f.sent[0].token, "tok-secret");
        EXPECT_FALSE(f.sent[0].body.has_value());
        EXPECT_EQ((*f.meta)["last_synced"], kNow);
    }
}

// Only 200 is accepted, so even a good list with 201 is an error. A 200 body that isn't a usable
// list gives no items instead of a failure, and one element that isn't an object empties the whole
// list. An "error" that isn't a string leaves the failure's text empty.
TEST_F(VellrosePairingTest, ActionItemsOfOddBodiesAndStatuses) {
    struct Case {
        int status;
        std::string body;
        std::optional<Failure> failure;
        // No row sets this, so every case expects an empty list, whether the call returns or
        // throws.
        std::size_t count = 0;
    } cases[] = {
        {200, "", std::nullopt},
        {200, "not json", std::nullopt},
        {200, R"([{"id":"a"}, 3])", std::nullopt},
        {200, R"({"actions":{"id":"a"}})", std::nullopt},
        {200, R"({"items":[{"id":"a"}]})", std::nullopt},
        {200, R"([])", std::nullopt},
        {201, R"([{"id":"a"}])", Failure::server(201, "")},
        {500, R"({"error":"database down"})", Failure::server(500, "database down")},
        {404, R"({"error":{"code":1}})", Failure::server(404, "")},
    };
    for (const auto &c : cases) {
        FakeEnv f;
        f.connect();
        f.answerWith(c.status, c.body);
        std::vector<VellrosePairing::ActionItem> items;
        EXPECT_EQ(failureOf([&] { items = f.client().actionItems(); }), c.failure) << c.body;
        EXPECT_EQ(items.size(), c.count) << c.body;
        // Only a 200 list counts as an exchange.
        EXPECT_EQ(f.meta->contains("last_synced"), !c.failure) << c.body;
    }
}

// Without a pairing the call fails before any request. A runtime_error becomes an offline failure
// carrying its text, while a Failure passes through without being wrapped again.
TEST_F(VellrosePairingTest, ActionItemsTurnOtherErrorsOfTheEnvIntoOffline) {
    EXPECT_EQ(failureOf([&] { fake.client().actionItems(); }), Failure::notConnected());
    EXPECT_TRUE(fake.sent.empty());
    fake.connect();
    fake.answer = [](const Sent &) -> Response { throw std::runtime_error("host is down"); };
    EXPECT_EQ(failureOf([&] { fake.client().actionItems(); }), Failure::offline("host is down"));
    fake.answer = [](const Sent &) -> Response { throw Failure::offline("timed out"); };
    EXPECT_EQ(failureOf([&] { fake.client().actionItems(); }), Failure::offline("timed out"));
}

// --- revocation --------------------------------------------------------------------

TEST_F(VellrosePairingTest, A401ForgetsThePairingAndOnlyTheDownloadedFiles) {
    const fs::path doc = qmtest::makeScratchDir("vellrose-doc") / "Lease.pdf";
    writeBytes(doc, 100);
    // Each operation that uses the token is run against the same 401. The document has to exist
    // and connect() has to grant all scopes, or archive and send would stop before reaching the
    // service.
    const std::vector<std::pair<std::string, std::function<void(VellrosePairing &)>>> calls = {
        {"actionItems", [](VellrosePairing &p) { p.actionItems(); }},
        {"downloadFile", [](VellrosePairing &p) { p.downloadFile("a1"); }},
        {"archive", [&](VellrosePairing &p) { p.archive("Lease", doc.string(), false); }},
        {"send",
         [&](VellrosePairing &p) {
             p.send("Lease", doc.string(), {{"Ann", "ann@example.com"}}, false, "");
         }},
    };
    for (const auto &[name, call] : calls) {
        FakeEnv f;
        f.connect();
        for (const char *file : {"vellrose-a1.pdf", "vellrose-b.pdf", "mine.pdf",
                                 "vellrose-notes.txt", "Vellrose-c.pdf"})
            writeBytes(f.cache / file, 3);
        f.answerWith(401, R"({"error":"token revoked"})");
        // One client is kept for the whole round, so the later check shows that this same object
        // no longer finds a connection.
        VellrosePairing pairing = f.client();
        // The answer's own error text is dropped in favour of the fixed sentence. The token is
        // deleted before the meta.
        EXPECT_EQ(failureOf([&] { call(pairing); }), Failure::revoked()) << name;
        EXPECT_EQ(f.steps, (std::vector<std::string>{"deleteToken", "deleteMeta"})) << name;
        EXPECT_FALSE(pairing.connection()) << name;
        EXPECT_EQ(namesIn(f.cache),
                  (std::set<std::string>{"mine.pdf", "vellrose-notes.txt", "Vellrose-c.pdf"}))
            << name;
    }
}

// Takes the same local steps as a 401, in the same order, but tells the service nothing.
TEST_F(VellrosePairingTest, DisconnectForgetsThePairingWithoutARequest) {
    fake.connect();
    writeBytes(fake.cache / "vellrose-x.pdf", 3);
    fake.client().disconnect();
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(fake.steps, (std::vector<std::string>{"deleteToken", "deleteMeta"}));
    EXPECT_TRUE(namesIn(fake.cache).empty());
}

// A file matches when its name starts with "vellrose-" and ends with ".pdf", both in exact case.
// Nothing is needed in between, so "vellrose-.pdf" matches and the count is 2.
TEST_F(VellrosePairingTest, ClearCacheRemovesOnlyDownloadedPdfs) {
    for (const char *file : {"vellrose-1.pdf", "vellrose-.pdf", "vellrose-x.PDF", "vellrose.pdf",
                             "xvellrose-1.pdf", "vellrose-1.pdf.part", "Notes.pdf"})
        writeBytes(fake.cache / file, 1);
    // A folder is left alone even when its name matches, and so is what it holds.
    fs::create_directory(fake.cache / "vellrose-folder.pdf");
    writeBytes(fake.cache / "vellrose-folder.pdf" / "inside.txt", 1);
    EXPECT_EQ(fake.client().clearCache(), 2);
    EXPECT_EQ(namesIn(fake.cache),
              (std::set<std::string>{"vellrose-x.PDF", "vellrose.pdf", "xvellrose-1.pdf",
                                     "vellrose-1.pdf.part", "Notes.pdf", "vellrose-folder.pdf"}));

    // With no cache folder set, or one that doesn't exist, there is nothing to clear: the result
    // is 0, not an error.
    VellrosePairing::Env noCache = fake.env();
    noCache.cacheDirectory.reset();
    EXPECT_EQ(VellrosePairing(noCache).clearCache(), 0);
    noCache.cacheDirectory = (fake.cache / "missing").string();
    EXPECT_EQ(VellrosePairing(noCache).clearCache(), 0);
}

// --- downloadFile -------------------------------------------------------------------

TEST_F(VellrosePairingTest, DownloadFileEncodesTheIdAsOneSegmentAndSanitisesTheName) {
    // In the path, everything that could split or end a segment is percent-encoded, byte by byte
    // for UTF-8. An id of just ".." has its dots encoded too, since it would otherwise read as a
    // step up; within a longer segment dots can stay. The file name keeps letters, digits, "_" and
    // "-" and drops the rest, so "lib 7/a" becomes "lib7a".
    struct Case {
        std::string id, path, name;
    } cases[] = {
        {"lib 7/a", "/api/library/lib%207%2Fa/file", "vellrose-lib7a.pdf"},
        {"..", "/api/library/%2E%2E/file", "vellrose-.pdf"},
        {"../../etc?x=1#y", "/api/library/..%2F..%2Fetc%3Fx%3D1%23y/file", "vellrose-etcx1y.pdf"},
        {"r\u00e9sum\u00e9_v-2", "/api/library/r%C3%A9sum%C3%A9_v-2/file",
         "vellrose-r\u00e9sum\u00e9_v-2.pdf"},
    };
    for (const auto &c : cases) {
        FakeEnv f;
        f.connect();
        f.answerWith(200, "%PDF-1.7 " + c.id);
        const std::string written = f.client().downloadFile(c.id);
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(f.sent[0].path, c.path) << c.id;
        EXPECT_EQ(f.sent[0].method, "GET");
        EXPECT_EQ(f.sent[0].token, "tok-secret");
        EXPECT_EQ(written, (f.cache / c.name).string()) << c.id;
        // The folder holds the finished file and nothing else, so no partial or temporary file may
        // be left behind.
        EXPECT_EQ(namesIn(f.cache), std::set<std::string>{c.name}) << c.id;
        std::ifstream in(written, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.7 " + c.id);
        EXPECT_EQ((*f.meta)["last_synced"], kNow);
    }
}

// The target folder is two levels deep and doesn't exist, so the download creates it. The same id
// gives the same name, so the second call overwrites the first, and the cache folder isn't used.
TEST_F(VellrosePairingTest, DownloadFileIntoAGivenFolderReplacesAnEarlierCopy) {
    fake.connect();
    const fs::path folder = qmtest::makeScratchDir("vellrose-to") / "new" / "deeper";
    fake.answerWith(200, "first");
    fake.client().downloadFile("a1", folder.string());
    fake.answerWith(200, "second");
    const std::string written = fake.client().downloadFile("a1", folder.string());
    EXPECT_EQ(written, (folder / "vellrose-a1.pdf").string());
    std::ifstream in(written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    EXPECT_TRUE(namesIn(fake.cache).empty());
}

TEST_F(VellrosePairingTest, DownloadFileRefusals) {
    EXPECT_EQ(failureOf([&] { fake.client().downloadFile("a1"); }), Failure::notConnected());
    fake.connect();
    fake.answerWith(200, "");
    // An empty body can't be a document, so it is a failure even with status 200.
    EXPECT_EQ(failureOf([&] { fake.client().downloadFile("a1"); }), Failure::server(200, ""));
    fake.answerWith(404, R"({"error":"no such item"})");
    EXPECT_EQ(failureOf([&] { fake.client().downloadFile("a1"); }),
              Failure::server(404, "no such item"));
    EXPECT_TRUE(namesIn(fake.cache).empty());
    // Neither a refused call nor a failed answer counts as a sync.
    EXPECT_FALSE(fake.meta->contains("last_synced"));

    // A folder that cannot take the file: the write's own error, nothing synced.
    fake.answerWith(200, "%PDF");
    // A plain file stands where the folder should be, so the folder can't be made and the write
    // must fail after a good answer.
    const fs::path blocked = qmtest::makeScratchDir("vellrose-blocked") / "file";
    writeBytes(blocked, 1);
    EXPECT_THROW(fake.client().downloadFile("a1", blocked.string()), std::runtime_error);
    EXPECT_FALSE(fake.meta->contains("last_synced"));
}

// --- archive -------------------------------------------------------------------------

TEST_F(VellrosePairingTest, ArchiveSendsTheBytesAsTheyAreAndIsTestOnlyWhenAsked) {
    const fs::path doc = qmtest::makeScratchDir("vellrose-archive") / "Lease.pdf";
    // The length is given because the text holds a NUL, which would otherwise end it. The 12 bytes
    // are nine characters, the NUL, 0xff and the literal's own closing NUL. The client doesn't
    // check that they form a PDF.
    std::ofstream(doc, std::ios::binary) << std::string("not a pdf\0\xff", 12);
    for (bool isTest : {false, true}) {
        FakeEnv f;
        f.connect();
        f.answerWith(201, R"({"id":"lib-1"})");
        f.client().archive("Lease \u201Cfinal\u201D", doc.string(), isTest);
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(f.sent[0].method, "POST");
        EXPECT_EQ(f.sent[0].path, "/api/library/import");
        EXPECT_EQ(f.sent[0].token, "tok-secret");
        json expected = {
            {"title", "Lease \u201Cfinal\u201D"},
            {"source", "quillmar"},
            {"pdf_base64", platform::crypto::base64Encode(std::string("not a pdf\0\xff", 12))}};
        // For a real document the "is_test" member is absent, not false.
        if (isTest)
            expected["is_test"] = true;
        EXPECT_EQ(f.sent[0].body, expected);
        EXPECT_EQ((*f.meta)["last_synced"], kNow);
    }
}

// No pairing, no "library:write" scope and an unreadable file are each refused before any request
// goes out. The scope failure names the blocked action, which ends up in the sentence shown.
TEST_F(VellrosePairingTest, ArchiveRefusals) {
    const fs::path doc = qmtest::makeScratchDir("vellrose-archive") / "Lease.pdf";
    writeBytes(doc, 10);
    EXPECT_EQ(failureOf([&] { fake.client().archive("t", doc.string(), false); }),
              Failure::notConnected());
    fake.connect({"library:read", "envelopes:send"});
    EXPECT_EQ(failureOf([&] { fake.client().archive("t", doc.string(), false); }),
              Failure::scopeMissing("archive documents"));
    fake.connect();
    EXPECT_EQ(failureOf([&] { fake.client().archive("t", "/nowhere/x.pdf", false); }),
              Failure::offline("could not read /nowhere/x.pdf"));
    EXPECT_TRUE(fake.sent.empty());
    // A redirect status is a server failure here and, like the refusals before it, leaves no sync
    // stamp.
    fake.answerWith(302, "");
    EXPECT_EQ(failureOf([&] { fake.client().archive("t", doc.string(), false); }),
              Failure::server(302, ""));
    EXPECT_FALSE(fake.meta->contains("last_synced"));
}

// --- send ------------------------------------------------------------------------------

class VellroseSendTest : public VellrosePairingTest {
protected:
    // Calls the base SetUp first, because this override replaces it and the manual clock would
    // otherwise not be installed.
    void SetUp() override {
        VellrosePairingTest::SetUp();
        fake.connect();
        fake.answerWith(200, R"({"envelope_id":"env-1"})");
        doc = qmtest::makeScratchDir("vellrose-send") / "Lease.pdf";
        writeBytes(doc, 1000);
    }
    // Sends the fixture's document to two recipients, so tests vary only the order and the
    // message. Each call reads the file again and uses a new client.
    VellrosePairing::SentEnvelope sendIt(bool inOrder = true, const std::string &message = "") {
        return fake.client().send("Lease", doc.string(),
                                  {{"Ann Lee", "ann@example.com"}, {"Bo", "bo@example.com"}},
                                  inOrder, message);
    }
    fs::path doc;
};

// The address in the result is the Env's base, "/app/env/" and the returned id. The message
// arrives trimmed, and the recipients keep the order in which they were given.
TEST_F(VellroseSendTest, TheEnvelopeRequest) {
    const VellrosePairing::SentEnvelope sent = sendIt(true, "  Please sign by Friday.\n ");
    EXPECT_EQ(sent,
              (VellrosePairing::SentEnvelope{"env-1", "https://sign.example.com/app/env/env-1"}));
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].method, "POST");
    EXPECT_EQ(fake.sent[0].path, "/api/envelopes");
    EXPECT_EQ(fake.sent[0].token, "tok-secret");
    EXPECT_EQ(fake.sent[0].body,
              (json{{"title", "Lease"},
                    {"doc_pdf_base64", platform::crypto::base64Encode(std::string(1000, 'x'))},
                    {"recipients",
                     {{{"name", "Ann Lee"}, {"email", "ann@example.com"}},
                      {{"name", "Bo"}, {"email", "bo@example.com"}}}},
                    {"signing_order", "sequential"},
                    {"deliver", "email"},
                    {"message", "Please sign by Friday."}}));
    EXPECT_EQ((*fake.meta)["last_synced"], kNow);
}

TEST_F(VellroseSendTest, OrderAndMessage) {
    struct Case {
        bool inOrder;
        std::string message;
        std::string order;
        std::optional<std::string> sentMessage;
    } cases[] = {
        {false, "", "parallel", std::nullopt},
        {true, "     ", "sequential", std::nullopt},
        {false, "\t\n\u3000 ", "parallel", std::nullopt},
        {false, "\nThanks!\n", "parallel", "Thanks!"},
    };
    for (const auto &c : cases) {
        // The fake is shared by all rows, so the record is cleared to keep the count at one.
        fake.sent.clear();
        sendIt(c.inOrder, c.message);
        ASSERT_EQ(fake.sent.size(), 1u);
        const json &body = *fake.sent[0].body;
        EXPECT_EQ(body["signing_order"], c.order);
        // A message of nothing but white space, U+3000 included, is left out of the body instead
        // of being sent empty.
        EXPECT_EQ(body.contains("message"), c.sentMessage.has_value()) << c.message;
        if (c.sentMessage) {
            EXPECT_EQ(body["message"], *c.sentMessage);
        }
    }
}

// The limit is 4 × 1,048,576 = 4,194,304 bytes of the file itself. Base64 makes that 5,592,408
// characters, so measuring the encoded text would refuse a document that must pass.
TEST_F(VellroseSendTest, FourMebibytesGoOneByteMoreIsTooLarge) {
    writeBytes(doc, 4194304);
    sendIt();
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(
        platform::crypto::base64Decode(fake.sent[0].body->at("doc_pdf_base64").get<std::string>())
            ->size(),
        4194304u);

    writeBytes(doc, 4194305);
    auto failure = failureOf([&] { sendIt(); });
    EXPECT_EQ(failure, Failure::tooLarge(4194305));
    // One byte over still rounds to 4.0 MB in the sentence, although the failure carries the exact
    // size.
    EXPECT_EQ(failure->message(), "This PDF is 4.0 MB. Vellrose sends documents up to 4 MB: "
                                  "compress it (File \u25B8 Compress PDF\u2026) and send again.");
    // The count stays at the one earlier request: the size is checked before anything is sent.
    EXPECT_EQ(fake.sent.size(), 1u);
}

// A 429 takes its sentence from "message", or the standard one when that is absent or empty; other
// statuses read "error". A success needs a non-empty "envelope_id", since the tracking address is
// built from it.
TEST_F(VellroseSendTest, Answers) {
    struct Case {
        int status;
        std::string body;
        Failure failure;
    } cases[] = {
        {429, R"({"message":"25 of 25 sent this month."})",
         Failure::quota("25 of 25 sent this month.")},
        {429, "", Failure::quota("This month's sending limit is reached.")},
        {429, R"({"message":""})", Failure::quota("This month's sending limit is reached.")},
        {422, R"({"error":"bad email"})", Failure::server(422, "bad email")},
        {200, R"({"status":"sent"})", Failure::server(200, "no envelope id in the response")},
        {201, R"({"envelope_id":""})", Failure::server(201, "no envelope id in the response")},
        {200, "", Failure::server(200, "no envelope id in the response")},
    };
    for (const auto &c : cases) {
        fake.answerWith(c.status, c.body);
        EXPECT_EQ(failureOf([&] { sendIt(); }), c.failure) << c.status << " " << c.body;
        // None of these answers ends the pairing, unlike a 401, and none counts as a sync. The
        // fake is shared by the rows, so a stamp left by one would show up in the next.
        EXPECT_TRUE(fake.client().isConnected());
        EXPECT_FALSE(fake.meta->contains("last_synced"));
    }
    EXPECT_EQ(Failure::quota("This month's sending limit is reached.").message(),
              "This month's sending limit is reached.");
}

// The slashes, "?" and "#" in the id are encoded, so it remains one path segment and can't lead to
// another path or host.
TEST_F(VellroseSendTest, TheTrackAddressStaysOnTheOriginWhateverTheId) {
    fake.answerWith(201, R"({"envelope_id":"../../evil.example/x?y#z"})");
    EXPECT_EQ(sendIt().trackURL,
              "https://sign.example.com/app/env/..%2F..%2Fevil.example%2Fx%3Fy%23z");
}

TEST_F(VellroseSendTest, Refusals) {
    // Only the token is removed; the meta that stays behind doesn't make a connection.
    fake.token.reset();
    EXPECT_EQ(failureOf([&] { sendIt(); }), Failure::notConnected());
    fake.connect({"library:read", "library:write"});
    EXPECT_EQ(failureOf([&] { sendIt(); }), Failure::scopeMissing("send documents for signature"));
    fake.connect();
    const std::string folder = doc.parent_path().string();
    // A folder exists but has no bytes to read. On Linux, opening one for reading can succeed and
    // only the read fails, so checking the open alone isn't enough.
    EXPECT_EQ(failureOf([&] {
                  fake.client().send("t", folder, {{"A", "a@example.com"}}, false, "");
              }),
              Failure::offline("could not read " + folder));
    EXPECT_EQ(failureOf([&] {
                  fake.client().send("t", "/nowhere/x.pdf", {{"A", "a@example.com"}}, false, "");
              }),
              Failure::offline("could not read /nowhere/x.pdf"));
    EXPECT_TRUE(fake.sent.empty());
}

// --- the sentences ---------------------------------------------------------------------

TEST(VellroseFailureTest, EveryCaseHasItsSentence) {
    // A server failure without text ends after the status, with no trailing space. Sizes are shown
    // to one decimal: 104,858 bytes is just over a tenth of 1,048,576, so 10 MB plus that reads as
    // 10.1 MB.
    struct Case {
        Failure failure;
        std::string sentence;
    } cases[] = {
        {Failure::scopeMissing("archive documents"),
         "This connection doesn\u2019t have permission to archive documents. Reconnect with that "
         "permission from Vellrose."},
        {Failure::offline("timed out"), "Couldn\u2019t reach Vellrose: timed out"},
        {Failure::server(503, ""), "Vellrose returned 503."},
        {Failure::server(500, "database down"), "Vellrose returned 500. database down"},
        {Failure::tooLarge(10 * 1048576 + 104858),
         "This PDF is 10.1 MB. Vellrose sends documents up to 4 MB: compress it (File \u25B8 "
         "Compress PDF\u2026) and send again."},
        {Failure::quota("Limit."), "Limit."},
        {Failure::notConnected(), "Quillmar is not connected to a Vellrose account yet."},
        {Failure::claimRejected(),
         "That code didn\u2019t work. Codes last 10 minutes and can be used once. Generate a "
         "fresh one in Vellrose and try again."},
        {Failure::revoked(),
         "This connection has ended. Reconnect from Vellrose to see your agreements again."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.failure.message(), c.sentence);
        // what() must give the same sentence, so code that catches a plain std::exception shows
        // the same words.
        EXPECT_EQ(std::string(c.failure.what()), c.sentence);
    }
    // The typographic apostrophe, byte for byte.
    EXPECT_NE(Failure::offline("x").message().find("\xE2\x80\x99"), std::string::npos);
    // Two failures are equal only if kind, status and text agree; each of these pairs differs in
    // one of them.
    EXPECT_NE(Failure::server(500, "a"), Failure::server(500, "b"));
    EXPECT_NE(Failure::server(500, ""), Failure::server(501, ""));
    EXPECT_NE(Failure::offline("a"), Failure::quota("a"));
}

} // namespace vellrose_pairing_tests
