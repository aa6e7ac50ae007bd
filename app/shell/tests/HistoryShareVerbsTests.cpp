// The history page's marks and covers, a set of past documents as one review,
// the reader command's page, the appearance switch and sharing a file, each
// through its page command.
#include "app/library/history/HistoryCovers.h"
#include "app/library/history/HistoryStore.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShareMenu.h"
#include "app/support/ConfigDocument.h"
#include "app/support/Stats.h"
#include "platform/RunLoop.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Keeps beeps and reader requests for the tests to inspect. Only the page number is taken from the
// opening details, and it stays empty when the command gave none.
struct HistoryRecordingServices : ShellServices {
    int beeps = 0;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> readers;
    void beep() override { ++beeps; }
    void openReader(const std::string& path, const ReaderOpening& how) override { readers.push_back({path, how.page}); }
};

// Commands pass through the real verb dispatch, while web views, tabs and workspace are fakes.
// Effects are read back from the scripts a page was asked to run, the usage counts, the history
// store and the recorded services.
class HistoryShareVerbsTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    std::shared_ptr<HistoryRecordingServices> services = std::make_shared<HistoryRecordingServices>();
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate;

    void SetUp() override {
        // Covers are made on real queues and answered on the main one.
        platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
        qmtest::resetTestHome();
        setProcessValues();
        // Points the counters at a new directory so they start from nothing; the tests compare the
        // whole table of counts, not single rows.
        Stats::_resetForTests(qmtest::makeScratchDir("stats").string());
        HistoryStore::resetForTesting();
        ReviewVerbs::resetForTests();
        ReviewWCHost host;
        host.webViews = factory;
        host.tabs = tabs;
        host.workspace = workspace;
        // Has to come before the first tab is created, since the tab takes its web view from this
        // host.
        setReviewWCHost(host);
        delegate = std::make_shared<AppDelegate>(app, services);
        delegate->attachReviewWindows();
    }
    void TearDown() override {
        // The hooks hold a pointer to a recorder that lived in the test body and is gone by now,
        // so they are dropped first.
        ShareMenu::hooks() = {};
        delegate->windows.clear();
        ReviewVerbs::resetForTests();
        setReviewWCHost({});
        HistoryStore::resetForTesting();
    }

    // Makes a tab that already has content and registers it with the delegate, which keeps it
    // among its windows until TearDown.
    std::shared_ptr<ReviewWC> tab() {
        auto wc = ReviewWC::create("about:blank");
        wc->hasContent = true;
        delegate->windows.push_back(wc);
        return wc;
    }
    // The cast holds because the tab's web view comes from the fake factory, or is a fake that a
    // test put there itself.
    static qmtest::FakeWebView& page(ReviewWC& wc) { return static_cast<qmtest::FakeWebView&>(*wc.web); }
    // Sends the command as the page `from` (the tab's own page by default).
    void send(ReviewWC& wc, const std::string& url, platform::WebView* from = nullptr) {
        const size_t end = url.find('?');
        ReviewCommand c{url, url.substr(8, end == std::string::npos ? std::string::npos : end - 8), &wc,
                        from ? from : wc.web.get()};
        ASSERT_TRUE(ReviewVerbs::dispatch(c, [](const ReviewCommand& c) { FAIL() << c.verb << " not installed"; }));
    }
    // Turns the counters into a map by name. A counter without a row is simply absent, so
    // comparing whole maps also catches counts that should not have happened.
    static std::map<std::string, long long> counts() {
        std::map<std::string, long long> out;
        for (const auto& row : Stats::snapshot()) out[row.id] = row.count;
        return out;
    }
    // Runs the main queue until `done` holds or ten seconds pass.
    static bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) platform::RunLoop::runFor(std::chrono::milliseconds(10));
        // Asked once more after the loop, so a condition met during the last slice still counts.
        return done();
    }
};

