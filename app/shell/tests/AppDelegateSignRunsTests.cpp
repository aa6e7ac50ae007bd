// Sign runs on the delegate: which documents enter a run, the window it uses,
// stepping, missing documents and what the reader address tells the page.
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/shell/tests/OpenTabsTestUtil.h"
#include "app/support/GeneratedPages.h"
#include "platform/testing/PdfFixture.h"
#include "platform/url/UrlComponents.h"

#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

class AppDelegateSignRunsTest : public opentabs_test::OpenTabsTest {
protected:
    // A test may install a converter that refers to its own locals, so the bridge is emptied
    // before the base class takes the windows down.
    void TearDown() override {
        setReviewBridgeHost({});
        OpenTabsTest::TearDown();
    }

    // Two pages of the default size unless told otherwise, so documents made with the name alone
    // share one shape and count as copies of each other.
    std::string pdf(const std::string& name, const qmtest::PdfFixture& fixture = qmtest::PdfFixture::pages(2)) {
        return fixture.write(docs / name).string();
    }
    static qmtest::FakeWebView& page(ReviewWC& wc) { return static_cast<qmtest::FakeWebView&>(*wc.web); }
    // The query items of the window's last load, by name.
    static std::map<std::string, std::string> shown(ReviewWC& wc) {
        std::map<std::string, std::string> items;
        if (page(wc).loads.empty()) return items;
        // An item without a value is stored as empty text, and reading a missing name with []
        // gives empty text too. Tests that need an item to be absent therefore use count.
        if (auto list = queryItemsOf(page(wc).loads.back()))
            for (const auto& item : *list) items[item.name] = item.value.value_or("");
        return items;
    }
    // With several runs open this gives the first in window order, so a test that opens a second
    // run has to reach it through the window list.
    std::shared_ptr<ReviewWC> runWindow() const {
        for (const auto& wc : delegate->windows)
            if (!wc->signRunPaths.empty()) return wc;
        return nullptr;
    }
};

TEST_F(AppDelegateSignRunsTest, OnlyReaderDocumentsEnterARunAndOneOpensAsAnOrdinaryDocument) {
    const std::string a = pdf("a.pdf");
    const std::string other = (docs / "notes.xyz").string();
    std::ofstream(other) << "x";
    const std::string folder = (docs / "sub.pdf").string(); // a folder, whatever its name says
    fs::create_directories(folder);

    // The folder and the unknown type are filtered out before the documents are counted. One is
    // left, and it goes to the ordinary reader path in place of a run of one.
    delegate->openSignRun({a, folder, other});
    EXPECT_EQ(services->opened, std::vector<std::string>{"reader " + a});
    EXPECT_EQ(runWindow(), nullptr) << "one document makes no run";

    services->opened.clear();
    const size_t windows = delegate->windows.size();
    // With no usable document left, neither a window nor a reader opens.
    delegate->openSignRun({folder, other});
    delegate->openSignRun({});
    EXPECT_TRUE(services->opened.empty());
    EXPECT_EQ(delegate->windows.size(), windows);
}

TEST_F(AppDelegateSignRunsTest, ARunShowsItsFirstDocumentWithItsPlaceAndTheSameFormCount) {
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf"), c = pdf("c.pdf");
    const std::string missing = (docs / "later.pdf").string(); // listed: the loader skips it
    delegate->openSignRun({a, b, missing, c});
    auto wc = runWindow();
    ASSERT_TRUE(wc);
    // The missing document keeps its place in the list and in the totals: the title says 1 of 4
    // and the address 1/4, although three can be shown.
    EXPECT_EQ(wc->signRunPaths, (std::vector<std::string>{a, b, missing, c}));
    EXPECT_EQ(wc->signRunIndex, 0);
    EXPECT_TRUE(wc->hasContent && wc->isReader && wc->isPdfEdit);
    // For a PDF the answer is set when the document loads; an empty value here would mean that it
    // is not known yet.
    EXPECT_EQ(wc->editProbeEditable, std::optional<bool>(true));
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{a});
    EXPECT_EQ(wc->window()->title(), "a.pdf \u00B7 signing 1 of 4");
    EXPECT_EQ(wc->window()->representedPath(), a);
    auto items = shown(*wc);
    EXPECT_EQ(items["pdf"], a);
    EXPECT_EQ(items["orig"], a);
    EXPECT_EQ(items["verb"], "fill");
    EXPECT_EQ(items["run"], "1/4");
    EXPECT_EQ(items["runname"], "a.pdf");
    EXPECT_EQ(items["samecopies"], "2") << "b and c; the missing one has no shape";
    EXPECT_FALSE(items.count("replay"));
    EXPECT_FALSE(items.count("justsigned"));
}

