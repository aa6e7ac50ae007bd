// The live Env end to end: real HTTP to the fake signing service on loopback,
// the token in a fake secret store and the meta file in a temporary folder.
// A claim, then every call the pairing allows; the service's odd answers; an
// origin override; refused origins; no redirect followed; a service that
// never answers.
#include "app/signing/VellroseKeychain.h"
#include "app/signing/VellroseMetaStore.h"
#include "app/signing/VellrosePairing.h"

#include "platform/crypto/Base64.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/FakeSigningService.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// A namespace of its own: the build compiles test files together.
namespace vellrose_live_tests {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Failure = VellrosePairing::Failure;
using Service = qmtest::FakeSigningService;

// Names the environment variable that takes precedence over the origin given to Env::live. The
// fixture unsets it before and after each test, so a value from the developer's shell cannot send
// requests elsewhere.
constexpr const char *kBaseVariable = "QMR_VELLROSE_BASE";

// Turns a thrown Failure into a value that can be compared; nullopt means that the call went
// through. Other exception types are not caught here and fail the test through gtest.
template <class F> std::optional<Failure> failureOf(F run) {
    try {
        run();
    } catch (const Failure &f) {
        return f;
    }
    return std::nullopt;
}

// Read in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string contentOf(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VellroseLiveTest : public ::testing::Test {
protected:
    // The fakes and the meta path must be in place before a pairing is made, since the token and
    // the pairing's details go there and not to the user's own store and folder.
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        secrets = qmtest::FakeSecretStore::install();
        folder = qmtest::makeScratchDir("vellrose-live");
        metaPath = folder / "vellrose.json";
        ::setenv(VellrosePairing::MetaStore::pathVariable, metaPath.c_str(), 1);
        ::unsetenv(kBaseVariable);
        doc = folder / "Lease.pdf";
        // 9 + 5000 + 7 = 5016 bytes, which come to 6688 characters in base64, so the upload is
        // more than a token few bytes.
        std::ofstream(doc, std::ios::binary) << "%PDF-1.7\n"
                                             << std::string(5000, 'x') << "\n%%EOF\n";
    }
    void TearDown() override {
        ::unsetenv(VellrosePairing::MetaStore::pathVariable);
        ::unsetenv(kBaseVariable);
    }

    // Returns a new client each time, but the pairing itself lives in the fake secret store and
    // the meta file, so a second client in the same test starts out with whatever the first one
    // left. The cache goes into the scratch folder, where the tests can look for downloaded files.
    VellrosePairing live(std::chrono::milliseconds limit = VellrosePairing::requestLimit) {
        VellrosePairing::Env env = VellrosePairing::Env::live(service.origin(), limit);
        env.cacheDirectory = (folder / "cache").string();
        return VellrosePairing(env);
    }
    // The spaces around the message are deliberate: the request is expected to carry it trimmed.
    VellrosePairing::SentEnvelope sendLease(VellrosePairing &pairing) {
        return pairing.send("Lease", doc.string(),
                            {{"Ann Lee", "ann@example.com"}, {"Bo", "bo@example.com"}}, false,
                            " Thanks ");
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
    Service service;
    fs::path folder, metaPath, doc;
};

