// Cross-document links across reader windows on fakes: link mode and its
// label, finishing into links.json (and a links.json that refuses the new
// link), following a link to an open or a closed document, and the focus
// request that the document's first "links" answer carries once.
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/support/LinksStore.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Drives the link verbs from fake reader pages through ReviewVerbs into the delegate, and checks
// what comes out: scripts to the readers, the stored links, and documents asked to open. A page's
// part is played by a canned answer, set with exposes() before send() delivers the verb. The
// delegate carries state from one verb to the next in two slots, the pending first end of a link
// and the pending focus for a document still to open. Tests call forget() between steps, so that
// the scripts they compare belong to the last step.
struct OpenedReader {
    std::string path;
    std::optional<std::int64_t> page;
    bool operator==(const OpenedReader &) const = default;
};

// Records the request without making a window, so a document "opened" this way stays closed until
// a test adds a reader for it.
struct LinkServices : ShellServices {
    std::vector<OpenedReader> opened;
    void openReader(const std::string &path, const ReaderOpening &how) override {
        opened.push_back({path, how.page});
    }
};

// The tests compare whole scripts with these strings, so a change in the wording or the guard
// around a call has to be made here too.
constexpr const char *kLinkingToast =
    "if(window.__qmrToast){__qmrToast(\"Linking: select a passage in another document, then Link "
    "here\")}";
constexpr const char *kCreatedToast = "if(window.__qmrToast){__qmrToast(\"Link created\")}";
constexpr const char *kModeOff = "if(window.qmrLinkMode){qmrLinkMode(false,\"\")}";
constexpr const char *kReload = "if(window.qmrReloadLinks){qmrReloadLinks()}";

// The page is JSON and not an integer, so that a test can pass a page of the wrong type, such as
// the text "7".
json endpoint(const std::string &path, json page, const std::string &text) {
    return {{"path", path}, {"page", std::move(page)}, {"text", text}};
}

class AppDelegateLinksTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<LinkServices> services = std::make_shared<LinkServices>();
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<ReviewWC> contract, annex, tool;

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        ReviewWCHost host;
        host.webViews = factory;
        host.tabs = tabs;
        // Set before the readers are created below, since page() casts their web views to the fake
        // type on the strength of this factory.
        setReviewWCHost(host);
        delegate = std::make_shared<AppDelegate>(app, services);
        delegate->attachReviewWindows();
        contract = reader("/docs/contract.pdf");
        annex = reader("/docs/annex.pdf");
        // It has the same path as contract and differs in the reader flag alone, so a broadcast
        // that ignored the flag would show up in its scripts.
        tool = reader("/docs/contract.pdf");
        tool->isReader = false; // a tool tab on the same file hears nothing
    }
    void TearDown() override {
        // The windows go while the hosts are still set. The verb handlers and both hosts live
        // outside the fixture, so without these resets the next test would start with this one's.
        delegate->windows.clear();
        ReviewVerbs::resetForTests();
        setReviewWCHost({});
        setReviewLifecycleHost({});
    }

    // The source path is what ties a window to a link: a jump to "/docs/annex.pdf" finds the
    // reader through it, and a "links" answer gives it as "self".
    std::shared_ptr<ReviewWC> reader(const std::string &path) {
        auto wc = ReviewWC::create("about:blank");
        wc->isReader = true;
        wc->sourcePaths = {path};
        delegate->windows.push_back(wc);
        return wc;
    }
    static qmtest::FakeWebView &page(ReviewWC &wc) { return static_cast<qmtest::FakeWebView &>(*wc.web); }
    // The page answers the endpoint and link-to-follow globals with `answer`.
    static void exposes(ReviewWC &wc, platform::ScriptResult answer) {
        // The answer is captured by copy because the responder runs later, when a verb is sent. It
        // stays in force until the next exposes(), so one answer can serve several verbs.
        page(wc).evaluateResponder = [answer](const std::string &script) {
            if (script.find("__qmrLinkEndpoint") != std::string::npos ||
                script.find("__qmrLinkJump") != std::string::npos)
                return answer;
            // Other scripts, such as toasts, succeed with null, so they are never mistaken for an
            // endpoint.
            return platform::ScriptResult::success(nullptr);
        };
    }
    static void exposes(ReviewWC &wc, const json &object) {
        // The page hands over its object as JSON text, hence the dump; an object passed as such is
        // refused, as the first test shows.
        exposes(wc, platform::ScriptResult::success(object.dump()));
    }
    void send(ReviewWC &wc, const std::string &url) {
        std::string verb = url.substr(8, url.find('?') == std::string::npos ? std::string::npos : url.find('?') - 8);
        // A failed assertion here leaves this helper but not the calling test, which goes on to
        // its next line. The fallback handler turns a verb nobody handles into a failure.
        ASSERT_TRUE(ReviewVerbs::dispatch(ReviewCommand{url, verb, &wc, wc.web.get()},
                                          [](const ReviewCommand &c) { FAIL() << "no handler: " << c.url; }));
    }
    // Leaves out the questions put to the page about its endpoint or jump, so that the lists hold
    // just what the page was told.
    static std::vector<std::string> scripts(ReviewWC &wc) {
        std::vector<std::string> out;
        for (const auto &s : page(wc).evaluatedScripts())
            if (s.find("__qmrLinkEndpoint") == std::string::npos && s.find("__qmrLinkJump") == std::string::npos)
                out.push_back(s);
        return out;
    }
    // Clears the record of scripts but not the responder, so a page goes on giving the same
    // answer.
    static void forget(std::initializer_list<ReviewWC *> wcs) {
        for (auto *wc : wcs) page(*wc).evaluations.clear();
    }
    // The payloads of the "qmrLinks" answers the page got, in order.
    static std::vector<json> linksAnswers(ReviewWC &wc) {
        std::vector<json> out;
        const std::string head = "atob('";
        for (const auto &s : page(wc).evaluatedScripts()) {
            if (s.rfind("if(window.qmrLinks){", 0) != 0) continue;
            // The payload runs from just after the opening quote to the next quote, which is its
            // end because base64 text has no quote in it.
            size_t from = s.find(head) + head.size();
            auto bytes = platform::crypto::base64Decode(s.substr(from, s.find("'", from) - from));
            // A payload that does not decode is kept as null, so the number of answers still
            // matches the number of scripts.
            out.push_back(bytes ? json::parse(*bytes) : json());
        }
        return out;
    }
    // Reads the dispatcher's wall clock in milliseconds, the unit in which a link's "created" is
    // checked.
    static long long nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   platform::Dispatch::clock().wallNow().time_since_epoch())
            .count();
    }
};

