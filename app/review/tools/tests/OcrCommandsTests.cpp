// The reader's OCR commands against a fake page and a fake recogniser:
// the searchable layer, text verification, scan information and the
// standalone scanned-page read.
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/ReviewOcr.h"
#include "platform/Defaults.h"
#include "platform/SystemLog.h"
#include "platform/crypto/Base64.h"
#include "platform/ocr/OcrLanguages.h"
#include "platform/testing/FakeRecognizer.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/ScannedPdf.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs a command in three steps: send() dispatches it, runUntilIdle() works off what it queued,
// and callsOf() reads back what the page was told. No real recogniser takes part, so the results
// can be foretold to the letter.
class OcrCommandsTest : public ReaderRoadTest {
protected:
    // Held by pointer so that TearDown can end it before the base fixture goes.
    std::unique_ptr<qmtest::ScopedRecognizer> recognizer;
    // The same fake the scope holds. Tests set its answer and count its calls, one for each page
    // recognised.
    std::shared_ptr<qmtest::FakeRecognizer> fake;
    fs::path dir;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        ReviewOcr::install();
        recognizer = std::make_unique<qmtest::ScopedRecognizer>();
        fake = recognizer->fake;
        dir = qmtest::makeScratchDir("ocrcmds");
    }
    void TearDown() override {
        recognizer.reset();
        ReaderRoadTest::TearDown();
    }

    std::shared_ptr<ReviewWC> tabFor(const std::string& path) { return readerTab(path); }
    // The command as the router hands it over.
    void send(ReviewWC& wc, const std::string& url) {
        ReviewVerbs::dispatch(ReviewCommand{url, url.substr(8, url.find('?') - 8), &wc, wc.web.get()}, {});
    }
    // The arguments of each call of page function `name`, in order.
    static std::vector<std::string> callsOf(ReviewWC& wc, const std::string& name) {
        std::vector<std::string> out;
        for (const auto& s : page(wc).evaluatedScripts()) {
            auto at = s.find("try{" + name + "(");
            if (at == std::string::npos) continue;
            // The 5 stands for "try{" and the opening bracket, so the cut begins at the first
            // argument.
            at += 5 + name.size();
            // Searching from the back for the closing bracket keeps brackets inside the arguments,
            // such as those in recognised text.
            out.push_back(s.substr(at, s.rfind(")}catch") - at));
        }
        return out;
    }
    // Fits only functions called with one strict JSON value. The progress calls have unquoted
    // names, as in {done:0,total:2}, and must be compared as text.
    static std::vector<nlohmann::json> jsonCallsOf(ReviewWC& wc, const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& a : callsOf(wc, name)) out.push_back(nlohmann::json::parse(a));
        return out;
    }
    std::string write(const qmtest::PdfFixture& f, const std::string& name) { return f.write(dir / name).string(); }
    // The default marker is off so that a page holds just the given lines, and the tests can count
    // its letters. The first line is at height 680 and each further one 20 lower. No lines give a
    // page without text.
    static qmtest::FixturePage textPage(std::vector<std::string> lines) {
        qmtest::FixturePage p;
        p.useDefaultMarker = false;
        double y = 700;
        for (auto& l : lines) p.texts.push_back({72, y -= 20, 12, std::move(l)});
        return p;
    }
};

// ---- searchable layer