TEST_F(VellroseLiveTest, ClaimThenEveryCallOverHttp) {
    VellrosePairing pairing = live();
    // The code is typed carelessly on purpose: lower case, a dash and a trailing space. What is
    // sent is K7Q2M9XD, and the device name loses its outer spaces.
    const VellrosePairing::Connection made = pairing.claim("k7q2-m9xd ", " Desk ");
    EXPECT_EQ(made,
              (VellrosePairing::Connection{"pair-K7Q2M9XD",
                                           "Desk",
                                           {"library:read", "library:write", "envelopes:send"},
                                           "2027-01-15T08:00:00Z",
                                           std::nullopt}));
    // The token as the service issued it, so the checks below compare the client's copy with the
    // source and not with itself.
    const std::string token = service.issuedToken();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(VellrosePairing::Keychain::read(), token);
    // The claim carries no bearer; the meta file carries no token.
    auto claims = service.http().requestsTo(Service::kClaimPath);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].header("authorization"), "");
    EXPECT_EQ(claims[0].header("content-type"), "application/json");
    EXPECT_EQ(json::parse(claims[0].body), (json{{"code", "K7Q2M9XD"}, {"device_name", "Desk"}}));
    EXPECT_EQ(contentOf(metaPath).find(token), std::string::npos);

    const VellrosePairing::SentEnvelope sent = sendLease(pairing);
    // The track address is made from the service's origin, /app/env/ and the envelope id.
    EXPECT_EQ(sent, (VellrosePairing::SentEnvelope{"env-1", service.origin() + "/app/env/env-1"}));
    auto envelopes = service.http().requestsTo(Service::kEnvelopesPath);
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_EQ(envelopes[0].header("authorization"), "Bearer " + token);
    const json body = json::parse(envelopes[0].body);
    // Decoding the field and comparing it with the file on disk shows that the document arrives
    // byte for byte.
    EXPECT_EQ(platform::crypto::base64Decode(body["doc_pdf_base64"].get<std::string>()),
              contentOf(doc));
    EXPECT_EQ(body["signing_order"], "parallel");
    EXPECT_EQ(body["message"], "Thanks");
    EXPECT_EQ(body["recipients"].size(), 2u);
    // The claim left this time unset (the nullopt in the connection above); a successful send
    // fills it in.
    EXPECT_EQ(VellrosePairing::MetaStore::read()->value("last_synced", ""), "2027-01-15T08:00:00Z");

    service.setActions(Service::Actions::wrapped, R"([{"id":12,"title":"NDA"}])");
    // The id arrives as the number 12 and becomes the text "12". Fields the service leaves out
    // become empty strings, except the last one, which falls back to "watch".
    EXPECT_EQ(pairing.actionItems(),
              (std::vector<VellrosePairing::ActionItem>{{"12", "", "NDA", "", "", "", "watch"}}));

    service.addLibraryFile("lib 7/a", "%PDF-1.4 library");
    // The id holds a space and a slash. Both must survive the trip to the service for the file to
    // be found, but they are dropped from the local name, so the slash cannot turn into a folder:
    // "lib 7/a" becomes vellrose-lib7a.pdf.
    const std::string file = pairing.downloadFile("lib 7/a");
    EXPECT_EQ(file, (folder / "cache" / "vellrose-lib7a.pdf").string());
    EXPECT_EQ(contentOf(file), "%PDF-1.4 library");

    pairing.archive("Lease", doc.string(), true);
    auto imports = service.http().requestsTo(Service::kImportPath);
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(json::parse(imports[0].body)["is_test"], true);

    // The service ends the pairing: the next call forgets it here.
    service.revokePairing();
    // One refused call clears everything the pairing left on this computer: the token, the meta
    // file and the downloaded library file.
    EXPECT_EQ(failureOf([&] { pairing.actionItems(); }), Failure::revoked());
    EXPECT_FALSE(VellrosePairing::Keychain::read());
    EXPECT_FALSE(fs::exists(metaPath));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(pairing.isConnected());
}

