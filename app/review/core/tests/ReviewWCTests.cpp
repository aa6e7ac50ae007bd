/*
 * Runs ReviewWC windows against fake web views, tab groups and secret storage. The fixture
 * installs a host whose callbacks write into its own lists; a test creates a window, acts on it or
 * its page, and then reads those lists or what the fake view recorded. Host, drag mode, settings,
 * environment and verb table are shared by the process, so a test that changes one relies on the
 * teardown or its own last lines to put it back. Some values are read when a window is created and
 * must be set before that.
 */
#include "app/review/core/PDFPageImageSchemeHandler.h"
#include "app/review/core/PDFSchemeHandler.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/PageImage.h"
#include "app/review/core/PairCodeVerb.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ReadingModeVerbs.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "app/support/GeneratedPages.h"
#include "platform/Bundle.h"
#include "app/notices/QMMenuKit.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

// The lists keep calls in order, so a test can check how often the host was told something as well
// as what it was told.
struct ReviewWCTest : ::testing::Test {
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::vector<std::string> begun;
    std::vector<ActivityToken> ended;
    std::vector<bool> signingRuns;
    std::vector<bool> keepAbove;
    // Taken when the fixture is constructed, before a test can change the mode, and put back in
    // TearDown.
    int savedDragMode = kDragMode;

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        ReviewWCHost host;
        host.webViews = factory;
        host.tabs = tabs;
        host.beginActivity = [this](const std::string& reason) {
            begun.push_back(reason);
            // The reason is already in the list here, so the first token is 101 and the second
            // 102.
            return static_cast<ActivityToken>(100 + begun.size());
        };
        host.endActivity = [this](ActivityToken token) { ended.push_back(token); };
        host.noteSigningRun = [this](ReviewWC&, bool running) { signingRuns.push_back(running); };
        host.setKeepAbove = [this](platform::TabWindow&, bool above) { keepAbove.push_back(above); };
        setReviewWCHost(host);
    }
    void TearDown() override {
        kDragMode = savedDragMode;
        // The host callbacks capture this fixture, and some tests add ones that capture their
        // locals, so the host has to be replaced before the fixture is destroyed.
        setReviewWCHost({});
        unsetenv("QMR_DEMO");
    }
};

} // namespace

TEST_F(ReviewWCTest, ANewWindowBuildsItsViewOpensATabAndLoadsThePage) {
    auto wc = ReviewWC::create("file:///tmp/.welcome.html");
    ASSERT_EQ(factory->made.size(), 1u);
    auto& web = *factory->made[0];
    // The cast compares both pointers as the interface type that the window holds.
    EXPECT_EQ(wc->web.get(), static_cast<platform::WebView*>(&web));
    EXPECT_FALSE(wc->adoptedWarm);
    EXPECT_EQ(web.loads, (std::vector<std::string>{"file:///tmp/.welcome.html"}));
    EXPECT_TRUE(web.hasMessageHandler("quillmar"));

    ASSERT_NE(wc->window(), nullptr);
    EXPECT_EQ(wc->window()->title(), kBrand.name);
    EXPECT_FALSE(wc->window()->titleVisible());
    EXPECT_TRUE(wc->window()->isKey());
    EXPECT_EQ(wc->window()->content(), web.nativeView());
    // The host is told once even when the window is not to stay on top.
    EXPECT_EQ(keepAbove, (std::vector<bool>{false}));

    // Every field starts from its initial value.
    EXPECT_FALSE(wc->isReader);
    EXPECT_FALSE(wc->hasContent);
    // Held generation and load generation start apart, at -1 and 0, so a new window does not look
    // as if it already held an identity for its current load.
    EXPECT_EQ(wc->identityHeldGen, -1);
    EXPECT_EQ(wc->loadGen, 0);
    EXPECT_EQ(wc->container.width, 1340);
    EXPECT_EQ(wc->container.height, 900);
    EXPECT_TRUE(wc->lastThemeState.is_object() && wc->lastThemeState.empty());
    EXPECT_EQ(wc->signStopsStartedAt, platform::WallTime{});
    EXPECT_FALSE(wc->saOCRGate.running);

    // A second window joins the first one's tab group.
    auto second = ReviewWC::create("file:///tmp/.other.html");
    // The first window is still held by wc, so there is a group to join.
    EXPECT_EQ(second->window()->group(), wc->window()->group());
    EXPECT_EQ(wc->window()->group()->count(), 2u);
}

