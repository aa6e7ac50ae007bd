// The reader's tool commands through the real router of a real reader tab:
// the reader page sends each command with its items, the tools run for real
// on the document, and the page's answer functions record what came back.
// The browser, engine review runs and the speech engine are fakes; the
// reading mode's own controls are clicked as a person would.
#include "app/review/core/SpeechSynthesizer.h"
#include "app/review/tools/TrustedWebHosts.h"
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/crypto/Base64.h"
#include "platform/testing/PdfFixture.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using qmtest::gtk::pumpUntil;

namespace {

// Speech without sound: what the window asked, and the events it set.
class SilentSynthesizer final : public SpeechSynthesizer {
public:
    std::vector<std::string> calls;
    Events events;

    void setEvents(Events e) override { events = std::move(e); }
    std::vector<Voice> voices() const override { return {}; }
    void speak(const std::string &text, const std::optional<std::string> &, double) override {
        calls.push_back("speak " + text);
        if (events.started) events.started();
    }
    void pause() override {
        calls.push_back("pause");
        if (events.paused) events.paused();
    }
    void resume() override { calls.push_back("resume"); }
    void stop() override {
        calls.push_back("stop");
        if (events.cancelled) events.cancelled();
    }
};

bool readerLogHas(const std::string &fragment) {
    auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log");
    return text && text->find(fragment) != std::string::npos;
}

// A two-page document with "ledger" on both pages, in a scratch folder.
fs::path writeLedger(const fs::path &dir) {
    auto f = qmtest::PdfFixture::pages(2);
    f.pageList()[0].texts.push_back({72, 600, 14, "The ledger of accounts for the year"});
    f.pageList()[1].texts.push_back({72, 600, 14, "Closing the ledger"});
    return f.write(dir / "Ledger.pdf");
}

// Every window's speaker is a silent one; the last made is kept.
void useSilentSpeech(std::shared_ptr<SilentSynthesizer> &speaker) {
    ReviewWCHost host = reviewWCHost();
    host.makeSpeaker = [&speaker] {
        speaker = std::make_shared<SilentSynthesizer>();
        return speaker;
    };
    setReviewWCHost(std::move(host));
}

// Forgets the maker's site again, whatever the test set.
struct MakerSiteReset {
    ~MakerSiteReset() { platform::Defaults::standard().remove(TrustedWebHosts::kMakerSiteHostKey); }
};

} // namespace