TEST_F(OcrCommandsTest, LayerReadsPagesWithFewerThanEightCharactersAndReportsEach) {
    // Seven letters across blanks and two lines; eight letters; nothing.
    auto f = qmtest::PdfFixture::pages(0);
    // Blanks do not count: the first page has 4 + 3 = 7 letters and is read, the second has 8 and
    // is not, and the third has none and is read.
    f.add(textPage({"A B C D", "E F G"})).add(textPage({"ABCD EFGH"})).add(textPage({}));
    auto wc = tabFor(write(f, "layer.pdf"));
    send(*wc, "qeliz://readerocrlayer");
    d->runUntilIdle();

    // The total counts the pages to be read, not those of the document, while page is the number
    // in the document. A call comes before each page and none after the last, since the answer
    // itself ends the run.
    EXPECT_EQ(callsOf(*wc, "qmrSearchableProgress"),
              (std::vector<std::string>{"{done:0,total:2,page:1}", "{done:1,total:2,page:3}"}));
    auto answers = jsonCallsOf(*wc, "qmrSearchableLayer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["cancelled"], false);
    ASSERT_EQ(answers[0]["pages"].size(), 2u);
    EXPECT_EQ(answers[0]["pages"][0]["page"], 1);
    EXPECT_EQ(answers[0]["pages"][1]["page"], 3);
    // The fake's line sits in the middle fifth of the image: on a letter page
    // that is 0.4 and 0.2 of 612 by 792 points.
    const auto& item = answers[0]["pages"][1]["items"][0];
    // The fake numbers its calls and not the pages: page 3 is the second one read.
    EXPECT_EQ(item["str"], "LINE 2");
    EXPECT_NEAR(item["x"].get<double>(), 244.8, 1e-9);
    // 0.4 of 792 is 316.8. The line lies in the exact middle, so the figure is the same whether
    // measured from the top or the bottom.
    EXPECT_NEAR(item["y"].get<double>(), 316.8, 1e-9);
    EXPECT_NEAR(item["width"].get<double>(), 122.4, 1e-9);
    EXPECT_NEAR(item["height"].get<double>(), 158.4, 1e-9);
    // Rendered near 24 megapixels: sqrt(24e6 / (612 * 792)) = 7.04, held at 3.
    EXPECT_EQ(fake->calls()[0].width, 1836);
    // What was read is kept for searches.
    EXPECT_EQ(ReviewWC::ocrCacheRead(wc->sourcePaths.front()),
              (std::map<long long, std::string>{{1, "LINE 1"}, {3, "LINE 2"}}));
}

TEST_F(OcrCommandsTest, LayerAnswersForMissingLockedAndTextOnlyDocuments) {
    struct Case {
        std::string path;
        std::string answer;
    };
    // Only a missing file gives a reason. A locked document and one with enough text of its own
    // give the same empty answer, so the page cannot tell them apart by it.
    const Case cases[] = {
        {(dir / "gone.pdf").string(), R"({"pages":[],"reason":"missing"})"},
        {write(qmtest::PdfFixture::pages(2).userPassword("pw"), "locked.pdf"), R"({"cancelled":false,"pages":[]})"},
        {write(qmtest::PdfFixture::pages(0).add(textPage({"plenty of text"})), "text.pdf"),
         R"({"cancelled":false,"pages":[]})"},
    };
    for (const auto& c : cases) {
        auto wc = tabFor(c.path);
        send(*wc, "qeliz://readerocrlayer");
        d->runUntilIdle();
        EXPECT_EQ(callsOf(*wc, "qmrSearchableLayer"), std::vector<std::string>{c.answer}) << c.path;
        EXPECT_TRUE(callsOf(*wc, "qmrSearchableProgress").empty());
    }
    // None of the three reached the recogniser, not even the locked one.
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(OcrCommandsTest, LayerStopsAfterTheCurrentPageWhenCancelledOrSuperseded) {
    const std::string scans = write(qmtest::PdfFixture::pages(0).add(textPage({})).add(textPage({})).add(textPage({})),
                                    "scans.pdf");
    // A cancel with no run going only moves the generation on.
    auto idle = tabFor(scans);
    // Without a run there is nothing to answer, so the page gets no script at all.
    send(*idle, "qeliz://readerocrlayer?cancel=1");
    d->runUntilIdle();
    EXPECT_TRUE(page(*idle).evaluatedScripts().empty());

    for (const std::string interruption : {"cancel", "supersede"}) {
        SCOPED_TRACE(interruption);
        auto first = tabFor(scans);
        // A second tab over the same file. A run started here stops the one of the first tab, so
        // runs are not separate for each tab.
        auto second = tabFor(scans);
        int calls = 0;
        // The interruption is sent from inside the recogniser, the one moment at which a page is
        // surely in hand. Only the first call sends it, or the second run would interrupt itself
        // in turn.
        fake->answer = [&](const platform::image::Bitmap&, int) {
            // While the first run reads its first page.
            if (++calls == 1)
                send(interruption == "cancel" ? *first : *second,
                     interruption == "cancel" ? "qeliz://readerocrlayer?cancel=1" : "qeliz://readerocrlayer");
            return std::vector<platform::ocr::Line>{};
        };
        send(*first, "qeliz://readerocrlayer");
        d->runUntilIdle();
        // The page in hand finished, then the run stopped and dropped it.
        EXPECT_EQ(callsOf(*first, "qmrSearchableProgress"), std::vector<std::string>{"{done:0,total:3,page:1}"});
        // The first tab still gets its answer, marked as cancelled, so its page is not left
        // waiting.
        EXPECT_EQ(callsOf(*first, "qmrSearchableLayer"), std::vector<std::string>{R"({"cancelled":true,"pages":[]})"});
        if (interruption == "cancel") {
            EXPECT_FALSE(ReviewWC::ocrCacheRead(scans)); // nothing kept
        }
        if (interruption == "supersede") {
            // One page of the stopped run and three of the run that took over.
            EXPECT_EQ(calls, 4);
            auto answers = jsonCallsOf(*second, "qmrSearchableLayer");
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0]["cancelled"], false);
            EXPECT_EQ(answers[0]["pages"].size(), 3u);
            EXPECT_EQ(answers[0]["pages"][0]["items"], nlohmann::json::array()); // nothing found, still listed
        } else {
            EXPECT_EQ(calls, 1);
        }
        // The answer refers to variables of this round, so it is taken away before they go.
        fake->answer = nullptr;
    }
}

