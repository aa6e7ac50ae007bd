// Sending documents online against the loopback app service speaking the share
// routes over real HTTP, the delete tokens in an in-memory secret store and,
// where a revision must really reach readers, the share host serving each
// revision over HTTPS. Pages are fake web views that record what is
// evaluated in them.
#include "app/accounts/share/QmrShareClient.h"

#include "app/accounts/tests/AccountTestKit.h"
#include "platform/crypto/Digest.h"
#include "platform/http/Http.h"
#include "platform/testing/FakeAppService.h"
#include "platform/testing/FakeShareHost.h"
#include "platform/testing/FakeWebView.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using QmrShareClient::Result;
using qmtest::FakeAppService;
using qmtest::FakeShareHost;

namespace {

// In seconds: 30 days of 86,400 give 2,592,000, so the account token stays valid for the whole of
// a test and a 401 can come only from a case that arranges one.
constexpr double kMonth = 30 * 86400;
// The literal start of the script the client evaluates in a page. Each "&&" stops the call quietly
// when the page has not defined the object or its function. The tests compare this text exactly,
// so a change to the client's call has to be made here too.
constexpr const char *kAnswerHead =
    "window.QuillmarShareOnline&&QuillmarShareOnline._nativeAnswer&&QuillmarShareOnline._"
    "nativeAnswer(";

// Starts with "%PDF-", which is what gets it past the client's type check; it is not a document
// one could open. The tag makes the bytes, and so their SHA-256, differ from one revision to the
// next.
std::string shareTestPdf(const std::string &tag) {
    return "%PDF-1.7\n% " + tag + "\n%%EOF\n";
}

// Plays a keyring that refuses to keep delete tokens; everything else goes
// to the store underneath.
class KeyRefusingStore final : public platform::SecretStore {
public:
    // Keeps a reference only, so the wrapped store must outlive this one.
    explicit KeyRefusingStore(platform::SecretStore &inner) : inner_(inner) {}
    platform::SecretRead read(const std::string &service, const std::string &account) override {
        return inner_.read(service, account);
    }
    platform::SecretResult write(const std::string &service, const std::string &account,
                                 const std::string &value) override {
        // Compares the service name alone, so writes under other services, such as the account
        // token's, still go through. The refusal comes back as a status, not as an exception.
        if (service == QmrShareClient::kSecretService)
            return {platform::SecretStatus::failed, "The keyring refused."};
        return inner_.write(service, account, value);
    }
    platform::SecretResult remove(const std::string &service, const std::string &account) override {
        return inner_.remove(service, account);
    }

private:
    platform::SecretStore &inner_;
};

// Each test gets its own loopback service, signed-in account, temporary folder and log. The secret
// store and the dispatcher come from AccountTest. Client operations only finish when the
// dispatcher is drained, which run() does; tests that call handle() must do it themselves.
class ShareClientTest : public accounttest::AccountTest {
protected:
    // The base class goes first because the token is stored through its helpers. The endpoint must
    // point at the loopback service before any operation starts.
    void SetUp() override {
        AccountTest::SetUp();
        platform::Defaults::standard().set(QmrOnline::kEndpointKey, app.origin());
        token = tokenExpiringIn(kMonth);
        storeToken(token);
        // The sink captures this fixture, so TearDown has to replace it before the fixture is
        // destroyed.
        QmrShareClient::setLogSink([this](const std::string &line) { logged.push_back(line); });
        std::string pattern = (fs::temp_directory_path() / "qm-share-client-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, which is why the pattern is a
        // mutable string and dir is taken from it only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // The service holds a plain pointer to the share host, so it is detached before the host
        // is destroyed.
        app.serveSharesOn(nullptr);
        host.reset();
        QmrShareClient::setLogSink({});
        // With an error code, a failed removal does not throw and the base class still gets its
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
        AccountTest::TearDown();
    }

    // Writing a name a second time truncates the file and replaces its contents; the revision
    // tests rely on this to change a document under an unchanged path. The stream is closed before
    // it is checked so that a failed flush is noticed as well.
    std::string writeDoc(const std::string &name, const std::string &bytes) {
        const fs::path path = dir / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.close();
        EXPECT_TRUE(out.good()) << path;
        return path.string();
    }
    // Starts an operation and runs everything it sets off; its one answer.
    Result run(const std::function<void(QmrShareClient::Done)> &start) {
        int answers = 0;
        Result result;
        // The callback captures locals by reference, which holds only because the queue is drained
        // before this function returns.
        start([&](Result r) {
            ++answers;
            result = std::move(r);
        });
        dispatcher->runUntilIdle();
        // Catches both an operation that never answers, where the result stays
        // default-constructed, and one that answers twice, where the last answer would hide the
        // first.
        EXPECT_EQ(answers, 1) << "done must run exactly once";
        return result;
    }
    Result create(const std::string &path, const std::string &title = "Notes") {
        return run([&](QmrShareClient::Done done) {
            QmrShareClient::create(path, title, std::move(done));
        });
    }
    Result revise(const std::string &id, const std::string &path) {
        return run(
            [&](QmrShareClient::Done done) { QmrShareClient::revise(id, path, std::move(done)); });
    }
    Result revoke(const std::string &id) {
        return run([&](QmrShareClient::Done done) { QmrShareClient::revoke(id, std::move(done)); });
    }
    // A share made through the client, with its document's path.
    std::pair<std::string, std::string> created(const std::string &bytes) {
        // The counter gives every call its own file (doc-1.pdf, doc-2.pdf), so several shares in
        // one test do not overwrite each other's document.
        const std::string path = writeDoc("doc-" + std::to_string(++docs) + ".pdf", bytes);
        Result r = create(path);
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // On failure the caller goes on with whatever id the result holds.
        EXPECT_TRUE(r.ok) << r.message;
        return {r.id, path};
    }
    // Looks into the in-memory store directly instead of asking the client, so it shows what was
    // really kept. Nothing means no entry at all, which is different from an empty token.
    std::optional<std::string> key(const std::string &id) const {
        auto items = secrets->items();
        auto it = items.find({QmrShareClient::kSecretService, id});
        if (it == items.end())
            return std::nullopt;
        return it->second;
    }
    // Made on first use, so tests that never download do not start an HTTPS host. Call it before
    // the first download; later calls return the same host.
    FakeShareHost &shareHost() {
        if (!host) {
            host = std::make_unique<FakeShareHost>();
            app.serveSharesOn(host.get());
        }
        return *host;
    }
    // What readers of the share get: "/f/<id>?dl=1" on the share host.
    platform::http::Response download(const std::string &id) {
        // Goes over the network stack and not into the fake's memory, so it proves what a reader
        // would receive. The caller has to check ok before it trusts status and body.
        platform::http::Request request;
        request.url = FakeShareHost::url(id);
        return platform::http::perform(request);
    }
    // No log line holds the bearer or a delete token.
    void expectLogsClean() const {
        // Covers the tokens of all shares the service holds at this moment, revoked ones included,
        // so call it after the last operation. An empty log passes too; a test that needs a line
        // must assert that separately.
        for (const auto &line : logged) {
            EXPECT_EQ(line.find(token), std::string::npos) << line;
            for (const auto &share : app.shares())
                EXPECT_EQ(line.find(share.deleteToken), std::string::npos) << line;
        }
    }

    // Declared before host, so it is destroyed after it; TearDown therefore detaches the host
    // explicitly and does not rely on member order.
    FakeAppService app;
    std::unique_ptr<FakeShareHost> host;
    std::string token;
    fs::path dir;
    std::vector<std::string> logged;
    int docs = 0;
};

} // namespace

TEST_F(ShareClientTest, CreateSendsTheDocumentAndKeepsItsKey) {
    const std::string bytes = shareTestPdf("first");
    const std::string path = writeDoc("Lease.pdf", bytes);
    // 150 two-byte and 100 three-byte characters make 250 characters in 600 bytes. The cut at 200
    // characters falls inside the three-byte run: 150 * 2 + 50 * 3 = 450 bytes. A cut counted in
    // bytes would give a different length.
    std::string title;
    for (int i = 0; i < 150; ++i)
        title += "\xC3\xA9"; // é
    for (int i = 0; i < 100; ++i)
        title += "\xE6\x96\x87"; // 文

    Result r = create(path, title);
    ASSERT_TRUE(r.ok) << r.status << " " << r.message;
    EXPECT_TRUE(std::regex_match(r.id, std::regex("^[A-Za-z0-9]{6}$"))) << r.id;
    // The whole object is compared, so an extra field, the delete token above all, would fail the
    // test.
    EXPECT_EQ(r.toJSON(), (nlohmann::json{{"ok", true},
                                          {"id", r.id},
                                          {"url", "https://share.quillmar.test/s/" + r.id},
                                          {"rev", 1},
                                          {"bytesHash", platform::crypto::sha256Hex(bytes)}}));

    auto held = app.share(r.id);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->bytes, bytes);
    EXPECT_EQ(held->rev, 1);
    EXPECT_EQ(held->title, title.substr(0, 150 * 2 + 50 * 3)) << "cut to 200 characters";
    // The token is filed under the share's id, which is how later revisions and revocations find
    // it.
    EXPECT_EQ(key(r.id), held->deleteToken) << "the delete token is kept on this computer";