// Sends each mark command four times: with path to set the mark, with p to clear it, then without
// a path and with an empty one. The last two must neither answer nor count, which is why two
// scripts and two counts are expected.
TEST_F(HistoryShareVerbsTest, MarksToggleAnswerTheSendingPageAndCountEachWay) {
    struct Case {
        std::string verb, callback, on, off;
        bool (*is)(const std::string&);
    };
    for (const Case& c : {Case{"histfav", "__qmrFavDone", "history.fav", "history.unfav", &HistoryStore::isFavorite},
                          Case{"histpin", "__qmrPinDone", "history.pin", "history.unpin", &HistoryStore::isPinned}}) {
        // Both verbs run in one test, so the counters start again for each of them.
        Stats::_resetForTests(qmtest::makeScratchDir("stats").string());
        auto wc = tab();
        // The history page may sit in a web view other than the tab's own.
        auto other = std::make_shared<qmtest::FakeWebView>();
        auto& sender = *other;
        send(*wc, "qeliz://" + c.verb + "?path=%2Fd%2Fq%22.pdf", other.get());
        EXPECT_TRUE(c.is("/d/q\".pdf")) << c.verb;
        send(*wc, "qeliz://" + c.verb + "?p=%2Fd%2Fq%22.pdf", other.get());
        EXPECT_FALSE(c.is("/d/q\".pdf")) << c.verb;
        send(*wc, "qeliz://" + c.verb, other.get());
        send(*wc, "qeliz://" + c.verb + "?path=", other.get());
        // The path is sent as %2Fd%2Fq%22.pdf and arrives as /d/q".pdf. In the answer it is a
        // quoted script string with slashes and the quote escaped, followed by the new state as
        // true or false.
        const std::string call = "window." + c.callback + " && " + c.callback + "(\"\\/d\\/q\\\".pdf\",";
        EXPECT_EQ(sender.evaluatedScripts(), (Strings{call + "true)", call + "false)"})) << c.verb;
        EXPECT_TRUE(page(*wc).evaluatedScripts().empty()) << c.verb << ": answers go to the sender";
        EXPECT_EQ(counts(), (std::map<std::string, long long>{{c.on, 1}, {c.off, 1}})) << c.verb;
    }
}

TEST_F(HistoryShareVerbsTest, ClearingPinsWithNoneStillCountsOnceAndAnswersAnEmptyList) {
    auto wc = tab();
    send(*wc, "qeliz://histpinclear");
    EXPECT_EQ(page(*wc).evaluatedScripts(), Strings{"window.__qmrPinsDone && __qmrPinsDone([])"});
    EXPECT_EQ(counts(), (std::map<std::string, long long>{{"history.unpin", 1}}));

    HistoryStore::setPinned("/a", true);
    HistoryStore::setPinned("/b", true);
    send(*wc, "qeliz://histpinclear");
    EXPECT_TRUE(HistoryStore::pinnedPaths().empty());
    // One count comes from the command above that found no pins, and one from this command, which
    // removed two.
    EXPECT_EQ(counts()["history.unpin"], 2) << "once per command, however many pins went";
}

