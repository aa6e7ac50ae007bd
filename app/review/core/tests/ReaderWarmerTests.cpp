#include "ReaderRoadTestUtil.h"

#include <cstdlib>

namespace {

class WarmerTest : public ReaderRoadTest {
protected:
    std::optional<int> level = 1;
    std::function<void()> pressure;
    void SetUp() override {
        ReaderRoadTest::SetUp();
        unsetenv("QMR_NO_WARM");
        ReaderWarmer::Hooks hooks;
        hooks.level = [this] { return level; };
        hooks.listen = [this](std::function<void()> onPressure) { pressure = std::move(onPressure); };
        ReaderWarmer::setHooks(hooks);
    }
    void TearDown() override {
        unsetenv("QMR_NO_WARM");
        ReaderRoadTest::TearDown();
    }
};

TEST_F(WarmerTest, TheSpareIsHandedOverOnceAndPrimedAgain) {
    ReaderWarmer::schedulePrime(2.5);
    d->advance(platform::seconds(2.4));
    EXPECT_FALSE(ReaderWarmer::spare());
    d->advance(platform::seconds(0.1));
    auto spare = ReaderWarmer::spare();
    ASSERT_TRUE(spare);
    ASSERT_EQ(factory->made.size(), 1u);
    auto& warm = factory->last();
    ASSERT_EQ(warm.loads.size(), 1u);
    // The reader page without a document, waiting to be handed one; it can
    // post to the window that adopts it.
    EXPECT_EQ(urlQuery(warm.loads[0], "spare"), "1");
    EXPECT_EQ(urlQuery(warm.loads[0], "pdf"), std::nullopt);
    EXPECT_TRUE(warm.hasMessageHandler("quillmar"));

    // The first window adopts it; the second, right after, builds its own.
    auto first = ReviewWC::create("file:///tmp/.welcome.html");
    auto second = ReviewWC::create("file:///tmp/.welcome.html");
    EXPECT_EQ(first->web, spare);
    EXPECT_TRUE(first->adoptedWarm);
    EXPECT_FALSE(second->adoptedWarm);
    EXPECT_EQ(factory->made.size(), 2u);
    EXPECT_TRUE(logHas("warm spare adopted (loading=true)"));

    // The next spare comes 1.5 s after the adoption.
    d->advance(platform::seconds(1.4));
    EXPECT_FALSE(ReaderWarmer::spare());
    d->advance(platform::seconds(0.1));
    EXPECT_TRUE(ReaderWarmer::spare());
    EXPECT_EQ(factory->made.size(), 3u);
}

// A launch with a document: the warm-up comes due while the document's page 1
// is still on its way, and waits for pdf.js to draw it; a page that never
// draws (a password asked for, a window closed) holds it back 10 s at most.
TEST_F(WarmerTest, AWarmUpWaitsForTheOpeningDocumentsFirstPaint) {
    auto wc = readerTab();
    auto& web = page(*wc);
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    ReaderWarmer::schedulePrime(2.5);
    d->advance(platform::seconds(4));
    EXPECT_FALSE(ReaderWarmer::spare());
    web.finishLoad();
    ASSERT_TRUE(web.postMessage("quillmar", {{"action", "firstpage"}, {"gen", 1}, {"kind", "page"}, {"pages", 3}}));
    d->advance(platform::seconds(1));
    EXPECT_FALSE(ReaderWarmer::spare()) << "laid out is not yet drawn";
    ASSERT_TRUE(web.postMessage("quillmar", {{"action", "firstpage"}, {"gen", 1}, {"kind", "paint"}, {"pages", 3}}));
    d->advance(platform::seconds(0.01));
    EXPECT_TRUE(ReaderWarmer::spare());

    ReaderWarmer::drop("test");
    auto other = readerTab();
    other->loadReader(address("/tmp/qmr-road/B.pdf"));
    ReaderWarmer::schedulePrime(1.5);
    d->advance(platform::seconds(ReaderWarmer::kOpeningWaitSeconds - 0.1));
    EXPECT_FALSE(ReaderWarmer::spare());
    d->advance(platform::seconds(0.2));
    EXPECT_TRUE(ReaderWarmer::spare());
}

TEST_F(WarmerTest, NoWarmOneKeepsWarmingOffAndOtherValuesDoNot) {
    for (const char* value : {"1", "0", "true"}) {
        ReaderWarmer::resetForTests();
        ReaderWarmer::setHooks({[this] { return level; }, {}});
        setenv("QMR_NO_WARM", value, 1);
        ReaderWarmer::schedulePrime(2.5);
        d->advance(platform::seconds(3));
        EXPECT_EQ(ReaderWarmer::spare() != nullptr, std::string(value) != "1") << value;
        ReaderWarmer::prime();
        EXPECT_EQ(ReaderWarmer::spare() != nullptr, std::string(value) != "1") << value;
    }
}

TEST_F(WarmerTest, SchedulingTwiceKeepsTheLaterTimer) {
    ReaderWarmer::schedulePrime(2.5);
    d->advance(platform::seconds(2));
    ReaderWarmer::schedulePrime(2.5);
    d->advance(platform::seconds(1));
    EXPECT_FALSE(ReaderWarmer::spare()); // the first timer was replaced
    d->advance(platform::seconds(1.5));
    EXPECT_TRUE(ReaderWarmer::spare());
    ReaderWarmer::prime(); // a second prime with a spare changes nothing
    EXPECT_EQ(factory->made.size(), 1u);
}

TEST_F(WarmerTest, MemoryPressureRefusesAndReleases) {
    level = 2;
    ReaderWarmer::schedulePrime(2.5);
    d->advance(platform::seconds(3));
    EXPECT_FALSE(ReaderWarmer::spare());
    level = std::nullopt; // an unreadable level refuses too
    ReaderWarmer::prime();
    EXPECT_FALSE(ReaderWarmer::spare());

    level = 1;
    ReaderWarmer::prime();
    ASSERT_TRUE(ReaderWarmer::spare());
    ASSERT_TRUE(pressure); // listening started with the first scheduling
    pressure();
    EXPECT_FALSE(ReaderWarmer::spare());
    pressure(); // nothing left to release: no error
    ReaderWarmer::drop("test");
}

TEST_F(WarmerTest, TheSpareLoadsOnlyPages) {
    ReaderWarmer::prime();
    ASSERT_TRUE(ReaderWarmer::spare());
    auto& warm = factory->last();
    using P = platform::NavigationPolicy;
    EXPECT_EQ(warm.navigate("qeliz://signsave"), P::cancel);
    EXPECT_EQ(warm.navigate("https://example.org/"), P::cancel);
    EXPECT_EQ(warm.navigate(""), P::cancel);
    EXPECT_EQ(warm.navigate("file:///tmp/x.html"), P::allow);
    EXPECT_EQ(warm.navigate("xqengine://pdfjs/page/reader.html?pdf=x"), P::allow);
}

TEST_F(WarmerTest, AnAdoptedSpareIsReadyForADocumentOnlyOnceItsPageLoadedAndUntilTheLoopTurns) {
    struct Case {
        const char *name;
        bool loaded;   // the spare's page finished loading before adoption
        bool sameTurn; // asked before the main loop turns again
        bool ready;
    } cases[] = {
        {"loaded, asked at once", true, true, true},
        {"still loading", false, true, false},
        {"loaded, asked a turn later", true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReaderWarmer::prime();
        auto spare = ReaderWarmer::spare();
        ASSERT_TRUE(spare);
        if (c.loaded)
            factory->last().finishLoad();
        auto taken = ReaderWarmer::take();
        ASSERT_EQ(taken, spare);
        auto other = factory->makeWebView({});
        EXPECT_FALSE(ReaderWarmer::claimReadyPage(*other));
        if (!c.sameTurn)
            d->runUntilIdle();
        EXPECT_EQ(ReaderWarmer::claimReadyPage(*taken), c.ready);
        EXPECT_FALSE(ReaderWarmer::claimReadyPage(*taken)) << "ready once";
        ReaderWarmer::resetForTests();
        ReaderWarmer::setHooks({[this] { return level; }, {}});
    }
}

// A tool tab (library, history, redact) is created on a placeholder and loads
// its own page at once; the adopted spare's deferred first load must not
// replace that page with the placeholder afterwards.
TEST_F(WarmerTest, APageLoadedRightAfterAdoptionIsNotReplacedByThePlaceholder) {
    struct Case {
        const char *name;
        bool loadsOwnPage; // the caller loads a page before the loop turns
    } cases[] = {{"a tool page loaded at once", true}, {"nothing loaded: the placeholder", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReaderWarmer::prime();
        auto spare = ReaderWarmer::spare();
        ASSERT_TRUE(spare);
        factory->last().finishLoad(); // the spare's page is ready for a document
        auto &warm = factory->last();
        const std::string placeholder = "file:///tmp/.loading-x.html";
        const std::string tool = "file:///tmp/.history-x.html";
        auto wc = ReviewWC::create(placeholder);
        ASSERT_TRUE(wc->adoptedWarm);
        if (c.loadsOwnPage) wc->loadPage(tool);
        d->runUntilIdle();
        ASSERT_FALSE(warm.loads.empty());
        EXPECT_EQ(warm.loads.back(), c.loadsOwnPage ? tool : placeholder);
        ReaderWarmer::resetForTests();
        ReaderWarmer::setHooks({[this] { return level; }, {}});
    }
}

TEST_F(WarmerTest, AReleasedSpareIsNoLongerTold) {
    ReaderWarmer::prime();
    auto &warm = factory->last();
    ReaderWarmer::drop("test");
    warm.finishLoad(); // a load that ends after the spare was let go
    ReaderWarmer::prime();
    auto taken = ReaderWarmer::take();
    ASSERT_TRUE(taken);
    EXPECT_NE(taken.get(), &warm);
    EXPECT_FALSE(ReaderWarmer::claimReadyPage(*taken)) << "the new spare has not loaded";
}

TEST_F(WarmerTest, WithoutAWebViewFactoryNothingIsWarmed) {
    setReviewWCHost({});
    ReaderWarmer::prime();
    EXPECT_FALSE(ReaderWarmer::spare());
}

} // namespace