    auto sent = app.shareRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, FakeAppService::kSharesPath);
    EXPECT_EQ(sent[0].bearer, token);
    EXPECT_EQ(sent[0].contentType, "application/pdf");
    // A new share has no delete token yet; the service hands it out in its answer to this request.
    EXPECT_FALSE(sent[0].deleteToken.has_value());
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find(r.id), std::string::npos) << logged.back();
    expectLogsClean();
}

TEST_F(ShareClientTest, TitlesAreCutToTwoHundredCharactersWhole) {
    const std::string a200(200, 'a');
    const std::string euro = "\xE2\x82\xAC"; // €, three bytes
    std::string euros200;
    for (int i = 0; i < 200; ++i)
        euros200 += euro;
    // The mixed row has 199 one-byte letters and two euro signs, 201 characters in 205 bytes; the
    // result keeps one euro sign whole, 200 characters in 202 bytes. The last row goes from 603
    // bytes to 600. A title of exactly 200 characters is left as it is.
    struct Case {
        std::string title, expected;
    } cases[] = {
        {"", ""},
        {a200, a200},
        {a200 + "b", a200},
        {std::string(199, 'a') + euro + euro, std::string(199, 'a') + euro},
        {euros200 + euro, euros200},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmrShareClient::cutTitle(c.title), c.expected) << c.title.size() << " bytes";
}

