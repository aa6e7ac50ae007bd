#include "ReaderRoadTestUtil.h"
#include "app/review/core/ScriptMessageBridge.h"
#include "app/review/core/BridgeValues.h"
#include "app/signing/QmrMeCard.h"
#include "platform/testing/FakeContacts.h"

#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class BridgeTest : public ReaderRoadTest {
protected:
    std::vector<std::string> sent; // what the page heard, newest last
    // Notes how many evaluations the page had before the message, then copies everything after
    // that point into sent. A post with no immediate answer therefore leaves sent empty, and
    // sent.back() may be used just where a reply is certain to have been made. The return value
    // says whether the fake page delivered the message, not whether the bridge acted on it.
    bool post(ReviewWC& wc, const json& body, bool mainFrame = true) {
        size_t before = page(wc).evaluations.size();
        bool delivered = page(wc).postMessage("quillmar", body, mainFrame);
        auto scripts = page(wc).evaluatedScripts();
        sent.assign(scripts.begin() + static_cast<long>(before), scripts.end());
        return delivered;
    }
};

TEST_F(BridgeTest, MessagesFromFramesOrWithoutAnActionAreIgnored) {
    auto wc = readerTab();
    // pendingViewRestore serves as the probe here: an accepted viewready clears it, so a value
    // still set means the message was ignored.
    wc->pendingViewRestore = "v";
    post(*wc, {{"action", "viewready"}}, false);
    EXPECT_TRUE(wc->pendingViewRestore);
    post(*wc, {{"kind", "viewready"}});
    // An array instead of an object, so the bridge has to check the shape of the body before it
    // looks up a key.
    post(*wc, json::array({"viewready"}));
    post(*wc, {{"action", "nosuchkind"}});
    EXPECT_TRUE(wc->pendingViewRestore);
    EXPECT_TRUE(sent.empty());
    // The same body as the first post, now from the main frame, shows that the frame alone made
    // the difference.
    post(*wc, {{"action", "viewready"}});
    EXPECT_FALSE(wc->pendingViewRestore);
}

TEST_F(BridgeTest, OnlyAPageOfOursSpeaksForTheTab) {
    auto wc = readerTab();
    // A real file on disk, so that being a readable local page is not enough to be heard.
    const fs::path foreign = qmtest::makeScratchDir("foreign") / ".page.html";
    platform::FileIO::writeAtomic(foreign, "<p>x</p>");
    for (const std::string& shows : {platform::fileURLForPath(foreign.string()), std::string("about:blank"),
                                      std::string("data:text/html,x"), std::string()}) {
        // Set again on each pass so that every address is tried against a tab that still has
        // something to lose.
        wc->pendingViewRestore = "v";
        page(*wc).setCurrentUrl(shows);
        post(*wc, {{"action", "viewready"}});
        EXPECT_TRUE(wc->pendingViewRestore) << shows;
    }
    // Once the page shows the address made for the tab's own document, the identical message is
    // accepted, which ties the refusals above to the address.
    page(*wc).setCurrentUrl(ReviewWC::webAddress(address("/tmp/qmr-road/A.pdf")));
    post(*wc, {{"action", "viewready"}});
    EXPECT_FALSE(wc->pendingViewRestore);
}

TEST_F(BridgeTest, FirstPageAndFirstPaintLogOncePerLoad) {
    auto wc = readerTab();
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    // The clock is moved by hand between the load and the reports, so 0.25 s comes out as exactly
    // 250 ms in the log.
    d->advance(platform::seconds(0.25));
    // The load number may arrive as a string: this is the one message that carries a page count,
    // and the paint line with "3 pages" comes from it. The repeat with a numeric 1 adds no second
    // line.
    post(*wc, {{"action", "firstpage"}, {"gen", "1"}, {"kind", "paint"}, {"pages", 3}});
    post(*wc, {{"action", "firstpage"}, {"gen", 1}, {"kind", "paint"}});
    // Without kind "paint" the report counts as the first page, which has its own span and its own
    // log line.
    post(*wc, {{"action", "firstpage"}, {"gen", 1}});
    // Neither an unreadable load number nor one for a load that never took place may add a timing
    // line.
    post(*wc, {{"action", "firstpage"}, {"gen", "x"}});
    post(*wc, {{"action", "firstpage"}, {"gen", 7}});
    auto lines = readerLogMessages();
    EXPECT_EQ(countContaining(lines, "timing: load-to-first-paint 250 ms (load 1, size unknown, 3 pages, "), 1);
    EXPECT_EQ(countContaining(lines, ") open_firstpaint_ms=250 size_bytes="), 1);
    EXPECT_EQ(countContaining(lines, "timing: load-to-first-page 250 ms (load 1, size unknown, v"), 1);
    EXPECT_FALSE(wc->openSpan);
    EXPECT_FALSE(wc->paintSpan);
}