// Sixty documents are made and the first 48 are expected back. Missing and empty entries at the
// head of the list do not use up any of the 48 places.
TEST_F(HistoryShareVerbsTest, CoversAnswerForTheFirst48ExistingDocumentsOnly) {
    const fs::path docs = qmtest::makeScratchDir("covers");
    Strings made;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        // Two digits keep the name order equal to the order of creation. The answer's JSON object
        // yields its keys sorted, so d00 to d47 can be compared directly with the first 48 paths
        // made.
        std::snprintf(name, sizeof name, "d%02d.pdf", i);
        made.push_back(qmtest::PdfFixture::pages(1).write(docs / name).string());
    }
    auto wc = tab();
    // Only missing and empty entries: nothing counted, nothing asked.
    send(*wc, "qeliz://histcovers?p=%2Fno%2Fsuch.pdf%0A%0A");
    // This command reads p, not path, so even an existing document gives no answer and no count
    // here.
    send(*wc, "qeliz://histcovers?path=" + made[0]);
    // Missing and empty entries among the documents, and a trailing line feed.
    std::string list = "/no/such.pdf\n\n";
    for (const auto& path : made) list += path + "\n";
    send(*wc, "qeliz://histcovers?p=" + platform::percentEncodeQueryPart(list));
    // The opening brace is part of the search, so the wait ends at an answer that carries an
    // object.
    ASSERT_TRUE(pumpUntil([&] { return page(*wc).evaluatedContaining("__qmrCovers({"); }));
    Strings scripts;
    for (const auto& script : page(*wc).evaluatedScripts())
        if (script.find("__qmrCovers") != std::string::npos) scripts.push_back(script);
    ASSERT_EQ(scripts.size(), 1u) << "one answer, for the command with documents";
    const std::string prefix = "window.__qmrCovers && __qmrCovers(";
    ASSERT_EQ(scripts[0].rfind(prefix, 0), 0u);
    // Cuts off the call in front and the closing parenthesis at the end, leaving just the JSON
    // argument.
    const auto map = nlohmann::json::parse(scripts[0].substr(prefix.size(), scripts[0].size() - prefix.size() - 1));
    Strings keys;
    for (const auto& [key, cover] : map.items()) {
        keys.push_back(key);
        EXPECT_EQ(cover.get<std::string>().rfind("file://", 0), 0u);
    }
    EXPECT_EQ(keys, Strings(made.begin(), made.begin() + 48));
    EXPECT_EQ(counts(), (std::map<std::string, long long>{{"history.covers", 1}}));
}

// Watches the page through a weak pointer while a cover is pending, then replaces it and checks
// that the late answer is not delivered to the page that took its place.
TEST_F(HistoryShareVerbsTest, CoversForAPageThatWentAwayGoNowhere) {
    const std::string doc = qmtest::PdfFixture::pages(1).write(qmtest::makeScratchDir("gone") / "g.pdf").string();
    auto wc = tab();
    factory->made.clear(); // the tab's page lives only in the tab
    std::weak_ptr<platform::WebView> sent = wc->web;
    // Taken before the command so that any extra owner the pending answer might add would show as
    // a higher count.
    const long holders = sent.use_count();
    send(*wc, "qeliz://histcovers?p=" + platform::percentEncodeQueryPart(doc));
    EXPECT_EQ(sent.use_count(), holders) << "the pending answer does not keep the page alive";
    // The tab moves on to another page before the cover is made.
    wc->web = std::make_shared<qmtest::FakeWebView>();
    ASSERT_TRUE(sent.expired());
    // A file in the cover directory is the sign that the work was done. The directory may not
    // exist yet, so it is tested first and errors go into a code instead of being thrown.
    ASSERT_TRUE(pumpUntil([&] {
        std::error_code ec;
        return fs::exists(HistoryCovers::dir(), ec) && !fs::is_empty(HistoryCovers::dir(), ec);
    }));
    // Gives the finished cover time to come back through the main queue; checking at once could
    // pass merely because the answer had not arrived.
    platform::RunLoop::runFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(page(*wc).evaluatedContaining("__qmrCovers"));
}

TEST_F(HistoryShareVerbsTest, LibraryTakesTheLineListOfExistingItems) {
    const fs::path folder = qmtest::makeScratchDir("lib");
    const std::string doc = qmtest::PdfFixture::pages(1).write(folder / "a.pdf").string();
    auto wc = tab();
    wc->sourcePaths = {"/before"};
    // A JSON array under paths is not the form this command takes, and the next command names
    // nothing that exists. Both must leave the earlier sources and the counts untouched.
    send(*wc, "qeliz://histlib?paths=" + platform::percentEncodeQueryPart(nlohmann::json{doc}.dump()));
    send(*wc, "qeliz://histlib?p=%2Fno%2Fsuch%0A");
    EXPECT_EQ(wc->sourcePaths, Strings{"/before"});
    EXPECT_TRUE(counts().empty());
    // Missing and empty lines are dropped and the rest keeps its order; a folder is accepted as
    // well as a document.
    send(*wc, "qeliz://histlib?p=" + platform::percentEncodeQueryPart("/no/such\n" + folder.string() + "\n\n" +
                                                                             doc + "\n"));
    EXPECT_EQ(wc->sourcePaths, (Strings{folder.string(), doc}));
    EXPECT_EQ(wc->reviewMode, std::nullopt);
    EXPECT_EQ(counts(), (std::map<std::string, long long>{{"history.as_library", 1}}));
}