TEST_F(ShareClientTest, ReviseSendsThePresentBytesAndReadersGetThem) {
    shareHost();
    auto [id, path] = created(shareTestPdf("first"));
    // Read before the revision, so the later download shows a change and not merely the right
    // content.
    auto before = download(id);
    ASSERT_TRUE(before.ok) << before.error;
    EXPECT_EQ(before.status, 200);
    EXPECT_EQ(before.body, shareTestPdf("first"));

    const std::string second = shareTestPdf("second, with a longer page");
    // Only the file name is passed on, because writeDoc puts it under dir again; the result is the
    // same path with new bytes.
    writeDoc(fs::path(path).filename().string(), second);
    Result r = revise(id, path);
    ASSERT_TRUE(r.ok) << r.status << " " << r.message;
    // Unlike the answer to a create, this one carries no url, since the link stays the same.
    EXPECT_EQ(r.toJSON(), (nlohmann::json{{"ok", true},
                                          {"id", id},
                                          {"rev", 2},
                                          {"bytesHash", platform::crypto::sha256Hex(second)}}));
    auto put = app.shareRequests().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path, std::string(FakeAppService::kSharesPath) + "/" + id);
    EXPECT_EQ(put.bearer, token);
    // The stored key travels with the request beside the bearer: the account alone does not
    // authorise a revision.
    EXPECT_EQ(put.deleteToken, key(id));
    EXPECT_EQ(put.contentType, "application/pdf");
    EXPECT_EQ(app.share(id)->bytes, second);

    auto after = download(id);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, second) << "the link now serves the revision";
    // The file is unchanged here, yet the revision still rises from 2 to 3: equal bytes are sent
    // again and not skipped.
    EXPECT_EQ(revise(id, path).rev, 3);
    expectLogsClean();
}