// ---- verifytext

TEST_F(OcrCommandsTest, VerifyTextLooksForTheExactTextInThePagesPdfBytes) {
    const std::string pdf = qmtest::PdfFixture::pages(0).add(textPage({"the total is 42"})).bytes();
    const std::string pdfB64 = platform::crypto::base64Encode(pdf);
    struct Case {
        std::string q;
        nlohmann::json value; // what the page's variable gives
        bool found;
    };
    // An empty search text asks only whether the value decodes to a PDF, which plain text in
    // base64 does not. A line break within the base64, a lost first character, or a value that is
    // no text gives false and not an error.
    const std::vector<Case> cases = {
        {"", pdfB64, true},
        {"total", pdfB64, true},
        {"%20total%20is%0A", pdfB64, true}, // trimmed
        {"Total", pdfB64, false},           // letter case matters
        {"t%C3%B6tal", pdfB64, false},
        {"", platform::crypto::base64Encode("just some text"), false},
        {"", "", false},
        {"", pdfB64.substr(0, 40) + "\n" + pdfB64.substr(40), false},
        {"", pdfB64.substr(1), false},
        {"", nullptr, false},
        {"", 42, false},
    };
    auto wc = tabFor((dir / "any.pdf").string());
    std::vector<std::string> asked;
    for (const auto& c : cases) {
        // Cleared for each case, so that callsOf() sees a single answer.
        page(*wc).evaluations.clear();
        // Every script of the page is answered with the value of the case and noted down. The
        // first one noted is the command's read of the variable.
        page(*wc).evaluateResponder = [&](const std::string& script) {
            asked.push_back(script);
            return platform::ScriptResult::success(c.value);
        };
        send(*wc, "qeliz://verifytext?q=" + c.q);
        d->runUntilIdle();
        EXPECT_EQ(callsOf(*wc, "qmrVerifyResult"), std::vector<std::string>{c.found ? "true" : "false"})
            << c.q << " " << c.value.dump().substr(0, 20);
    }
    // The fallback makes a variable that was never set read as an empty text.
    EXPECT_EQ(asked.front(), "window.__qmrVerifyB64 || ''");
}

// ---- scan information

TEST_F(OcrCommandsTest, ScanInfoListsScannedPagesAmongTheFirstForty) {
    auto f = qmtest::PdfFixture::pages(0);
    for (int i = 0; i < 45; ++i) {
        auto p = textPage({i % 2 ? "SOME TEXT" : ""});
        // Pages at even places, counted from 0, get a bar and no text and are turned into scans
        // below. These are the odd page numbers 1 to 45, 23 in all.
        p.bar = i % 2 == 0;
        f.add(p);
    }
    std::set<int> scanned;
    // The set holds places counted from 0, while the answer lists page numbers counted from 1.
    for (int i = 0; i < 45; i += 2) scanned.insert(i);
    const fs::path path = dir / "scans45.pdf";
    std::ofstream(path, std::ios::binary) << qmtest::scannedCopy(f.bytes(), scanned, 50);

    auto wc = tabFor(path.string());
    send(*wc, "qeliz://scaninfo");
    d->runUntilIdle();
    auto answers = jsonCallsOf(*wc, "qmrScanInfo");
    ASSERT_EQ(answers.size(), 1u);
    std::vector<int> expected;
    // Pages 1, 3 and so on to 39 make 20. Pages 41, 43 and 45 are scans too, but lie past the
    // fortieth page.
    for (int n = 1; n <= 40; n += 2) expected.push_back(n);
    EXPECT_EQ(answers[0]["pages"], expected);
    // The total is that of the scans listed, 20, and not the 23 in the document.
    EXPECT_EQ(answers[0]["total"], 20);

    auto textOnly = tabFor(write(qmtest::PdfFixture::pages(3), "text3.pdf"));
    send(*textOnly, "qeliz://scaninfo");
    auto locked = tabFor(write(qmtest::PdfFixture::pages(3).userPassword("pw"), "locked3.pdf"));
    send(*locked, "qeliz://scaninfo");
    d->runUntilIdle();
    EXPECT_EQ(callsOf(*textOnly, "qmrScanInfo"), std::vector<std::string>{R"({"pages":[],"total":0})"});
    // A locked document gives the answer of one without scans, not an error.
    EXPECT_EQ(callsOf(*locked, "qmrScanInfo"), std::vector<std::string>{R"({"pages":[],"total":0})"});
}

