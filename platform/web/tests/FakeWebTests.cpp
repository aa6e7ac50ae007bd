// The fakes stand in for the real web view and tab host in every core test,
// so they must keep the same rules: key status follows selection and focus,
// a moved tab keeps its object, closing runs will-close, scheme requests reach
// the handler named in the configuration.
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"

#include <gtest/gtest.h>

using namespace platform;
using qmtest::FakeTabGroupHost;
using qmtest::FakeWebView;

TEST(FakeTabGroup, KeyFollowsSelectionFocusAndMoves) {
    FakeTabGroupHost host;
    auto a = host.newWindow("a.pdf");
    auto b = host.newTab(a->group(), "b.pdf");
    std::vector<std::string> events;
    a->setBecameKeyHandler([&] { events.push_back("a key"); });
    a->setResignedKeyHandler([&] { events.push_back("a resigned"); });
    b->setBecameKeyHandler([&] { events.push_back("b key"); });

    // Making windows and tabs gives none of them the keyboard; a tab has to be brought forward
    // first.
    EXPECT_EQ(host.keyTab(), nullptr);
    a->makeKeyAndOrderFront();
    EXPECT_TRUE(a->isKey());
    EXPECT_EQ(a->group()->count(), 2u);
    a->group()->selectNext();
    EXPECT_TRUE(b->isKey());
    EXPECT_FALSE(a->isKey());
    // The old key tab resigns before the new one is told, so a handler for becoming key can rely
    // on the other having finished.
    EXPECT_EQ(events, (std::vector<std::string>{"a key", "a resigned", "b key"}));

    // b is key when it moves, so its new window must come to the front and keep the keyboard with
    // it.
    TabGroup* fresh = a->group()->moveToNewWindow(*b);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(host.groups().size(), 2u);
    EXPECT_EQ(host.groups().front(), fresh);
    EXPECT_EQ(b->group(), fresh);
    EXPECT_NE(a->hostWindow(), b->hostWindow());
    EXPECT_EQ(host.keyTab(), b);
    // The move passes the keyboard to no other tab on the way.
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(host.tabCount(), 2u);

    // With the keyboard gone from the tab windows there is no key tab, but b stays main, because
    // main follows the frontmost group and not the focus.
    host.focusWindow(0);
    EXPECT_EQ(host.keyTab(), nullptr);
    EXPECT_EQ(host.mainTab(), b);
}

TEST(FakeTabGroup, ClosingAsksThenDetachesAndEmptyGroupsGo) {
    FakeTabGroupHost host;
    auto a = host.newWindow("a");
    auto b = host.newTab(a->group(), "b");
    bool allow = false;
    int willClose = 0;
    // The handler reads allow by reference, so the same handler refuses the first performClose()
    // and permits the second. The count of one below shows that the refused attempt did not run
    // will-close.
    b->setShouldCloseHandler([&] { return allow; });
    b->setWillCloseHandler([&] { ++willClose; });
    b->performClose();
    EXPECT_EQ(b->group(), a->group());
    allow = true;
    b->performClose();
    EXPECT_EQ(b->group(), nullptr);
    EXPECT_EQ(b->hostWindow(), 0u);
    EXPECT_EQ(willClose, 1);
    EXPECT_EQ(a->group()->count(), 1u);
    // Closing the tab that is key, and the last of its group, has to clear the key tab as well as
    // remove the group.
    a->makeKeyAndOrderFront();
    a->close();
    EXPECT_TRUE(host.groups().empty());
    EXPECT_EQ(host.keyTab(), nullptr);
}