TEST_F(HistoryShareVerbsTest, ReaderOpensAtTheGivenPageWhenItIsADecimalNumber) {
    // A sign is allowed, but a leading space (%20 decodes to one) or trailing letters make the
    // value no number. Of two page values the first wins. A page that cannot be read still opens
    // the reader, only without a page.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"&page=12", 12}, {"&page=+3", 3}, {"&page=-2", -2}, {"&page=abc", std::nullopt},
        {"&page=", std::nullopt}, {"&page", std::nullopt}, {"&page=%204", std::nullopt},
        {"&page=7x", std::nullopt}, {"", std::nullopt}, {"&page=5&page=6", 5}};
    auto wc = tab();
    for (const auto& [query, want] : cases) {
        services->readers.clear();
        send(*wc, "qeliz://reader?path=%2Fd%2Fr.pdf" + query);
        ASSERT_EQ(services->readers.size(), 1u) << query;
        EXPECT_EQ(services->readers[0].first, "/d/r.pdf");
        EXPECT_EQ(services->readers[0].second, want) << query;
    }
    services->readers.clear();
    send(*wc, "qeliz://reader?page=3");
    EXPECT_TRUE(services->readers.empty()) << "no path, no reader";
    // Ten cases give ten counts; the command without a path adds none.
    EXPECT_EQ(counts(), (std::map<std::string, long long>{{"doc.open", long(cases.size())}}));
}

TEST_F(HistoryShareVerbsTest, AppearanceFlipsFromWhatShowsNow) {
    auto wc = tab();
    // Starts from a fixed value, so the expected sequence of light and then dark does not depend
    // on the desktop's own setting.
    delegate->applyConfig("appearance", "dark");
    send(*wc, "qeliz://appearance");
    EXPECT_EQ(loadConfig().value("appearance", ""), "light");
    send(*wc, "qeliz://appearance");
    EXPECT_EQ(loadConfig().value("appearance", ""), "dark");
}

// ---- sharing

struct ShareRecorder {
    std::vector<platform::WebView*> shownOver;
    std::vector<ShareMenu::Choice> choices;
    std::vector<Strings> launched;
    // When false, the launch reports that the command did not start and its ending callback is not
    // kept.
    bool launchStarts = true;
    std::vector<std::function<void(ShareMenu::Ended)>> endings;
    // Replaces the share menu's hooks, so no popover appears and no program runs. The closures
    // point at this recorder, which has to stay alive for as long as they may be called.
    void install() {
        ShareMenu::hooks().present = [this](platform::WebView& page, std::vector<ShareMenu::Choice> given) {
            shownOver.push_back(&page);
            choices = std::move(given);
        };
        ShareMenu::hooks().launch = [this](const Strings& argv, std::function<void(ShareMenu::Ended)> ended) {
            launched.push_back(argv);
            if (launchStarts) endings.push_back(std::move(ended));
            return launchStarts;
        };
    }
    // Runs a choice by its title from the list most recently presented; an unknown title fails the
    // test instead of being passed over.
    void choose(const std::string& title) {
        for (const auto& choice : choices)
            if (choice.title == title) return choice.run();
        ADD_FAILURE() << "no choice " << title;
    }
};