TEST_F(ShareClientTest, RevokeForgetsTheKeyAndTheLinkStopsServing) {
    shareHost();
    auto [id, path] = created(shareTestPdf("gone soon"));
    // Has to be read before the revoke, which removes it from the store.
    const std::string deleteToken = key(id).value_or("");
    Result r = revoke(id);
    ASSERT_TRUE(r.ok) << r.status << " " << r.message;
    EXPECT_EQ(r.toJSON(), (nlohmann::json{{"ok", true}, {"id", id}}));
    EXPECT_EQ(key(id), std::nullopt);
    // The fake service keeps revoked shares and marks them, so they can still be inspected here.
    EXPECT_TRUE(app.share(id)->revoked);
    auto del = app.shareRequests().back();
    EXPECT_EQ(del.method, "DELETE");
    EXPECT_EQ(del.deleteToken, deleteToken);
    EXPECT_EQ(download(id).status, 404);

    // The key is gone, so nothing more can be asked of that link.
    const size_t before = app.shareRequests().size();
    // This 403 is made by the client itself, as the unchanged request count below shows; without a
    // key it has nothing to send.
    Result again = revoke(id);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(again.message, "This computer does not hold the key of that link.");
    EXPECT_EQ(app.shareRequests().size(), before);
}

TEST_F(ShareClientTest, ARevokeAnswered404ForgetsTheKeyAndOthersKeepIt) {
    // A 404 says the link no longer exists, so its key has no further use. After a 500 or 403 the
    // link may still be live, and dropping the key would leave this computer unable to revoke it
    // later.
    struct Case {
        int status;
        bool keyKept;
    } cases[] = {{404, false}, {500, true}, {403, true}};
    for (const auto &c : cases) {
        auto [id, path] = created(shareTestPdf("revoked elsewhere"));
        // The prepared reply applies to the next request on this route only, so each round makes a
        // fresh share and sets its own.
        app.http().answerNextWith(std::string(FakeAppService::kSharesPath) + "/" + id,
                                  qmtest::FakeReply::json(c.status, "{}"));
        Result r = revoke(id);
        EXPECT_FALSE(r.ok) << c.status;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(key(id).has_value(), c.keyKept) << c.status;
    }
}

TEST_F(ShareClientTest, RefusalsSendNothing) {
    const std::string pdf = writeDoc("ok.pdf", shareTestPdf("fine"));
    const std::string notPdf = writeDoc("notes.txt", "Hello, this is text.");
    const std::string huge = writeDoc("huge.pdf", "%PDF-1.7\n");
    // Extending the file to one byte over the limit keeps the "%PDF-" start, so the size alone is
    // the reason for the refusal, and no 50 MB have to be written.
    fs::resize_file(huge, QmrShareClient::maxBytes + 1); // sparse
    const std::string missing = (dir / "missing.pdf").string();
    // With a key present, the revise rows for "Held01" get past the missing-key refusal and reach
    // the one they are about.
    ASSERT_TRUE(secrets->write(QmrShareClient::kSecretService, "Held01", "feedface").ok());

    // arrange and undo do nothing unless a row supplies them. A malformed id gets the same 403 as
    // an unknown one, and a service address that cannot be used gives status 0, as no HTTP answer
    // exists.
    struct Case {
        const char *what;
        std::function<Result()> start;
        int status;
        std::string message;
        std::function<void()> arrange = [] {};
        std::function<void()> undo = [] {};
    } cases[] = {
        {"signed out", [&] { return create(pdf); }, 401, "Sign in again to share online.",
         [this] { secrets->remove(QmrAccount::kService, "token"); }, [this] { storeToken(token); }},
        {"signed out, revise", [&] { return revise("Held01", pdf); }, 401,
         "Sign in again to share online.",
         [this] { secrets->remove(QmrAccount::kService, "token"); }, [this] { storeToken(token); }},
        {"over 50,000,000 bytes", [&] { return create(huge); }, 413,
         "This document is larger than 50 MB and cannot be shared online."},
        {"over 50,000,000 bytes, revise", [&] { return revise("Held01", huge); }, 413,
         "This document is larger than 50 MB and cannot be shared online."},
        {"not a PDF", [&] { return create(notPdf); }, 415,
         "Only PDF documents can be shared online."},
        {"not a PDF, revise", [&] { return revise("Held01", notPdf); }, 415,
         "Only PDF documents can be shared online."},
        {"missing document", [&] { return create(missing); }, 400,
         "Quillmar could not read this document, so nothing was sent."},
        {"no delete token, revise", [&] { return revise("NotHeld1", pdf); }, 403,
         "This computer does not hold the key of that link."},
        {"no delete token, revoke", [&] { return revoke("NotHeld1"); }, 403,
         "This computer does not hold the key of that link."},
        {"not an id", [&] { return revoke("../x"); }, 403,
         "This computer does not hold the key of that link."},
        {"no app service", [&] { return create(pdf); }, 0,
         "Sharing online is not set up on this computer.",
         [] { platform::Defaults::standard().set(QmrOnline::kEndpointKey, "ftp://x.example"); },
         [this] { platform::Defaults::standard().set(QmrOnline::kEndpointKey, app.origin()); }},
    };
    for (const auto &c : cases) {
        c.arrange();
        Result r = c.start();
        // The operation has finished by now, because start() drains the queue. The rows share one
        // fixture, so the change must be taken back before the next row.
        c.undo();
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        EXPECT_EQ(r.toJSON(),
                  (nlohmann::json{{"ok", false}, {"status", c.status}, {"message", c.message}}))
            << c.what;
    }
    EXPECT_TRUE(app.http().requests().empty()) << "nothing reached the service";
    EXPECT_EQ(key("Held01"), "feedface");
    // Two entries also prove that the signed-out rows put the account token back.
    EXPECT_EQ(secrets->items().size(), 2u) << "the account token and Held01's key only";
}