TEST_F(BridgeTest, DisplayedMovesOnlyForward) {
    auto wc = readerTab();
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    // Loading the same document again makes this load 2, so a report for load 1 is out of date
    // although the tab did have such a load.
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    post(*wc, {{"action", "displayed"}, {"gen", 2}, {"pdf", "/tmp/qmr-road/A.pdf"}, {"orig", "/tmp/qmr-road/A.pdf"}});
    ASSERT_TRUE(wc->docDisplayed);
    EXPECT_EQ(wc->docDisplayed->gen, 2);
    EXPECT_EQ(sent.back(), "window.__qmrIdentityHold=false;window.__qmrIdentityAsk=true;");
    EXPECT_TRUE(wc->identityVerdict().isReady());
    post(*wc, {{"action", "displayed"}, {"gen", 2}, {"pdf", "/tmp/qmr-road/A.pdf"}});
    // A late report for load 1 naming another document must not replace what load 2 confirmed. It
    // leaves just a note, which is the newest entry in the identity ring.
    post(*wc, {{"action", "displayed"}, {"gen", 1}, {"pdf", "/tmp/qmr-road/B.pdf"}});
    EXPECT_EQ(wc->docDisplayed->pdf, "/tmp/qmr-road/A.pdf");
    EXPECT_NE(wc->identityRing.back().find("ignored a late confirmation for load 1"), std::string::npos);
    // Both reports for load 2 are noted, the repeat as well; only an older load number is turned
    // away.
    EXPECT_EQ(countContaining(wc->identityRing, "page confirmed load 2: A.pdf"), 2);
}

TEST_F(BridgeTest, ADisplayedReportWithoutABindingIsLogged) {
    auto wc = readerTab();
    // The tab never called loadReader, so there is no load to compare the report with. The log
    // gives the file name without its folder.
    post(*wc, {{"action", "displayed"}, {"gen", 1}, {"pdf", "/tmp/x/Other.pdf"}});
    EXPECT_TRUE(logHas("identity: window " + wc->bridgeId +
                       " shows Other.pdf but never bound a load (a reader load outside loadReader)"));
}

TEST_F(BridgeTest, IdentityAskAnswersWithTheCleanNonce) {
    auto wc = readerTab();
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    // The tab is bound to A.pdf but is made to show B.pdf; this disagreement is what turns the
    // answer's second argument, the hold, to true.
    wc->docDisplayed = std::make_shared<const DocDisplayed>(DocDisplayed{1, "/tmp/qmr-road/B.pdf", ""});
    // The nonce is placed inside a script string, so characters that could end the string or the
    // call are dropped: "ab-c.d/e');x(" becomes "abc.dex", with the dot kept. The hold is logged
    // even though the ask is marked quiet.
    post(*wc, {{"action", "identityAsk"}, {"n", "ab-c.d/e');x("}, {"quiet", true}});
    EXPECT_EQ(sent.back(),
              "window.QuillmarShareOnline&&QuillmarShareOnline._identityAnswer&&"
              "QuillmarShareOnline._identityAnswer(\"abc.dex\",true);");
    EXPECT_TRUE(logHas("identity: HELD sharesync on window " + wc->bridgeId));
    // With the shown document matching the bound one again, the next ask is answered with false.
    wc->docDisplayed = std::make_shared<const DocDisplayed>(DocDisplayed{1, "/tmp/qmr-road/A.pdf", ""});
    post(*wc, {{"action", "identityAsk"}, {"n", "1"}});
    EXPECT_EQ(sent.back().substr(sent.back().size() - 12), "(\"1\",false);");
}

