// The model tool's runs and translation: the real qmr-fm against a fake local
// model server on loopback, and stand-in tools for the exit codes the server
// cannot provoke.
#include "app/ai/QmrNativeAI.h"
#include "platform/Process.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace QmrNativeAI;

namespace {

// A chat-completions server whose answer is made from each request.
class FakeChatServer {
public:
    explicit FakeChatServer(std::function<std::string(const std::string& system, const std::string& user)> reply)
        : reply_(std::move(reply)) {
        server_.setHandler([this](const qmtest::RecordedRequest& r) -> qmtest::ScriptedResponse {
            if (r.path == "/v1/models")
                return {200, {}, R"({"object":"list","data":[{"id":"local-test-model"}]})"};
            if (r.path == "/props" && contextTokens)
                return {200, {}, json{{"default_generation_settings", {{"n_ctx", contextTokens}}}}.dump()};
            if (r.path == "/tokenize" && tokensPerText)
                return {200, {}, json{{"tokens", std::vector<int>(size_t(tokensPerText), 1)}}.dump()};
            if (r.path == "/v1/chat/completions") {
                json body = json::parse(r.body);
                std::string system, user;
                for (const auto& m : body["messages"])
                    (m["role"] == "system" ? system : user) = m["content"].get<std::string>();
                std::string text = reply_(system, user);
                json out = {{"choices", json::array({{{"index", 0},
                                                      {"message", {{"role", "assistant"}, {"content", text}}},
                                                      {"finish_reason", "stop"}}})}};
                return {200, {}, out.dump()};
            }
            return {404, {}, "{}"};
        });
    }
    std::string address() const { return server_.url(""); }
    long contextTokens = 8192;
    long tokensPerText = 0; // none: no /tokenize

private:
    std::function<std::string(const std::string&, const std::string&)> reply_;
    qmtest::LoopbackHttpServer server_;
};

class ModelRunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QMR_FM_BIN", qmtest::builtProgram("qmr-fm").c_str(), 1);
        ::unsetenv("QMR_FM_SERVER");
        scratch = qmtest::makeScratchDir("model-runs");
    }
    void TearDown() override {
        ::unsetenv("QMR_FM_BIN");
        ::unsetenv("QMR_FM_SERVER");
    }
    void useServer(const FakeChatServer& server) { ::setenv("QMR_FM_SERVER", server.address().c_str(), 1); }
    // A stand-in tool: a shell script body, made executable and named by QMR_FM_BIN.
    void standIn(const std::string& body) {
        const fs::path tool = scratch / "qmr-fm";
        std::ofstream(tool) << "#!/bin/sh\n" << body << "\n";
        ::chmod(tool.c_str(), 0755);
        ::setenv("QMR_FM_BIN", tool.c_str(), 1);
    }
    fs::path scratch;
};

std::string failureCode(const AskOutcome& outcome) {
    auto* failure = std::get_if<Failure>(&outcome);
    return failure ? failure->code : "";
}

TEST_F(ModelRunsTest, AskAnswersFromTheLocalServerWithTheQuestionAndLimit) {
    std::string seenUser;
    FakeChatServer server([&](const std::string&, const std::string& user) {
        seenUser = user;
        return "  Rent is due on the first [p. 2].\n";
    });
    useServer(server);
    auto outcome = fmAsk("", "<document>\n<page n=\"2\">\nRent is due on the first.\n</page>\n</document>\n\nWhen?", 300);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<Failure>(outcome).message;
    EXPECT_EQ(std::get<std::string>(outcome), "Rent is due on the first [p. 2].");
    EXPECT_NE(seenUser.find("Rent is due on the first."), std::string::npos);
}

TEST_F(ModelRunsTest, AskExitCodesBecomeThePagesFailures) {
    // Through the real tool: no server configured is exit 2, a prompt larger
    // than the server's window is exit 4, a blank answer is "empty".
    EXPECT_EQ(failureCode(fmAsk("", "Question?", 700)), "unavailable");
    {
        FakeChatServer server([](const std::string&, const std::string&) { return "   "; });
        useServer(server);
        EXPECT_EQ(failureCode(fmAsk("", "Question?", 700)), "empty");
    }
    {
        FakeChatServer server([](const std::string&, const std::string&) { return "never"; });
        server.contextTokens = 100;
        server.tokensPerText = 500;
        useServer(server);
        EXPECT_EQ(failureCode(fmAsk("", "Question?", 700)), "context");
    }
    // Codes the server cannot provoke, through stand-ins.
    struct Case {
        const char* script;
        const char* code;
    };
    const Case cases[] = {
        {"exit 1", "helperMissing"},
        {"echo 'error: unsafe content' >&2; exit 3", "guardrail"},
        {"echo 'a guardrail stopped it' >&2; exit 7", "guardrail"},
        {"echo 'Unsafe' >&2; exit 3", "error"}, // the words are matched as written
        {"echo 'error: the server broke' >&2; exit 3", "error"},
    };
    for (const auto& c : cases) {
        standIn(c.script);
        EXPECT_EQ(failureCode(fmAsk("", "Question?", 700)), c.code) << c.script;
    }
    standIn("echo 'error: the server broke' >&2; exit 3");
    EXPECT_EQ(std::get<Failure>(fmAsk("", "Q", 700)).message, "The on-device model stopped: error: the server broke");
    ::setenv("QMR_FM_BIN", (scratch / "missing").c_str(), 1);
    EXPECT_EQ(failureCode(fmAsk("", "Q", 700)), "helperMissing");
}