TEST_F(ReviewWCTest, BridgeIdsAreFreshShortLowerCaseHex) {
    auto a = ReviewWC::create("file:///tmp/a.html");
    auto b = ReviewWC::create("file:///tmp/b.html");
    // regex_match has to cover the whole id: a "w" and exactly eight lower-case hex digits.
    std::regex shape("w[0-9a-f]{8}");
    EXPECT_TRUE(std::regex_match(a->bridgeId, shape)) << a->bridgeId;
    EXPECT_TRUE(std::regex_match(b->bridgeId, shape)) << b->bridgeId;
    EXPECT_NE(a->bridgeId, b->bridgeId);
}

TEST_F(ReviewWCTest, TheWarmSpareIsAdoptedWhenThereIsOne) {
    auto spare = std::make_shared<qmtest::FakeWebView>(ReviewWC::makeConfig());
    // A spare that is still loading is adopted too.
    spare->setLoading(true);
    // The exchange hands the spare over and leaves null behind, so the second window gets nothing
    // and falls back to the factory.
    reviewWCHost().takeWarmSpare = [&spare] { return std::exchange(spare, nullptr); };
    auto wc = ReviewWC::create("file:///tmp/a.html");
    EXPECT_TRUE(wc->adoptedWarm);
    EXPECT_TRUE(factory->made.empty());
    EXPECT_NE(wc->documents(), nullptr);

    auto next = ReviewWC::create("file:///tmp/b.html"); // the spare went to the first
    EXPECT_FALSE(next->adoptedWarm);
    EXPECT_EQ(factory->made.size(), 1u);
}