// ---- the standalone scanned-page read

class ScanReadTest : public OcrCommandsTest {
protected:
    std::string doc;
    std::shared_ptr<ReviewWC> wc;
    void SetUp() override {
        OcrCommandsTest::SetUp();
        // The memory of finished reads is shared and outlives a tab. Left as it was, it could
        // answer a read that the test expects to reach the recogniser.
        ReviewWC::saOCRCache().clear();
        // Fourteen pages are enough to ask for 13 valid ones and pass the limit of 12, while page
        // 15 is out of range.
        doc = write(qmtest::PdfFixture::pages(14, 100, 100), "read.pdf");
        wc = tabFor(doc);
    }
    // Each answer: its pages (page numbers) and capped flag, and the token.
    struct Answer {
        std::vector<long long> pages;
        bool capped = false;
        std::string token;
        bool operator==(const Answer&) const = default;
    };
    // Returns the answers since the last call, since it clears the scripts as it goes. A test can
    // call it just to drop earlier ones.
    std::vector<Answer> answers() {
        std::vector<Answer> out;
        for (const auto& a : callsOf(*wc, "qmrSaOcrResult")) {
            // The arguments are a JSON object and a quoted token, as in
            // {"capped":false,"pages":[]},"t". The object has commas of its own, so the last comma
            // divides them, which needs tokens without a comma.
            auto comma = a.rfind(',');
            auto json = nlohmann::json::parse(a.substr(0, comma));
            Answer answer{{}, json["capped"], nlohmann::json::parse(a.substr(comma + 1)).get<std::string>()};
            for (const auto& p : json["pages"]) answer.pages.push_back(p["page"]);
            out.push_back(answer);
        }
        page(*wc).evaluations.clear();
        return out;
    }
    // The page list goes into the address as it is, so a test must encode it: %2B for a plus, %20
    // for a blank.
    void read(const std::string& token, const std::string& pages) {
        send(*wc, "qeliz://saocr?token=" + token + "&pages=" + pages);
    }
};

TEST_F(ScanReadTest, PagesAreParsedCappedAndLeftOutWhenOutOfRange) {
    struct Case {
        std::string pages;
        Answer answer;
        size_t recognised;
    };
    // Entries that are empty, no number or outside 1 to 14 are dropped without setting the capped
    // flag, which only the limit of 12 sets. "+4" and "4" are both page 4: the answer lists it
    // twice, though it is recognised once.
    const Case cases[] = {
        {"1,2,,x,3", {{1, 2, 3}, false, "t"}, 3},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13", {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, "t"}, 12},
        {"0,15,-1,%2B4,4", {{4, 4}, false, "t"}, 1}, // a page asked twice is read once
        {"x,,", {{}, false, "t"}, 0},
        {"", {{}, false, "t"}, 0},
        {"1%202", {{}, false, "t"}, 0}, // a blank inside a number
    };
    for (const auto& c : cases) {
        // Without this the pages of earlier cases would come from memory and the count of
        // recognised pages would fall short.
        ReviewWC::saOCRCache().clear();
        const size_t before = fake->calls().size();
        read("t", c.pages);
        d->runUntilIdle();
        EXPECT_EQ(answers(), std::vector<Answer>{c.answer}) << c.pages;
        EXPECT_EQ(fake->calls().size() - before, c.recognised) << c.pages;
    }
    send(*wc, "qeliz://saocr?pages=1");
    d->runUntilIdle();
    EXPECT_EQ(answers(), (std::vector<Answer>{{{1}, false, "0"}})); // no token given

    wc->sourcePaths = {(dir / "gone.pdf").string()};
    read("t", "1");
    // There was no runUntilIdle() before this: with no file to read, the empty answer is given
    // within the call.
    EXPECT_EQ(answers(), (std::vector<Answer>{{{}, false, "t"}})); // at once
}

