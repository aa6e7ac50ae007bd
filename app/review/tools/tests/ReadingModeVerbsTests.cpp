// The reader's window-level commands through the router of a review tab on
// fakes: which web addresses "openurl" hands to the browser, the one idle
// inhibit of "keepawake", the system-log line of "rmdiag", and form links whose
// refusal lines must stay one line each.
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/AssistVerbs.h"
#include "app/review/tools/ReadingModeVerbs.h"
#include "app/review/tools/ReviewTools.h"
#include "app/review/tools/TrustedWebHosts.h"
#include "app/support/ProcessValues.h"
#include "platform/Defaults.h"
#include "platform/SystemLog.h"
#include "platform/url/UrlComponents.h"

namespace {

class ReadingModeVerbsTest : public ReaderRoadTest {
protected:
    struct Activity {
        std::string reason;
        ActivityToken token = 0;
        bool ended = false;
    };
    std::vector<Activity> activities;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        ReviewTools::install();
        AssistVerbs::install();
        ReviewWCHost host = reviewWCHost();
        host.beginActivity = [this](const std::string& reason) {
            activities.push_back({reason, ActivityToken(100 + activities.size())});
            return activities.back().token;
        };
        host.endActivity = [this](ActivityToken token) {
            for (auto& a : activities)
                if (a.token == token) {
                    EXPECT_FALSE(a.ended) << "ended twice: " << token;
                    a.ended = true;
                }
        };
        setReviewWCHost(host);
    }
    void TearDown() override {
        platform::Defaults::standard().remove(TrustedWebHosts::kMakerSiteHostKey);
        platform::Defaults::standard().remove(TrustedWebHosts::kAccountServiceHostKey);
        ReaderRoadTest::TearDown();
    }

    // Through the tab's router, as its page would send it.
    static void send(ReviewWC& wc, const std::string& url) {
        EXPECT_EQ(wc.decidePolicyFor(command(url)), platform::NavigationPolicy::cancel) << url;
    }
    static std::string q(const std::string& v) { return platform::percentEncodeQueryPart(v); }
    int held() const {
        return int(std::count_if(activities.begin(), activities.end(), [](const Activity& a) { return !a.ended; }));
    }
};

TEST_F(ReadingModeVerbsTest, OpenUrlOpensHttpsOnTheFiveTrustedHostsOnly) {
    const std::string site = kBrand.domain;
    ASSERT_FALSE(site.empty());
    platform::Defaults::standard().set(TrustedWebHosts::kMakerSiteHostKey, "maker.example");
    platform::Defaults::standard().set(TrustedWebHosts::kAccountServiceHostKey, "accounts.maker.example");
    EXPECT_EQ(TrustedWebHosts::hosts(), (std::vector<std::string>{"accounts.maker.example", site, "www." + site,
                                                                   "maker.example", "www.maker.example"}));
    struct Case {
        std::string url;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"https://" + site + "/help", true},
        {"https://www." + site + "/", true},
        {"https://maker.example/about?x=1", true},
        {"https://www.maker.example", true},
        {"https://accounts.maker.example/native/authorize", true},
        {"http://" + site + "/", false},             // not HTTPS
        {"HTTPS://" + site + "/", false},            // the scheme as written
        {"Https://www." + site + "/", false},
        {"https://WWW." + site + "/", false},        // hosts compare exactly
        {"https://www.accounts.maker.example/", false}, // no www form of the account service
        {"https://" + site + ".evil.example/", false},
        {"https://evil.example/" + site, false},
        {"https:///" + site, false},                 // no host at all
        {"https://exa mple.com/", false},            // does not parse
        {"javascript:alert(1)//" + site, false},
        {"file:///etc/passwd", false},
    };
    auto wc = readerTab();
    for (const auto& c : cases) {
        opened.clear();
        send(*wc, "qeliz://openurl?url=" + q(c.url));
        d->runUntilIdle();
        EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
    }
    opened.clear();
    send(*wc, "qeliz://openurl");
    send(*wc, "qeliz://openurl?url");
    send(*wc, "qeliz://openurl?url=");
    EXPECT_TRUE(opened.empty());

    // Unset or empty settings trust nothing: only the brand's two hosts remain.
    platform::Defaults::standard().remove(TrustedWebHosts::kMakerSiteHostKey);
    platform::Defaults::standard().set(TrustedWebHosts::kAccountServiceHostKey, "");
    EXPECT_EQ(TrustedWebHosts::hosts(), (std::vector<std::string>{site, "www." + site}));
    for (const std::string url : {"https://maker.example/", "https://www.maker.example/",
                                  "https://accounts.maker.example/", "https://www./", "https://"})
        send(*wc, "qeliz://openurl?url=" + q(url));
    send(*wc, "qeliz://openurl?url=" + q("https://" + site + "/"));
    d->runUntilIdle();
    EXPECT_EQ(opened, std::vector<std::string>{"https://" + site + "/"});
}