TEST_F(AppDelegateSignRunsTest, ThreeDocumentRunAddressAndCopiesOfAnotherShape) {
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf");
    // The page count matches the others and only the page size differs, so this document is no
    // copy: of the two that follow the first, one counts.
    const std::string wide = pdf("wide.pdf", qmtest::PdfFixture::pages(2, 792, 612));
    delegate->openSignRun({a, wide, b});
    auto wc = runWindow();
    ASSERT_TRUE(wc);
    auto items = shown(*wc);
    EXPECT_EQ(items["run"], "1/3");
    EXPECT_EQ(items["runname"], "a.pdf");
    EXPECT_EQ(items["samecopies"], "1");

    // The last document has nothing after it; an apply-to-copies replay
    // neither counts copies nor hides that it is one.
    wc->signApplyPending = true;
    // The step reads the flag while it builds the address, so the flag has to be set before it and
    // cleared before the next one.
    delegate->stepSignRun(*wc, 1);
    items = shown(*wc);
    EXPECT_EQ(items["run"], "2/3");
    EXPECT_FALSE(items.count("samecopies"));
    EXPECT_EQ(items["replay"], "1");
    wc->signApplyPending = false;
    delegate->stepSignRun(*wc, 1);
    items = shown(*wc);
    EXPECT_EQ(items["run"], "3/3");
    EXPECT_FALSE(items.count("samecopies"));
}

TEST_F(AppDelegateSignRunsTest, StepsStopAtBothEndsAndSkipADocumentDeletedMeanwhile) {
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf"), c = pdf("c.pdf");
    delegate->openSignRun({a, b, c});
    auto wc = runWindow();
    ASSERT_TRUE(wc);
    // The number of loads is the baseline: a step that goes nowhere must not load the current
    // document again, which could lose what was filled in on the page.
    const size_t loads = page(*wc).loads.size();
    delegate->stepSignRun(*wc, -1);
    EXPECT_EQ(wc->signRunIndex, 0);
    EXPECT_EQ(page(*wc).loads.size(), loads) << "no wrap to the last document";

    fs::remove(b);
    // The step leaves index 0, finds the document at 1 gone, logs that and goes on to 2. The total
    // stays 3, because the list itself is not shortened.
    delegate->stepSignRun(*wc, 1);
    EXPECT_EQ(wc->signRunIndex, 2);
    EXPECT_EQ(shown(*wc)["pdf"], c);
    EXPECT_EQ(shown(*wc)["run"], "3/3");
    EXPECT_EQ(wc->window()->title(), "c.pdf \u00B7 signing 3 of 3");
    EXPECT_TRUE(logHas("sign run: b.pdf is gone, skipping"));

    const size_t atEnd = page(*wc).loads.size();
    delegate->stepSignRun(*wc, 1);
    EXPECT_EQ(wc->signRunIndex, 2);
    EXPECT_EQ(page(*wc).loads.size(), atEnd) << "no wrap to the first document";

    // A missing last document leaves the window on what it showed.
    fs::remove(c);
    // The index is set back by hand and its document loaded, which puts the window on the first
    // one again without going through a step.
    wc->signRunIndex = 0;
    delegate->loadSignRunDoc(*wc);
    const size_t before = page(*wc).loads.size();
    // Now none of the three files exists. The step finds nothing to show, so it must leave both
    // the page and the sources alone, even though the document on screen is gone as well.
    fs::remove(a);
    delegate->stepSignRun(*wc, 1);
    EXPECT_EQ(page(*wc).loads.size(), before);
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{a});
}

TEST_F(AppDelegateSignRunsTest, AnEmptyKeyWindowIsReusedButARunWindowIsNeverTakenOver) {
    // A tab that still shows its loading page has no content and counts as empty, so the first run
    // moves into it.
    auto empty = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
    delegate->windows.push_back(empty);
    empty->window()->makeKeyAndOrderFront();
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf"), c = pdf("c.pdf");

    delegate->openSignRun({a, b});
    EXPECT_EQ(delegate->windows.size(), 1u);
    EXPECT_EQ(empty->signRunPaths, (std::vector<std::string>{a, b}));

    // The key window now holds a run, so the second run must get a window of its own; taking this
    // one would throw away the place reached in the first.
    delegate->openSignRun({c, a});
    ASSERT_EQ(delegate->windows.size(), 2u);
    EXPECT_EQ(empty->signRunPaths, (std::vector<std::string>{a, b}));
    auto second = delegate->windows.back();
    EXPECT_EQ(second->signRunPaths, (std::vector<std::string>{c, a}));
    EXPECT_TRUE(second->loadingFile) << "a new window starts on a loading page";
    EXPECT_EQ(second->window()->group(), empty->window()->group()) << "tabbed with the key window";
}