TEST_F(ShareClientTest, FiftyMillionBytesAreSentWhole) {
    std::string bytes = "%PDF-1.7\n";
    // Filled with zero bytes up to exactly the limit, which is inclusive: 50,000,000 bytes are
    // sent and 50,000,001 are refused. This limit is separate from QmrShareOpen::maxBytes, which
    // is 52,428,800.
    bytes.resize(QmrShareClient::maxBytes, '\0');
    const std::string path = writeDoc("edge.pdf", bytes);
    Result r = create(path);
    ASSERT_TRUE(r.ok) << r.status << " " << r.message;
    EXPECT_EQ(r.bytesHash, platform::crypto::sha256Hex(bytes));
    auto sent = app.shareRequests();
    ASSERT_EQ(sent.size(), 1u);
    // Measured by the service on arrival, so a truncated upload would show.
    EXPECT_EQ(sent[0].bodySize, QmrShareClient::maxBytes);
}

TEST_F(ShareClientTest, ServiceAnswersBecomeTheirAnswers) {
    auto [id, path] = created(shareTestPdf("answers"));
    const std::string route = std::string(FakeAppService::kSharesPath) + "/" + id;
    const std::string unreachable = "The share service could not be reached. Check your "
                                    "connection and try again.";
    const std::string unreadable = "The share service answered something Quillmar could not read.";
    const std::string down = "The share service is not answering right now. Try again later.";
    // Error statuses from the service are passed on as they are. A 200 whose body cannot be used
    // becomes -1, so it cannot be mistaken for an HTTP status; a revision number must be at least
    // 1.
    struct Case {
        const char *what;
        qmtest::FakeReply reply;
        int status;
        std::string message;
    } cases[] = {
        {"401", qmtest::FakeReply::json(401, R"({"error":"unauthorized"})"), 401,
         "Sign in again to share online."},
        {"403", qmtest::FakeReply::json(403, "{}"), 403,
         "This computer does not hold the key of that link."},
        {"404", qmtest::FakeReply::json(404, "{}"), 404, "That link no longer exists."},
        {"413", qmtest::FakeReply::json(413, "{}"), 413,
         "This document is larger than 50 MB and cannot be shared online."},
        {"500", qmtest::FakeReply::json(500, "{}"), 500, down},
        {"503 in plain text", qmtest::FakeReply::text(503, "busy"), 503, down},
        {"200 not JSON", qmtest::FakeReply::text(200, "<html>ok</html>"), -1, unreadable},
        {"200 without rev", qmtest::FakeReply::json(200, "{\"id\":\"" + id + "\"}"), -1,
         unreadable},
        {"200 rev 0", qmtest::FakeReply::json(200, R"({"rev":0})"), -1, unreadable},
        {"200 over 1 MiB", qmtest::FakeReply::json(200, std::string(1024 * 1024 + 1, ' ')), -1,
         unreadable},
        {"302 not followed", qmtest::FakeReply::redirect(app.http().url("/elsewhere")), 302,
         "The share service refused the request (status 302)."},
    };
    for (const auto &c : cases) {
        app.http().answerNextWith(route, c.reply);
        Result r = revise(id, path);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        // This holds for the 404 row as well, where a revoke would have dropped the key.
        EXPECT_TRUE(key(id).has_value()) << c.what << ": a revise never forgets the key";
    }
    // The redirect is reported as a refusal and its target gets no request, so the bearer and
    // delete token are not carried along to another address.
    EXPECT_TRUE(app.http().requestsTo("/elsewhere").empty());
    // The prepared replies stood in for the service's own handling, so none of these attempts
    // changed the share.
    EXPECT_EQ(app.share(id)->rev, 1);

    // A key the service does not know is refused by the service itself; the
    // right one is taken.
    app.seedShare("Seed01", shareTestPdf("seeded"), "right-key");
    // Written straight into the store, as if this computer had kept a token the service does not
    // recognise.
    ASSERT_TRUE(secrets->write(QmrShareClient::kSecretService, "Seed01", "wrong-key").ok());
    Result wrong = revise("Seed01", path);
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(app.shareRequests().back().deleteToken, "wrong-key");
    ASSERT_TRUE(secrets->write(QmrShareClient::kSecretService, "Seed01", "right-key").ok());
    Result right = revise("Seed01", path);
    EXPECT_TRUE(right.ok) << right.message;
    // A seeded share starts at revision 1, and the refused attempt did not count.
    EXPECT_EQ(right.rev, 2);
    EXPECT_EQ(app.share("Seed01")->bytes, shareTestPdf("answers"));

    // Takes the address of a service that is shut down at the end of the block, so connecting to
    // it fails. The endpoint is not put back afterwards because SetUp sets it for each test.
    std::string gone;
    {
        qmtest::FakeHttpService stopped;
        gone = stopped.origin();
    }
    platform::Defaults::standard().set(QmrOnline::kEndpointKey, gone);
    Result offline = create(path);
    // Status 0 is shared with the case where no service is set up; only the message tells them
    // apart.
    EXPECT_EQ(offline.status, 0);
    EXPECT_EQ(offline.message, unreachable);
}

