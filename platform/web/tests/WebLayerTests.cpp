/*
 * Checks the parts of the web layer that need no real web view: building async scripts, looking up
 * scheme handlers, and recording the answer to a scheme request. The script tests compare
 * generated text and run no JavaScript. The task tests cover the rule that a request gets one
 * answer, whether it comes on the same thread or another.
 */
#include "platform/web/SchemeHandler.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfig.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(ScriptIdentifier, AcceptsNamesAndRefusesWhatCouldInjectScript) {
    // The last case is a word with UTF-8 accented letters: JavaScript would accept it, but only
    // ASCII names pass here.
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"path", true},       {"_x", true},         {"$el", true},       {"page2", true},
        {"", false},          {"2page", false},     {"a-b", false},      {"a b", false},
        {"x){alert(1)}//", false}, {"return", false}, {"this", false},   {"arguments", false},
        {"\xC3\xA9t\xC3\xA9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isScriptIdentifier(c.name), c.ok) << c.name;
}

TEST(AsyncCallScript, PassesArgumentsAsOneJsonTextAndRefusesBadNames) {
    nlohmann::json args = {{"path", "/tmp/</script>.pdf"}, {"page", 3}};
    std::string script = asyncCallScript("return page;", args, "__args");
    EXPECT_NE(script.find("JSON.parse(__args)"), std::string::npos);
    // path is given first, yet page comes first in the script, because nlohmann::json keeps object
    // keys sorted by default.
    EXPECT_NE(script.find("async function(page,path)"), std::string::npos);
    EXPECT_NE(script.find("return page;"), std::string::npos);
    // No argument value is written into the script itself.
    EXPECT_EQ(script.find("/tmp/"), std::string::npos);

    EXPECT_EQ(asyncCallScript("return 1;", {{"bad name", 1}}, "__args"), "");
    EXPECT_EQ(asyncCallScript("return 1;", nlohmann::json::array({1}), "__args"), "");
    // An empty object is valid, unlike the two refused calls above, and gives a function without
    // parameters.
    EXPECT_NE(asyncCallScript("return 1;", nlohmann::json::object(), "__args").find("async function()"),
              std::string::npos);
}

TEST(WebViewConfig, RegisteringASchemeAgainReplacesItsHandler) {
    struct Handler : SchemeHandler {
        void start(std::shared_ptr<SchemeTask>) override {}
    };
    auto first = std::make_shared<Handler>();
    auto second = std::make_shared<Handler>();
    WebViewConfig config;
    config.registerScheme("xqpdf", first);
    config.registerScheme("xqpage", first);
    config.registerScheme("xqpdf", second);
    // Two entries after three calls: the second "xqpdf" call reused the first one's entry and left
    // "xqpage" alone.
    ASSERT_EQ(config.schemes.size(), 2u);
    EXPECT_EQ(config.handlerFor("xqpdf"), second);
    EXPECT_EQ(config.handlerFor("xqpage"), first);
    EXPECT_EQ(config.handlerFor("xqengine"), nullptr);
}

TEST(RecordingSchemeTask, KeepsTheFirstAnswerAndNoneAfterStop) {
    RecordingSchemeTask task({"xqpdf://x?p=a", "GET", {}, {}});
    SchemeResponse reply;
    reply.status = 404;
    reply.headers = {{"Access-Control-Allow-Origin", "*"}};
    task.respond(reply);
    // The task is already answered, so this failure must change neither the state nor the stored
    // 404.
    task.fail({"xqpdf", 1, ""});
    EXPECT_FALSE(task.failed());
    EXPECT_EQ(task.response().status, 404);
    // Header names match whatever their letter case, as in HTTP.
    EXPECT_EQ(task.header("access-control-allow-origin"), "*");

    RecordingSchemeTask stopped({"xqpage://x", "GET", {}, {}});
    // Once stopped, a task takes no answer, so even a first failure leaves it unanswered.
    stopped.markStopped();
    stopped.fail({"xqpage", 2, ""});
    EXPECT_FALSE(stopped.answered());
}

TEST(RecordingSchemeTask, WaitsForAnAnswerFromAnotherThread) {
    RecordingSchemeTask task({"xqpage://x", "GET", {}, {}});
    // The thread holds the task by reference, so it must be joined before the task goes out of
    // scope. The wait is limited to keep a lost answer from hanging the test.
    std::thread worker([&] { task.fail({"xqpage", 3, "no image"}); });
    EXPECT_TRUE(task.waitForAnswer(5000));
    worker.join();
    EXPECT_TRUE(task.failed());
    EXPECT_EQ(task.error().code, 3);
    EXPECT_NE(task.id(), RecordingSchemeTask({}).id());
}