TEST_F(AppDelegateSignRunsTest, AWordDocumentIsConvertedAndIsNoPdfEdit) {
    const std::string a = pdf("a.pdf");
    const std::string word = (docs / "letter.docx").string();
    std::ofstream(word) << "not really a document";
    const std::string converted = pdf("converted.pdf");
    std::vector<std::string> asked;
    // The converter's reply is kept here instead of being given at once, so the test decides when
    // the conversion finishes and can let it arrive late.
    std::function<void(std::optional<std::string>)> answer;
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.convertToPDF = [&](const std::string& path, std::function<void(std::optional<std::string>)> done) {
        asked.push_back(path);
        answer = std::move(done);
    };
    setReviewBridgeHost(bridge);

    delegate->openSignRun({a, word});
    auto wc = runWindow();
    ASSERT_TRUE(wc);
    // Opening the run converts nothing; a document is converted only when its turn comes.
    EXPECT_TRUE(asked.empty());
    delegate->stepSignRun(*wc, 1);
    EXPECT_FALSE(wc->isPdfEdit);
    // That the document cannot be edited is settled before the conversion answers, so it does not
    // depend on the outcome.
    EXPECT_EQ(wc->editProbeEditable, std::optional<bool>(false));
    ASSERT_EQ(asked, std::vector<std::string>{word});
    answer(converted);
    auto items = shown(*wc);
    // The page shows the converted copy while "orig" still names the Word file, which keeps the
    // link to the person's own document.
    EXPECT_EQ(items["pdf"], converted);
    EXPECT_EQ(items["orig"], word);
    EXPECT_EQ(items["run"], "2/2");

    // A conversion that answers after the run moved on shows nothing.
    delegate->loadSignRunDoc(*wc);
    auto late = std::move(answer);
    delegate->stepSignRun(*wc, -1);
    // The count is taken after the step back has loaded the first document, so any increase could
    // only come from the late reply.
    const size_t loads = page(*wc).loads.size();
    late(converted);
    EXPECT_EQ(page(*wc).loads.size(), loads);
    EXPECT_EQ(shown(*wc)["pdf"], a);
}

TEST_F(AppDelegateSignRunsTest, TheVerbsReachTheRunOfTheWindowThatSentThem) {
    const std::string a = pdf("a.pdf"), b = pdf("b.pdf");
    const std::string list = nlohmann::json({a, b}).dump();
    auto sender = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
    sender->hasContent = true;
    delegate->windows.push_back(sender);
    sender->window()->makeKeyAndOrderFront();
    // The command carries the window that sent it, and the verbs act on that window's run. The
    // second argument to dispatch is called for a verb without a handler, so a missing
    // installation fails the test instead of passing in silence.
    auto send = [](ReviewWC& wc, const std::string& verb, const std::string& query = "") {
        ReviewCommand command{"qeliz://" + verb + query, verb, &wc, wc.web.get()};
        ReviewVerbs::dispatch(command, [](const ReviewCommand&) { FAIL() << "not installed"; });
    };
    // The JSON list contains quotes, brackets and commas, so it is percent-encoded to survive as a
    // single query value.
    send(*sender, "signrun", "?paths=" + platform::percentEncodeQueryPart(list));
    auto wc = runWindow();
    ASSERT_TRUE(wc);
    EXPECT_NE(wc, sender) << "the folder page's window keeps its page";
    send(*wc, "signrunnext");
    EXPECT_EQ(wc->signRunIndex, 1);
    send(*wc, "signrunprev");
    EXPECT_EQ(wc->signRunIndex, 0);
    // The sender has no run of its own. The step must leave it alone and not fall through to the
    // run in the other window.
    send(*sender, "signrunnext");
    EXPECT_TRUE(sender->signRunPaths.empty());
    // A list that is not a JSON array of texts opens nothing.
    const size_t count = delegate->windows.size();
    // The value decodes to "{}", which is valid JSON but an object, so the list has to be checked
    // for its kind and not just for whether it parses.
    send(*sender, "signrun", "?paths=%7B%7D");
    EXPECT_EQ(delegate->windows.size(), count);
}

} // namespace
