// The reader's assistant from end to end: a real review window and reader
// page under the virtual display, a question typed into the Ask panel and
// answered by qmr-fm from a fake local model server on loopback, with the
// cited page as a link; and without a server, the sentence that says how to
// set one up, in every feature that needs the model.
#include "app/ai/QmrNativeAI.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/PdfFixture.h"

#include <X11/keysym.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using qmtest::gtk::pumpUntil;

namespace {

class ReaderAssistant : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        dir = qmtest::makeScratchDir("assistant-desktop");
        server.setHandler([this](const qmtest::RecordedRequest& r) -> qmtest::ScriptedResponse {
            if (r.path == "/v1/models") return {200, {}, R"({"data":[{"id":"local-test-model"}]})"};
            if (r.path != "/v1/chat/completions") return {404, {}, "{}"};
            const json body = json::parse(r.body);
            bool headings = false;
            for (const auto& m : body["messages"]) {
                if (m["role"] == "user") prompts.push_back(m["content"]);
                if (m["role"] == "system")
                    headings = headings || m["content"].get<std::string>().find("headings") != std::string::npos;
            }
            // Asked for the headings, the model lists one on the second page.
            const std::string content = headings ? R"([{"title": "Payments", "page": 2, "level": 0}])"
                                                 : "Rent is due on the first [p. 2].";
            json out = {{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}},
                                                  {"finish_reason", "stop"}}})}};
            return {200, {}, out.dump()};
        });
        ::setenv("QMR_FM_BIN", qmtest::builtProgram("qmr-fm").c_str(), 1);
        ::setenv("QMR_FM_SERVER", server.url("").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QMR_FM_BIN");
        ::unsetenv("QMR_FM_SERVER");
        ReaderDesktopTest::TearDown();
    }

    std::string writeLease() {
        auto f = qmtest::PdfFixture::pages(2);
        f.pageList()[0].texts.push_back({72, 600, 14, "The lease runs for two years."});
        f.pageList()[1].texts.push_back({72, 600, 14, "Rent is due on the first of each month."});
        return f.write(dir / "lease.pdf").string();
    }

    // The question typed into the panel's box and sent with Return.
    bool ask(const std::string& question) {
        return qmtest::typeIntoField(*wc, "#askbox", question) && qmtest::gtk::pressKey(XK_Return);
    }

    fs::path dir;
    qmtest::LoopbackHttpServer server;
    std::vector<std::string> prompts;
};