TEST_F(BridgeTest, AssistRequestsAreCheckedThenRoutedAsCommands) {
    std::vector<std::string> urls;
    ReviewVerbs::install("saocr", [&](const ReviewCommand& c) { urls.push_back(c.url); });
    auto wc = readerTab();
    post(*wc, {{"action", "saocr"}, {"token", "12"}, {"pages", "1,2"}});
    // The empty entry between the two commas makes the page list malformed, so no command is built
    // and the handler sees just the first request.
    post(*wc, {{"action", "saocr"}, {"token", "12"}, {"pages", "1,,2"}});
    post(*wc, {{"action", "signstops"}, {"token", "12"}, {"pages", "9"}});
    EXPECT_EQ(urls, (std::vector<std::string>{"qeliz://saocr?token=12&pages=1,2"}));
    EXPECT_TRUE(logHas("sign-stops: dropped a malformed saocr request from the page"));
    // signstops has no handler yet: the page hears so.
    EXPECT_NE(sent.back().find("is not available yet"), std::string::npos);
}

TEST_F(BridgeTest, RuleGapsAreAppendedUpToTheCap) {
    auto wc = readerTab();
    // gaps is a string that itself holds JSON. The record stores it as a real array, which is why
    // its size can be checked below.
    json body = {{"action", "sagap"}, {"token", "5"}, {"gaps", "[{\"rule\":\"a/b\"},{\"rule\":\"c\"}]"},
                 {"detector", "sig"}, {"fp", "ff"}};
    post(*wc, body);
    fs::path file = ScriptMessageBridge::ruleGapsPath();
    auto text = platform::FileIO::read(file);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->back(), '\n');
    // Parsing the whole text as one value works because the file holds a single record so far; a
    // second line would make it fail.
    auto record = json::parse(*text);
    EXPECT_EQ(record["detector"], "sig");
    EXPECT_EQ(record["fp"], "ff");
    EXPECT_TRUE(record["label"].is_null());
    EXPECT_EQ(record["gaps"].size(), 2u);
    // Looks at the raw text, since a parser reads "a\/b" and "a/b" as the same string and could
    // not show that the slash was escaped.
    EXPECT_NE(text->find("a\\/b"), std::string::npos);
    EXPECT_LT(text->find("\"build\""), text->find("\"ts\""));
    EXPECT_TRUE(logHas("sign-stops: 2 stop(s) Quillmar AI found and the rules missed, recorded as rule candidates"));

    // Exactly 1,999,999 bytes still takes a line; 2,000,000 does not.
    fs::resize_file(file, 1999999);
    // The size is tested before the append, not after it, so the last accepted record may carry
    // the file past the cap.
    post(*wc, body);
    EXPECT_GT(fs::file_size(file), 1999999u);
    fs::resize_file(file, 2000000);
    post(*wc, body);
    EXPECT_EQ(fs::file_size(file), 2000000u);
    EXPECT_TRUE(logHas("sign-stops: rule-gaps.jsonl is over 2 MB; 2 candidate(s) not recorded"));

    // An empty list counts as malformed. The file is still at the cap here, so this log line also
    // shows that the report's shape is checked before the file's size.
    post(*wc, {{"action", "sagap"}, {"token", "5"}, {"gaps", "[]"}});
    EXPECT_TRUE(logHas("sign-stops: dropped a malformed rule-gap report from the page"));
}