TEST(FakeTabGroup, BarLabelsFollowTabTitlesAndOrder) {
    FakeTabGroupHost host;
    auto a = host.newWindow("One");
    auto b = host.newTab(a->group(), "Two");
    auto c = host.newTab(a->group(), "Three");
    // The label ends in a zero-width space, which must reach the bar unchanged; it also tells the
    // label apart from the window title "Two".
    b->setTabTitle("Two\u200B");
    EXPECT_EQ(a->group()->renderedTabLabels(), (std::vector<std::string>{"One", "Two\u200B", "Three"}));
    b->setTabTitle(std::nullopt);
    // Index 5 lies past the end of a bar of three, so it is clamped and "One" goes from first to
    // last.
    a->group()->move(*a, 5);
    EXPECT_EQ(a->group()->renderedTabLabels(), (std::vector<std::string>{"Two", "Three", "One"}));
    EXPECT_EQ(std::dynamic_pointer_cast<qmtest::FakeTabWindow>(b)->tabTitleHistory, (std::vector<std::string>{"Two\u200B", "(none)"}));
    // A tab inserted from another group leaves that group.
    auto d = host.newWindow("Four");
    // d was alone in its window, so taking it out empties that group, which then disappears and
    // leaves one.
    a->group()->insert(d, 0);
    EXPECT_EQ(host.groups().size(), 1u);
    EXPECT_EQ(a->group()->tabs().front(), d);
    EXPECT_TRUE(c->group() == d->group());
}

TEST(FakeWebView, DeliversPageEventsToWhatCoreCodeRegistered) {
    // Answers inside start() with the requested address as the body, so the test can read the
    // response as soon as requestScheme() returns and see that the address arrived whole.
    struct Echo : SchemeHandler {
        void start(std::shared_ptr<SchemeTask> task) override {
            SchemeResponse reply;
            reply.contentType = "text/plain";
            reply.body = task->request().url;
            task->respond(reply);
        }
    };
    WebViewConfig config;
    config.registerScheme("xqengine", std::make_shared<Echo>());
    config.addUserScript({"window.__qmrEngineScheme = 'xqengine://pdfjs/';", UserScriptTime::documentStart, true});
    FakeWebView view(config);
    EXPECT_EQ(view.userScripts().size(), 1u);

    auto task = view.requestScheme("xqengine://pdfjs/cmaps/a.bcmap");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->response().body, "xqengine://pdfjs/cmaps/a.bcmap");
    // No handler is registered for this scheme, so there is no task at all.
    EXPECT_EQ(view.requestScheme("xqpdf://x?p=/a.pdf"), nullptr);

    view.setNavigationPolicy([](const NavigationAction& a) {
        // A match searched backwards from position 0 can only begin there, which makes this a
        // prefix test.
        return a.url.rfind("qeliz:", 0) == 0 ? NavigationPolicy::cancel : NavigationPolicy::allow;
    });
    EXPECT_EQ(view.navigate("qeliz://viewready"), NavigationPolicy::cancel);
    EXPECT_EQ(view.navigate("xqengine://pdfjs/reader.html"), NavigationPolicy::allow);
    EXPECT_EQ(view.url(), "xqengine://pdfjs/reader.html");

    std::vector<ScriptMessage> got;
    // Without a handler under that name the message is not delivered, and the false result says
    // so.
    EXPECT_FALSE(view.postMessage("quillmar", {{"action", "viewready"}}));
    view.setScriptMessageHandler("quillmar", [&](const ScriptMessage& m) { got.push_back(m); });
    EXPECT_TRUE(view.postMessage("quillmar", {{"action", "viewready"}}));
    // A message from a subframe is delivered too; a handler that cares has to look at mainFrame
    // itself.
    EXPECT_TRUE(view.postMessage("quillmar", {{"action", "x"}}, false, "https://ad.example/"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].mainFrame);
    EXPECT_EQ(got[0].frameUrl, "xqengine://pdfjs/reader.html");
    EXPECT_FALSE(got[1].mainFrame);

    std::optional<ScriptResult> result;
    view.callAsyncJavaScript("return await f(x);", {{"x", 1}}, [&](const ScriptResult& r) { result = r; });
    // The completion waits until the test plays the page's part and answers the call.
    EXPECT_FALSE(result);
    view.answerAsyncCall(0, ScriptResult::success(2));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, 2);
    // The space makes the key no identifier, so the completion runs with a failure without any
    // answerAsyncCall(), replacing the success stored above.
    view.callAsyncJavaScript("return 1;", {{"no good", 1}}, [&](const ScriptResult& r) { result = r; });
    EXPECT_FALSE(result->ok);
}