TEST_F(ShareClientTest, AnUnreadableCreateAnswerKeepsNoKey) {
    const std::string path = writeDoc("a.pdf", shareTestPdf("odd"));
    // Each reply fails for its own reason: not JSON, no deleteToken, an id with path characters, a
    // url that is not a web address, and a rev given as a string. The service said 200 each time,
    // so the client must check every field before it keeps a key.
    const char *replies[] = {
        "not json",
        R"({"id":"AbCdE1","url":"https://share.quillmar.test/s/AbCdE1","rev":1})",
        R"({"id":"../etc","url":"https://share.quillmar.test/s/x","rev":1,"deleteToken":"k"})",
        R"j({"id":"AbCdE1","url":"javascript:alert(1)","rev":1,"deleteToken":"k"})j",
        R"({"id":"AbCdE1","url":"https://share.quillmar.test/s/AbCdE1","rev":"1","deleteToken":"k"})",
    };
    for (const char *reply : replies) {
        app.http().answerNextWith(FakeAppService::kSharesPath, qmtest::FakeReply::json(200, reply));
        Result r = create(path);
        EXPECT_FALSE(r.ok) << reply;
        EXPECT_EQ(r.status, -1) << reply;
    }
    EXPECT_EQ(secrets->items().size(), 1u) << "only the account token";
}

TEST_F(ShareClientTest, AKeyThatCannotBeKeptTakesTheNewLinkDown) {
    KeyRefusingStore refusing(*secrets);
    // Installed only now, after SetUp has stored the account token. Until it is replaced below,
    // the client writes its secrets through it.
    platform::SecretStore::install(&refusing);
    const std::string path = writeDoc("a.pdf", shareTestPdf("unkept"));
    Result r = create(path);
    // Put back before any assertion can leave the test, since the installed store is a local and
    // would otherwise dangle.
    platform::SecretStore::install(secrets.get());

    EXPECT_FALSE(r.ok);
    // The service did accept the document; the failure is local, so a 200 comes together with ok
    // being false. Callers have to go by ok and not by the status.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.message, "Quillmar could not keep the key of the new link on this computer, so "
                         "the link was taken down again. Nothing is shared.");
    EXPECT_FALSE(r.toJSON().contains("url"));
    auto all = app.shares();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].revoked) << "the link was revoked at once";
    auto sent = app.shareRequests();
    // First the POST, then the DELETE. The delete token comes from the create's answer, because it
    // never reached the store.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, "DELETE");
    EXPECT_EQ(sent[1].deleteToken, all[0].deleteToken);
    expectLogsClean();
}