// The number 1 counts as true, but the text "true" does not, so a setting saved as text leaves the
// window at its normal level.
TEST_F(ReviewWCTest, AlwaysOnTopNeedsATrueValue) {
    struct Case {
        nlohmann::json value;
        bool above;
    } cases[] = {{true, true}, {false, false}, {"true", false}, {1, true}, {0, false}, {nullptr, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ReviewWC::alwaysOnTop({{"always_on_top", c.value}}), c.above) << c.value.dump();
    EXPECT_FALSE(ReviewWC::alwaysOnTop(nlohmann::json::object()));

    // The setting is read while a window is created, which is why the second one sees the changed
    // file. Both windows are dropped at once; only the host's record matters.
    saveConfig({{"always_on_top", true}});
    ReviewWC::create("file:///tmp/a.html");
    saveConfig({{"always_on_top", "true"}});
    ReviewWC::create("file:///tmp/b.html");
    EXPECT_EQ(keepAbove, (std::vector<bool>{true, false}));
}

TEST_F(ReviewWCTest, TheOverlayComesOnlyInDragModeThree) {
    std::vector<std::string> dropped;
    DropPoint at;
    reviewWCHost().readerDrop = [&](ReviewWC&, const std::vector<std::string>& paths, DropPoint point) {
        dropped = paths;
        at = point;
    };
    // The mode decides at creation whether a window gets an overlay, so it is set first. In mode 2
    // the container takes the drop itself. Both routes turn file URLs into plain paths before they
    // reach readerDrop.
    kDragMode = 2;
    auto plain = ReviewWC::create("file:///tmp/a.html");
    EXPECT_FALSE(plain->overlay);
    EXPECT_TRUE(plain->container.performDrop({"file:///tmp/x.pdf"}, {5, 6}));
    EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/x.pdf"}));
    EXPECT_EQ(at.x, 5);

    kDragMode = 3;
    auto covered = ReviewWC::create("file:///tmp/b.html");
    ASSERT_TRUE(covered->overlay);
    // The overlay refers to the view weakly, hence the lock().
    EXPECT_EQ(covered->overlay->web.lock(), covered->web);
    EXPECT_TRUE(covered->overlay->performDrop({"file:///tmp/y.pdf"}, {1, 2}));
    EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/y.pdf"}));

    // Drops after the window is gone reach nobody.
    auto overlay = *covered->overlay;
    dropped.clear();
    // The overlay was copied out first because this destroys the window that owns it. A later drop
    // on the copy still returns true, but it no longer reaches readerDrop.
    covered.reset();
    EXPECT_TRUE(overlay.performDrop({"file:///tmp/z.pdf"}, {}));
    EXPECT_TRUE(dropped.empty());
}

// Only the change between an empty and a non-empty list is reported. Growing from one signed copy
// to two is silent, as is clearing an empty list.
TEST_F(ReviewWCTest, SignedCopyRunsAreToldOnceEachWay) {
    auto wc = ReviewWC::create("file:///tmp/a.html");
    wc->setSignApplyDone({"/d/a-signed.pdf"});
    wc->setSignApplyDone({"/d/a-signed.pdf", "/d/b-signed.pdf"});
    EXPECT_EQ(signingRuns, (std::vector<bool>{true}));
    wc->setSignApplyDone({});
    wc->setSignApplyDone({});
    EXPECT_EQ(signingRuns, (std::vector<bool>{true, false}));
}

// Each purpose has its own token slot. Ending an empty slot does nothing and beginning a filled
// one keeps its token, so repeated calls stay balanced. Only 101 is ended here; read-aloud still
// holds its own token.
TEST_F(ReviewWCTest, KeepAwakeBeginsOnceAndEndsOnce) {
    auto wc = ReviewWC::create("file:///tmp/a.html");
    wc->endAwake(wc->readAwake);
    EXPECT_TRUE(ended.empty());
    wc->beginAwake(wc->readAwake, "Quillmar Reading Mode");
    wc->beginAwake(wc->readAwake, "Quillmar Reading Mode");
    EXPECT_EQ(begun, (std::vector<std::string>{"Quillmar Reading Mode"}));
    wc->beginAwake(wc->speakAwake, "Quillmar read-aloud");
    EXPECT_NE(wc->readAwake, wc->speakAwake);
    wc->endAwake(wc->readAwake);
    wc->endAwake(wc->readAwake);
    EXPECT_EQ(ended, (std::vector<ActivityToken>{101}));
    EXPECT_FALSE(wc->readAwake);
    EXPECT_TRUE(wc->speakAwake);
}

namespace {
struct CountingReceiver : ScriptMessageReceiver {
    std::vector<nlohmann::json> bodies;
    void userContentController(const platform::ScriptMessage& message) override {
        bodies.push_back(message.body);
    }
};
} // namespace

// A web view keeps its message handlers alive. If it held the window directly, and the window
// holds the view, neither would be freed, so a proxy with a weak reference stands between them.
TEST_F(ReviewWCTest, MessagesReachTheWindowOnlyWhileItLives) {
    qmtest::FakeWebView web;
    auto receiver = std::make_shared<CountingReceiver>();
    QmrWeakMsgProxy::install(web, "quillmar", receiver);
    EXPECT_TRUE(web.postMessage("quillmar", {{"kind", "viewready"}}));
    EXPECT_EQ(receiver->bodies.size(), 1u);
    // Observes the receiver without owning it, so the reset below drops the last strong reference
    // unless the proxy holds one.
    std::weak_ptr<CountingReceiver> watch = receiver;
    receiver.reset();
    EXPECT_TRUE(watch.expired()); // the view's handler did not keep it alive
    // The post still succeeds because the handler stays registered on the view; the message just
    // finds no receiver.
    EXPECT_TRUE(web.postMessage("quillmar", {{"kind", "viewready"}}));

    // The same for a real window: its view outlives it without keeping it.
    auto wc = ReviewWC::create("file:///tmp/a.html");
    // This shared pointer keeps the view usable after its window is gone.
    auto view = factory->made.back();
    std::weak_ptr<ReviewWC> gone = wc;
    wc.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(view->postMessage("quillmar", {{"kind", "displayed"}}));
    // A command is cancelled even with no window to carry it out; otherwise the view would try to
    // load it as a page.
    EXPECT_EQ(view->navigate("qeliz://pageop?op=rotate"), platform::NavigationPolicy::cancel);
}

TEST_F(ReviewWCTest, CommandsAreNeverShownAsPages) {
    // The verb table outlives the test and the fixture does not clear it, hence the reset at the
    // end.
    ReviewVerbs::install("keepawake", ReadingModeVerbs::keepAwake);
    auto wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
    auto& web = factory->last();
    EXPECT_EQ(web.navigate("qeliz://keepawake?on=1"), platform::NavigationPolicy::cancel);
    EXPECT_TRUE(wc->readAwake);
    EXPECT_EQ(web.navigate(platform::fileURLForPath(newLoadingFile())), platform::NavigationPolicy::allow);
    ReviewVerbs::resetForTests();
}

TEST_F(ReviewWCTest, TheConfigurationServesTheTabsDocumentsAndBootsThePage) {
    // The slash shows the quoting: the value reaches the page as a script string in which it is
    // written as \/.
    setenv("QMR_DEMO", "demo/a", 1);
    reviewWCHost().onlineBootJS = [] { return std::string("window.QuillmarNative={};"); };
    // A code an older build left in the settings never reaches a page.
    saveConfig({{"pair_code", "ABCD-1234"}});

    platform::WebViewConfig config = ReviewWC::makeConfig();
    EXPECT_TRUE(config.javaScriptCanOpenWindowsAutomatically);
    auto pdf = std::dynamic_pointer_cast<PDFSchemeHandler>(config.handlerFor("xqpdf"));
    auto page = std::dynamic_pointer_cast<PDFPageImageSchemeHandler>(config.handlerFor("xqpage"));
    ASSERT_TRUE(pdf && page && config.handlerFor("xqengine"));
    // With one shared list, a document admitted for the view is known to both the PDF and the page
    // image handler.
    EXPECT_EQ(pdf->documents(), page->documents()); // one list per view

    std::vector<std::string> sources;
    for (const auto& script : config.userScripts) {
        sources.push_back(script.source);
        EXPECT_EQ(script.time, platform::UserScriptTime::documentStart);
        EXPECT_TRUE(script.mainFrameOnly);
    }
    // The whole list is compared in order, so a new start script needs an entry here. It also
    // shows that the saved pair code is in none of them.
    EXPECT_EQ(sources, (std::vector<std::string>{
                           "window.__qmrEngineScheme = 'xqengine://pdfjs/';",
                           "window.QuillmarNative={};",
                           "window.__QMR_PROFILE_SEED = null;",
                           "window.__qmrIdentityAsk=true;",
                           "window.QMR_DEMO=\"demo\\/a\";",
                       }));

    // Two configurations never share their handlers.
    platform::WebViewConfig other = ReviewWC::makeConfig();
    // Separate handlers keep the documents of one tab out of another.
    EXPECT_NE(other.handlerFor("xqpdf"), config.handlerFor("xqpdf"));
}

// The pdf value in the window's address is what admits a document. The second file exists as well,
// so its 404 means it was not admitted, not that it was missing.
TEST_F(ReviewWCTest, AReaderWindowServesItsOwnDocumentOnly) {
    fs::path dir = qmtest::makeScratchDir("reader");
    fs::path mine = qmtest::PdfFixture::pages(1).write(dir / "mine.pdf");
    fs::path theirs = qmtest::PdfFixture::pages(1).write(dir / "theirs.pdf");
    auto wc = ReviewWC::create("file:///opt/reader.html?pdf=" + platform::percentEncodeQueryPart(mine.string()));
    auto& web = factory->last();
    auto served = web.requestScheme("xqpdf://doc/?p=" + platform::percentEncodeQueryPart(mine.string()));
    ASSERT_TRUE(served && served->answered());
    EXPECT_EQ(served->response().status, 200);
    auto refused = web.requestScheme("xqpdf://doc/?p=" + platform::percentEncodeQueryPart(theirs.string()));
    EXPECT_EQ(refused->response().status, 404);
}

TEST_F(ReviewWCTest, ReaderFolderPagesLoadThroughTheEngineScheme) {
    fs::path resources = qmtest::makeScratchDir("resources");
    // The override holds for the whole process, so the last line of the test clears it.
    platform::Bundle::setResourcesDirForTesting(resources);
    fs::path reader = resources / "engine" / "vendor" / "pdfjs" / "reader.html";
    auto wc = ReviewWC::create("file://" + reader.string() + "?pdf=%2Fx.pdf&theme=dark");
    // The file path is swapped for the engine address while the query passes through as written:
    // %2F stays encoded, and the theme is kept.
    EXPECT_EQ(factory->last().loads, (std::vector<std::string>{"xqengine://pdfjs/page/reader.html?pdf=%2Fx.pdf&theme=dark"}));
    platform::Bundle::setResourcesDirForTesting({});
}

// Text goes into the page as a quoted script string, so quotes and slashes get a backslash.
// Escaping the slash also keeps a closing script tag from appearing in it.
TEST_F(ReviewWCTest, ToastsAreQuotedIntoThePage) {
    auto wc = ReviewWC::create("file:///tmp/a.html");
    wc->toastJS("Renamed \"a\" to b/c");
    EXPECT_TRUE(factory->last().evaluatedContaining(
        "window.__qmrToast && __qmrToast(\"Renamed \\\"a\\\" to b\\/c\")"));
    // Of the three calls below only the one with a text msg may add a script, hence the count of
    // one more.
    size_t before = factory->last().evaluations.size();
    wc->tabLabelRepaired({{"msg", "Tab label repaired"}});
    wc->tabLabelRepaired({{"msg", 3}});
    wc->tabLabelRepaired({{"other", "x"}});
    EXPECT_EQ(factory->last().evaluations.size(), before + 1);
    EXPECT_TRUE(factory->last().evaluatedContaining("__qmrToast(\"Tab label repaired\")"));
}

// The size is pinned besides the sample names, so adding or removing an action means changing this
// number as well.
TEST(ReviewWCStatics, IdentityConsequentialHasTheTwentyEightActions) {
    const auto& actions = ReviewWC::identityConsequential();
    EXPECT_EQ(actions.size(), 28u);
    for (const char* name : {"signsave", "pageop", "printdoc", "trashfile", "sharesync", "openinword"})
        EXPECT_TRUE(actions.count(name)) << name;
    EXPECT_FALSE(actions.count("viewready"));
}

TEST(ReviewWCStatics, PageImagesRefuseSizesTheyCannotMake) {
    auto doc = qmtest::openOk(qmtest::PdfFixture::pages(1));
    // Half scale gives 306 by 396 pixels, so the fixture page measures 612 by 792 points.
    auto image = renderPageImage(*doc, 0, 0.5, platform::pdf::PageBox::Crop);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 306);
    EXPECT_EQ(image->height, 396);
    const std::uint8_t* corner = image->pixel(0, 0);
    EXPECT_EQ(corner[0], 255); // opaque white page
    EXPECT_EQ(corner[3], 255);
    // Zero, negative and tiny scales leave no whole pixel. A scale of 100 would need 61200 by
    // 79200 pixels, almost five thousand million. NaN makes ordinary comparisons false, so a plain
    // "too large" check would let it through.
    for (double scale : {0.0, -1.0, 1e-9, 100.0, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), 1e300})
        EXPECT_FALSE(renderPageImage(*doc, 0, scale, platform::pdf::PageBox::Crop)) << scale;
    // Page indexes start at 0, so 1 is already past the end of a one-page document.
    EXPECT_FALSE(renderPageImage(*doc, 1, 1, platform::pdf::PageBox::Crop));
}