TEST_F(ModelRunsTest, AskPassesInstructionsAndTokenLimitAsArguments) {
    standIn("printf '%s|' \"$@\"; cat");
    auto outcome = fmAsk("Be brief.", "the prompt", 64);
    EXPECT_EQ(std::get<std::string>(outcome), "--ask|--max-tokens|64|--instructions|Be brief.|the prompt");
    outcome = fmAsk("", "p", 700);
    EXPECT_EQ(std::get<std::string>(outcome), "--ask|--max-tokens|700|p");
}

TEST_F(ModelRunsTest, AToolIgnoringTerminationIsKilledAndCountsAsTimedOut) {
    standIn("trap '' TERM; sleep 30 & wait; sleep 30");
    FMResult run = runFM({"--ask"}, "q", std::chrono::milliseconds(200));
    EXPECT_EQ(run.code, 5);
    EXPECT_EQ(run.err, "timed out");
    EXPECT_EQ(run.out, "");
}

TEST_F(ModelRunsTest, StatusPassesTheToolsObjectAndNamesWhyOtherwise) {
    FakeChatServer server([](const std::string&, const std::string&) { return ""; });
    useServer(server);
    json status = json::parse(fmStatus());
    EXPECT_EQ(status["available"], true);
    ::unsetenv("QMR_FM_SERVER");
    EXPECT_EQ(json::parse(fmStatus())["available"], false);
    standIn("echo '  {\"available\":false,\"reason\":\"modelNotReady\"}  '; exit 2");
    EXPECT_EQ(fmStatus(), R"({"available":false,"reason":"modelNotReady"})");
    standIn("echo 'not json'; exit 2");
    EXPECT_EQ(fmStatus(), R"({"available":false,"reason":"unavailable"})");
    ::setenv("QMR_FM_BIN", (scratch / "missing").c_str(), 1);
    EXPECT_EQ(fmStatus(), R"({"available":false,"reason":"helperMissing"})");
}

// Every run that needs the model says the one sentence when there is none to
// ask: no server set, a server that is set but down, or no tool at all.
TEST_F(ModelRunsTest, WithoutAModelEveryRunSaysTheOneSentence) {
    std::string downAddress;
    {
        FakeChatServer gone([](const std::string&, const std::string&) { return "never"; });
        downAddress = gone.address();
    } // closed: connections to it are refused
    const std::string tool = qmtest::builtProgram("qmr-fm").string();
    const std::string missingTool = (scratch / "missing").string();
    struct Setup {
        const char* name;
        std::string tool;
        std::optional<std::string> server;
    };
    const Setup setups[] = {
        {"no server set", tool, std::nullopt},
        {"server down", tool, downAddress},
        {"no tool", missingTool, std::nullopt},
    };
    struct Feature {
        const char* name;
        std::function<AskOutcome()> run;
    };
    const Feature features[] = {
        {"ask", [] { return fmAsk("", "<document>\n<page n=\"1\">\nRent.\n</page>\n</document>\n\nWhen?", 300); }},
        {"translate", [] { return translate("Guten Tag", "de", "en", nullptr); }},
    };
    for (const auto& setup : setups) {
        ::setenv("QMR_FM_BIN", setup.tool.c_str(), 1);
        if (setup.server)
            ::setenv("QMR_FM_SERVER", setup.server->c_str(), 1);
        else
            ::unsetenv("QMR_FM_SERVER");
        for (const auto& feature : features) {
            const AskOutcome outcome = feature.run();
            ASSERT_TRUE(std::holds_alternative<Failure>(outcome)) << setup.name << ", " << feature.name;
            EXPECT_EQ(std::get<Failure>(outcome).message, kNoLocalModel) << setup.name << ", " << feature.name;
        }
    }
}