TEST_F(AppDelegateLinksTest, FinishingWithNothingPendingStartsLinkModeAndWritesNothing) {
    exposes(*contract, endpoint("/docs/contract.pdf", 7, "Term"));
    send(*contract, "qeliz://linkfinish");
    EXPECT_FALSE(fs::exists(linksStorePath())) << "no link without a first end";
    // Asserted and not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(delegate->pendingLinkEndpoint);
    EXPECT_EQ(*delegate->pendingLinkEndpoint, endpoint("/docs/contract.pdf", 7, "Term"));
    // The label is the last part of the path with the page number, and the toast follows the mode
    // switch.
    const std::vector<std::string> linking = {"if(window.qmrLinkMode){qmrLinkMode(true,\"contract.pdf \u00B7 p.7\")}",
                                              kLinkingToast};
    EXPECT_EQ(scripts(*contract), linking);
    EXPECT_EQ(scripts(*annex), linking) << "every reader enters link mode";
    EXPECT_TRUE(scripts(*tool).empty());

    // Answers that are no endpoint change nothing, whichever verb sent them.
    forget({contract.get(), annex.get()});
    // Emptied so that an answer below which wrongly counted as an endpoint would be seen filling
    // it again.
    delegate->pendingLinkEndpoint.reset();
    const platform::ScriptResult nothing[] = {
        platform::ScriptResult::success(""),
        platform::ScriptResult::success("not json"),
        platform::ScriptResult::success("[1,2]"),
        platform::ScriptResult::success("\"text\""),
        platform::ScriptResult::success(json::object({{"path", "/x.pdf"}})), // an object, not a text
        platform::ScriptResult::success(nullptr),
        platform::ScriptResult::failure("page gone"),
    };
    for (const auto &answer : nothing) {
        exposes(*annex, answer);
        // Both verbs are tried because with nothing pending a finish also begins a link, and so
        // has to refuse the same answers.
        send(*annex, "qeliz://linkstart");
        send(*annex, "qeliz://linkfinish");
        EXPECT_FALSE(delegate->pendingLinkEndpoint) << answer.value.dump();
    }
    // Link mode is announced to the other readers too, so silence in contract shows that none of
    // annex's answers started it.
    EXPECT_TRUE(scripts(*contract).empty());
    EXPECT_FALSE(fs::exists(linksStorePath()));
}

TEST_F(AppDelegateLinksTest, LabelsReachThePagesAsOneSafeLiteral) {
    // The later cases cover the fallbacks: a page that is text or missing counts as 0, and a path
    // that is missing or has no last part, such as "/", is called "document".
    struct Case {
        json end;
        std::string label;
    } cases[] = {
        {endpoint("/docs/contract.pdf", 7, "x"), "contract.pdf \u00B7 p.7"},
        {endpoint("/docs/O'Brien \"notes\" \\ <!--\n\u2028.pdf", 3, "x"),
         "O'Brien \"notes\" \\ <!--\n\u2028.pdf \u00B7 p.3"},
        {endpoint("/docs/a.pdf", "7", "x"), "a.pdf \u00B7 p.0"},
        {json{{"page", 2}}, "document \u00B7 p.2"},
        {json{{"path", "/"}}, "document \u00B7 p.0"},
    };
    for (const auto &c : cases) {
        forget({annex.get()});
        // Called directly with the endpoint, so no page has to be asked and no responder is
        // needed.
        delegate->beginLink(c.end);
        auto sent = scripts(*annex);
        ASSERT_EQ(sent.size(), 2u);
        const std::string head = "if(window.qmrLinkMode){qmrLinkMode(true,";
        ASSERT_EQ(sent[0].rfind(head, 0), 0u) << sent[0];
        // Cuts off the head and the closing ")}" (2 characters), which leaves the quoted label.
        // For the first case that is "contract.pdf · p.7" with its quotes.
        std::string literal = sent[0].substr(head.size(), sent[0].size() - head.size() - 2);
        // Parsing the literal as JSON undoes its escapes, so this proves that the page gets the
        // label back character for character.
        EXPECT_EQ(json::parse(literal), c.label) << sent[0];
        // These must arrive escaped: a raw line break ends a JavaScript string literal, U+2028 did
        // so too in older engines, and "<" could start markup such as "<!--".
        for (const char *unsafe : {"<", "\n", "\u2028"})
            EXPECT_EQ(sent[0].find(unsafe), std::string::npos) << unsafe << " in " << sent[0];
    }
}