TEST_F(HistoryShareVerbsTest, ShareOffersAnExistingFileAndBeepsForAMissingOne) {
    ShareRecorder share;
    share.install();
    auto wc = tab();
    send(*wc, "qeliz://share");
    EXPECT_EQ(services->beeps, 0) << "no path: nothing at all";
    // A path that does not exist and an empty path each beep once, unlike the command above that
    // has no path at all.
    send(*wc, "qeliz://share?path=%2Fno%2Fsuch.pdf");
    send(*wc, "qeliz://share?path=");
    EXPECT_EQ(services->beeps, 2);
    EXPECT_TRUE(share.shownOver.empty()) << "nothing to share, no popover";

    // The space and the ampersand in the name would break the query if left unencoded. The mail
    // command gets the path as one argument of its own, so it must appear there unchanged.
    const std::string doc = qmtest::PdfFixture::pages(1).write(qmtest::makeScratchDir("share") / "a b&c.pdf").string();
    auto other = std::make_shared<qmtest::FakeWebView>();
    send(*wc, "qeliz://share?p=" + platform::percentEncodeQueryPart(doc), other.get());
    ASSERT_EQ(share.shownOver, std::vector<platform::WebView*>{other.get()}) << "over the page that asked";
    Strings titles;
    for (const auto& choice : share.choices) titles.push_back(choice.title);
    EXPECT_EQ(titles, (Strings{"Email\u2026", "Copy File", "Show in Files"}));

    share.choose("Email\u2026");
    EXPECT_EQ(share.launched, (std::vector<Strings>{{"xdg-email", "--attach", doc}}));
    ASSERT_EQ(share.endings.size(), 1u);
    // Plays the mail command ending with status 0 and no message, which must not cause a beep.
    share.endings.back()({0, ""});
    share.choose("Copy File");
    EXPECT_EQ(workspace->clipboard, "file:" + doc);
    share.choose("Show in Files");
    EXPECT_EQ(workspace->revealed, (std::vector<Strings>{{doc}}));
    EXPECT_EQ(services->beeps, 2) << "every choice was carried out";

    // What cannot be done beeps and says why in the page that asked: a mail
    // command that found no mail program, a failing one, none at all, no
    // clipboard.
    struct Case {
        std::function<void()> act;
        const char* said;
    };
    // The order matters: launchStarts and hasClipboard stay false once a case has cleared them, so
    // both cases that need the mail command to start come first.
    const Case cases[] = {
        {[&] {
             share.choose("Email\u2026");
             // Status 3 together with this text leads to the message about a missing mail program,
             // while status 4 with no text in the next case leads to the general failure message.
             share.endings.back()({3, "xdg-email: no method available for opening 'mailto:'"});
         },
         ShareMenu::kNoMailProgram},
        {[&] { share.choose("Email\u2026"); share.endings.back()({4, ""}); }, ShareMenu::kMailProgramFailed},
        {[&] { share.launchStarts = false; share.choose("Email\u2026"); }, ShareMenu::kNoMailCommand},
        {[&] { workspace->hasClipboard = false; share.choose("Copy File"); }, ShareMenu::kCopyFailed},
    };
    int beeps = services->beeps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        // Counted on the tab's own page rather than on the other web view that sent the share
        // command; each failure must add exactly one script there.
        const size_t before = page(*wc).evaluatedScripts().size();
        c.act();
        EXPECT_EQ(services->beeps, ++beeps);
        const Strings scripts = page(*wc).evaluatedScripts();
        ASSERT_EQ(scripts.size(), before + 1);
        EXPECT_NE(scripts.back().find("__qmrToast"), std::string::npos);
        EXPECT_NE(scripts.back().find(c.said), std::string::npos) << scripts.back();
    }
}

// The anchor is 150 in from the right edge and 50 up from the bottom: 1200 by 800 gives 1050 and
// 750. At a width of 90 the result would be -60, so it is held at 0.
TEST(ShareMenu, AnchorSitsOverTheStatusBarNeverLeftOfThePage) {
    struct Case {
        int width, height, x, y;
    };
    for (const Case& c : {Case{1200, 800, 1050, 750}, Case{150, 800, 0, 750}, Case{90, 400, 0, 350}}) {
        const auto at = ShareMenu::anchor(c.width, c.height);
        EXPECT_EQ(at.x, c.x) << c.width;
        EXPECT_EQ(at.y, c.y) << c.height;
    }
}

} // namespace