TEST_F(ScanReadTest, FinishedReadsAreAnsweredFromMemoryUntilTheFileChanges) {
    read("a", "2,3");
    d->runUntilIdle();
    EXPECT_EQ(fake->calls().size(), 2u);
    EXPECT_EQ(answers(), (std::vector<Answer>{{{2, 3}, false, "a"}}));

    // At once, without the gate: even while another read runs.
    wc->saOCRGate.running = true;
    read("b", "3,2");
    // The pages come in the order asked for, 3 before 2, and not in that of the document.
    EXPECT_EQ(answers(), (std::vector<Answer>{{{3, 2}, false, "b"}}));
    // The flag was set by hand, so no read will end and clear it. Left up, it would keep the next
    // read waiting.
    wc->saOCRGate.running = false;
    EXPECT_EQ(fake->calls().size(), 2u);

    // Only the page not read yet is recognised.
    read("c", "3,4");
    d->runUntilIdle();
    // Two reads from before and one for page 4, as page 3 came from memory.
    EXPECT_EQ(fake->calls().size(), 3u);
    EXPECT_EQ(answers(), (std::vector<Answer>{{{3, 4}, false, "c"}}));

    // Only the modification time changes, the bytes stay. That is enough to make the text in
    // memory count as old.
    timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, doc.c_str(), later, 0), 0);
    read("d", "2");
    d->runUntilIdle();
    // Page 2 had been read under the old time and is recognised once more, which makes four.
    EXPECT_EQ(fake->calls().size(), 4u);
    EXPECT_EQ(answers(), (std::vector<Answer>{{{2}, false, "d"}}));
}

TEST_F(ScanReadTest, AFinishedReadIsNotTheAnswerForOtherLanguages) {
    ASSERT_TRUE(platform::ocr::installedLanguages().count("deu"))
        << "the German pack (scripts/packages/ocr.txt) is not installed";
    // Kept to restore the shared setting, which also brings back the languages of the first read.
    const auto before = platform::ocr::extraLanguages();
    read("a", "2");
    d->runUntilIdle();
    EXPECT_EQ(fake->calls().size(), 1u);
    EXPECT_EQ(answers(), (std::vector<Answer>{{{2}, false, "a"}}));

    platform::ocr::setExtraLanguages({"deu"});
    read("b", "2");
    d->runUntilIdle();
    EXPECT_EQ(fake->calls().size(), 2u) << "the page is recognised again with German";
    EXPECT_EQ(answers(), (std::vector<Answer>{{{2}, false, "b"}}));

    platform::ocr::setExtraLanguages(before);
    read("c", "2");
    d->runUntilIdle();
    // The count stands still: the German read was kept beside the first and did not replace it.
    EXPECT_EQ(fake->calls().size(), 2u) << "the first languages' read is still kept";
    EXPECT_EQ(answers(), (std::vector<Answer>{{{2}, false, "c"}}));
}

TEST_F(ScanReadTest, ARequestDuringAReadWaitsAndEachTokenGetsItsOwnPages) {
    read("A", "1,2");
    read("B", "5");
    read("C", "2,6"); // replaces B, which was still waiting
    // Neither the read under way nor the waiting one has answered yet, as the queue has not run.
    EXPECT_TRUE(answers().empty());
    d->runUntilIdle();
    // B gets no answer at all. There is one waiting place, and C took it over.
    EXPECT_EQ(answers(), (std::vector<Answer>{{{1, 2}, false, "A"}, {{2, 6}, false, "C"}}));
    EXPECT_EQ(fake->calls().size(), 3u); // page 2 came from the first read, page 5 was never asked for
    // Both flags must be down at the end, or a later request would wait for a read that is not
    // running.
    EXPECT_FALSE(wc->saOCRGate.running);
    EXPECT_FALSE(wc->saOCRGate.waiting);
}

