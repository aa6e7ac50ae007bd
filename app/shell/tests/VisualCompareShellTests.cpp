// The visual compare page as the shell fills, writes and opens it.
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/VisualCompareShell.h"
#include "app/support/GeneratedPages.h"
#include "platform/FileIO.h"
#include "platform/ScriptValue.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using platform::scriptValue;

namespace {

// Counts every place where `what` starts. The search moves on by one character, not by the length
// of the match, so overlapping hits count too: "aa" is found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(VisualCompareShell, PathsGoInAsScriptValuesInOnePass) {
    // The template with its placeholders unfilled. Each filled page is measured against it, so the
    // checks below hold however the rest of the template changes.
    const std::string bare = VisualCompareShell::kVisualDiffHTML;
    struct Case {
        std::string a, b, nameA, nameB;
    };
    // The expected names are what follows the last slash of the path. In the third case that slash
    // belongs to the closing tag, so the name is only "script>.pdf".
    const Case cases[] = {
        {"/docs/old.pdf", "/docs/new.pdf", "old.pdf", "new.pdf"},
        {"/q/\"quoted\" \\ back.pdf", "/q/line\nfeed.pdf", "\"quoted\" \\ back.pdf", "line\nfeed.pdf"},
        {"/x/</script><script>alert(1)</script>.pdf", "/x/a<\u2028b.pdf", "script>.pdf",
         "a<\u2028b.pdf"},
        // A path that spells a placeholder is not filled in a second time.
        {"/p/__B__ and __NAMEA__.pdf", "/p/b.pdf", "__B__ and __NAMEA__.pdf", "b.pdf"},
    };
    for (const auto& c : cases) {
        std::string page = VisualCompareShell::visualDiffPage(c.a, c.b);
        // The four values must stand in one statement and in this order, each as the literal that
        // scriptValue makes, quotes included. In the placeholder case this also shows that __B__
        // inside the first path survives as text.
        const std::string line = "var A=" + scriptValue(c.a) + ",B=" + scriptValue(c.b) +
                                 ",NAMEA=" + scriptValue(c.nameA) + ",NAMEB=" + scriptValue(c.nameB) + ";";
        EXPECT_NE(page.find(line), std::string::npos) << c.a;
        // An HTML parser ends a script element at the first closing tag, even inside a string. One
        // more "</script" than the template has would mean that a path had cut the script short.
        EXPECT_EQ(count(page, "</script"), count(bare, "</script")) << c.a;
        EXPECT_EQ(count(page, "\n"), count(bare, "\n")) << "no value breaks a line: " << c.a;
        // Takes the filled line from the page and the placeholder line from the template. What is
        // left must be equally long, so a placeholder filled in anywhere else would show as a
        // difference.
        EXPECT_EQ(page.size() - line.size(),
                  bare.size() - std::string("var A=__A__,B=__B__,NAMEA=__NAMEA__,NAMEB=__NAMEB__;").size())
            << "nothing else changed: " << c.a;
    }
}

TEST(VisualCompareShell, ThePageReadsNothingButItsOwnScriptAndPictures) {
    const std::string page = VisualCompareShell::kVisualDiffHTML;
    // With default-src 'none' each kind of load is refused unless it is named. Script and style
    // must therefore be inline, and pictures must arrive as data: URLs.
    EXPECT_NE(page.find("default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:;"),
              std::string::npos);
    EXPECT_NE(page.find("frame-src 'none'"), std::string::npos);
    // These searches run over the whole text, so even a comment or an unused string holding such
    // an address makes them fail.
    EXPECT_EQ(page.find("http:"), std::string::npos) << "nothing from the network";
    EXPECT_EQ(page.find("https:"), std::string::npos);
    EXPECT_EQ(page.find("file:"), std::string::npos);
}

// Runs openVisualCompareDocs against a real AppDelegate whose web views and tabs are fakes. The
// host and the tests work on the delegate's own window list, so a tab that is opened can be seen
// at once.
struct VisualCompareOpenTest : ::testing::Test {
    struct Recents : OpenDestinations {
        std::vector<std::vector<std::string>> recorded;
        void recordRecent(const std::vector<std::string>& paths) override { recorded.push_back(paths); }
    };
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(app, nullptr);
    // A reference, not a copy. Members are initialised in the order they are declared, so
    // `delegate` must stay above this line.
    std::vector<std::shared_ptr<ReviewWC>>& windows = delegate->windows;
    std::unique_ptr<ShellOpenRoutesHost> host;
    Recents recents;

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        dispatcher = qmtest::ManualDispatcher::install();
        ReviewWCHost review;
        review.webViews = factory;
        review.tabs = tabs;
        setReviewWCHost(review);
        delegate->attachReviewWindows();
        host = std::make_unique<ShellOpenRoutesHost>(windows);
    }
    // The hosts are set through free functions and outlive the fixture. They are put back to empty
    // ones so that the next test does not meet these fakes.
    void TearDown() override {
        windows.clear();
        setReviewWCHost({});
        setReviewLifecycleHost({});
    }
    // The page file the window was last asked to load.
    static std::string loadedPage(ReviewWC& wc) {
        // The cast is unchecked. It holds because SetUp makes the fake factory the source of web
        // views.
        auto& loads = static_cast<qmtest::FakeWebView&>(*wc.web).loads;
        // Gives an empty string both when nothing was loaded and when the last URL yields no file
        // path.
        return loads.empty() ? std::string() : platform::pathOfFileURL(loads.back()).value_or("");
    }
};

TEST_F(VisualCompareOpenTest, EachComparisonGetsItsOwnPageAndTab) {
    VisualCompareShell::openVisualCompareDocs(*host, recents, "/d/old.pdf", "/d/new.pdf");
    // Must stop the test on failure, since back() on an empty vector is undefined.
    ASSERT_EQ(windows.size(), 1u);
    // A copy of the shared pointer, so the first window stays at hand after the second one is
    // added to the list.
    auto first = windows.back();
    EXPECT_TRUE(first->hasContent);
    EXPECT_FALSE(first->isReader);
    EXPECT_EQ(first->sourcePaths, (std::vector<std::string>{"/d/old.pdf", "/d/new.pdf"}));
    EXPECT_EQ(recents.recorded, (std::vector<std::vector<std::string>>{{"/d/old.pdf", "/d/new.pdf"}}));
    const std::string page = loadedPage(*first);
    EXPECT_TRUE(fs::path(page).filename().string().starts_with(".vdiff-")) << page;
    EXPECT_TRUE(isGeneratedPage(page)) << "a page of ours: it may command its tab";
    auto text = platform::FileIO::read(page);
    ASSERT_TRUE(text);
    // The file must equal the built page byte for byte, with the old document as A and the new one
    // as B.
    EXPECT_EQ(*text, VisualCompareShell::visualDiffPage("/d/old.pdf", "/d/new.pdf"));

    // The tab shows content now: the next comparison opens beside it, in a
    // page of its own, and the first page stays.
    VisualCompareShell::openVisualCompareDocs(*host, recents, "/d/a.pdf", "/d/b.pdf");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows.back()->sourcePaths, (std::vector<std::string>{"/d/a.pdf", "/d/b.pdf"}));
    EXPECT_NE(loadedPage(*windows.back()), page);
    EXPECT_TRUE(fs::exists(page));
}

} // namespace
