#pragma once
// A share watch on fakes: review windows the test lists, a fake hidden reader,
// the share client's requests recorded, the manual clock, a scratch folder.
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/sharewatch/QmrBgShareRun.h"
#include "app/review/sharewatch/QmrShareWatch.h"
#include "app/review/sharewatch/ShareWatchHost.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

class ShareWatchTest : public ReaderRoadTest {
protected:
    std::vector<std::shared_ptr<ReviewWC>> windows; // front to back
    std::set<const ReviewWC *> shown;
    std::shared_ptr<qmtest::FakeWebViewFactory> hidden =
        std::make_shared<qmtest::FakeWebViewFactory>();
    bool appReady = true;
    struct ShareRequest {
        std::string action;
        nlohmann::json body;
        std::string documentPath;
    };
    std::vector<ShareRequest> requests;
    std::filesystem::path dir;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        QmrShareWatch::resetForTests();
        dir = qmtest::makeScratchDir("share-watch");
        ShareWatchHost host;
        host.windows = [this] { return windows; };
        host.visible = [this](const ReviewWC &wc) { return shown.count(&wc) > 0; };
        host.makeWebView = [this](const platform::WebViewConfig &config) {
            return hidden->makeWebView(config);
        };
        host.shareRequest = [this](const std::string &action, const nlohmann::json &body,
                                   const std::string &documentPath,
                                   std::shared_ptr<platform::WebView>) {
            requests.push_back({action, body, documentPath});
        };
        host.appReady = [this] { return appReady; };
        setShareWatchHost(host);
    }
    void TearDown() override {
        // Settle checks already scheduled run against this test's list.
        d->advance(platform::seconds(QmrShareWatch::settleSeconds + 1));
        QmrShareWatch::resetForTests();
        setShareWatchHost({});
        windows.clear();
        ReaderRoadTest::TearDown();
    }

    // Writes a file in the scratch folder; its normalised path.
    std::string writeFile(const std::string &name, const std::string &text) {
        auto path = dir / name;
        EXPECT_TRUE(platform::FileIO::writeAtomic(path, text).ok);
        return DocIdentity::norm(path.string());
    }
    // Rewrites a file in place (same inode), as a copy over it does.
    static void rewriteInPlace(const std::string &path, const std::string &text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // A tick, then the settle check 2 s later.
    void tickAndSettle() {
        QmrShareWatch::tick();
        d->advance(platform::seconds(QmrShareWatch::settleSeconds));
    }
    qmtest::FakeWebView &hiddenPage() { return hidden->last(); }
    // The page of the running hidden reader reports its result.
    void finishRun(const nlohmann::json &result) {
        ASSERT_FALSE(hidden->made.empty());
        hiddenPage().postMessage("quillmar", {{"action", "bgSyncDone"}, {"result", result.dump()}});
    }
    double wallNow() const { return platform::secondsSince1970(d->clock().wallNow()); }
    void moveWall(double seconds) {
        d->manualClock().setWall(d->clock().wallNow() +
                                 std::chrono::duration_cast<platform::WallTime::duration>(
                                     std::chrono::duration<double>(seconds)));
    }
};