TEST_F(ScanReadTest, AReadPastTheDeadlineIsAnsweredWithCachedPagesOnlyAndItsResultDropped) {
    // Puts page 1 into memory, so that the later answer for pages 1, 3 and 4 has something to
    // give.
    read("first", "1");
    d->runUntilIdle();
    answers();
    const auto startedAt = d->clock().now();
    platform::Duration answeredAfter{};
    fake->answer = [&](const platform::image::Bitmap&, int) {
        // The clock moves 81 seconds within the recognition, so the limit of 80 is passed while
        // the page is still in hand.
        d->advance(platform::seconds(81)); // the recognition hangs past the deadline
        answeredAfter = d->clock().now() - startedAt;
        // This text comes back after the deadline and must reach neither an answer nor the memory.
        return std::vector<platform::ocr::Line>{{"late", 0, 0, 1, 1}};
    };
    std::string log;
    // With the echo on, log lines also go to the standard error stream, where the capture below
    // can read them.
    platform::SystemLog::setEcho(true);
    ::testing::internal::CaptureStderr();
    read("A", "1,3,4");
    read("B", "2");
    d->runUntilIdle();
    log = ::testing::internal::GetCapturedStderr();
    // The switch holds for the whole process, so it is turned off again before the checks.
    platform::SystemLog::setEcho(false);

    // A is answered with its cached page; B, read after it, also ran out of time.
    EXPECT_EQ(answers(), (std::vector<Answer>{{{1}, false, "A"}, {{}, false, "B"}}));
    // The line names the pages as asked for, with page 1 among them although it was already in
    // memory.
    EXPECT_NE(log.find("Quillmar scanned-page read abandoned after 80s (pages [1, 3, 4]); answering with "
                       "cached pages only"),
              std::string::npos)
        << log;
    // Nothing of the late result was kept.
    fake->answer = nullptr;
    // The count starts here because the hung reads reached the recogniser too.
    const size_t before = fake->calls().size();
    read("C", "3");
    d->runUntilIdle();
    // One more call shows that page 3 was recognised anew. Had the late text been kept, the count
    // would not have moved.
    EXPECT_EQ(fake->calls().size(), before + 1);
    // The gate opens again after a read that was given up, so the tab can go on reading.
    EXPECT_FALSE(wc->saOCRGate.running);
}

} // namespace

// ---- recognise, then search again

