// Share links fetched end to end over real HTTPS: QmrShareOpen::fetch against
// the loopback share host answering for both share host names, with the
// size cap at its exact edge, redirects within and out of the two hosts,
// each status's notice, an answer that is not a PDF and a certificate from
// a CA nobody trusts. After every failure "Shared with me" holds nothing new.
#include "app/accounts/share/QmrShareOpen.h"

#include "app/accounts/QmrOnline.h"
#include "platform/Defaults.h"
#include "platform/http/TestTrust.h"
#include "platform/testing/FakeShareHost.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using QmrShareOpen::Failure;
using QmrShareOpen::FailureKind;
using qmtest::FakeShareHost;

namespace {

// 50 * 1024 * 1024 = 52428800, the largest document a share may have; the tests use this size and
// the next byte up.
constexpr std::uint64_t kShareCap = 52428800;

// A folder that does not exist yet only sets `ec` and gives the end iterator, so the result is an
// empty set and a first failure can be compared with "nothing there".
std::set<std::string> sharedFolderNames() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(QmrShareOpen::folder(), ec))
        names.insert(entry.path().filename().string());
    return names;
}

Failure shareNetwork(const std::string &text) {
    return Failure{FailureKind::network, text};
}

class ShareOpenHttps : public ::testing::Test {
protected:
    // The share host default is a bare host name while the endpoint default is a whole https
    // origin. Both are in place before any test body calls fetch.
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        platform::Defaults::standard().set(QmrOnline::kShareHostKey,
                                           std::string(FakeShareHost::shareHost));
        platform::Defaults::standard().set(QmrOnline::kEndpointKey,
                                           std::string("https://") + FakeShareHost::appHost);
        host = std::make_unique<FakeShareHost>();
    }
    void TearDown() override {
        // The server goes first, then the two defaults, which belong to the process and would
        // otherwise be seen by tests that run later.
        host.reset();
        platform::Defaults::standard().remove(QmrOnline::kShareHostKey);
        platform::Defaults::standard().remove(QmrOnline::kEndpointKey);
    }

    // Requests made here name the share host, so the app host is reached only when a scripted
    // answer redirects to it.
    QmrShareOpen::Request link(const std::string &id,
                               std::optional<std::string> title = std::nullopt) {
        return {id, FakeShareHost::shareHost, std::move(title)};
    }

    // Runs fetch to its answer on the main queue.
    QmrShareOpen::Outcome fetchNow(const QmrShareOpen::Request &request) {
        // The callback writes to this local by reference, so it has to run before the function
        // returns; runUntilIdle is what drives it there.
        std::optional<QmrShareOpen::Outcome> outcome;
        QmrShareOpen::fetch(request, [&](QmrShareOpen::Outcome o) { outcome = std::move(o); });
        dispatcher->runUntilIdle();
        EXPECT_TRUE(outcome.has_value()) << "done never ran";
        // EXPECT_TRUE does not stop the test, so a missing answer becomes a failure whose text
        // matches no expected one, instead of an exception from an empty optional.
        return outcome.value_or(shareNetwork("no answer"));
    }

    // A failure that leaves "Shared with me" as it was.
    void expectFailure(const std::string &id, const Failure &expected) {
        // The helper runs for many ids, and the trace puts the id into every message reported from
        // here or from fetchNow.
        SCOPED_TRACE(id);
        auto before = sharedFolderNames();
        auto outcome = fetchNow(link(id, "Title"));
        // The streamed std::get is evaluated only when the assertion fails, which is when the
        // outcome holds a string. A failure here leaves this helper, not the calling test.
        ASSERT_TRUE(std::holds_alternative<Failure>(outcome))
            << "saved as " << std::get<std::string>(outcome);
        EXPECT_EQ(std::get<Failure>(outcome), expected) << std::get<Failure>(outcome).text;
        // A partly written file left in the folder would show up as an extra name.
        EXPECT_EQ(sharedFolderNames(), before);
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::unique_ptr<FakeShareHost> host;
};

} // namespace

