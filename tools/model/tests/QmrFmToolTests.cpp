// qmr-fm run as a child process against a fake local model server on loopback:
// exact standard output, standard error and exit codes.
#include "platform/Process.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "tools/model/ModelRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

using nlohmann::json;
using qmtest::RecordedRequest;
using qmtest::ScriptedResponse;

namespace {

// A chat-completions server with llama.cpp-style extras, each switchable.
class FakeModelServer {
public:
    FakeModelServer() {
        server_.setHandler([this](const RecordedRequest &r) { return route(r); });
    }

    std::string address() const { return server_.url(""); }
    void stop() { server_.stop(); }

    // "/props" n_ctx; none answers 404.
    std::optional<long> propsContext = 8192;
    // "max_model_len" in the model list; none leaves it out.
    std::optional<long> listedContext;
    int modelsStatus = 200;
    // "/tokenize": tokens per text; none answers 404.
    std::function<std::optional<long>(const std::string &)> tokens;
    // "/v1/chat/completions".
    std::function<ScriptedResponse(const json &)> chat = [](const json &) {
        return answer("An answer.");
    };

    static ScriptedResponse answer(const std::string &text, const std::string &finish = "stop") {
        json body = {
            {"choices", json::array({{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", text}}},
                                      {"finish_reason", finish}}})}};
        return {200, {{"Content-Type", "application/json"}}, body.dump()};
    }

    std::vector<RecordedRequest> requests(const std::string &path) const {
        std::vector<RecordedRequest> found;
        for (auto &r : server_.requests()) {
            if (r.path == path)
                found.push_back(r);
        }
        return found;
    }
    size_t requestCount() const { return server_.requestCount(); }

private:
    ScriptedResponse route(const RecordedRequest &r) {
        if (r.path == "/v1/models") {
            if (modelsStatus == 302)
                return {302, {{"Location", "/v1/models-moved"}}, ""};
            if (modelsStatus != 200)
                return {modelsStatus, {}, "{\"error\":\"not now\"}"};
        }
        if (r.path == "/v1/models" || r.path == "/v1/models-moved") {
            json model = {{"id", "local-test-model"}, {"object", "model"}};
            if (listedContext)
                model["max_model_len"] = *listedContext;
            return {200, {}, json{{"object", "list"}, {"data", json::array({model})}}.dump()};
        }
        if (r.path == "/props" && propsContext) {
            return {
                200, {}, json{{"default_generation_settings", {{"n_ctx", *propsContext}}}}.dump()};
        }
        if (r.path == "/tokenize" && tokens) {
            auto count = tokens(json::parse(r.body).at("content").get<std::string>());
            if (!count)
                return {500, {}, "{}"};
            return {
                200, {}, json{{"tokens", std::vector<int>(static_cast<size_t>(*count), 1)}}.dump()};
        }
        if (r.path == "/v1/chat/completions" && r.method == "POST") {
            return chat(json::parse(r.body));
        }
        return {404, {}, "{\"error\":{\"message\":\"File Not Found\"}}"};
    }

    qmtest::LoopbackHttpServer server_;
};

struct ToolRun {
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> server; // QMR_FM_SERVER, unset when none
};

platform::ProcessResult runTool(const ToolRun &run) {
    platform::ProcessSpec spec;
    spec.argv = {qmtest::builtProgram("qmr-fm")};
    spec.argv.insert(spec.argv.end(), run.args.begin(), run.args.end());
    spec.stdinData = run.input;
    if (run.server) {
        spec.setEnv["QMR_FM_SERVER"] = *run.server;
    } else {
        spec.unsetEnv.push_back("QMR_FM_SERVER");
    }
    spec.timeout = std::chrono::seconds(60);
    auto result = platform::Process::run(spec);
    EXPECT_TRUE(result.started) << result.startError;
    EXPECT_FALSE(result.timedOut);
    return result;
}

const std::string kEnvelope = "<document>\n<page n=\"1\">\nThe lease runs two years.\n</page>\n"
                              "<page n=\"2\">\nRent is due on the first.\n</page>\n</document>\n\n"
                              "When is rent due?";

json chatRequest(const FakeModelServer &server) {
    auto chats = server.requests("/v1/chat/completions");
    EXPECT_EQ(chats.size(), 1u);
    return chats.empty() ? json() : json::parse(chats.front().body);
}

} // namespace