namespace {

class SearchAgainTest : public OcrCommandsTest {
protected:
    // Two pages without text; the fake reads "LINE <n>" on each.
    std::string scans() { return write(qmtest::PdfFixture::pages(0).add(textPage({})).add(textPage({})), "scans.pdf"); }
    // Counts the hits in all documents of an answer by their origin: recognised text when ocr is
    // true, the document's own text when it is false.
    static int hitsIn(const nlohmann::json& payload, bool ocr) {
        int n = 0;
        for (const auto& doc : payload["docs"])
            for (const auto& hit : doc["hits"]) n += hit["ocr"] == ocr;
        return n;
    }
};

TEST_F(SearchAgainTest, ReaderOcrFillsTheCacheAndSearchesTheDocumentAgain) {
    const std::string doc = scans();
    ReviewWC::ocrCacheWrite(doc, {{1, "stale text"}}); // read again all the same
    auto wc = tabFor(doc);
    send(*wc, "qeliz://readerocr?q=%20line%202%20");
    // The first progress call is made before the queue runs, so the page shows at once that work
    // began. The total of 1 is the document, not its two pages.
    EXPECT_EQ(callsOf(*wc, "qmrReaderOCRProgress"), std::vector<std::string>{"{done:0,total:1}"});
    d->runUntilIdle();
    EXPECT_EQ(callsOf(*wc, "qmrReaderOCRProgress"),
              (std::vector<std::string>{"{done:0,total:1}", "{done:1,total:1}"}));
    auto results = jsonCallsOf(*wc, "qmrReaderSearchResults");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(hitsIn(results[0], true), 1) << results[0].dump();
    EXPECT_EQ(results[0]["docs"][0]["hits"][0]["page"], 2);
    // The stale text of page 1 is replaced, although an entry was already there for the unchanged
    // file.
    EXPECT_EQ(ReviewWC::ocrCacheRead(doc), (std::map<long long, std::string>{{1, "LINE 1"}, {2, "LINE 2"}}));
    // The results come after the end of the progress.
    const auto scripts = page(*wc).evaluatedScripts();
    EXPECT_NE(scripts.back().find("qmrReaderSearchResults"), std::string::npos);
}

TEST_F(SearchAgainTest, AScannedPageAmongTextPagesIsSearchedInItsRecognisedText) {
    const std::string doc = write(qmtest::PdfFixture::pages(0)
                                      .add(textPage({"the ledger balance"}))
                                      .add(textPage({}))
                                      .add(textPage({"x"})),
                                  "mixed.pdf");
    // Searched once without an entry, to show that the second page has no text of its own to find.
    auto before = ReviewWC::runPDFSearch("ledger", {}, {doc});
    // The entry also has a text for page 1 that contains the word. Page 1 has text of its own, so
    // this one must not be searched.
    ReviewWC::ocrCacheWrite(doc, {{1, "ledger in recognised text of a text page"}, {2, "a LEDGER scan"}, {3, ""}});
    auto after = ReviewWC::runPDFSearch("ledger", {}, {doc});
    ASSERT_EQ(before["docs"][0]["hits"].size(), 1u);
    ASSERT_EQ(after["docs"][0]["hits"].size(), 2u) << after.dump();
    const auto& own = after["docs"][0]["hits"][0];
    const auto& scanned = after["docs"][0]["hits"][1];
    EXPECT_EQ(own["page"], 1);
    EXPECT_EQ(own["ocr"], false); // its own text, not the cached one
    EXPECT_TRUE(own.contains("rects"));
    EXPECT_EQ(scanned["page"], 2);
    EXPECT_EQ(scanned["ocr"], true);
    EXPECT_EQ(scanned["match"], "LEDGER");
    // The entry holds text without positions, so a hit in it has no rectangles to mark on the
    // page.
    EXPECT_FALSE(scanned.contains("rects"));
    EXPECT_EQ(after["docs"][0]["ocr"], true);
    EXPECT_EQ(after["ocrUsed"], 1);
}

TEST_F(SearchAgainTest, ReaderOcrWithoutSearchTextOrOnALockedOrMissingDocument) {
    auto blank = tabFor(scans());
    // The search text is a blank and a line break, which trims to nothing. The document is still
    // recognised, but no search follows.
    send(*blank, "qeliz://readerocr?q=%20%0A");
    d->runUntilIdle();
    EXPECT_EQ(callsOf(*blank, "qmrReaderOCRProgress"),
              (std::vector<std::string>{"{done:0,total:1}", "{done:1,total:1}"}));
    EXPECT_TRUE(callsOf(*blank, "qmrReaderSearchResults").empty());

    const std::string lockedPath = write(qmtest::PdfFixture::pages(2).userPassword("pw"), "locked.pdf");
    auto locked = tabFor(lockedPath);
    send(*locked, "qeliz://readerocr?q=QMPAGE");
    d->runUntilIdle();
    // A locked document passes through the same two progress calls as a readable one, so the
    // display does not hang.
    EXPECT_EQ(callsOf(*locked, "qmrReaderOCRProgress").size(), 2u);
    auto results = jsonCallsOf(*locked, "qmrReaderSearchResults");
    ASSERT_EQ(results.size(), 1u);
    // The search still runs and answers with no hits, which lets the page end its wait.
    EXPECT_EQ(results[0]["hitCount"], 0);
    EXPECT_FALSE(ReviewWC::ocrCacheRead(lockedPath));

    auto missing = tabFor((dir / "gone.pdf").string());
    send(*missing, "qeliz://readerocr?q=x");
    d->runUntilIdle();
    // A missing file is dropped without a word: no progress and no result.
    EXPECT_TRUE(page(*missing).evaluatedScripts().empty());
}

TEST_F(SearchAgainTest, OcrOfListedFilesReportsEachThenSearchesTheFolders) {
    const std::string a = scans();
    const std::string locked = write(qmtest::PdfFixture::pages(2).userPassword("pw"), "locked.pdf");
    auto wc = tabFor(a);
    // Only the brackets, quotes and comma are encoded. The paths go in as they are, so they must
    // hold no character with a meaning in an address.
    const std::string paths = "%5B%22" + a + "%22%2C%22" + locked + "%22%5D"; // ["a","locked"]
    send(*wc, "qeliz://ocr?q=LINE&paths=" + paths);
    d->runUntilIdle();
    auto progress = jsonCallsOf(*wc, "qmrOCRProgress");
    // This command reports after each file and starts at 1, unlike readerocr, which starts at 0.
    // The locked file counts as done like the other.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], (nlohmann::json{{"done", 1}, {"total", 2}, {"name", "scans.pdf"}}));
    EXPECT_EQ(progress[1], (nlohmann::json{{"done", 2}, {"total", 2}, {"name", "locked.pdf"}}));
    EXPECT_TRUE(ReviewWC::ocrCacheRead(a));
    // The locked file exists and so has a key. The entry itself is looked for, because a read
    // would return nothing for an entry with only empty pages too.
    EXPECT_FALSE(ReviewWC::ocrCacheKey(locked) &&
                 fs::exists(ReviewWC::ocrCacheDir() / (*ReviewWC::ocrCacheKey(locked) + ".json")));
    auto results = jsonCallsOf(*wc, "qmrSearchResults");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(hitsIn(results[0], true), 2) << results[0].dump();
    EXPECT_EQ(callsOf(*wc, "qmrOCRDone"), std::vector<std::string>{"{total:2}"});

    struct Case {
        std::string query;
        int read; // files recognised
        std::string done;
    };
    // A paths value that is no list of texts gives way to the single path. With an empty list, or
    // neither parameter, no file is read, but the search and the closing call still come.
    const Case cases[] = {
        {"q=LINE&paths=%5B%5D", 0, "{total:0}"},
        {"q=LINE", 0, "{total:0}"},
        {"q=LINE&paths=%7B%7D&path=" + a, 1, "{total:1}"},       // an object is no list
        {"q=LINE&paths=%5B1%5D&path=" + a, 1, "{total:1}"},      // nor numbers
    };
    for (const auto& c : cases) {
        auto tab = tabFor(a);
        const size_t before = fake->calls().size();
        send(*tab, "qeliz://ocr?" + c.query);
        d->runUntilIdle();
        // The scanned document has two pages and so takes two calls, which makes half the calls
        // the number of files.
        EXPECT_EQ((fake->calls().size() - before) / 2, static_cast<size_t>(c.read)) << c.query;
        EXPECT_EQ(callsOf(*tab, "qmrOCRProgress").size(), static_cast<size_t>(c.read)) << c.query;
        EXPECT_EQ(callsOf(*tab, "qmrSearchResults").size(), 1u) << c.query;
        EXPECT_EQ(callsOf(*tab, "qmrOCRDone"), std::vector<std::string>{c.done}) << c.query;
    }
}

// The language setting as the defaults file may hold it: a list, or one text.
TEST(OcrLanguageSetting, TheKeyNamesLanguagesAsAListOrOneText) {
    using nlohmann::json;
    // A text is split at plus signs, commas, blanks and tabs, also when it stands inside a list,
    // so "por+nld" gives two names. List elements that are no text are skipped, and a number, null
    // or object as the whole value gives no names. A name such as "fr_CA" passes through
    // unchanged.
    const struct {
        json value;
        std::vector<std::string> names;
    } cases[] = {
        {json::array({"deu", "fr_CA"}), {"deu", "fr_CA"}},
        {"deu+fra", {"deu", "fra"}},
        {" deu, fra\tspa ", {"deu", "fra", "spa"}},
        {json::array({1, "ita", nullptr, "por+nld"}), {"ita", "por", "nld"}},
        {42, {}},
        {nullptr, {}},
        {json::object({{"deu", true}}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReviewOcr::extraLanguageNames(c.value), c.names) << c.value.dump();

    const fs::path dir = qmtest::makeScratchDir("ocrlangs");
    // The defaults lie in a scratch file, so the test does not touch those of the test home.
    platform::Defaults defaults(dir / "defaults.json");
    defaults.set(ReviewOcr::kExtraLanguagesKey, "deu fra");
    ReviewOcr::applyLanguageSetting(defaults);
    EXPECT_EQ(platform::ocr::extraLanguages(), (std::vector<std::string>{"deu", "fra"}));
    defaults.remove(ReviewOcr::kExtraLanguagesKey);
    // Applying the setting without its key must set an empty list. Leaving the languages alone
    // here would keep the two from before, also for later tests.
    ReviewOcr::applyLanguageSetting(defaults);
    EXPECT_TRUE(platform::ocr::extraLanguages().empty()) << "taking the key away takes the languages back";
}

} // namespace
