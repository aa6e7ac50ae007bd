// The reader's signing assistant in a real WebKit view under the virtual
// display, driven with the scripts the agent bridge runs: a staged signature
// waits on the Sign pad until the person chooses "Use this signature", with
// nothing placed or saved before; an agent's stops are listed and outlined;
// the document comes back with its live annotations as base64.
#include "app/review/core/EngineDataSchemeHandler.h"
#include "app/review/core/PDFPageImageSchemeHandler.h"
#include "app/review/core/PDFSchemeHandler.h"
#include "app/review/core/ReviewWC.h"
#include "engine/tests/ui/PageCommands.h"
#include "engine/tests/ui/RecordingScheme.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/WebView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace platform;
using qmtest::gtk::pumpUntil;
namespace fs = std::filesystem;

namespace {

// The scripts the bridge runs, as it runs them.
const char *const kStageScript =
    "return window.__qmrStageSignature ? window.__qmrStageSignature(img, signer) : "
    "JSON.stringify({ ok: false, "
    "error: 'this window cannot take a signature' });";
const char *const kStopsScript =
    "const t0 = Date.now();\n"
    "while (!(window.QuillmarSignAssist && window.QuillmarSignAssist.agentStops && "
    "window.pdfViewer && "
    "pdfViewer.pagesCount)) {\n"
    "  if (Date.now() - t0 > 30000) return JSON.stringify({ ok: false, error: \"the document did "
    "not finish "
    "opening\" });\n"
    "  await new Promise(r => setTimeout(r, 200));\n"
    "}\n"
    "const r = await window.QuillmarSignAssist.agentStops(JSON.parse(stops), { signer: signer, by: "
    "by });\n"
    "return JSON.stringify(r);";

class ReaderSignAssist : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        doc = (qmtest::makeScratchDir("signassist") / "lease.pdf").string();
        qmtest::PdfFixture::pages(3).write(doc);
        WebViewConfig config = ReviewWC::makeConfig();
        std::dynamic_pointer_cast<PDFSchemeHandler>(config.handlerFor(PDFSchemeHandler::scheme))
            ->documents()
            ->allow(doc);
        view = std::make_unique<gtk::GtkWebView>(config);
        qmtest::takePageCommands(*view, [this](const std::string &url) { commands.push_back(url); });
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 1000, 760);
        gtk_window_set_child(window, view->widget());
        gtk_window_present(window);
        view->loadUrl("xqengine://pdfjs/page/reader.html?gen=1&pdf=" + percentEncodeQueryPart(doc) +
                      "&orig=" + percentEncodeQueryPart(doc) +
                      "&theme=light&sb=1&z=page-width&zw=1&ptmode=system");
        ASSERT_TRUE(pumpUntil(
            [&] {
                return evaluate("!!(window.pdfViewer && pdfViewer.pagesCount && "
                                "window.QuillmarSignAssist && "
                                "window.__qmrSignStage && window.qmrAskPanel && "
                                "document.getElementById('signbtn'))") == true;
            },
            120))
            << "the reader and its parts did not start";
    }

    void TearDown() override {
        if (!window)
            return;
        gtk_window_set_child(window, nullptr);
        view.reset();
        qmtest::gtk::destroy(window);
    }

    nlohmann::json evaluate(const std::string &script) {
        std::optional<ScriptResult> result;
        view->evaluateJavaScript(script, [&](const ScriptResult &r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 30));
        if (!result || !result->ok) {
            ADD_FAILURE() << "script failed: " << (result ? result->error : "no answer");
            return nullptr;
        }
        return result->value;
    }

    // Runs a bridge script and parses the JSON text it returns.
    nlohmann::json call(const std::string &body, const nlohmann::json &args) {
        std::optional<ScriptResult> result;
        view->callAsyncJavaScript(body, args, [&](const ScriptResult &r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 40));
        if (!result || !result->ok || !result->value.is_string()) {
            ADD_FAILURE() << "script failed: " << (result ? result->error : "no answer");
            return nullptr;
        }
        return nlohmann::json::parse(result->value.get<std::string>(), nullptr, false);
    }

    bool commanded(const std::string &prefix) const {
        for (const auto &c : commands)
            if (c.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // The view in light and dark chrome, kept as PNG files in QM_TEST_SHOTS
    // when it names a folder; each snapshot must succeed either way.
    void snapshotBothThemes(const std::string &name) {
        for (const char *theme : {"light", "dark"}) {
            evaluate(std::string("__qmrScheme('") + theme + "'), true");
            pumpUntil([] { return false; }, 0.4);
            std::optional<std::string> png;
            std::string error;
            bool done = false;
            view->snapshot([&](std::optional<std::string> p, const std::string &e) {
                png = std::move(p);
                error = e;
                done = true;
            });
            ASSERT_TRUE(pumpUntil([&] { return done; }, 20));
            ASSERT_TRUE(png) << error;
            if (const char *dir = std::getenv("QM_TEST_SHOTS"); dir && *dir)
                std::ofstream(fs::path(dir) / (name + "-" + theme + ".png"), std::ios::binary)
                    << *png;
        }
    }

    std::string doc;
    std::unique_ptr<gtk::GtkWebView> view;
    GtkWindow *window = nullptr;
    std::vector<std::string> commands; // "qeliz:" addresses the page asked for
};

TEST_F(ReaderSignAssist, AStagedSignatureWaitsOnThePadUntilThePersonUsesIt) {
    // A black stroke on white paper, as a PNG data address.
    auto img =
        evaluate("(function(){var c=document.createElement('canvas');c.width=300;c.height=90;"
                 "var x=c.getContext('2d');x.fillStyle='#fff';x.fillRect(0,0,300,90);"
                 "x.fillStyle='#111';x.fillRect(30,40,240,10);return c.toDataURL('image/png')})()");
    ASSERT_TRUE(img.is_string());

    auto refused = call(kStageScript, {{"img", "data:image/gif;base64,R0lGOD"}, {"signer", ""}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(evaluate("document.body.classList.contains('signing')"), false);

    auto staged = call(kStageScript, {{"img", img}, {"signer", "Ana Ruiz"}});
    ASSERT_EQ(staged["ok"], true) << staged.dump();
    EXPECT_EQ(staged["staged"], true);
    EXPECT_EQ(staged["width"], 300);

    // On the pad, in Sign mode, with "Use this signature" ready and nothing
    // in hand, placed or saved.
    EXPECT_EQ(evaluate("document.body.classList.contains('signing')"), true);
    EXPECT_EQ(evaluate("document.getElementById('signuse').disabled"), false);
    EXPECT_EQ(evaluate("document.getElementById('signplacing').hidden"), true);
    EXPECT_EQ(evaluate("document.getElementById('signstaged').hidden"), false);
    EXPECT_NE(evaluate("document.getElementById('signstaged').textContent")
                  .get<std::string>()
                  .find("Ana Ruiz"),
              std::string::npos);
    EXPECT_EQ(evaluate("JSON.stringify(window.__qmrSignMarks || [])"), "[]");
    EXPECT_EQ(evaluate("document.getElementById('signflat').disabled"), true);
    // The paper became transparent: the pad holds the stroke only.
    auto inked =
        evaluate("(function(){var p=document.getElementById('signpad'),d=p.getContext('2d')"
                 ".getImageData(0,0,p.width,p.height).data,n=0,all=d.length/4;"
                 "for(var k=3;k<d.length;k+=4)if(d[k])n++;return [n,all]})()");
    ASSERT_TRUE(inked.is_array());
    EXPECT_GT(inked[0].get<int>(), 0);
    EXPECT_LT(inked[0].get<int>(), inked[1].get<int>() / 4);
    snapshotBothThemes("signassist-staged");

    // The person chooses it: now it is the signature in hand, still not placed or saved.
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no XTEST to press \u201cUse this signature\u201d";
    auto use = evaluate("(function(){var r=document.getElementById('signuse').getBoundingClientRect();"
                        "return [r.left+r.width/2,r.top+r.height/2]})()");
    ASSERT_TRUE(use.is_array());
    double useX = 0, useY = 0;
    ASSERT_TRUE(qmtest::gtk::rootPoint(view->widget(), use[0].get<double>(), use[1].get<double>(), &useX,
                                       &useY));
    ASSERT_TRUE(qmtest::gtk::clickWith(useX, useY, 1));
    ASSERT_TRUE(pumpUntil(
        [&] { return evaluate("document.getElementById('signplacing').hidden") == false; }, 10));
    EXPECT_EQ(evaluate("document.getElementById('signpreview').src.slice(0, 22)"),
              "data:image/png;base64,");
    EXPECT_EQ(evaluate("JSON.stringify(window.__qmrSignMarks || [])"), "[]");
    EXPECT_FALSE(commanded("qeliz://signsave"));
    EXPECT_FALSE(commanded("qeliz://sigvaultsave"));
}

TEST_F(ReaderSignAssist, TheAssistantDetectsListsAnAgentsStopsAndHandsBackTheDocument) {
    // Opening asks the application for the stops once, with the page texts.
    evaluate("QuillmarSignAssist.open(), true");
    ASSERT_TRUE(pumpUntil([&] { return commanded("qeliz://signstops?token=sa"); }, 20));
    auto state = nlohmann::json::parse(evaluate("__qmrSaState()").get<std::string>());
    EXPECT_EQ(state["modelPending"], true);
    EXPECT_EQ(state["open"], true);
    EXPECT_NE(evaluate("window.__qmrSaPagesOut").get<std::string>().find("QMPAGE-2"),
              std::string::npos);
    EXPECT_EQ(evaluate("document.body.classList.contains('sa-open') && qmrAskPanel.isOpen()"),
              true);

    // The application's answer, as it calls back; the Ask panel's own runs are not disturbed.
    // The stops request's own token: the page may have sent other commands
    // since (its annotations' autosave among them).
    auto request = std::find_if(commands.begin(), commands.end(), [](const std::string &c) {
        return c.rfind("qeliz://signstops?token=sa", 0) == 0;
    });
    ASSERT_NE(request, commands.end());
    std::string token = request->substr(request->find("token=") + 6);
    if (auto end = token.find('&'); end != std::string::npos)
        token.resize(end);
    evaluate("qmrSignStopsResult({stops:[{page:3,kind:'date',text:'Date'}]}, '" + token +
             "', 'local'), true");
    state = nlohmann::json::parse(evaluate("__qmrSaState()").get<std::string>());
    EXPECT_EQ(state["modelPending"], false);
    EXPECT_EQ(state["source"], "detected");
    ASSERT_EQ(state["stops"].size(), 1u);
    EXPECT_EQ(state["stops"][0]["page"], 3);

    const std::string stops =
        R"([{"page":2,"kind":"sign","label":"Buyer","x":0.1,"y":0.7,"w":0.3,"h":0.06},)"
        R"({"page":9},{"page":1,"kind":"initials"}])";
    auto placed = call(kStopsScript, {{"stops", stops}, {"signer", "Ana Ruiz"}, {"by", "Claude"}});
    EXPECT_EQ(placed, (nlohmann::json{{"ok", true}, {"placed", 2}, {"skipped", 1}, {"pages", 3}}));
    EXPECT_EQ(evaluate("window.__qmrSaAgentEntries"), 1);
    state = nlohmann::json::parse(evaluate("__qmrSaState()").get<std::string>());
    EXPECT_EQ(state["source"], "agent");
    EXPECT_EQ(state["by"], "Claude");
    ASSERT_EQ(state["stops"].size(), 2u);
    EXPECT_EQ(state["stops"][0]["kind"], "initial");
    EXPECT_EQ(evaluate("document.querySelectorAll('#sa-stops li').length"), 2);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return evaluate("document.querySelectorAll('.page[data-page-number=\"2\"] "
                            ".qmr-sastop').length") == 1;
        },
        20));
    snapshotBothThemes("signassist-stops");

    // A list that names no page of the document is refused by the page.
    auto none =
        call(kStopsScript, {{"stops", R"([{"page":7}])"}, {"signer", ""}, {"by", "Claude"}});
    EXPECT_EQ(none["ok"], false);

    // The document as the annotation save makes it.
    std::optional<ScriptResult> bytes;
    view->callAsyncJavaScript("return await serializeB64();", nlohmann::json::object(),
                              [&](const ScriptResult &r) { bytes = r; });
    ASSERT_TRUE(pumpUntil([&] { return bytes.has_value(); }, 30));
    ASSERT_TRUE(bytes->ok && bytes->value.is_string()) << bytes->error;
    auto pdf = platform::crypto::base64Decode(bytes->value.get<std::string>());
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->substr(0, 5), "%PDF-");
    EXPECT_EQ(*pdf, *platform::FileIO::read(doc));
}

} // namespace