TEST_F(ReviewVerbsWeb, ReaderToolCommandsAnswerTheReaderPage) {
    std::shared_ptr<SilentSynthesizer> speaker;
    useSilentSpeech(speaker);
    MakerSiteReset resetMaker;
    const fs::path dir = qmtest::makeScratchDir("verbs-204");
    const fs::path pdf = writeLedger(dir);
    ASSERT_TRUE(openDoc(pdf));
    // Sends the command and waits for the page function's call; its
    // arguments, or null.
    auto answer = [&](const std::string &command, const std::string &function, double seconds = 30) -> json {
        qmtest::evaluate(*wc, "window.__verbCalls = []; true");
        if (!send(*wc, command)) {
            ADD_FAILURE() << "not dispatched: " << command;
            return nullptr;
        }
        json got = waitForCall(*wc, function, seconds);
        EXPECT_FALSE(got.is_null()) << command << " gave no " << function << ": " << pageCalls(*wc).dump();
        return got;
    };
    const std::string path = pdf.string();
    recordPageFunctions(*wc, {"qmrIndexProgress", "qmrSearchResults", "qmrExplain", "qmrOCRProgress", "qmrOCRDone",
                              "qmrToolProgress", "qmrToolDone", "qmrReaderSearchResults", "qmrReaderOCRProgress",
                              "qmrSearchableProgress", "qmrSearchableLayer", "qmrVerifyResult", "qmrOutline",
                              "qmrTocProgress", "qmrAiToc", "qmrSignStopsResult", "qmrScanInfo", "qmrSaOcrResult",
                              "qmrSpeakState", "qmrSpeakDone", "__qmrToast"});

    // Searches: the folders (mode in any case), the open document, and the
    // recognition of scanned files before searching again.
    json results = answer("qeliz://search?q=ledger&mode=EXACT", "qmrSearchResults", 60);
    ASSERT_TRUE(results.is_array() && !results.empty());
    EXPECT_EQ(results[0]["mode"], "exact");
    EXPECT_GE(results[0]["hitCount"].get<int>(), 2);
    results = answer("qeliz://readersearch?q=ledger&path=" + enc(path), "qmrReaderSearchResults");
    ASSERT_TRUE(results.is_array() && !results.empty());
    EXPECT_EQ(results[0]["hitCount"], 2);
    EXPECT_FALSE(answer("qeliz://ocr?q=ledger&paths=" + enc(json::array({path}).dump()), "qmrOCRDone", 60).is_null());
    EXPECT_FALSE(answer("qeliz://readerocr?q=ledger&path=" + enc(path), "qmrReaderSearchResults", 60).is_null());
    json layer = answer("qeliz://readerocrlayer?path=" + enc(path), "qmrSearchableLayer", 60);
    ASSERT_TRUE(layer.is_array() && !layer.empty());
    EXPECT_EQ(layer[0]["pages"], json::array()) << "both pages have text of their own";

    // The workbench: a PDF and a Word document go to a comparison run; an
    // explanation of chosen hits comes back (here: why there is none).
    const fs::path notes = dir / "Notes.docx";
    std::ofstream(notes) << "not really a document";
    ASSERT_TRUE(send(*wc, "qeliz://xcompare?a=" + enc(path) + "&b=" + enc(notes.string())));
    ASSERT_TRUE(pumpUntil([&] { return !services->engineRuns.empty(); }, 10));
    EXPECT_EQ(services->engineRuns.back().paths, (std::vector<std::string>{path, notes.string()}));
    EXPECT_EQ(services->engineRuns.back().mode, std::optional<std::string>("compare"));
    const std::string hits = platform::crypto::base64Encode(json::array({{{"path", path}, {"page", 1}, {"text", "ledger"}}}).dump());
    json explained = answer("qeliz://xexplain?q=" + enc("what?") + "&hits=" + enc(hits), "qmrExplain", 90);
    ASSERT_TRUE(explained.is_array() && !explained.empty());
    EXPECT_TRUE(explained[0].contains("answer") || explained[0].contains("error")) << explained;

    // File tools on the document: split into pages beside it.
    json done = answer("qeliz://toolop?op=SPLIT&path=" + enc(path), "qmrToolDone", 60);
    ASSERT_TRUE(done.is_array() && !done.empty());
    EXPECT_EQ(done[0]["op"], "split");
    EXPECT_TRUE(fs::exists(dir / "Ledger (pages)" / "Ledger p2.pdf"));

    // Text verification: nothing held gives false; the document's own bytes
    // hold "ledger" but not "Ledger".
    EXPECT_EQ(answer("qeliz://verifytext?q=ledger", "qmrVerifyResult"), json::array({false}));
    const std::string b64 = platform::crypto::base64Encode(platform::FileIO::read(pdf).value_or(""));
    qmtest::evaluate(*wc, "window.__qmrVerifyB64 = " + json(b64).dump() + "; true");
    EXPECT_EQ(answer("qeliz://verifytext?q=ledger", "qmrVerifyResult"), json::array({true}));
    EXPECT_EQ(answer("qeliz://verifytext?q=Ledger", "qmrVerifyResult"), json::array({false}));

    // The outline, the suggested contents, scan information, the assistant's
    // scanned-page read and the sign stops.
    EXPECT_EQ(answer("qeliz://outline", "qmrOutline"),
              json::array({{{"hasOutline", false}, {"items", json::array()}, {"ok", true}}}));
    json toc = answer("qeliz://aitoc", "qmrAiToc", 90);
    ASSERT_TRUE(toc.is_array() && !toc.empty());
    EXPECT_TRUE(toc[0].contains("items") || toc[0].contains("error")) << toc;
    json scans = answer("qeliz://scaninfo", "qmrScanInfo");
    ASSERT_TRUE(scans.is_array() && !scans.empty());
    EXPECT_EQ(scans[0]["pages"], json::array()) << "no scanned page: " << scans;
    json read = answer("qeliz://saocr?token=41&pages=" + enc("[1]"), "qmrSaOcrResult", 90);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1], "41");
    json stops = answer("qeliz://signstops?token=7", "qmrSignStopsResult");
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_EQ(stops[0], json({{"stops", json::array()}}));
    EXPECT_EQ(stops[1], "7");

    // Printing the signed copy before there is one says so.
    json toast = answer("qeliz://printsaved", "__qmrToast");
    ASSERT_TRUE(toast.is_array() && !toast.empty());
    EXPECT_EQ(toast[0], "Save the signed copy first, then print it.");

    // Read-aloud: the page's text spoken, paused, resumed and stopped.
    qmtest::evaluate(*wc, "window.__qmrSpeakText = 'The ledger of accounts'; true");
    ASSERT_TRUE(send(*wc, "qeliz://speak?rate=0.5&gen=9"));
    ASSERT_TRUE(pumpUntil([&] { return speaker && !speaker->calls.empty() && speaker->calls.back() == "speak The ledger of accounts"; }, 10));
    EXPECT_TRUE(wc->speakAwake);
    ASSERT_TRUE(send(*wc, "qeliz://speakpause"));
    ASSERT_TRUE(send(*wc, "qeliz://speakresume"));
    json stopped = answer("qeliz://speakstop", "qmrSpeakState");
    EXPECT_EQ(std::vector<std::string>(speaker->calls.end() - 3, speaker->calls.end()),
              (std::vector<std::string>{"pause", "resume", "stop"}));
    EXPECT_FALSE(wc->speakAwake);

    // Keeping the display awake: one inhibit however often it is asked.
    ASSERT_TRUE(send(*wc, "qeliz://keepawake?on=1"));
    ASSERT_TRUE(wc->readAwake);
    const ActivityToken held = *wc->readAwake;
    ASSERT_TRUE(send(*wc, "qeliz://keepawake?on=1"));
    EXPECT_EQ(wc->readAwake, std::optional<ActivityToken>(held));
    ASSERT_TRUE(send(*wc, "qeliz://keepawake?on=0"));
    EXPECT_FALSE(wc->readAwake);

    // The reading mode's declined line reaches the system log, one line.
    platform::SystemLog::setEcho(true);
    testing::internal::CaptureStderr();
    const bool sent = send(*wc, "qeliz://rmdiag?words=" + enc("3\n4") + "&pages=2");
    const std::string err = testing::internal::GetCapturedStderr();
    platform::SystemLog::setEcho(false);
    ASSERT_TRUE(sent);
    EXPECT_NE(err.find("Quillmar ReadingMode declined: reason=too-little-text words=3 4 pages=2 file=Ledger.pdf\n"),
              std::string::npos)
        << err;

    // Web pages: only trusted hosts over HTTPS reach the browser; a form
    // link the document does not carry is refused in reader.log.
    platform::Defaults::standard().set(TrustedWebHosts::kMakerSiteHostKey, "maker.example");
    apps->opened.clear();
    for (const std::string url : {"http://maker.example/", "https://evil.example/", "https://www.maker.example/help"})
        ASSERT_TRUE(send(*wc, "qeliz://openurl?url=" + enc(url)));
    ASSERT_TRUE(pumpUntil([&] { return !apps->opened.empty(); }, 5));
    EXPECT_EQ(apps->opened, std::vector<std::string>{"https://www.maker.example/help"});
    ASSERT_TRUE(send(*wc, "qeliz://formlink?url=" + enc("https://example.com/form") +
                              "&page=1&name=site&rect=1,2,3,4"));
    EXPECT_TRUE(pumpUntil([] {
        return readerLogHas("formlink refused: https://example.com/form is not the web-link action of site on page 1");
    }, 10));
    EXPECT_EQ(apps->opened.size(), 1u);
}

