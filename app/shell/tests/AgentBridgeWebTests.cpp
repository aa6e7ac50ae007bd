// An outside agent working the open windows through the bridge: what is open,
// opening a document and turning its reader to a page.
#include "app/shell/tests/AgentBridgeWebTest.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/EngineLocators.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/WordFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

std::string wordParagraph(const std::string &text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// The entries of a /windows answer whose "kind" is `kind`.
std::vector<nlohmann::json> entriesOfKind(const nlohmann::json &answer, const std::string &kind) {
    std::vector<nlohmann::json> out;
    for (const auto &entry : answer.value("windows", nlohmann::json::array()))
        if (entry.value("kind", "") == kind) out.push_back(entry);
    return out;
}

} // namespace

using AgentBridgeWeb = AgentBridgeWebTest;

TEST_F(AgentBridgeWeb, TheWindowsListShowsOneTabGroupOfReadersAndTheOfficeView) {
    const std::string a = qmtest::PdfFixture::pages(3).write(dir / "Alpha.pdf").string();
    const std::string b = qmtest::PdfFixture::pages(5).write(dir / "Beta.pdf").string();
    ASSERT_TRUE(open(a));
    ASSERT_TRUE(displayed());
    ASSERT_TRUE(open(b));
    ASSERT_TRUE(displayed());
    const fs::path memo = dir / "Memo.docx";
    ASSERT_TRUE(qmtest::writeDocxFixture(memo, {wordParagraph("First line"), wordParagraph("Second line")}));
    ASSERT_TRUE(shell->converted().openOfficeView(memo.string(), "no spreadsheet app on this computer"));
    ASSERT_TRUE(windows.back()->isOffice);

    // The office page publishes its result once it has rendered; until then
    // its entry says it is loading.
    nlohmann::json answer;
    ASSERT_TRUE(pumpUntil([&] {
        answer = get("/windows");
        auto office = entriesOfKind(answer, "office");
        return office.size() == 1 && office[0].contains("office");
    }, 60)) << answer.dump();

    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["count"], 3);
    auto readers = entriesOfKind(answer, "reader");
    ASSERT_EQ(readers.size(), 2u) << answer.dump();
    std::set<std::string> documents;
    for (const auto &reader : readers) {
        documents.insert(reader.value("document", ""));
        EXPECT_EQ(reader["page"], 1) << reader.dump();
        EXPECT_EQ(reader["identity"], "ready") << reader.dump();
    }
    EXPECT_EQ(documents, (std::set<std::string>{a, b}));
    // Page counts are the documents' own.
    for (const auto &reader : readers)
        EXPECT_EQ(reader["page_count"], reader["document"] == a ? 3 : 5) << reader.dump();

    // One tab group: the same number, each window at its own place in it.
    std::set<std::string> groups;
    std::set<int> places;
    for (const auto &entry : answer["windows"]) {
        ASSERT_TRUE(entry.contains("tab_group")) << entry.dump();
        groups.insert(entry["tab_group"].get<std::string>());
        places.insert(entry["tab_index"].get<int>());
        EXPECT_EQ(entry["tab_count"], 3) << entry.dump();
        EXPECT_TRUE(entry["id"].is_string());
    }
    EXPECT_EQ(groups.size(), 1u);
    EXPECT_EQ(places, (std::set<int>{0, 1, 2}));

    const auto office = entriesOfKind(answer, "office")[0];
    EXPECT_EQ(office["document"], memo.string());
    EXPECT_TRUE(office["office"].is_object()) << office.dump();
    EXPECT_FALSE(office.contains("loading")) << office.dump();
}

TEST_F(AgentBridgeWeb, OpenThenGoToPastTheEndShowsTheLastPageAndSaysSo) {
    const std::string twelve = qmtest::PdfFixture::pages(12).write(dir / "Twelve pages.pdf").string();

    auto opened = get("/open?path=" + encoded(twelve));
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    EXPECT_EQ(opened["opened"], twelve);
    EXPECT_EQ(opened["kind"], "reader");
    EXPECT_EQ(opened["verified"], true);
    EXPECT_TRUE(opened["page"].is_null());
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    EXPECT_EQ(opened["window"], wc->bridgeId);

    // The agent asks until the document has opened.
    auto turned = getUntilOk("/goto?page=999&window=" + wc->bridgeId);
    ASSERT_EQ(turned["ok"], true) << turned.dump();
    EXPECT_EQ(turned["page"], 12);
    EXPECT_EQ(turned["page_count"], 12);
    EXPECT_EQ(turned["verified"], true);
    EXPECT_EQ(turned["document"], twelve);
    // The reader really shows it.
    EXPECT_EQ(settled("window.pdfViewer.currentPageNumber", 12), 12);

    // The path finds the same reader; a page in range is verified too.
    auto back = get("/goto?page=%2B7&path=" + encoded(twelve));
    EXPECT_EQ(back["page"], 7) << back.dump();
    EXPECT_EQ(back["verified"], true);
    EXPECT_EQ(settled("window.pdfViewer.currentPageNumber", 7), 7);

    // Nothing open at that path.
    auto none = get("/goto?page=2&path=" + encoded((dir / "missing.pdf").string()));
    EXPECT_EQ(none, (nlohmann::json{{"ok", false},
                                    {"error", "no matching open reader window. Use /windows to see what is "
                                              "open, or /open first"}}));
}