TEST_F(ReadingModeVerbsTest, KeepAwakeHoldsOneInhibitPerWindow) {
    auto wc = readerTab();
    send(*wc, "qeliz://keepawake?on=1");
    send(*wc, "qeliz://keepawake?on=1");
    ASSERT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities[0].reason, "Quillmar Reading Mode");
    EXPECT_EQ(wc->readAwake, std::optional<ActivityToken>(activities[0].token));

    // Any value but exactly "1" ends it, once; a second end finds nothing held.
    for (const std::string off : {"qeliz://keepawake?on=0", "qeliz://keepawake?on=true"}) {
        send(*wc, off);
        EXPECT_EQ(held(), 0) << off;
        EXPECT_FALSE(wc->readAwake) << off;
    }
    send(*wc, "qeliz://keepawake?on=1");
    EXPECT_EQ(held(), 1);
    send(*wc, "qeliz://keepawake");
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(activities.size(), 2u);

    // Each window holds its own; read-aloud's activity is apart from it.
    auto other = readerTab("/tmp/qmr-road/B.pdf");
    send(*wc, "qeliz://keepawake?on=1");
    send(*other, "qeliz://keepawake?on=1");
    EXPECT_EQ(held(), 2);
    send(*other, "qeliz://keepawake?on=0");
    EXPECT_EQ(held(), 1);
    EXPECT_TRUE(wc->readAwake);
    // A new page in the tab has no reading mode up; closing the window lets
    // go of what it still holds.
    wc->pageFinished();
    EXPECT_EQ(held(), 0);
    send(*wc, "qeliz://keepawake?on=1");
    EXPECT_EQ(held(), 1);
    wc->windowWillClose();
    EXPECT_EQ(held(), 0);
}

TEST_F(ReadingModeVerbsTest, ReadingModeDeclinedWritesOneSystemLogLine) {
    struct Case {
        std::string query;
        std::optional<std::string> source;
        std::string line;
    };
    const std::string head = "Quillmar ReadingMode declined: ";
    const std::vector<Case> cases = {
        {"", "/docs/Annual Report.pdf", "reason=too-little-text words=? pages=? file=Annual Report.pdf"},
        {"?err=&words=&pages=", "/docs/a.pdf", "reason=too-little-text words= pages= file=a.pdf"},
        {"?err=scanned&words=12&pages=3", "/docs/scans/", "reason=scanned words=12 pages=3 file=scans"},
        {"?words=40", std::nullopt, "reason=too-little-text words=40 pages=? file=?"},
        {"?err=" + q("x\nQuillmar ReadingMode declined: forged") + "&pages=" + q("1\r\n2"),
         "/docs/two\nlines.pdf",
         "reason=x Quillmar ReadingMode declined: forged words=? pages=1 2 file=two lines.pdf"},
    };
    for (const auto& c : cases) {
        auto wc = readerTab(c.source.value_or("/x.pdf"));
        if (!c.source) wc->sourcePaths.clear();
        const std::string url = "qeliz://rmdiag" + c.query;
        EXPECT_EQ(ReadingModeVerbs::declinedLine(ReviewCommand{url, "rmdiag", wc.get(), wc->web.get()}),
                  head + c.line)
            << c.query;
    }

    // Through the router: the line reaches the system log (echoed here) and
    // nothing reaches the page or the reader log.
    auto wc = readerTab("/docs/Annual Report.pdf");
    const size_t scripts = page(*wc).evaluatedScripts().size();
    const size_t logLines = readerLogMessages().size();
    platform::SystemLog::setEcho(true);
    testing::internal::CaptureStderr();
    send(*wc, "qeliz://rmdiag?words=" + q("3\n4"));
    const std::string echoed = testing::internal::GetCapturedStderr();
    platform::SystemLog::setEcho(false);
    EXPECT_EQ(echoed, head + "reason=too-little-text words=3 4 pages=? file=Annual Report.pdf\n");
    EXPECT_EQ(page(*wc).evaluatedScripts().size(), scripts);
    EXPECT_EQ(readerLogMessages().size(), logLines);
}

TEST(LogLines, LineBreaksBecomeSpaces) {
    using platform::SystemLog::oneLine;
    EXPECT_EQ(oneLine("a\nb\rc\r\nd\ve\ff"), "a b c d e f");
    EXPECT_EQ(oneLine("a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d"), "a b c d");
    EXPECT_EQ(oneLine("caf\xC3\xA9 \xE2\x80\x94 \xC2"), "caf\xC3\xA9 \xE2\x80\x94 \xC2");
}

TEST_F(ReadingModeVerbsTest, FormLinkRefusalsStayOneLine) {
    auto wc = readerTab("/tmp/qmr-road/no-such.pdf");
    // A link that does not parse, with a forged second line after it.
    send(*wc, "qeliz://formlink?url=" + q("https://example.com/a\nidentity: forged") +
                  "&page=1&name=site&rect=1,2,3,4");
    // A well-formed link the document does not carry, with a field name that breaks lines.
    send(*wc, "qeliz://formlink?url=" + q("https://example.com/b") + "&page=2&name=" + q("site\r\nforged") +
                  "&rect=1,nan,inf,2,3,4");
    d->runUntilIdle();
    const auto lines = readerLogMessages();
    EXPECT_EQ(countContaining(lines, "formlink refused: https://example.com/a identity: forged"), 1);
    EXPECT_EQ(countContaining(lines,
                              "formlink refused: https://example.com/b is not the web-link action of site forged on page 2"),
              1);
    for (const auto& line : lines) EXPECT_NE(line.rfind("identity: forged", 0), 0u) << line;
    for (const auto& line : lines) EXPECT_NE(line.rfind("forged", 0), 0u) << line;
    EXPECT_TRUE(opened.empty());
}

} // namespace