TEST_F(AppDelegateLinksTest, FinishingWritesOneLinkAndEveryReaderLeavesLinkMode) {
    json first = endpoint("/docs/contract.pdf", 7, "Term");
    first["extra"] = json::array({1, 2}); // what the page adds is stored whole
    exposes(*contract, first);
    send(*contract, "qeliz://linkstart");
    exposes(*annex, endpoint("/docs/annex.pdf", 2, "Schedule"));
    // Comes after the start, so that the link mode scripts sent by linkstart are not counted with
    // those of the finish.
    forget({contract.get(), annex.get()});
    // The two readings bracket the finish, so the creation time can be checked without knowing it
    // exactly.
    const long long before = nowMs();
    send(*annex, "qeliz://linkfinish");
    const long long after = nowMs();

    json links = loadLinks();
    ASSERT_EQ(links.size(), 1u);
    const json link = links[0];
    // The pending end becomes "a" and the end of the page that finishes becomes "b".
    EXPECT_EQ(link["a"], first);
    EXPECT_EQ(link["b"], endpoint("/docs/annex.pdf", 2, "Schedule"));
    EXPECT_EQ(link["note"], "");
    ASSERT_TRUE(link["created"].is_number_integer());
    EXPECT_GE(link["created"].get<long long>(), before);
    EXPECT_LE(link["created"].get<long long>(), after);
    ASSERT_TRUE(link["id"].is_string());
    EXPECT_EQ(link["id"].get<std::string>().size(), 36u);
    EXPECT_FALSE(delegate->pendingLinkEndpoint);
    // The order counts: link mode ends, the toast appears, then the page loads its links again, by
    // which time the new one is stored.
    const std::vector<std::string> told = {kModeOff, kCreatedToast, kReload};
    EXPECT_EQ(scripts(*contract), told);
    EXPECT_EQ(scripts(*annex), told);
    EXPECT_TRUE(scripts(*tool).empty());

    // A second link is appended; ids differ.
    send(*annex, "qeliz://linkstart");
    // The roles are swapped. Annex still gives the endpoint set earlier and starts this link, so
    // its path is expected under "a" below.
    exposes(*contract, endpoint("/docs/contract.pdf", 1, "Parties"));
    send(*contract, "qeliz://linkfinish");
    links = loadLinks();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]["id"], link["id"]);
    EXPECT_NE(links[1]["id"], link["id"]);
    EXPECT_EQ(links[1]["a"]["path"], "/docs/annex.pdf");

    // Cancel: nothing pending, link mode off everywhere.
    send(*annex, "qeliz://linkstart");
    forget({contract.get(), annex.get()});
    send(*contract, "qeliz://linkcancel");
    EXPECT_FALSE(delegate->pendingLinkEndpoint);
    // Cancelling sends the mode switch alone, with no toast and no reload, since no link has
    // changed.
    EXPECT_EQ(scripts(*annex), std::vector<std::string>{kModeOff});
}

TEST_F(AppDelegateLinksTest, ALinksFileThatCannotBeWrittenKeepsLinkModeAndSaysSo) {
    // Two ways to make the store refuse a link: a file cut off in the middle of its JSON, and a
    // folder standing where the file should be.
    struct Case {
        const char *what;
        std::function<void()> spoil;
    } cases[] = {
        {"damaged", [] { ASSERT_TRUE(platform::FileIO::writeAtomic(linksStorePath(), "[{\"id\": \"x\"", 0600).ok); }},
        {"a folder", [] { fs::create_directories(linksStorePath()); }},
    };
    for (const auto &c : cases) {
        // Gives each case an empty home, but the delegate and its windows carry over. That works
        // because the successful finish at the end of a round leaves nothing pending.
        qmtest::resetTestHome();
        c.spoil();
        exposes(*contract, endpoint("/docs/contract.pdf", 7, "Term"));
        send(*contract, "qeliz://linkstart");
        exposes(*annex, endpoint("/docs/annex.pdf", 2, "Schedule"));
        forget({contract.get(), annex.get()});
        send(*annex, "qeliz://linkfinish");

        // The first end has to survive the failure, or the second finish below would begin a new
        // link instead of completing this one.
        EXPECT_TRUE(delegate->pendingLinkEndpoint) << c.what << ": link mode stays on";
        for (auto *wc : {contract.get(), annex.get()}) {
            auto sent = scripts(*wc);
            // One script means the toast alone: no reader is told to leave link mode or to reload
            // its links.
            ASSERT_EQ(sent.size(), 1u) << c.what;
            EXPECT_NE(sent[0].find("The link was not saved"), std::string::npos) << sent[0];
            EXPECT_NE(sent[0].find(",true)"), std::string::npos) << "a failure toast: " << sent[0];
            EXPECT_EQ(sent[0].find("Link created"), std::string::npos);
        }
        if (std::string(c.what) == "damaged") {
            // Writing a fresh list over a file that cannot be parsed would lose whatever links it
            // still holds.
            EXPECT_EQ(platform::FileIO::read(linksStorePath()), "[{\"id\": \"x\"") << "left as it was";
        }

        // Once the file can be written, the same finish makes the link.
        fs::remove_all(linksStorePath());
        forget({contract.get(), annex.get()});
        // Nothing is selected again: the first end is still pending and annex still gives the
        // endpoint set above.
        send(*annex, "qeliz://linkfinish");
        EXPECT_FALSE(delegate->pendingLinkEndpoint);
        EXPECT_EQ(loadLinks().size(), 1u) << c.what;
        EXPECT_EQ(scripts(*annex), (std::vector<std::string>{kModeOff, kCreatedToast, kReload}));
    }
}