TEST_F(ShareClientTest, HandleAnswersIntoThePageWithoutTokens) {
    auto page = std::make_shared<qmtest::FakeWebView>();
    const std::string path = writeDoc("Tab.pdf", shareTestPdf("tab"));
    // The answer's JSON, from a script that must be exactly the guarded call.
    auto answerOf = [](const std::string &script, const std::string &req) {
        const std::string head = kAnswerHead + ("\"" + req + "\", ");
        EXPECT_EQ(script.rfind(head, 0), 0u) << script;
        EXPECT_EQ(script.substr(script.size() - 2), ");") << script;
        // Leaves before the substr below, where a script shorter than head and tail together would
        // make the length wrap round.
        if (script.rfind(head, 0) != 0 || script.size() < head.size() + 2)
            return nlohmann::json();
        // The last argument turns exceptions off: broken JSON gives a discarded value, and the
        // comparison fails instead of the parse throwing.
        return nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2),
                                     nullptr, false);
    };

    // The body's "path" is a decoy: the client must take the document from the path argument
    // supplied by the application and ignore what the page claims. The title carries a quote and a
    // closing tag to show that it reaches the service unchanged.
    ASSERT_TRUE(QmrShareClient::handle("shareCreate",
                                       {{"action", "shareCreate"},
                                        {"req", "r-1_A"},
                                        {"title", "Tab \"</script>"},
                                        {"path", "/etc/passwd"}},
                                       path, page));
    dispatcher->runUntilIdle();
    ASSERT_EQ(page->evaluations.size(), 1u);
    nlohmann::json created = answerOf(page->evaluations[0].script, "r-1_A");
    ASSERT_EQ(created.value("ok", false), true) << created;
    const std::string id = created.value("id", "");
    ASSERT_TRUE(app.share(id).has_value());
    EXPECT_EQ(app.share(id)->bytes, shareTestPdf("tab")) << "the tab's own document was sent";
    EXPECT_EQ(app.share(id)->title, "Tab \"</script>");

    writeDoc("Tab.pdf", shareTestPdf("tab, revised"));
    ASSERT_TRUE(QmrShareClient::handle("shareRevise", {{"req", "r2"}, {"id", id}}, path, page));
    dispatcher->runUntilIdle();
    ASSERT_EQ(page->evaluations.size(), 2u);
    nlohmann::json revised = answerOf(page->evaluations[1].script, "r2");
    EXPECT_EQ(
        revised,
        (nlohmann::json{{"ok", true},
                        {"id", id},
                        {"rev", 2},
                        {"bytesHash", platform::crypto::sha256Hex(shareTestPdf("tab, revised"))}}));

    // Kept aside so that the scripts can be searched for it at the end, after the revoke.
    const std::string deleteToken = app.share(id)->deleteToken;
    ASSERT_TRUE(QmrShareClient::handle("shareRevoke", {{"req", "r3"}, {"id", id}}, path, page));
    dispatcher->runUntilIdle();
    ASSERT_EQ(page->evaluations.size(), 3u);
    EXPECT_EQ(answerOf(page->evaluations[2].script, "r3"),
              (nlohmann::json{{"ok", true}, {"id", id}}));

    // A refusal is answered the same way.
    ASSERT_TRUE(QmrShareClient::handle("shareRevoke", {{"req", "r4"}, {"id", id}}, path, page));
    dispatcher->runUntilIdle();
    ASSERT_EQ(page->evaluations.size(), 4u);
    EXPECT_EQ(answerOf(page->evaluations[3].script, "r4"),
              (nlohmann::json{{"ok", false},
                              {"status", 403},
                              {"message", "This computer does not hold the key of that link."}}));

    // Goes over all four answers, the refusal included. A "</" in a script could end a surrounding
    // script element, so the client must not emit one.
    for (const auto &script : page->evaluatedScripts()) {
        EXPECT_EQ(script.find(deleteToken), std::string::npos) << script;
        EXPECT_EQ(script.find(token), std::string::npos) << script;
        EXPECT_EQ(script.find("</"), std::string::npos) << script;
    }
    expectLogsClean();
}