TEST_F(BridgeTest, ShareMessages) {
    std::vector<std::string> watched, unwatched, config;
    std::vector<std::string> copied;
    // Starts from the current host and replaces single callbacks, so the ones not under test keep
    // their behaviour.
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.shareWatch = [&](const std::string& path, const std::string& id) { watched.push_back(path + "|" + id); };
    bridge.shareUnwatch = [&](const std::string& id) { unwatched.push_back(id); };
    bridge.copyToClipboard = [&](const std::string& t) { copied.push_back(t); return true; };
    setReviewBridgeHost(bridge);
    auto wc = readerTab();
    post(*wc, {{"action", "shareWatch"}, {"id", "s1"}});
    // With no id there is nothing to watch under, and the host is not called: watched ends up with
    // one entry. The path in that entry comes from the tab, as the message has none.
    post(*wc, {{"action", "shareWatch"}});
    post(*wc, {{"action", "shareUnwatch"}, {"id", "s1"}});
    EXPECT_EQ(watched, (std::vector<std::string>{"/tmp/qmr-road/A.pdf|s1"}));
    EXPECT_EQ(unwatched, (std::vector<std::string>{"s1"}));

    // Share requests always name the reader's own document, whatever the
    // page puts in the message.
    std::vector<std::string> requests;
    bridge.shareRequest = [&](const std::string& action, const nlohmann::json& body,
                              const std::string& path, std::shared_ptr<platform::WebView> page) {
        // The host receives the page's body as well as the path chosen by the bridge, so it is the
        // path argument, not body["path"], that names the document.
        requests.push_back(action + " " + path + " " + body.value("req", "") + (page ? " page" : ""));
    };
    setReviewBridgeHost(bridge);
    post(*wc, {{"action", "shareCreate"}, {"req", "r1"}, {"path", "/etc/passwd"}});
    post(*wc, {{"action", "shareRevise"}, {"req", "r2"}, {"id", "AbC12x"}});
    post(*wc, {{"action", "shareRevoke"}, {"req", "r3"}, {"id", "AbC12x"}});
    EXPECT_EQ(requests, (std::vector<std::string>{"shareCreate /tmp/qmr-road/A.pdf r1 page",
                                                  "shareRevise /tmp/qmr-road/A.pdf r2 page",
                                                  "shareRevoke /tmp/qmr-road/A.pdf r3 page"}));

    post(*wc, {{"action", "clipboard"}, {"text", "http://share.example/f/1"}});
    EXPECT_EQ(sent.back(), "window.QuillmarShareOnline&&QuillmarShareOnline._copyDone&&"
                           "QuillmarShareOnline._copyDone(false);");
    post(*wc, {{"action", "clipboard"}, {"text", "HTTPS://share.example/f/1"}});
    EXPECT_EQ(sent.back().substr(sent.back().size() - 7), "(true);");
    EXPECT_EQ(copied, (std::vector<std::string>{"HTTPS://share.example/f/1"}));

    // The time is in milliseconds and does not fit in 32 bits. The second message, "delete" with
    // no time, leaves both stored values as the first one set them.
    post(*wc, {{"action", "shareChanged"}, {"value", "update"}, {"at", 1700000000123LL}});
    post(*wc, {{"action", "shareChanged"}, {"value", "delete"}});
    ConfigDict cfg = loadConfig();
    EXPECT_EQ(cfg["share_changed_doc"], "update");
    EXPECT_EQ(cfg["share_changed_doc_at"], 1700000000123LL);

    post(*wc, {{"action", "openExternal"}, {"url", "https://example.org/x"}});
    EXPECT_TRUE(sent.empty()); // taken by the desktop: nothing to say
    // A file address is not handed to the desktop: opened still holds just the https link.
    post(*wc, {{"action", "openExternal"}, {"url", "file:///etc/passwd"}});
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/x"}));

    // A desktop that cannot take the link: the page says so, and the log keeps why.
    apps->failWith = "No application is registered as handling this file";
    post(*wc, {{"action", "openExternal"}, {"url", "https://example.org/y"}});
    // The attempt is recorded even though it failed, so the failure comes from the desktop and not
    // from a refusal by the bridge.
    EXPECT_EQ(opened.back(), "https://example.org/y");
    EXPECT_NE(sent.back().find("__qmrToast(\"The link could not be opened in the web browser: No application "
                               "is registered as handling this file\", true)"),
              std::string::npos)
        << sent.back();
    EXPECT_TRUE(logHas("open: the desktop could not open https://example.org/y: No application is registered"));
    apps->failWith.reset();

    // live_ms of 5000000 is cut to 3600000, one hour, in both the sentence and the key=value part.
    // A warm value that is not recognised is logged as "unknown" and not copied from the page.
    post(*wc, {{"action", "sharetiming"}, {"link_ms", 120}, {"live_ms", 5000000}, {"bytes", 2048}, {"warm", "link+hot"}});
    EXPECT_TRUE(logHas("timing: share click to link on screen 120 ms, click to upload answered 3600000 ms ("));
    EXPECT_TRUE(logHas(", ready ahead: unknown, "));
    EXPECT_TRUE(logHas(") share_link_ms=120 share_live_ms=3600000 size_bytes=2048 build="));
    // One negative time discards the whole report, even with a valid live_ms, so the count stays
    // at the single line from before.
    post(*wc, {{"action", "sharetiming"}, {"link_ms", -5}, {"live_ms", 10}});
    EXPECT_EQ(countContaining(readerLogMessages(), "timing: share click"), 1);
}

TEST_F(BridgeTest, AccountSignInReportsFailureToThePage) {
    auto wc = readerTab();
    post(*wc, {{"action", "acct-signin"}});
    // Failure takes two scripts, in this order: a toast for the person, then the callback that
    // lets the account code finish its attempt.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "window.__qmrToast && __qmrToast(\"Sign-in failed: signing in is not available yet.\")");
    EXPECT_EQ(sent[1], "if(window.QuillmarAccount&&QuillmarAccount._signInDone)QuillmarAccount._signInDone("
                       "false,\"signing in is not available yet.\");");
}