TEST_F(AppDelegateLinksTest, FollowingIntoAClosedDocumentFocusesItsFirstLinksAnswerOnce) {
    exposes(*contract, json{{"path", "/docs/closed.pdf"}, {"page", 4}, {"id", "L1"}, {"end", "b"}});
    send(*contract, "qeliz://linkjump");
    // The page travels with the request to open, while the link's id and end wait in the pending
    // focus.
    EXPECT_EQ(services->opened, (std::vector<OpenedReader>{{"/docs/closed.pdf", 4}}));
    ASSERT_TRUE(delegate->pendingLinkFocus);

    // Another document asking leaves the request waiting; an answer lists
    // every link, not only the asker's.
    ASSERT_TRUE(platform::FileIO::writeAtomic(
                    linksStorePath(),
                    json::array({{{"id", "L1"}, {"a", endpoint("/docs/contract.pdf", 1, "")},
                                  {"b", endpoint("/docs/closed.pdf", 4, "")}},
                                 {{"id", "L2"}, {"a", endpoint("/docs/x.pdf", 1, "")}, {"b", endpoint("/docs/y.pdf", 1, "")}}})
                        .dump(),
                    0600)
                    .ok);
    // Annex is an end of neither stored link, so getting both back shows that the answer is not
    // filtered by document.
    send(*annex, "qeliz://links");
    auto answers = linksAnswers(*annex);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["self"], "/docs/annex.pdf");
    EXPECT_EQ(answers[0]["links"].size(), 2u);
    EXPECT_FALSE(answers[0].contains("focus"));
    // The request names closed.pdf, so an answer to annex must not use it up.
    EXPECT_TRUE(delegate->pendingLinkFocus);

    // Stands for the window that opening would have made, as the recording service makes none.
    auto closed = reader("/docs/closed.pdf");
    send(*closed, "qeliz://links");
    // Asked twice on purpose: the first answer takes the focus and clears the request, so the
    // second has none to give.
    send(*closed, "qeliz://links");
    answers = linksAnswers(*closed);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["focus"], (json{{"id", "L1"}, {"end", "b"}}));
    EXPECT_FALSE(answers[1].contains("focus")) << "the focus is given once";
    EXPECT_FALSE(delegate->pendingLinkFocus);

    // A page without a page number opens the document where it opens.
    exposes(*contract, json{{"path", "/docs/other.pdf"}, {"page", "4"}, {"id", 5}});
    send(*contract, "qeliz://linkjump");
    // The page came as the text "4", which is not a number, so no page is passed on.
    EXPECT_EQ(services->opened.back(), (OpenedReader{"/docs/other.pdf", std::nullopt}));
    // The id 5 is not text and the end is missing, so both are kept as empty strings while the
    // path still makes a request.
    EXPECT_EQ(*delegate->pendingLinkFocus, (LinkFocus{"/docs/other.pdf", "", ""}));
}

