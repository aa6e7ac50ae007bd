#pragma once
// A review window on fakes: a fake web view factory and tab group, the bridge
// services recorded, a manual clock, and a reader environment set by hand.
#include "ReviewCoreTestUtil.h"
#include "app/library/identity/DocIdentity.h"
#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/EngineLocators.h"
#include "app/support/GeneratedPages.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"

#include <algorithm>

class ReaderRoadTest : public ReviewCoreTest {
protected:
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<TestReaderEnvironment> env = std::make_shared<TestReaderEnvironment>();
    std::shared_ptr<qmtest::FakeDefaultApps> apps = std::make_shared<qmtest::FakeDefaultApps>();
    std::vector<std::string>& opened = apps->opened; // handed to the desktop
    struct Sheet {
        std::string message, informative;
        std::vector<std::string> buttons;
        std::function<void(int)> done;
    };
    std::vector<Sheet> sheets;
    bool sheetUp = false;
    qmtest::ManualDispatcher* d = nullptr;

    void SetUp() override {
        ReviewCoreTest::SetUp();
        d = &processDispatcher();
        d->runUntilIdle();
        ReviewWCHost host;
        host.webViews = factory;
        host.tabs = tabs;
        host.takeWarmSpare = [] { return ReaderWarmer::take(); };
        host.spareWaits = [](const platform::WebView &web) {
            return ReaderWarmer::pageIsReady(web);
        };
        setReviewWCHost(host);
        ReviewBridgeHost bridge;
        bridge.defaultApps = apps;
        bridge.sheetAttached = [this](ReviewWC&) { return sheetUp; };
        bridge.showSheet = [this](ReviewWC&, const std::string& m, const std::string& i,
                                  const std::vector<std::string>& b, std::function<void(int)> done) {
            sheets.push_back({m, i, b, std::move(done)});
            return true;
        };
        setReviewBridgeHost(bridge);
        setReaderEnvironment(env);
    }
    void TearDown() override {
        ReaderWarmer::resetForTests();
        ReviewVerbs::resetForTests();
        setReviewWCHost({});
        setReviewBridgeHost({});
        setReaderEnvironment(nullptr);
        d->runUntilIdle();
    }

    // A reader tab bound to nothing yet, showing `source`; the page in it is
    // a loading page of the working folder, a page of ours.
    std::shared_ptr<ReviewWC> readerTab(const std::string& source = "/tmp/qmr-road/A.pdf") {
        auto wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
        wc->isReader = true;
        wc->hasContent = true;
        wc->sourcePaths = {source};
        // The opening route names the window after its document.
        if (wc->window()) wc->window()->setTitle(std::filesystem::path(source).filename().string());
        // Its page has loaded.
        page(*wc).setLoading(false);
        return wc;
    }
    static qmtest::FakeWebView& page(ReviewWC& wc) { return static_cast<qmtest::FakeWebView&>(*wc.web); }

    // A reader address for a pdf, built by hand (no configuration involved).
    static std::string address(const std::string& pdf, const std::string& orig = "") {
        return *withQueryItems(platform::fileURLForPath(readerHTMLPath()),
                               {{"pdf", pdf}, {"orig", orig}, {"theme", "light"}});
    }

    // A qeliz navigation of the main frame.
    static platform::NavigationAction command(const std::string& url, bool mainFrame = true) {
        platform::NavigationAction a;
        a.url = url;
        a.mainFrame = mainFrame;
        return a;
    }
    static int countContaining(const std::vector<std::string>& lines, const std::string& fragment) {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(fragment) != std::string::npos;
        }));
    }
};
