// Sharing online through the real reader page, the real Share popover and the
// real hidden share reader, signed in, against the loopback app service and
// the HTTPS share host: the link reaches the clipboard and the page's list,
// a rewrite of the file with no window showing it becomes the link's next
// revision, and Stop Sharing takes the link down.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/share/QmrShareClient.h"
#include "app/review/sharewatch/QmrShareWatch.h"
#include "app/review/sharewatch/ShareWatchHost.h"
#include "app/shell/tests/AccountWebTest.h"
#include "app/shell/ui/SharePopover.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeAppService.h"
#include "platform/testing/FakeShareHost.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The popover's entry titled `title`, or null.
GtkWidget *shareEntry(const std::string &title) {
    GtkPopover *popover = share_ui::shownPopover();
    GtkWidget *column = popover ? gtk_popover_get_child(popover) : nullptr;
    for (GtkWidget *child = column ? gtk_widget_get_first_child(column) : nullptr; child;
         child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_BUTTON(child) && gtk_button_get_label(GTK_BUTTON(child)) == title)
            return child;
    return nullptr;
}

std::string bytesOf(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

class ShareOnlineWeb : public AccountWeb {
protected:
    void SetUp() override {
        AccountWeb::SetUp();
        if (IsSkipped())
            return;
        share_ui::installSharePopover();
        appService.serveSharesOn(&shareHost);
        auto &defaults = platform::Defaults::standard();
        defaults.set(QmrOnline::kEndpointKey, appService.origin());
        defaults.set(QmrOnline::kShareHostKey, qmtest::FakeShareHost::shareHost);
        token = qmtest::FakeAccountService::makeToken(
            "{\"exp\":" + std::to_string(std::time(nullptr) + 30 * 86400) +
            ",\"cid\":\"C1234567\"}");
        ASSERT_TRUE(secrets->write(QmrAccount::kService, "token", token).ok());
        ASSERT_TRUE(secrets->write(QmrAccount::kService, "email", "ada@example.org").ok());

        // Wired as the application wires it.
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.shareRequest = QmrShareClient::handle;
        bridge.shareWatch = [](const std::string &path, const std::string &id) {
            QmrShareWatch::watch(path, id);
        };
        bridge.shareUnwatch = [](const std::string &id) { QmrShareWatch::unwatch(id); };
        bridge.copyToClipboard = [this](const std::string &text) {
            return workspace->copyText(text);
        };
        setReviewBridgeHost(std::move(bridge));
        QmrShareWatch::resetForTests();
        QmrShareWatch::setOverridePath((dir / "share-watch.json").string());
        ShareWatchHost host;
        host.windows = [this] { return delegate->windows; };
        host.visible = [](const ReviewWC &w) { return w.window() && w.window()->isSelected(); };
        host.makeWebView = [](const platform::WebViewConfig &config) {
            return reviewWCHost().webViews->makeWebView(config);
        };
        host.shareRequest = QmrShareClient::handle;
        host.appReady = [] { return true; };
        setShareWatchHost(std::move(host));
    }
    void TearDown() override {
        if (wired) {
            QmrShareWatch::resetForTests();
            QmrShareWatch::setOverridePath(std::nullopt);
            setShareWatchHost({});
            platform::Defaults::standard().remove(QmrOnline::kEndpointKey);
            platform::Defaults::standard().remove(QmrOnline::kShareHostKey);
        }
        AccountWeb::TearDown();
    }

    // A reader of a one-page "Lease.pdf" whose page keeps no links yet (web
    // storage outlives a test within the process).
    std::shared_ptr<ReviewWC> leaseReader() {
        auto reader = openReader("Lease.pdf");
        if (reader)
            qmtest::evaluate(*reader, "localStorage.removeItem('qmrOnlineShares'), true");
        return reader;
    }
    // Opens the reader's Share popover from the page's own Share button.
    void openSharePopover(ReviewWC &reader) {
        wc = reader.shared_from_this();
        reader.window()->makeKeyAndOrderFront();
        ASSERT_TRUE(clickOn("#sharebtn"));
        ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return share_ui::shownPopover() != nullptr; }, 10));
    }
    // Share Online… from the popover (shot first when `shot` names it); the
    // share id once the link is on the clipboard.
    std::string shareThroughPopover(ReviewWC &reader, const std::string &shot = {}) {
        openSharePopover(reader);
        if (!shot.empty()) {
            EXPECT_TRUE(shareEntry("My Online Shares\u2026"));
            shootPopover(shot);
        }
        GtkWidget *entry = shareEntry("Share Online\u2026");
        EXPECT_TRUE(entry) << "the popover offers no Share Online…";
        if (!entry)
            return {};
        workspace->clipboard.clear();
        gtk_widget_activate(entry);
        return sharedLinkId();
    }
    // The share id once a link is on the clipboard.
    std::string sharedLinkId() {
        const std::string prefix =
            std::string("text:https://") + qmtest::FakeShareHost::shareHost + "/s/";
        EXPECT_TRUE(
            qmtest::gtk::pumpUntil([&] { return workspace->clipboard.rfind(prefix, 0) == 0; }, 60))
            << "clipboard: " << workspace->clipboard;
        return workspace->clipboard.size() > prefix.size()
                   ? workspace->clipboard.substr(prefix.size())
                   : std::string();
    }
    // What the share host serves for the link: [status, body].
    static std::pair<long, std::string> download(const std::string &id) {
        platform::http::Request request;
        request.url = qmtest::FakeShareHost::url(id);
        auto response = platform::http::perform(request);
        return {response.status, response.body};
    }
    static json records(ReviewWC &reader) {
        return qmtest::evaluate(reader,
                                "JSON.parse(localStorage.getItem('qmrOnlineShares') || '[]')");
    }
    // Snapshots the shown popover, light then dark, into QM_TEST_SHOTS.
    static void shootPopover(const std::string &name) {
        const char *out = std::getenv("QM_TEST_SHOTS");
        for (const char *theme : {"light", "dark"}) {
            qmtest::gtk::setDesktopColorScheme(std::string("prefer-") + theme);
            qmtest::gtk::pumpUntil([] { return false; }, 0.4);
            auto png = qmtest::gtk::widgetPng(GTK_WIDGET(share_ui::shownPopover()));
            ASSERT_TRUE(png) << "the popover drew nothing";
            if (out && *out)
                platform::FileIO::writeAtomic(fs::path(out) / (name + "-" + theme + ".png"), *png);
        }
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }

    qmtest::FakeShareHost shareHost;
    qmtest::FakeAppService appService;
    std::string token;
};