TEST_F(AppDelegateLinksTest, FollowingIntoAVisibleReaderBringsItForward) {
    // Makes contract the key window first, so that annex being key afterwards is the work of the
    // jump.
    contract->window()->makeKeyAndOrderFront();
    exposes(*contract, json{{"path", "/docs/annex.pdf"}, {"page", 2}, {"id", "it's"}, {"end", "b"}});
    forget({annex.get()});
    send(*contract, "qeliz://linkjump");
    EXPECT_TRUE(services->opened.empty());
    // The focus goes straight to the page that is already open; a request left waiting would be
    // applied to a later "links" answer.
    EXPECT_FALSE(delegate->pendingLinkFocus);
    EXPECT_TRUE(annex->window()->isKey());
    // The id sits in a double-quoted literal, so its apostrophe needs no escape.
    EXPECT_EQ(scripts(*annex), std::vector<std::string>{"if(window.qmrFocusLink){qmrFocusLink(\"it's\",\"b\")}"});

    // A minimized reader is not visible: the document opens anew.
    annex->window()->miniaturize();
    // Contract still gives the same jump, so the different outcome comes from annex being
    // minimized.
    send(*contract, "qeliz://linkjump");
    EXPECT_EQ(services->opened, (std::vector<OpenedReader>{{"/docs/annex.pdf", 2}}));

    // No text path: nothing at all.
    services->opened.clear();
    // The path is missing, a number and null in turn; none of them is text, so there is no
    // document to follow to.
    for (const json &bad : {json{{"page", 2}}, json{{"path", 7}}, json{{"path", nullptr}}}) {
        exposes(*contract, bad);
        send(*contract, "qeliz://linkjump");
    }
    EXPECT_TRUE(services->opened.empty());
}

TEST_F(AppDelegateLinksTest, OpeningBothEndsOpensEachAndOnlyTheLastKeepsItsFocus) {
    ASSERT_TRUE(platform::FileIO::writeAtomic(
                    linksStorePath(),
                    json::array({{{"id", "P"}, {"a", endpoint("/docs/one.pdf", 3, "")}, {"b", endpoint("/docs/two.pdf", "9", "")}},
                                 {{"id", "Q"}, {"a", endpoint("/docs/annex.pdf", 1, "")}, {"b", json{{"page", 1}}}}})
                        .dump(),
                    0600)
                    .ok);
    // The id in the query picks the link from the store. The page is not asked for an endpoint or
    // a jump, so no answer is set up.
    send(*contract, "qeliz://linkopenpair?id=P");
    EXPECT_EQ(services->opened,
              (std::vector<OpenedReader>{{"/docs/one.pdf", 3}, {"/docs/two.pdf", std::nullopt}}));
    // There is one slot for a waiting focus. End "a" fills it for one.pdf, then end "b" replaces
    // that with two.pdf.
    EXPECT_EQ(*delegate->pendingLinkFocus, (LinkFocus{"/docs/two.pdf", "P", "b"}));

    // An end already shown is focused there; an end without a path is skipped.
    services->opened.clear();
    forget({annex.get()});
    send(*contract, "qeliz://linkopenpair?id=Q");
    // End "a" of Q is annex, which has a reader already, and end "b" has no path, so neither leads
    // to an opening.
    EXPECT_TRUE(services->opened.empty());
    EXPECT_EQ(scripts(*annex), std::vector<std::string>{"if(window.qmrFocusLink){qmrFocusLink(\"Q\",\"a\")}"});

    // An id that matches no link and a URL with no id at all both have to end quietly.
    for (const char *url : {"qeliz://linkopenpair?id=nobody", "qeliz://linkopenpair"})
        send(*contract, url);
    EXPECT_TRUE(services->opened.empty());
}

} // namespace