TEST(QmrFmTool, SelftestPassesWithoutServerOrInput) {
    auto r = runTool({{"--selftest", "--status"}, "", std::nullopt});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    for (size_t start = 0, lf; (lf = r.out.find('\n', start)) != std::string::npos;
         start = lf + 1) {
        lines.push_back(r.out.substr(start, lf - start));
    }
    ASSERT_EQ(lines.size(), 12u) << r.out;
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(lines[i].rfind("PASS  ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[11], "ALL PASS");
    EXPECT_EQ(r.out.back(), '\n');
}

TEST(QmrFmTool, StatusReportsTheServersContextWindow) {
    struct Case {
        std::optional<long> props;
        std::optional<long> listed;
        const char *expected;
    };
    const Case cases[] = {
        {8192, 32768, "{\"available\":true,\"contextSize\":8192}\n"},
        {std::nullopt, 32768, "{\"available\":true,\"contextSize\":32768}\n"},
        // A server that does not tell is taken to read 4096 tokens.
        {std::nullopt, std::nullopt, "{\"available\":true,\"contextSize\":4096}\n"},
    };
    for (const auto &c : cases) {
        FakeModelServer server;
        server.propsContext = c.props;
        server.listedContext = c.listed;
        auto r = runTool({{"--status"}, "ignored", server.address()});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(server.requests("/v1/chat/completions").empty());
    }
}

TEST(QmrFmTool, StatusWhenTheModelCannotBeUsed) {
    FakeModelServer stopped;
    const std::string stoppedAddress = stopped.address();
    stopped.stop();
    FakeModelServer loading;
    loading.modelsStatus = 503;
    FakeModelServer broken;
    broken.modelsStatus = 500;
    FakeModelServer redirecting;
    redirecting.modelsStatus = 302; // never followed: a redirect could leave this machine

    struct Case {
        std::optional<std::string> server;
        const char *reason;
    };
    const Case cases[] = {
        {std::nullopt, "appleIntelligenceNotEnabled"},
        {"", "appleIntelligenceNotEnabled"},
        {stoppedAddress, "modelNotReady"},
        {loading.address(), "modelNotReady"},
        {broken.address(), "unavailable"},
        {redirecting.address(), "unavailable"},
        // Only this machine is ever asked.
        {"http://192.0.2.10:8080", "unavailable"},
        {"http://user:secret@127.0.0.1:9/", "unavailable"},
        {"file:///tmp/model", "unavailable"},
    };
    for (const auto &c : cases) {
        auto r = runTool({{"--ask", "--status"}, "", c.server});
        EXPECT_EQ(r.exitCode, 2) << c.server.value_or("(unset)");
        EXPECT_EQ(r.out, std::string("{\"available\":false,\"reason\":\"") + c.reason + "\"}\n")
            << c.server.value_or("(unset)");
        EXPECT_EQ(r.err, "");
    }
}

TEST(QmrFmTool, AskSendsTheEnvelopeAndCutsCitesToTheSentPages) {
    FakeModelServer server;
    server.chat = [](const json &) {
        return FakeModelServer::answer("Rent is due on the first (p. 2). The lease runs two years "
                                       "[Page 1]. It renews [p. 35].");
    };
    auto r =
        runTool({{"--ask", "--max-tokens", "700"}, "\n  " + kEnvelope + "\n\n", server.address()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Folded, the unsent page dropped, and no line feed added.
    EXPECT_EQ(r.out,
              "Rent is due on the first [p. 2]. The lease runs two years [p. 1]. It renews.");

    json request = chatRequest(server);
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(request["model"], "local-test-model");
    EXPECT_EQ(request["stream"], false);
    EXPECT_EQ(request["max_tokens"], 700);
    ASSERT_EQ(request["messages"].size(), 2u);
    EXPECT_EQ(request["messages"][0]["role"], "system");
    EXPECT_EQ(request["messages"][0]["content"], qmrfm::kAskInstructions);
    EXPECT_EQ(std::string(qmrfm::kAskInstructions).size(), 495u);
    EXPECT_EQ(request["messages"][1]["role"], "user");
    EXPECT_EQ(
        request["messages"][1]["content"],
        kEnvelope +
            "\n\nAnswer from the pages above. Put the page after every sentence, like [p. 2].");
}

TEST(QmrFmTool, PlainModeKeepsTheAnswerAsWritten) {
    FakeModelServer server;
    server.chat = [](const json &) {
        return FakeModelServer::answer("Filed under (p. 7) [p. 35]\n");
    };
    auto r = runTool({{}, kEnvelope, server.address()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Filed under (p. 7) [p. 35]\n");
    json request = chatRequest(server);
    EXPECT_EQ(request["messages"][0]["content"], qmrfm::kPlainInstructions);
    EXPECT_EQ(request["messages"][1]["content"], kEnvelope);
    EXPECT_FALSE(request.contains("max_tokens"));
}

TEST(QmrFmTool, ArgumentsReachTheModelAsScanned) {
    struct Case {
        std::vector<std::string> args;
        std::string instructions;
        std::optional<int> maxTokens;
    };
    const Case cases[] = {
        {{"--ask", "--selftest"}, "--selftest", std::nullopt},
        {{"--ask", "--instructions", "", "bare"}, qmrfm::kAskInstructions, std::nullopt},
        {{"--max-tokens", "abc", "--max-tokens", "99999"}, "abc", 4000},
        {{"--ask", "--max-tokens", "--status", "--instructions", "Be brief."}, "", std::nullopt},
    };
    for (const auto &c : cases) {
        FakeModelServer server;
        auto r = runTool({c.args, "Question?", server.address()});
        if (c.instructions.empty()) {
            // "--status" after "--max-tokens" is a mode flag: a status run.
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, "{\"available\":true,\"contextSize\":8192}\n");
            EXPECT_TRUE(server.requests("/v1/chat/completions").empty());
            continue;
        }
        json request = chatRequest(server);
        EXPECT_EQ(request["messages"][0]["content"], c.instructions);
        if (c.maxTokens) {
            EXPECT_EQ(request["max_tokens"], *c.maxTokens);
        } else {
            EXPECT_FALSE(request.contains("max_tokens"));
        }
    }
}

TEST(QmrFmTool, EmptyPromptEndsBeforeTheModelIsAsked) {
    const std::string inputs[] = {"", " \n\t\r\n \u3000\u2028", "\xff\xfe valid after", "Q\xc3"};
    for (const auto &input : inputs) {
        FakeModelServer server;
        auto r = runTool({{"--ask"}, input, server.address()});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "empty prompt\n");
        EXPECT_EQ(server.requestCount(), 0u);
    }
}

TEST(QmrFmTool, SizeCheckCountsPromptInstructionsAndTheAnswerReserve) {
    // 100 tokens of prompt and 20 of instructions.
    auto counter = [](const std::string &text) -> std::optional<long> {
        return text == "Short rules." ? 20 : 100;
    };
    struct Case {
        std::vector<std::string> args;
        long context;
        int exitCode;
        const char *err;
    };
    const Case cases[] = {
        {{"--max-tokens", "100", "--instructions", "Short rules."}, 220, 0, ""},
        {{"--max-tokens", "100", "--instructions", "Short rules."},
         219,
         4,
         "context: need 220 of 219\n"},
        // Without a limit 512 tokens are held back for the answer.
        {{"--instructions", "Short rules."}, 631, 4, "context: need 632 of 631\n"},
        {{"--instructions", "Short rules."}, 632, 0, ""},
    };
    for (const auto &c : cases) {
        FakeModelServer server;
        server.propsContext = c.context;
        server.tokens = counter;
        auto r = runTool({c.args, "Some question", server.address()});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.context;
        EXPECT_EQ(r.err, c.err) << c.context;
        EXPECT_EQ(r.out, c.exitCode == 0 ? "An answer." : "");
        EXPECT_EQ(server.requests("/v1/chat/completions").size(), c.exitCode == 0 ? 1u : 0u);
        if (c.exitCode == 0 && c.args.size() == 2) {
            // The reserve is not a limit on the answer.
            EXPECT_FALSE(chatRequest(server).contains("max_tokens"));
        }
    }
}

TEST(QmrFmTool, UncountableTokensLeaveTheSizeToTheModel) {
    FakeModelServer server;
    server.propsContext = 10;
    server.tokens = [](const std::string &text) -> std::optional<long> {
        if (text == "Short rules.")
            return std::nullopt;
        return 100;
    };
    auto r = runTool({{"--instructions", "Short rules."}, "Q", server.address()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "An answer.");
}

TEST(QmrFmTool, GenerationFailures) {
    struct Case {
        ScriptedResponse response;
        int exitCode;
        const char *err;
    };
    const Case cases[] = {
        {{400,
          {},
          R"({"error":{"code":400,"message":"the request exceeds the available context size","type":"exceed_context_size_error"}})"},
         4,
         "context: the request exceeds the available context size\n"},
        {{400,
          {},
          R"({"error":{"message":"maximum context length is 4096 tokens","code":"context_length_exceeded"}})"},
         4,
         "context: maximum context length is 4096 tokens\n"},
        // The error stays on one line.
        {{500, {}, R"({"error":{"message":"model crashed\nrestart it"}})"},
         3,
         "error: model crashed restart it\n"},
        {{500, {}, "<html>oops</html>"}, 3, "error: the model server answered HTTP 500\n"},
        {{200, {}, R"({"choices":[]})"}, 3, "error: the model server sent no answer text\n"},
        {FakeModelServer::answer("", "content_filter"), 3,
         "error: guardrail: the model server withheld the answer\n"},
    };
    for (const auto &c : cases) {
        FakeModelServer server;
        server.chat = [&](const json &) { return c.response; };
        auto r = runTool({{"--ask"}, kEnvelope, server.address()});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.response.body;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }

    FakeModelServer dropping;
    dropping.chat = [](const json &) {
        ScriptedResponse drop;
        drop.dropConnection = true;
        return drop;
    };
    auto r = runTool({{"--ask"}, kEnvelope, dropping.address()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: the model server did not answer (", 0), 0u) << r.err;
}

TEST(QmrFmTool, AnswerWithAnUnusableModel) {
    FakeModelServer stopped;
    const std::string address = stopped.address();
    stopped.stop();

    auto unset = runTool({{"--ask"}, kEnvelope, std::nullopt});
    EXPECT_EQ(unset.exitCode, 2);
    EXPECT_EQ(unset.out, "");
    EXPECT_EQ(unset.err, "unavailable: no local model server is set; put its address, such as "
                         "http://127.0.0.1:8080, in QMR_FM_SERVER\n");

    auto down = runTool({{}, kEnvelope, address});
    EXPECT_EQ(down.exitCode, 2);
    EXPECT_EQ(down.out, "");
    EXPECT_EQ(
        down.err.rfind("unavailable: the model server at " + address + " does not answer (", 0), 0u)
        << down.err;

    auto remote = runTool({{"--ask"}, kEnvelope, "http://user:secret@192.0.2.10:8080"});
    EXPECT_EQ(remote.exitCode, 2);
    EXPECT_EQ(remote.err, "unavailable: QMR_FM_SERVER must name a server on this machine "
                          "(127.0.0.1, ::1 or localhost)\n");
}