// The engine scripts say the same sentence as the application.
TEST(NoLocalModelSentence, TheEngineSaysTheSameWords) {
    platform::ProcessSpec spec;
    spec.argv = {"/usr/bin/python3", "-c",
                 "import sys; sys.path.insert(0, sys.argv[1]); import quillmar_engine; "
                 "sys.stdout.buffer.write(quillmar_engine.NO_LOCAL_MODEL.encode('utf-8'))",
                 (qmtest::sourceRoot() / "engine").string()};
    spec.setEnv["PYTHONDONTWRITEBYTECODE"] = "1";
    spec.timeout = std::chrono::seconds(30);
    const platform::ProcessResult run = platform::Process::run(spec);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, kNoLocalModel);
}

TEST(Paragraphs, BlankLinesSeparateAndLineEndsAreOne) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"One\ntwo\n\nThree", {"One\ntwo", "Three"}},
        {"One\r\ntwo\r\n\r\nThree\r\n", {"One\ntwo", "Three"}},
        {"One\rtwo\r\rThree", {"One\ntwo", "Three"}},
        {"  A  \n \t \nB", {"A", "B"}},
        {"\n\n  \n\t\n", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(paragraphs(text), expected) << text;
}

TEST(LanguageNames, EnglishNamesFromICU) {
    EXPECT_EQ(languageName("en"), "English");
    EXPECT_EQ(languageName("de"), "German");
    EXPECT_EQ(languageName("pt-BR"), "Portuguese (Brazil)");
    EXPECT_EQ(languageName("zh-Hant"), "Chinese (Traditional)");
    EXPECT_EQ(languageName("qqq"), "qqq");
}

TEST(TranslationProgressRule, ResponsesOneZeroTwoGiveOnePartial) {
    TranslationProgress progress({"p0", "p1", "p2"});
    EXPECT_EQ(progress.add(1, "t1"), std::nullopt);
    EXPECT_EQ(progress.add(0, "t0"), std::optional<std::string>("t0\n\nt1"));
    EXPECT_EQ(progress.add(2, "t2"), std::nullopt); // the whole text is the result, not a partial
    EXPECT_EQ(progress.result(), "t0\n\nt1\n\nt2");

    TranslationProgress gap({"p0", "p1"});
    EXPECT_EQ(gap.add(7, "ignored"), std::nullopt);
    EXPECT_EQ(gap.add(1, "t1"), std::nullopt);
    EXPECT_EQ(gap.result(), "p0\n\nt1"); // a paragraph that never came back stands untranslated
}

TEST_F(ModelRunsTest, TranslateSendsEachParagraphAndReportsTheGrowingText) {
    std::mutex m;
    std::vector<std::string> systems;
    FakeChatServer server([&](const std::string& system, const std::string& user) {
        std::lock_guard lock(m);
        systems.push_back(system);
        return "[" + user + "]";
    });
    useServer(server);
    std::vector<std::string> partials;
    auto outcome = translate("Eins\r\n\r\nZwei\nzwei\n\n\nDrei", "de", "en",
                             [&](const std::string& p) { partials.push_back(p); });
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<Failure>(outcome).message;
    EXPECT_EQ(std::get<std::string>(outcome), "[Eins]\n\n[Zwei\nzwei]\n\n[Drei]");
    EXPECT_EQ(partials, (std::vector<std::string>{"[Eins]", "[Eins]\n\n[Zwei\nzwei]"}));
    ASSERT_EQ(systems.size(), 3u);
    EXPECT_NE(systems[0].find("from German into English"), std::string::npos) << systems[0];

    // "auto" leaves the source language to the model.
    systems.clear();
    translate("Bonjour", "auto", "en", nullptr);
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_NE(systems[0].find("Translate the text into English."), std::string::npos) << systems[0];
}

TEST_F(ModelRunsTest, TranslateRefusals) {
    // Nothing to translate is no failure, model or not.
    EXPECT_EQ(std::get<std::string>(translate(" \n\n\t", "auto", "de", nullptr)), "");
    auto same = translate("Hello", "en", "en-GB", nullptr);
    ASSERT_TRUE(std::holds_alternative<Failure>(same));
    EXPECT_EQ(std::get<Failure>(same).code, "same");
    EXPECT_EQ(std::get<Failure>(same).message, "This page is already in English. Pick another language in the To menu.");
    // A script difference is a different language.
    EXPECT_NE(failureCode(translate("x", "zh-Hans", "zh-Hant", nullptr)), "same");
    // No usable model.
    auto none = translate("Hello", "en", "de", nullptr);
    ASSERT_TRUE(std::holds_alternative<Failure>(none));
    EXPECT_EQ(std::get<Failure>(none).code, "unsupported");
}

} // namespace