TEST_F(ShareClientTest, APageGoneBeforeTheAnswerIsLeftAlone) {
    auto page = std::make_shared<qmtest::FakeWebView>();
    std::weak_ptr<qmtest::FakeWebView> weak = page;
    const std::string path = writeDoc("Tab.pdf", shareTestPdf("closed tab"));
    ASSERT_TRUE(QmrShareClient::handle("shareCreate", {{"req", "r1"}, {"title", "T"}}, path, page));
    // Dropped after the operation was accepted but before the queue runs, so the answer finds no
    // page.
    page.reset();
    // If the client held a strong reference to the page, this would fail; it has to look the page
    // up again when the answer is ready.
    EXPECT_TRUE(weak.expired()) << "the operation must not keep the page alive";
    dispatcher->runUntilIdle();
    EXPECT_EQ(app.shares().size(), 1u) << "the share was still made";
}

TEST_F(ShareClientTest, MalformedMessagesGetNoAnswerAndOneLogLine) {
    auto page = std::make_shared<qmtest::FakeWebView>();
    const std::string path = writeDoc("Tab.pdf", shareTestPdf("tab"));
    // The rows mark the limits: a req is a string of 1 to 40 characters without spaces or quotes,
    // and an id is 5 to 10 ASCII letters and digits, so 4, 11, a hyphen and an accented letter
    // fail. Since req is placed inside the script, a loose check there would let a page's text
    // become code.
    struct Case {
        const char *action;
        nlohmann::json body;
    } cases[] = {
        {"shareCreate", "text"},
        {"shareCreate", nlohmann::json::object()},
        {"shareCreate", {{"req", ""}, {"title", "T"}}},
        {"shareCreate", {{"req", std::string(41, 'a')}, {"title", "T"}}},
        {"shareCreate", {{"req", "a b"}, {"title", "T"}}},
        {"shareCreate", {{"req", "a\");alert(1);//"}, {"title", "T"}}},
        {"shareCreate", {{"req", 7}, {"title", "T"}}},
        {"shareCreate", {{"req", "r1"}}},
        {"shareCreate", {{"req", "r1"}, {"title", 5}}},
        {"shareRevise", {{"req", "r1"}}},
        {"shareRevise", {{"req", "r1"}, {"id", "abcd"}}},
        {"shareRevise", {{"req", "r1"}, {"id", "abcdefghijk"}}},
        {"shareRevise", {{"req", "r1"}, {"id", "abc-12"}}},
        {"shareRevise", {{"req", "r1"}, {"id", "abcd\xC3\xA9"}}},
        {"shareRevoke", {{"req", "r1"}, {"id", 12345}}},
        {"shareRevoke", {{"id", "AbCdE1"}}},
        {"shareDelete", {{"req", "r1"}, {"id", "AbCdE1"}}},
    };
    for (const auto &c : cases) {
        const size_t before = logged.size();
        // False means the message was not taken up. No answer is possible in general, since the
        // req that would address it may be the malformed part.
        EXPECT_FALSE(QmrShareClient::handle(c.action, c.body, path, page)) << c.body;
        dispatcher->runUntilIdle();
        EXPECT_EQ(logged.size(), before + 1) << c.body;
    }
    // Longest req and the id limits themselves are accepted.
    EXPECT_TRUE(QmrShareClient::handle(
        "shareRevise", {{"req", std::string(40, '_')}, {"id", "abcde"}}, path, page));
    EXPECT_TRUE(
        QmrShareClient::handle("shareRevoke", {{"req", "-"}, {"id", "abcdefghij"}}, path, page));
    dispatcher->runUntilIdle();
    // Neither id has a stored key, so both are answered with a local refusal; that is why the
    // service still sees no request.
    EXPECT_EQ(page->evaluations.size(), 2u) << "only the two valid messages were answered";
    EXPECT_TRUE(app.http().requests().empty());
}