TEST_F(BridgeTest, ContactCardAndAssistsAnswerThroughTheReplyForm) {
    auto wc = readerTab();
    qmtest::FakeContacts contacts;
    platform::ContactCard card;
    card.givenName = "Ada";
    card.familyName = "Lovelace";
    // The home address is listed first but the reply carries the work one, so the choice goes by
    // label and not by position.
    card.emails = {{"home", "ada@home.example"}, {"work", "ada@work.example"}};
    contacts.setCard(card);
    // An id of 33 characters is not answered, nor is the card even read.
    post(*wc, {{"action", "mecard"}, {"id", std::string(33, '1')}});
    // Runs the queue before checking, so that a read or a reply merely put off would still be
    // caught.
    d->runUntilIdle();
    EXPECT_EQ(contacts.reads, 0);
    EXPECT_EQ(countContaining(page(*wc).evaluatedScripts(), "QuillmarMacAI._reply("), 0);
    post(*wc, {{"action", "mecard"}, {"id", std::string(32, '2')}});
    EXPECT_TRUE(sent.empty()); // the reply comes on the main queue
    d->runUntilIdle();
    auto scripts = page(*wc).evaluatedScripts();
    // The card travels as JSON text inside a script string, hence the doubled escaping. The
    // arguments are the id, success, the payload and an error code, which is empty on success.
    EXPECT_EQ(scripts.back(), "if(window.QuillmarMacAI&&QuillmarMacAI._reply)QuillmarMacAI._reply(\"" +
                                  std::string(32, '2') +
                                  "\",true,\"{\\\"email\\\":\\\"ada@work.example\\\",\\\"name\\\":"
                                  "\\\"Ada Lovelace\\\"}\",\"\");");
    // No card marked as the person's own.
    contacts.setCard(std::nullopt);
    post(*wc, {{"action", "mecard"}, {"id", "4"}});
    d->runUntilIdle();
    scripts = page(*wc).evaluatedScripts();
    EXPECT_EQ(scripts.back(), "if(window.QuillmarMacAI&&QuillmarMacAI._reply)QuillmarMacAI._reply(\"4\",false," +
                                  BridgeValues::quote(QmrMeCard::noCardMessage) + ",\"nocard\");");
    // Two replies in all, for the 32-character id and for "4"; the 33-character id never got one.
    EXPECT_EQ(countContaining(scripts, "QuillmarMacAI._reply("), 2);
    for (const auto& line : readerLogMessages())
        EXPECT_EQ(line.find("Lovelace"), std::string::npos) << line; // sizes only
    EXPECT_TRUE(logHas("mecard: answered with a card of 50 bytes"));

    post(*wc, {{"action", "ask"}, {"id", "7"}, {"prompt", std::string(400001, 'p')}});
    // The refusal is already in sent without running the queue, so an oversized prompt is answered
    // at once.
    EXPECT_NE(sent.back().find("(\"7\",false,\"That question carries more text"), std::string::npos);
    EXPECT_NE(sent.back().find("\"size_limit\");"), std::string::npos);
    EXPECT_TRUE(logHas("native-ai: refused an oversized ask request"));
    // A malformed request gets no reply at all, just a log line, unlike the oversized one, which
    // is answered under its id.
    post(*wc, {{"action", "translate"}, {"id", "x"}});
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logHas("native-ai: dropped a malformed translate request from the page"));
    // A valid request goes to the model tool off the main thread; without the
    // tool the status says so.
    ::setenv("QMR_FM_BIN", "/nonexistent/qmr-fm", 1);
    post(*wc, {{"action", "aistatus"}, {"id", "8"}});
    // Must run before the variable is unset, so that the lookup of the tool still sees the path
    // that does not exist. The reply reports success because the status question was answered,
    // even though the answer is "not available".
    d->runUntilIdle();
    ::unsetenv("QMR_FM_BIN");
    EXPECT_EQ(page(*wc).evaluatedScripts().back(),
              "if(window.QuillmarMacAI&&QuillmarMacAI._reply)QuillmarMacAI._reply(\"8\",true,"
              "\"{\\\"available\\\":false,\\\"reason\\\":\\\"helperMissing\\\"}\",\"\");");
}

} // namespace