TEST_F(ReviewWCTest, APairCodeFromThePageIsKeptOnlyWhenThePersonJoins) {
    auto secrets = qmtest::FakeSecretStore::install();
    // A test launch asks nobody, so these variables must be unset for the question to appear.
    unsetenv("QMR_TEST");
    unsetenv("QMR_TEST_PAIR_CODE");
    PairCodeVerb::install();
    std::vector<std::string> asked;
    bool agree = false;
    // Stands in for the dialog, noting its title and button and answering as `agree` says. It
    // captures locals by reference, so it is removed before the test ends.
    QMMenuKit::runModal = [&](const VKDialogContent& content, const VKMenuStyle&, void*) {
        asked.push_back(content.title + " / " + content.confirm);
        return agree ? VKDialogResult::confirmed(std::nullopt) : VKDialogResult{};
    };
    // Reads the store afresh on each call, so it shows what is kept at that moment.
    auto code = [&]() -> std::optional<std::string> {
        auto items = secrets->items();
        auto it = items.find({"com.lumevaro.quillmar.pairing", "pair_code"});
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    auto wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
    auto& web = factory->last();

    // The person declines here, so nothing is stored. The question shows the code in upper case
    // and in groups of four.
    EXPECT_EQ(web.navigate("qeliz://paircode?code=abcd-ef23"), platform::NavigationPolicy::cancel);
    EXPECT_EQ(asked, std::vector<std::string>{"Join the library ABCD-EF23 on this computer? / Join"});
    EXPECT_FALSE(code());
    agree = true;
    // A space separates as well as a hyphen does. The kept form has neither: "abcd ef23" becomes
    // ABCDEF23, and it goes to the secret store, not to the settings.
    web.navigate("qeliz://paircode?code=abcd%20ef23");
    EXPECT_EQ(code(), "ABCDEF23");
    EXPECT_FALSE(loadConfig().contains("pair_code"));

    // Nobody is asked over a kept code, without a code, for a code of no
    // version, or on a test launch.
    asked.clear();
    web.navigate("qeliz://paircode?code=wxyz-9876");
    EXPECT_EQ(code(), "ABCDEF23");
    // Without this the kept code alone would silence the questions below, and the cases would show
    // nothing about their own input.
    secrets->remove("com.lumevaro.quillmar.pairing", "pair_code");
    web.navigate("qeliz://paircode");
    web.navigate("qeliz://paircode?code=ab-cd");
    web.navigate("qeliz://paircode?code=OBCD-EFGH-JKMN-PQRS");
    // Set only for the last case, whose code was asked about earlier, so the silence comes from
    // the variable.
    setenv("QMR_TEST", "1", 1);
    web.navigate("qeliz://paircode?code=abcd-ef23");
    unsetenv("QMR_TEST");
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(code());
    EXPECT_FALSE(web.evaluatedContaining("Toast")); // no answer, no toast

    QMMenuKit::runModal = nullptr;
    ReviewVerbs::resetForTests();
}