TEST_F(ShareOpenHttps, FiftyMiBIsSavedAndOneByteMoreIsTooLarge) {
    auto exact = FakeShareHost::pdf(kShareCap);
    // The request below carries the title "Link title", so the expected name proves that the
    // server's file name wins over the link's title.
    exact.headers.emplace_back("Content-Disposition", "attachment; filename=\"Lease.pdf\"");
    host->script("Exact50", exact);
    host->script("Over50a", FakeShareHost::pdf(kShareCap + 1));
    // With `true` the answer is sent in chunks without announcing its length, so the extra byte
    // can be noticed only by counting what arrives.
    host->script("Over50c", FakeShareHost::pdf(kShareCap + 1, true));

    auto saved = fetchNow(link("Exact50", "Link title"));
    ASSERT_TRUE(std::holds_alternative<std::string>(saved)) << std::get<Failure>(saved).text;
    fs::path path = std::get<std::string>(saved);
    // The saved name is the stem of the server's file name, the share id in brackets, then the
    // extension: "Lease.pdf" and Exact50 give "Lease (Exact50).pdf".
    EXPECT_EQ(path, QmrShareOpen::folder() / "Lease (Exact50).pdf");
    EXPECT_EQ(fs::file_size(path), kShareCap);
    // The comparison is with the whole folder, so it also requires that the folder was empty when
    // the test began.
    EXPECT_EQ(sharedFolderNames(), std::set<std::string>{"Lease (Exact50).pdf"});
    auto seen = host->requests();
    // This must be an ASSERT, because the next lines index the first element.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/f/Exact50");
    EXPECT_EQ(seen[0].query, "dl=1");

    expectFailure("Over50a", {FailureKind::tooLarge, {}}); // announced
    expectFailure("Over50c", {FailureKind::tooLarge, {}}); // chunked, counted
}

TEST_F(ShareOpenHttps, RedirectsStayWithinTheTwoHosts) {
    host->script("ToApp1",
                 FakeShareHost::redirect(FakeShareHost::url("Doc01", FakeShareHost::appHost)));
    host->script("Doc01", FakeShareHost::pdf(5000));
    // This target is on neither of the two hosts.
    host->script("Away01", FakeShareHost::redirect("https://elsewhere.example/f/Doc01?dl=1"));
    // The host is an accepted one here, but the scheme drops to plain http, which has to be
    // refused as well.
    host->script("Plain1", FakeShareHost::redirect(std::string("http://") + FakeShareHost::appHost +
                                                   "/f/Doc01?dl=1"));
    // Each hop stays on an accepted host, so the host rule never ends this one; only a limit on
    // the number of hops does.
    host->script("Loop01",
                 FakeShareHost::redirect(FakeShareHost::url("Loop01", FakeShareHost::appHost)));

    auto followed = fetchNow(link("ToApp1"));
    ASSERT_TRUE(std::holds_alternative<std::string>(followed)) << std::get<Failure>(followed).text;
    // The id in the name is that of the link that was opened, ToApp1, not Doc01 where the redirect
    // led. The request has no title, so the general name is used.
    EXPECT_EQ(fs::path(std::get<std::string>(followed)).filename(), "Shared document (ToApp1).pdf");
    auto seen = host->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].host, FakeShareHost::appHost);

    // A redirect that is not followed is reported as the 302 itself, in the same words as other
    // unexpected statuses.
    expectFailure("Away01", shareNetwork("The share server answered 302."));
    expectFailure("Plain1", shareNetwork("The share server answered 302."));
    // The host's request list keeps growing through the test, so the loop is measured as a
    // difference: the first request plus at most ten redirects makes 11.
    size_t before = host->requests().size();
    expectFailure("Loop01", shareNetwork("The share server answered 302."));
    EXPECT_LE(host->requests().size() - before, 11u);
}