TEST_F(ShareOnlineWeb,
       ShareOnlineCopiesTheLinkAndARewriteWithNoWindowShowingItBecomesItsNextRevision) {
    auto reader = leaseReader();
    ASSERT_TRUE(reader);
    const fs::path file = dir / "Lease.pdf";

    const std::string id = shareThroughPopover(*reader, "share-popover-online");
    ASSERT_FALSE(id.empty());

    // The service holds the document and the share host serves it.
    auto share = appService.share(id);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->rev, 1);
    EXPECT_EQ(share->title, "Lease");
    EXPECT_EQ(share->bytes, bytesOf(file));
    EXPECT_EQ(download(id), std::make_pair(200L, bytesOf(file)));
    // The page lists the link, and no page holds its delete key or the token.
    json listed = records(*reader);
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[0]["url"],
              std::string("https://") + qmtest::FakeShareHost::shareHost + "/s/" + id);
    EXPECT_FALSE(listed[0].contains("deleteToken"));
    for (const auto &text : pageTexts(*reader)) {
        EXPECT_EQ(text.find(share->deleteToken), std::string::npos)
            << "a page holds the delete key";
        EXPECT_EQ(text.find(token), std::string::npos) << "a page holds the account token";
    }
    // The file is watched, stamped as it was sent.
    auto watched = QmrShareWatch::entry(file.string());
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->ids, std::vector<std::string>{id});
    EXPECT_EQ(watched->stamp, QmrShareWatch::stampOf(file.string()));
    snapshotBothThemes("share-online-panel");

    // No window shows the file when it is rewritten; the next look sends it
    // from the hidden reader.
    qmtest::closeAll(delegate->windows);
    const fs::path next = dir / "next.pdf";
    qmtest::PdfFixture::pages(3).write(next);
    fs::rename(next, file);
    QmrShareWatch::clearLastResult();
    QmrShareWatch::tick();
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return QmrShareWatch::lastResult().has_value(); }, 120))
        << "the hidden reader never finished";
    const json result = *QmrShareWatch::lastResult();
    EXPECT_EQ(result.value("ok", false), true) << result;
    EXPECT_EQ(result.value("rev", 0), 2) << result;
    EXPECT_EQ(appService.share(id)->rev, 2);
    EXPECT_EQ(download(id), std::make_pair(200L, bytesOf(file)))
        << "the link serves the new version";
    EXPECT_EQ(QmrShareWatch::entry(file.string())->stamp, QmrShareWatch::stampOf(file.string()));
}