TEST_F(VellroseLiveTest, TheServiceAnswersAsToldAndTheClientReadsThem) {
    // 200 and 201 both count as paired. An answer without scopes gives library:read alone, so
    // sending is not assumed, and an answer without a token is a failure even though its status is
    // 200.
    struct ClaimCase {
        Service::Claim answer;
        std::optional<std::string> sentence; // none: paired
        std::vector<std::string> scopes;
    } claims[] = {
        {Service::Claim::ok, std::nullopt, {"library:read", "library:write", "envelopes:send"}},
        {Service::Claim::created,
         std::nullopt,
         {"library:read", "library:write", "envelopes:send"}},
        {Service::Claim::noScopes, std::nullopt, {"library:read"}},
        {Service::Claim::rejected, Failure::claimRejected().message(), {}},
        {Service::Claim::noToken, "Vellrose returned 200. no token in the response", {}},
    };
    for (const auto &c : claims) {
        service.setClaim(c.answer);
        VellrosePairing pairing = live();
        // The rounds share one secret store and one meta file, so the pairing from the round
        // before is dropped first.
        pairing.disconnect();
        // Stays empty when claim() throws, which is why the failing rows expect no scopes.
        std::optional<VellrosePairing::Connection> made;
        auto failure = failureOf([&] { made = pairing.claim("AB12", "Desk"); });
        EXPECT_EQ(failure ? std::optional<std::string>(failure->message()) : std::nullopt,
                  c.sentence);
        EXPECT_EQ(made ? made->scopes : std::vector<std::string>{}, c.scopes);
    }

    // The last row above left the service answering without a token, so it is set back before the
    // real pairing.
    service.setClaim(Service::Claim::ok);
    VellrosePairing pairing = live();
    pairing.claim("AB12", "Desk");
    // Unlike the claim, the action list accepts 200 but not 201, which is reported as a server
    // failure with no text.
    struct ActionsCase {
        Service::Actions answer;
        std::optional<Failure> failure;
    } actions[] = {
        {Service::Actions::bareArray, std::nullopt},
        {Service::Actions::wrapped, std::nullopt},
        {Service::Actions::created, Failure::server(201, "")},
    };
    for (const auto &c : actions) {
        service.setActions(c.answer, R"([{"id":"a"},{"id":"b"}])");
        std::vector<VellrosePairing::ActionItem> items;
        EXPECT_EQ(failureOf([&] { items = pairing.actionItems(); }), c.failure);
        // A failing call assigns nothing to items, so the list is still empty; the other rows
        // return both entries.
        EXPECT_EQ(items.size(), c.failure ? 0u : 2u);
    }

    // unauthorized has to come last: it ends the pairing, which the rows before it still need. A
    // quota answer without a message gets the client's own sentence.
    struct EnvelopeCase {
        Service::Envelopes answer;
        Failure failure;
    } envelopes[] = {
        {Service::Envelopes::quotaWithMessage, Failure::quota(Service::kQuotaMessage)},
        {Service::Envelopes::quotaWithoutMessage,
         Failure::quota("This month's sending limit is reached.")},
        {Service::Envelopes::noEnvelopeId, Failure::server(200, "no envelope id in the response")},
        {Service::Envelopes::unauthorized, Failure::revoked()},
    };
    for (const auto &c : envelopes) {
        service.setEnvelopes(c.answer);
        EXPECT_EQ(failureOf([&] { sendLease(pairing); }), c.failure);
    }
    EXPECT_FALSE(pairing.isConnected());

    // The refused send above ended the pairing, so the same client pairs again before the action
    // list gets its turn to be refused.
    pairing.claim("AB12", "Desk");
    service.setActions(Service::Actions::unauthorized);
    EXPECT_EQ(failureOf([&] { pairing.actionItems(); }), Failure::revoked());
    EXPECT_FALSE(pairing.isConnected());
}

TEST_F(VellroseLiveTest, TheBaseVariableDecidesTheRequestsAndTheTrackAddress) {
    ::setenv(kBaseVariable, service.origin().c_str(), 1);
    // The given origin is one no request may go to (plain http off this computer).
    VellrosePairing::Env env = VellrosePairing::Env::live("http://sign.example.com");
    // The variable wins over the argument, and baseURL holds the result from the moment the Env is
    // made.
    EXPECT_EQ(env.baseURL, service.origin());
    VellrosePairing pairing(env);
    pairing.claim("AB12", "Desk");
    service.setNextEnvelopeId("e/1 x");
    // The id must stay one path segment, so the slash becomes %2F and the space %20: "e/1 x" gives
    // e%2F1%20x.
    EXPECT_EQ(sendLease(pairing).trackURL, service.origin() + "/app/env/e%2F1%20x");
    EXPECT_EQ(service.http().requestsTo(Service::kEnvelopesPath).size(), 1u);

    // Read again at each request (the given origin is refused once the
    // variable is gone); the track address keeps what it was given.
    ::setenv(kBaseVariable, "ftp://127.0.0.1", 1);
    // The address is turned down before anything is sent, which is why the service's count is
    // still 1 at the end.
    EXPECT_EQ(failureOf([&] { sendLease(pairing); }), Failure::offline("bad URL"));
    ::unsetenv(kBaseVariable);
    EXPECT_EQ(failureOf([&] { sendLease(pairing); }), Failure::offline("bad URL"));
    EXPECT_EQ(service.http().requestsTo(Service::kEnvelopesPath).size(), 1u);
    EXPECT_EQ(pairing.env.baseURL, service.origin());
}