// The reader's own controls send the commands: Tools ▸ Reading Mode keeps the
// display awake while it is up, a document without text is declined, and the
// menu's last row opens the product's web site.
TEST_F(ReviewVerbsWeb, ReadingModeAndWebSiteAreSentByTheReadersControls) {
    const fs::path dir = qmtest::makeScratchDir("verbs-204-controls");
    const fs::path pdf = writeLedger(dir);
    auto f = qmtest::PdfFixture::pages(3);
    const std::vector<std::string> lines = {"Reading at length is easier when the text flows",
                                            "in one column, with the page numbers kept as small",
                                            "headings between the paragraphs and nothing else."};
    for (auto &page : f.pageList())
        for (size_t i = 0; i < lines.size(); ++i) page.texts.push_back({72, 600 - 16 * double(i), 11, lines[i]});
    const std::string sentence = lines[0] + " " + lines[1] + " " + lines[2];
    const fs::path story = f.write(dir / "Story.pdf");
    ASSERT_TRUE(openDoc(story));
    auto chooseTool = [&](const std::string &id) {
        if (!qmtest::clickUntil(*wc, "#toolsmenu", "!!document.querySelector('.qmr-menu')", true)) return false;
        return clickOn(".qmr-menu [data-id=" + id + "]");
    };
    ASSERT_TRUE(chooseTool("tool-readingmode"));
    ASSERT_EQ(settled("!!document.getElementById('readingmode')", true), true);
    ASSERT_TRUE(pumpUntil([&] { return wc->readAwake.has_value(); }, 10));
    EXPECT_EQ(evaluate("document.querySelectorAll('#readingtext h2').length"), 3);
    EXPECT_EQ(evaluate("document.querySelector('#readingtext p').textContent"), "QMPAGE-0 " + sentence);
    snapshotBothThemes("reader-reading-mode");
    ASSERT_TRUE(clickOn("#readingclose"));
    ASSERT_EQ(settled("!!document.getElementById('readingmode')", false), false);
    EXPECT_TRUE(pumpUntil([&] { return !wc->readAwake.has_value(); }, 10));

    // The product's web site, through the trusted-link command.
    apps->opened.clear();
    ASSERT_TRUE(chooseTool("tool-openurl"));
    ASSERT_TRUE(pumpUntil([&] { return !apps->opened.empty(); }, 10));
    EXPECT_EQ(apps->opened, std::vector<std::string>{"https://" + kBrand.domain + "/"});

    // A document with almost no text is declined: a toast, no inhibit.
    ASSERT_TRUE(openDoc(pdf));
    platform::SystemLog::setEcho(true);
    testing::internal::CaptureStderr();
    const bool chosen = chooseTool("tool-readingmode");
    const bool toasted = chosen && settled("document.getElementById('toast').textContent.startsWith('Reading mode needs text')", true) == true;
    pumpUntil([] { return false; }, 0.5);
    const std::string err = testing::internal::GetCapturedStderr();
    platform::SystemLog::setEcho(false);
    ASSERT_TRUE(toasted);
    EXPECT_NE(err.find("Quillmar ReadingMode declined: reason=too-little-text words="), std::string::npos) << err;
    EXPECT_EQ(evaluate("!!document.getElementById('readingmode')"), false);
    EXPECT_FALSE(wc->readAwake);
}