TEST_F(ShareOpenHttps, EachRefusingAnswerGivesItsNotice) {
    // Each case holds a scripted answer, the failure fetch must give for it, and the title and
    // body message() must make of that failure.
    struct Case {
        const char *id;
        FakeShareHost::Answer answer;
        Failure failure;
        const char *title;
        const char *body;
    };
    auto partial = FakeShareHost::pdf(3000);
    // The body is still a PDF, so only the status can be the reason for refusing it: a partial
    // answer is not the whole document.
    partial.status = 206;
    // 404 and 410 share one kind and one notice, network failures show their own text as the body,
    // and the last case shows that a 200 alone is not enough when the body is HTML.
    const Case cases[] = {
        {"Locked1",
         FakeShareHost::status(401, "<html>passcode</html>"),
         {FailureKind::locked, {}},
         "This share has a passcode",
         "Open the link in your browser, enter the passcode, and save the document from there."},
        {"ViewOn1",
         FakeShareHost::status(403, "<html>view only</html>"),
         {FailureKind::downloadOff, {}},
         "The sender kept this one on the web",
         "This link is set to view-only, so it stays on the share page. You can read it there."},
        {"Gone404",
         FakeShareHost::status(404),
         {FailureKind::notFound, {}},
         "That shared document is no longer available",
         "The sender may have removed it or the link expired."},
        {"Gone410",
         FakeShareHost::status(410, "<html>gone</html>"),
         {FailureKind::notFound, {}},
         "That shared document is no longer available",
         "The sender may have removed it or the link expired."},
        {"Part206", partial, shareNetwork("The share server answered 206."),
         "Quillmar could not reach the share", "The share server answered 206."},
        {"Same304", FakeShareHost::status(304), shareNetwork("The share server answered 304."),
         "Quillmar could not reach the share", "The share server answered 304."},
        {"Html200",
         FakeShareHost::status(200, "<html><body>Sign in</body></html>"),
         {FailureKind::notPDF, {}},
         "That link did not bring back a document",
         "Try the link again in your browser."},
    };
    for (const auto &c : cases) {
        host->script(c.id, c.answer);
        expectFailure(c.id, c.failure);
        auto [title, body] = QmrShareOpen::message(c.failure);
        // The trace inside expectFailure has ended by now, so the id is added by hand.
        EXPECT_EQ(title, c.title) << c.id;
        EXPECT_EQ(body, c.body) << c.id;
    }
    // The first test covers how this failure arises; only its wording is checked here.
    EXPECT_EQ(QmrShareOpen::message({FailureKind::tooLarge, {}}),
              (std::pair<std::string, std::string>{
                  "That shared document is larger than a share can be",
                  "Open the link in your browser and save it from there."}));
}

TEST_F(ShareOpenHttps, ACertificateFromAnotherCAIsRefused) {
    FakeShareHost stranger(false); // a CA of its own, trusted by nobody
    stranger.script("Cert01", FakeShareHost::pdf(1000));
    // Both host names now lead to the stranger's port while the trusted CA remains the fixture
    // host's, so the connection succeeds but the certificate cannot be verified. The stranger has
    // to exist first, since its port is needed.
    platform::http::setTestTrust(platform::http::TestTrust{
        host->caFile(),
        {{FakeShareHost::shareHost, stranger.port()}, {FakeShareHost::appHost, stranger.port()}}});
    auto before = sharedFolderNames();
    auto outcome = fetchNow(link("Cert01"));
    ASSERT_TRUE(std::holds_alternative<Failure>(outcome));
    // The text of a certificate error is not fixed, so the kind is compared and the text only has
    // to be present; expectFailure would demand an exact match.
    EXPECT_EQ(std::get<Failure>(outcome).kind, FailureKind::network);
    EXPECT_FALSE(std::get<Failure>(outcome).text.empty());
    EXPECT_EQ(sharedFolderNames(), before);
    // The refusal comes during the handshake, before any HTTP request, so the stranger never
    // learns which share was asked for.
    EXPECT_TRUE(stranger.requests().empty());
}