TEST_F(VellroseLiveTest, OnlyHttpsOrLoopbackHttpOriginsAreAskedAnything) {
    // In order: nothing at all, plain http to another host, a scheme other than http even on
    // loopback, no scheme, a user name in the address, a query, and https without a host.
    for (const std::string origin :
         {"", "http://sign.example.com", "ftp://127.0.0.1", "sign.example.com",
          "http://me@127.0.0.1:1", "http://127.0.0.1:1/?x", "https://"}) {
        VellrosePairing pairing(VellrosePairing::Env::live(origin));
        EXPECT_EQ(failureOf([&] { pairing.claim("AB12", "Desk"); }), Failure::offline("bad URL"))
            << origin;
    }
}

TEST_F(VellroseLiveTest, ARedirectIsNotFollowedSoTheBearerStaysWithTheOrigin) {
    VellrosePairing pairing = live();
    pairing.claim("AB12", "Desk");
    qmtest::FakeHttpService elsewhere;
    // The target would answer with a valid empty list, so a client that followed the redirect
    // would report no failure and the check below would catch it.
    elsewhere.route("GET", "/steal",
                    [](const qmtest::FakeRequest &) { return qmtest::FakeReply::json(200, "[]"); });
    // Replaces a single answer on the actions path; the service itself is left as it was.
    service.http().answerNextWith(Service::kActionsPath,
                                  qmtest::FakeReply::redirect(elsewhere.url("/steal")));
    EXPECT_EQ(failureOf([&] { pairing.actionItems(); }), Failure::server(302, ""));
    EXPECT_TRUE(elsewhere.requests().empty());
    // A redirect is a server failure and not a refusal of the token, so the pairing is kept.
    EXPECT_TRUE(pairing.isConnected());
}

TEST_F(VellroseLiveTest, AServiceThatNeverAnswersTimesOut) {
    service.neverAnswer(Service::kClaimPath);
    // A limit of 300 ms keeps the test short; the default would make it wait out the full request
    // limit.
    VellrosePairing pairing = live(std::chrono::milliseconds(300));
    auto failure = failureOf([&] { pairing.claim("AB12", "Desk"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), "Couldn\u2019t reach Vellrose: timed out");
    // The request did reach the service, so this is a real timeout and not a failed connection,
    // and a count of 1 shows that it was not tried again.
    EXPECT_EQ(service.http().requestsTo(Service::kClaimPath).size(), 1u);
    EXPECT_FALSE(pairing.isConnected());
}

TEST_F(VellroseLiveTest, AServiceThatIsGoneIsOfflineWithTheReason) {
    std::string origin;
    {
        // The service is destroyed at the end of the block, which leaves a well-formed loopback
        // origin with nobody listening behind it.
        qmtest::FakeHttpService gone;
        origin = gone.origin();
    }
    VellrosePairing pairing(VellrosePairing::Env::live(origin));
    auto failure = failureOf([&] { pairing.claim("AB12", "Desk"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Failure::Kind::offline);
    // The wording of a refused connection is not fixed here; it must only be present and differ
    // from the two other offline reasons.
    EXPECT_NE(failure->text, "timed out");
    EXPECT_NE(failure->text, "bad URL");
    EXPECT_FALSE(failure->text.empty());
}

TEST_F(VellroseLiveTest, AClaimTheDesktopSecretStoreRefusesLeavesNoPairing) {
    // Set before the claim, so the service accepts the code and hands out a token that then cannot
    // be stored. That is why the message asks for a fresh code.
    secrets->setFailure(platform::SecretStatus::unavailable);
    VellrosePairing pairing = live();
    auto failure = failureOf([&] { pairing.claim("AB12", "Desk"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              "Couldn\u2019t reach Vellrose: the desktop's secret store refused to store the "
              "connection token. The code has been used, so generate a fresh one after fixing "
              "this.");
    // No meta file may remain, or there would be a record of a pairing whose token was not stored.
    EXPECT_FALSE(fs::exists(metaPath));
}

} // namespace vellrose_live_tests