TEST_F(ShareOnlineWeb, StopSharingFromMyOnlineSharesTakesTheLinkDownAndOutOfTheList) {
    auto reader = leaseReader();
    ASSERT_TRUE(reader);
    const std::string id = shareThroughPopover(*reader);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(clickOn("#shareOnlineDone"));

    openSharePopover(*reader);
    gtk_widget_activate(shareEntry("My Online Shares\u2026"));
    ASSERT_EQ(settled("document.querySelectorAll('#sharesOverlay .shares-row').length", 1, 15), 1);
    qmtest::snapshotBothThemes(
        *wc->web, "share-online-list",
        [&](const std::string &theme) { evaluate("__qmrScheme('" + theme + "'), true"); }, 2.0);
    evaluate("__qmrScheme('light'), true");
    ASSERT_TRUE(clickOn(".shares-row .shares-stop"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return evaluate("!!document.querySelector('.shares-row .shares-confirm')") == true; },
        10));
    ASSERT_TRUE(clickOn(".shares-row .shares-confirm"));

    EXPECT_EQ(settled("document.querySelectorAll('#sharesOverlay .shares-row').length", 0, 30), 0);
    EXPECT_TRUE(appService.share(id)->revoked);
    EXPECT_EQ(download(id).first, 404L);
    EXPECT_EQ(records(*reader), json::array());
    EXPECT_EQ(QmrShareWatch::count(), 0);
    EXPECT_FALSE(secrets->items().contains({QmrShareClient::kSecretService, id}))
        << "the delete key is kept";
}

TEST_F(ShareOnlineWeb, SignedOutShareOnlineWithSettingsSignsInFirstThenSharesUnderTheTitleGiven) {
    auto reader = leaseReader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(secrets->remove(QmrAccount::kService, "token").ok());
    delegate->refreshMenuAccount();
    reader->window()->makeKeyAndOrderFront();
    workspace->clipboard.clear();

    // The browser opens the account service; its return signs in, and the
    // share goes on with the title asked first.
    ASSERT_TRUE(delegate->runMenuCommand("shareOnlineWithSettings", std::nullopt));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return !apps->opened.empty(); }, 10)) << "no browser";
    browserReturns();
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            return evaluate("!!document.querySelector('#shareOnlinePanel[data-state=settings]')") ==
                   true;
        },
        30))
        << "no title asked";
    EXPECT_EQ(evaluate("document.getElementById('shareOnlineName').value"), "Lease");
    // Keys go where the focus is once the page has it: the field first, then
    // its whole text chosen, then the new title over it. The display is
    // shared with other tests' windows, which can take a key now and then:
    // the round is tried again until the field holds the new title.
    const char *allChosen = "(function(){var f=document.getElementById('shareOnlineName');"
                            "return f.selectionStart===0&&f.selectionEnd===f.value.length})()";
    // A round's keys can still be on their way when it gives up; the field is
    // judged once it has stopped changing, so that the next round does not
    // race the last one's keys.
    auto settledTitle = [&] {
        return qmtest::gtk::heldValue(
            [&] { return evaluate("document.getElementById('shareOnlineName').value"); }, 0.5, 10);
    };
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            if (!clickOn("#shareOnlineName") || !qmtest::gtk::pressControlKey(XK_a)) return false;
            if (!qmtest::gtk::pumpUntil([&] { return evaluate(allChosen) == true; }, 2)) return false;
            if (!qmtest::gtk::typeText("Lease signed")) return false;
            return settledTitle() == "Lease signed";
        },
        40))
        << "the title field never took the new title";
    ASSERT_TRUE(clickOn("#shareOnlineShare"));

    const std::string id = sharedLinkId();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appService.share(id));
    EXPECT_EQ(appService.share(id)->title, "Lease signed");
    EXPECT_TRUE(QmrAccount::token()) << "signed in by the browser's return";
}