TEST_F(AgentBridgeWeb, TheAnnotationsOfAnOpenReaderIncludeAMarkJustMade) {
    qmtest::PdfFixture fixture = qmtest::PdfFixture::pages(2);
    fixture.pageList()[0].texts.push_back({72, 600, 18, "Fees are due monthly"});
    const std::string lease = fixture.write(dir / "Lease.pdf").string();
    ASSERT_TRUE(open(lease));
    ASSERT_TRUE(displayed());

    // Nothing marked yet: the live document has no annotations.
    auto before = get("/annotations?path=" + encoded(lease));
    ASSERT_EQ(before["ok"], true) << before.dump();
    EXPECT_EQ(before["source"], "live");
    EXPECT_EQ(before["count"], 0);

    // Annotate ▸ Highlight text, then the pointer across a passage.
    ASSERT_EQ(settled("!document.getElementById('annotgroup').hidden", true), true);
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#annmenu", "!!document.querySelector('.qmr-menu')", true));
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=annhighlight]"));
    ASSERT_EQ(settled("document.querySelectorAll('.page[data-page-number=\"1\"] .textLayer span').length > 0", true),
              true);
    bool drawn = false;
    for (int attempt = 0; attempt < 3 && !drawn; ++attempt) {
        ASSERT_TRUE(dragAcross("Fees"));
        drawn = settled("document.querySelectorAll('.highlightEditor').length", 1, 5) == 1;
    }
    ASSERT_TRUE(drawn);

    // The bridge reads the reader's document as it is now, mark included.
    auto after = get("/annotations?path=" + encoded(lease));
    ASSERT_EQ(after["ok"], true) << after.dump();
    EXPECT_EQ(after["source"], "live");
    ASSERT_EQ(after["count"], 1) << after.dump();
    EXPECT_EQ(after["annotations"][0]["page"], 1);
    EXPECT_NE(after["annotations"][0]["text"].get<std::string>().find("Fees"), std::string::npos) << after.dump();
}

TEST_F(AgentBridgeWeb, SignStopsForADocumentNotYetOpenOpenItAndShowInTheAssistant) {
    const std::string contract = qmtest::PdfFixture::pages(3).write(dir / "Contract.pdf").string();
    const std::string stops =
        R"([{"page":3,"kind":"sign","label":"Tenant","x":0.1,"y":0.8,"w":0.3,"h":0.05},{"page":1,"kind":"initial"},{"page":9}])";

    auto answer = get("/setsignstops?path=" + encoded(contract) + "&signer=Ana%20Ruiz&stops=" + encoded(stops));
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["placed"], 2) << answer.dump();
    EXPECT_EQ(answer["skipped"], 1) << answer.dump();

    // The document came up in a reader whose assistant lists the two stops,
    // in page order, the one with a box outlined on its page.
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    ASSERT_EQ(wc->sourcePaths.front(), contract);
    EXPECT_EQ(settled("document.querySelectorAll('#sa-stops li').length", 2), 2);
    auto state = nlohmann::json::parse(evaluate("__qmrSaState()").get<std::string>(), nullptr, false);
    ASSERT_EQ(state["stops"].size(), 2u) << state.dump();
    EXPECT_EQ(state["stops"][0]["kind"], "initial");
    EXPECT_EQ(state["stops"][1]["page"], 3);
    snapshotBothThemes("agent-sign-assistant");

    // The same stops again are placed once more, not twice in one request.
    auto again = get("/setsignstops?path=" + encoded(contract) + "&stops=" + encoded(stops));
    EXPECT_EQ(again["placed"], 2) << again.dump();
    EXPECT_EQ(evaluate("window.__qmrSaAgentEntries"), 2);
}

