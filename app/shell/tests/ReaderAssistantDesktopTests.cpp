// The reader's assistant from end to end: a real review window and reader
// page under the virtual display, a question typed into the Ask panel and
// answered by qmr-fm from a fake local model server on loopback, with the
// cited page as a link; and without a server, the sentence that says how to
// start one.
#include "app/shell/tests/ReaderDesktopTest.h"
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
            for (const auto& m : body["messages"])
                if (m["role"] == "user") prompts.push_back(m["content"]);
            json out = {{"choices", json::array({{{"message", {{"role", "assistant"},
                                                               {"content", "Rent is due on the first [p. 2]."}}},
                                                  {"finish_reason", "stop"}}})}};
            return {200, {}, out.dump()};
        });
        ::setenv("QMR_FM_BIN", QMR_FM_EXE, 1);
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

    // Types the question into the panel's box and sends it with Return. A key
    // right after a click can be lost under a loaded display, so the text is
    // typed again into an emptied box until the box holds all of it.
    bool ask(const std::string& question) {
        bool typed = false;
        for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
            evaluate("document.getElementById('askbox').value='', true");
            if (!clickOn("#askbox")) return false;
            pumpUntil([&] { return evaluate("document.activeElement && document.activeElement.id") == "askbox"; }, 2);
            if (!qmtest::gtk::typeText(question)) return false;
            typed = pumpUntil([&] { return evaluate("document.getElementById('askbox').value") == question; }, 2);
        }
        return typed && qmtest::gtk::pressKey(XK_Return);
    }
    void snapshotBothThemes(const std::string& name) {
        qmtest::snapshotBothThemes(*wc->web, name, [&](const std::string& theme) {
            evaluate("__qmrScheme('" + theme + "'), true");
        }, 0.4);
        evaluate("__qmrScheme('light'), true");
    }

    fs::path dir;
    qmtest::LoopbackHttpServer server;
    std::vector<std::string> prompts;
};

// Disabled until the typed question reaches the Ask panel's box under the virtual
// display: the box does not take the keys yet (the panel opens).
TEST_F(ReaderAssistant, DISABLED_AQuestionIsAnsweredWithPageLinksOrSaysHowToStartTheModel) {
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
    const std::string sentence = "Start the local model server that QMR_FM_SERVER names to answer on this "
                                 "computer, or pick another source under AI source.";
    EXPECT_EQ(settled(failure, sentence, 90), sentence) << qmtest::readerLogText();
    snapshotBothThemes("reader-assistant-unavailable");
}

} // namespace
