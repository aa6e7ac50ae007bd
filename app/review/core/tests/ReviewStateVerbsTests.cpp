// A loaded page asking for what its tab keeps for it: the three state pushes
// in order, a signing run's waiting application handed over once, and the
// view kept across a reload.
#include "ReaderRoadTestUtil.h"

#include "app/review/core/ReviewStateVerbs.h"

namespace {

// Installs the state verbs for each test, which then reaches them as a page would, by navigating
// to a qeliz command.
class StateVerbs : public ReaderRoadTest {
protected:
    void SetUp() override {
        ReaderRoadTest::SetUp();
        ReviewStateVerbs::install();
    }
    // Loading may itself run scripts in the page, so tests note the script count after this call
    // and look only at what follows.
    std::shared_ptr<ReviewWC> loadedTab() {
        auto wc = readerTab("/tmp/qmr-road/Brief.pdf");
        wc->loadReader(address("/tmp/qmr-road/Brief.pdf"));
        return wc;
    }
    // The scripts of the tab's page from `from` on that call `function`.
    static std::vector<std::string> calls(ReviewWC &wc, size_t from, const std::string &function) {
        // The list grows over the life of the page, and `from` is its size before the step under
        // test. The name is matched with its opening bracket, so a script that only checks that
        // the function exists is not counted.
        auto all = page(wc).evaluatedScripts();
        std::vector<std::string> out;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].find(function + "(") != std::string::npos)
                out.push_back(all[i]);
        return out;
    }
};

TEST_F(StateVerbs, EditStatePushesEditStateWordButtonAndSetInThatOrder) {
    auto wc = loadedTab();
    // The two paths are what qmrSetState reports as 2 below.
    wc->setPaths = {"/tmp/qmr-road/Brief.pdf", "/tmp/qmr-road/Annex.pdf"};
    const struct {
        std::optional<bool> probe;
        std::vector<std::string> want;
    } cases[] = {
        {true,
         {"qmrEditState(true,", "qmrWordButton(false,null,null", "qmrSetState(2,\"separately\""}},
        // Before the edit probe has answered there is no edit state to tell.
        {std::nullopt, {"qmrWordButton(false,null,null", "qmrSetState(2,\"separately\""}},
    };
    // Both cases use the same tab, so each takes its own starting count.
    for (const auto &c : cases) {
        wc->editProbeEditable = c.probe;
        size_t from = page(*wc).evaluatedScripts().size();
        EXPECT_EQ(page(*wc).navigate(command("qeliz://editstate")),
                  platform::NavigationPolicy::cancel);
        auto all = page(*wc).evaluatedScripts();
        std::vector<std::string> got(all.begin() + static_cast<long>(from), all.end());
        // This has to stop the test on a mismatch, since the loop below indexes both lists by the
        // size of one. The comparison is by substring because the wanted texts are only the
        // beginnings of the calls.
        ASSERT_EQ(got.size(), c.want.size()) << c.probe.has_value();
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NE(got[i].find(c.want[i]), std::string::npos) << got[i];
    }
}

// A replay needs both the pending flag and a stored spec. The first ask that has both clears the
// flag, so the second sends nothing. Without a spec the flag stays up, and a later ask can still
// be served once one is stored.
TEST_F(StateVerbs, AWaitingSignatureIsReplayedOnceAndOnlyWhenDescribed) {
    const struct {
        const char *name;
        bool pending;
        std::optional<std::string> spec;
        int replays; // after two asks
        bool pendingAfter;
    } cases[] = {
        {"pending with a stored signature", true, std::string("{\"marks\":[1]}"), 1, false},
        {"pending without a stored signature", true, std::nullopt, 0, true},
        {"nothing pending", false, std::string("{\"marks\":[1]}"), 0, false},
    };
    for (const auto &c : cases) {
        // A new tab for each case keeps the flag and scripts of one case out of the next.
        auto wc = loadedTab();
        wc->signApplyPending = c.pending;
        wc->signApplySpec = c.spec;
        size_t from = page(*wc).evaluatedScripts().size();
        for (int i = 0; i < 2; ++i)
            page(*wc).navigate(command("qeliz://signreplayready"));
        EXPECT_EQ(calls(*wc, from, "__qmrSignReplay").size(), static_cast<size_t>(c.replays))
            << c.name;
        EXPECT_EQ(wc->signApplyPending, c.pendingAfter) << c.name;
        EXPECT_EQ(wc->signApplySpec, c.spec) << c.name << ": the description stays stored";
    }
}

TEST_F(StateVerbs, TheReplayedSpecCannotBreakOutOfItsString) {
    auto wc = loadedTab();
    wc->signApplyPending = true;
    // The spec tries several ways out of a quoted script string: a double quote, a closing script
    // tag and the bytes of U+2028, a line separator.
    wc->signApplySpec = "\")}alert(1)//</script>\xE2\x80\xA8";
    size_t from = page(*wc).evaluatedScripts().size();
    page(*wc).navigate(command("qeliz://signreplayready"));
    auto replay = calls(*wc, from, "__qmrSignReplay");
    ASSERT_EQ(replay.size(), 1u);
    // A reverse search limited to position 0 that returns 0 means the script starts with this
    // text.
    EXPECT_EQ(replay[0].rfind("if(window.__qmrSignReplay){__qmrSignReplay(\"", 0), 0u) << replay[0];
    EXPECT_EQ(replay[0].find("</script>"), std::string::npos) << replay[0];
    EXPECT_EQ(replay[0].find("\xE2\x80\xA8"), std::string::npos) << replay[0];
    // The C++ literal stands for a backslash followed by the quote, so the quote stays inside the
    // string.
    EXPECT_NE(replay[0].find("\\\")}alert(1)"), std::string::npos)
        << "the quote is escaped: " << replay[0];
}

// The first ask sends the kept view and empties the optional, so a second viewready does not move
// the reader back again.
TEST_F(StateVerbs, ViewReadyRestoresTheKeptViewOnce) {
    auto wc = loadedTab();
    wc->pendingViewRestore = "{\"page\":3}";
    size_t from = page(*wc).evaluatedScripts().size();
    for (int i = 0; i < 2; ++i)
        page(*wc).navigate(command("qeliz://viewready"));
    EXPECT_EQ(calls(*wc, from, "__qmrRestoreView").size(), 1u);
    EXPECT_FALSE(wc->pendingViewRestore);
}

} // namespace