TEST_F(AgentBridgeWeb, AStagedSignatureWaitsForThePersonAndNothingIsSavedBefore) {
    const std::string lease = qmtest::PdfFixture::pages(2).write(dir / "Lease.pdf").string();
    const std::string leaseBytes = *platform::FileIO::read(lease);
    ASSERT_TRUE(open(lease));
    ASSERT_TRUE(displayed());

    // A signature picture, as an agent would hand one over: a PNG file.
    auto url = evaluate("(function(){var c=document.createElement('canvas');c.width=300;c.height=90;"
                        "var x=c.getContext('2d');x.fillStyle='#fff';x.fillRect(0,0,300,90);"
                        "x.fillStyle='#123';x.fillRect(30,40,240,8);return c.toDataURL('image/png')})()");
    ASSERT_TRUE(url.is_string());
    const std::string b64 = url.get<std::string>().substr(url.get<std::string>().find(',') + 1);
    const fs::path png = dir / "signature.png";
    ASSERT_TRUE(platform::FileIO::writeAtomic(png.string(), *platform::crypto::base64Decode(b64)).ok);

    auto staged = get("/stagesignature?path=" + encoded(png.string()) + "&signer=Ana%20Ruiz");
    ASSERT_EQ(staged["ok"], true) << staged.dump();
    EXPECT_EQ(staged["saved"], false);
    EXPECT_EQ(staged["window"], wc->bridgeId);
    ASSERT_EQ(settled("!!document.getElementById('signuse') && "
                      "document.getElementById('signuse').offsetParent !== null",
                      true),
              true);
    snapshotBothThemes("agent-staged-signature");

    // Nothing placed or written while the person has not chosen it.
    pumpUntil([] { return false; }, 1.5);
    EXPECT_EQ(platform::FileIO::read(lease), std::optional<std::string>(leaseBytes));
    EXPECT_FALSE(fs::exists(annotSidecarPath(lease)));
    EXPECT_EQ(evaluate("JSON.stringify(window.__qmrSignMarks || [])"), "[]");

    // The person takes it: it becomes the signature in hand, ready to place.
    ASSERT_TRUE(clickOn("#signuse"));
    EXPECT_EQ(settled("document.getElementById('signplacing').hidden", false), false);
    EXPECT_EQ(evaluate("document.getElementById('signpreview').src.slice(0, 22)"), "data:image/png;base64,");
    EXPECT_EQ(evaluate("JSON.stringify(window.__qmrSignMarks || [])"), "[]");
}

// The connector server an assistant app runs, a child on pipes as the app
// runs it, finding the bridge by its file and forwarding tool calls to it.
class ConnectorServer : public AgentBridgeWebTest {
protected:
    // Sends the JSON-RPC messages as lines and returns the answers by id; the
    // server's requests are answered on the toolkit's loop meanwhile.
    std::map<int, nlohmann::json> converse(const std::vector<nlohmann::json> &messages) {
        platform::ProcessSpec spec;
        spec.argv = {"/usr/bin/python3", mcpServerPy()};
        spec.setEnv = {{"QMR_BRIDGE_FILE", bridgeFile.string()}, {"PYTHONDONTWRITEBYTECODE", "1"}};
        for (const auto &m : messages) spec.stdinData += m.dump() + "\n";
        spec.timeout = std::chrono::seconds(120);
        auto result = std::make_shared<platform::ProcessResult>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread child([=] {
            *result = platform::Process::run(spec);
            done->store(true);
        });
        pumpUntil([&] { return done->load(); }, 130);
        child.join();
        EXPECT_TRUE(result->succeeded()) << result->err;
        std::map<int, nlohmann::json> answers;
        std::istringstream lines(result->out);
        for (std::string line; std::getline(lines, line);) {
            auto answer = nlohmann::json::parse(line, nullptr, false);
            if (answer.is_object() && answer.contains("id") && answer["id"].is_number_integer())
                answers[answer["id"].get<int>()] = answer;
        }
        return answers;
    }
    static nlohmann::json call(int id, const std::string &tool, const nlohmann::json &arguments) {
        return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", arguments}}}};
    }
    // The bridge's answer a tool result carries.
    static nlohmann::json toolAnswer(const nlohmann::json &answer) {
        const auto &content = answer["result"]["content"];
        if (!content.is_array() || content.empty()) return nullptr;
        return nlohmann::json::parse(content[0].value("text", ""), nullptr, false);
    }
    const nlohmann::json initialize = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                       {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", nlohmann::json::object()},
                                                   {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}};
};

TEST_F(ConnectorServer, ListsItsToolsThenOpensADocumentAndTurnsItsReaderToAPage) {
    ASSERT_FALSE(mcpServerPy().empty());
    const std::string report = qmtest::PdfFixture::pages(6).write(dir / "Report 2026.pdf").string();

    auto first = converse({initialize,
                           {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                           {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}},
                           call(3, "open_document", {{"path", report}})});
    ASSERT_TRUE(first.count(1) && first.count(2) && first.count(3)) << nlohmann::json(first).dump();
    std::set<std::string> tools;
    for (const auto &tool : first[2]["result"]["tools"]) tools.insert(tool.value("name", ""));
    for (const char *name : {"status", "list_windows", "open_document", "go_to_page"})
        EXPECT_TRUE(tools.count(name)) << name;
    auto opened = toolAnswer(first[3]);
    ASSERT_EQ(opened["ok"], true) << first[3].dump();
    EXPECT_EQ(opened["opened"], report);

    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    ASSERT_TRUE(displayed());
    auto second = converse({initialize, call(2, "go_to_page", {{"page", 4}, {"path", report}})});
    auto turned = toolAnswer(second[2]);
    ASSERT_EQ(turned["ok"], true) << second[2].dump();
    EXPECT_EQ(turned["page"], 4);
    EXPECT_EQ(turned["page_count"], 6);
    EXPECT_EQ(turned["verified"], true);
    EXPECT_EQ(settled("window.pdfViewer.currentPageNumber", 4), 4);
}