TEST_F(ReaderAssistant, AQuestionIsAnsweredWithPageLinksOrSaysHowToStartTheModel) {
    ASSERT_TRUE(open(writeLease()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);

    ASSERT_TRUE(clickOn("#vAsk"));
    ASSERT_EQ(settled("!document.getElementById('askpanel').hidden", true), true);
    ASSERT_TRUE(ask("When is the rent due?"));
    const std::string link = "(function(){var b=document.querySelector('#askoutput .askpagelink');"
                             "return b?b.textContent:null})()";
    ASSERT_EQ(settled(link, "p. 2", 90), "p. 2") << qmtest::readerLogText();
    EXPECT_EQ(evaluate("document.querySelector('#askoutput .askanswer').textContent"),
              "Rent is due on the first p. 2.");
    ASSERT_FALSE(prompts.empty());
    EXPECT_NE(prompts.back().find("Rent is due on the first of each month."), std::string::npos);
    EXPECT_NE(prompts.back().find("When is the rent due?"), std::string::npos);
    snapshotBothThemes("reader-assistant-answer");

    // The link goes to the cited page.
    ASSERT_TRUE(clickOn("#askoutput .askpagelink"));
    EXPECT_EQ(settled("pdfViewer.currentPageNumber", 2), 2);

    // With no model server the answer is the sentence that says what to do.
    ::unsetenv("QMR_FM_SERVER");
    ASSERT_TRUE(ask("Who pays for repairs?"));
    const std::string failure = "(function(){var e=document.querySelector('#askoutput .askerror');"
                                "return e?e.textContent:null})()";
    const std::string sentence = QmrNativeAI::kNoLocalModel;
    EXPECT_EQ(settled(failure, sentence, 90), sentence) << qmtest::readerLogText();
    snapshotBothThemes("reader-assistant-unavailable");
}

// A document without an outline offers "Suggest contents"; without a model
// server the sidebar says how to start one and offers it again, and with one
// the suggested headings are rows that go to their pages.
TEST_F(ReaderAssistant, SuggestContentsListsTheModelsHeadingsOrSaysHowToStartTheModel) {
    ::unsetenv("QMR_FM_SERVER");
    ASSERT_TRUE(open(writeLease()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);

    // The sidebar asks for the outline once, when it first shows: a request
    // that crossed the reader's own would be lost.
    awaitReaderRequests();
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#toctgl", "document.body.classList.contains('show-toc')", true));
    const std::string offered = "(function(){var b=document.getElementById('suggestcontents');"
                                "return !!b && !b.disabled})()";
    ASSERT_EQ(settled(offered, true), true)
        << "commands: " << testing::PrintToString(dispatched)
        << "\ncontents: " << evaluate("document.getElementById('toc').innerHTML") << "\n"
        << qmtest::readerLogText();
    EXPECT_EQ(evaluate("document.querySelector('#toc .empty').textContent"),
              "This document has no table of contents.");

    const std::string message = "(function(){var e=document.querySelector('#toc > .empty');"
                                "return e?e.textContent:null})()";
    const std::string noModel = QmrNativeAI::kNoLocalModel;
    ASSERT_TRUE(clickOn("#suggestcontents"));
    EXPECT_EQ(settled(message, noModel, 90), noModel) << qmtest::readerLogText();
    ASSERT_EQ(settled(offered, true), true);
    EXPECT_TRUE(prompts.empty());

    ::setenv("QMR_FM_SERVER", server.url("").c_str(), 1);
    ASSERT_TRUE(clickOn("#suggestcontents"));
    const std::string rows = "(function(){var l=document.querySelectorAll('#toc .qmr-contents button');"
                             "return l.length?Array.from(l).map(function(b){return [b.textContent,b.title]}):null})()";
    const json want = json::array({json::array({"Payments", "Page 2"})});
    ASSERT_EQ(settled(rows, want, 90), want) << qmtest::readerLogText();
    EXPECT_EQ(evaluate(message), "Suggested by the local model; check it against the pages.");
    EXPECT_EQ(evaluate("document.getElementById('suggestcontents')"), nullptr);
    ASSERT_FALSE(prompts.empty());
    EXPECT_NE(prompts.back().find("Rent is due on the first of each month."), std::string::npos);
    snapshotBothThemes("reader-contents-suggested");

    ASSERT_TRUE(clickOn("#toc .qmr-contents button"));
    EXPECT_EQ(settled("pdfViewer.currentPageNumber", 2), 2);
}

// "Find where to sign" on a lease with signature lines: with no model server
// set, or one set that does not answer, the panel says no local model is set
// up, never that there are no places to sign.
TEST_F(ReaderAssistant, FindWhereToSignWithoutAModelSaysSoInsteadOfNoneFound) {
    std::string downAddress;
    {
        qmtest::LoopbackHttpServer gone;
        gone.setHandler([](const qmtest::RecordedRequest&) -> qmtest::ScriptedResponse { return {404, {}, "{}"}; });
        downAddress = gone.url("");
    } // closed: connections to it are refused
    auto f = qmtest::PdfFixture::pages(1);
    f.pageList()[0].texts.push_back({72, 300, 12, "Tenant signature: ____________________"});
    f.pageList()[0].texts.push_back({72, 270, 12, "Date: ____________"});
    const std::string lease = f.write(dir / "signed-lease.pdf").string();

    ::unsetenv("QMR_FM_SERVER");
    ASSERT_TRUE(open(lease));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_TRUE(clickOn("#vAsk"));
    ASSERT_EQ(settled("!document.getElementById('askpanel').hidden", true), true);

    const std::string answer = "(function(){var l=document.querySelectorAll('#askoutput .asksign');"
                               "var e=l[l.length-1];return e&&e.classList.contains('askerror')?e.textContent:null})()";
    const std::string sentence = QmrNativeAI::kNoLocalModel;
    for (const auto& server : std::vector<std::optional<std::string>>{std::nullopt, downAddress}) {
        if (server)
            ::setenv("QMR_FM_SERVER", server->c_str(), 1);
        else
            ::unsetenv("QMR_FM_SERVER");
        ASSERT_EQ(evaluate("document.getElementById('askoutput').replaceChildren(),true"), true);
        ASSERT_TRUE(clickOn("#asksign"));
        EXPECT_EQ(settled(answer, sentence, 90), sentence)
            << (server ? "server down" : "no server") << "\n"
            << evaluate("document.getElementById('askoutput').textContent") << "\n"
            << qmtest::readerLogText();
        EXPECT_EQ(evaluate("document.getElementById('askoutput').textContent.indexOf('were found')"), -1);
    }
    EXPECT_TRUE(prompts.empty());
    snapshotBothThemes("reader-sign-stops-no-model");
}

} // namespace
