// An incoming share link in real review windows: the link arrives as a second
// launch's address, the document comes from the loopback share host over real
// HTTPS into "Shared with me" and opens in a reader tab; the card's Remove
// closes that tab and moves the copy to the Trash. The three cards of the way
// are drawn in light and dark.
#include "app/accounts/QmrOnline.h"
#include "app/accounts/share/QmrShareOpen.h"
#include "app/notices/QuillmarNotice.h"
#include "app/notices/VKNotice.h"
#include "app/notices/ui/QuillmarNoticeUi.h"
#include "app/shell/ShareOpener.h"
#include "app/shell/ShellOpenDestinations.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/Defaults.h"
#include "platform/gtk/X11FrontApps.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/FakeShareHost.h"
#include "platform/testing/PdfFixture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>

namespace fs = std::filesystem;
using qmtest::FakeShareHost;

namespace {

// The names on the card's buttons, in order.
std::vector<std::string> shareCardButtons(const VKNoticeContent &card) {
    std::vector<std::string> names;
    for (const auto &action : card.actions)
        names.push_back(action.title);
    return names;
}

std::set<std::string> shareFolderNames(const fs::path &folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

class ShareOpenDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        QuillmarNoticeUi::install();
        // The cards' head row names the application, as its executable does.
        VKNotice::setAppName("quillmar");
        platform::Defaults::standard().set(QmrOnline::kShareHostKey,
                                           std::string(FakeShareHost::shareHost));
        platform::Defaults::standard().set(QmrOnline::kEndpointKey,
                                           std::string("https://") + FakeShareHost::appHost);
        host = std::make_unique<FakeShareHost>();
        // The destinations as the application builds them, the share opener
        // over these review windows.
        shell = std::make_unique<ShellOpenDestinations>(*routes,
                                                        [](const std::vector<std::string> &) {});
        shell->setShareOpener(std::make_shared<ShareOpener>(
            ShareOpener::reviewServices(*routes, *shell, windows, [] {})));
    }
    void TearDown() override {
        host.reset();
        platform::Defaults::standard().remove(QmrOnline::kShareHostKey);
        platform::Defaults::standard().remove(QmrOnline::kEndpointKey);
        ReaderDesktopTest::TearDown();
    }

    // The link handed over as a second launch hands its address.
    bool secondLaunchOpens(const std::string &url) {
        return OpeningRoutes(*routes, *shell).applicationOpen({url});
    }
    // Pumps until the last card shown has this title; that card.
    std::optional<VKNoticeContent> cardTitled(const std::string &title, double seconds = 30) {
        qmtest::gtk::pumpUntil(
            [&] { return VKNotice::lastShown() && VKNotice::lastShown()->title == title; },
            seconds);
        return VKNotice::lastShown();
    }
    // The Trash of the test home ($XDG_DATA_HOME/Trash/files).
    static fs::path trashFiles() {
        const char *data = std::getenv("XDG_DATA_HOME");
        return fs::path(data ? data : "") / "Trash" / "files";
    }

    std::unique_ptr<FakeShareHost> host;
    std::unique_ptr<ShellOpenDestinations> shell;
};

} // namespace

TEST_F(ShareOpenDesktop, LinkOpensInReaderTabAndRemoveTrashesIt) {
    const char *xdgData = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(xdgData, nullptr);
    ASSERT_EQ(fs::path(xdgData).string().rfind(qmtest::testHome().string(), 0), 0u)
        << "the Trash of the test home";
    const fs::path shared = QmrShareOpen::folder();
    ASSERT_EQ(shared.string().rfind(qmtest::testHome().string(), 0), 0u)
        << "\"Shared with me\" of the test home";

    FakeShareHost::Answer lease;
    qmtest::PdfFixture leaseDocument = qmtest::PdfFixture::pages(2);
    leaseDocument.pageList()[0].marker = "LEASE-COPY";
    lease.body = leaseDocument.bytes();
    host->script("AbC12x", lease);

    std::vector<VKNoticeContent> cards;
    ASSERT_TRUE(secondLaunchOpens("quillmar://share/AbC12x?t=Lease"));
    ASSERT_TRUE(VKNotice::lastShown());
    cards.push_back(*VKNotice::lastShown());
    EXPECT_EQ(cards.back().title, "Opening the shared document");
    EXPECT_EQ(cards.back().id, std::optional<std::string>(ShareOpener::kNoticeId));

    // The download lands in "Shared with me" and opens in a reader tab.
    auto opened = cardTitled("Opened from a web link");
    ASSERT_TRUE(opened && opened->title == "Opened from a web link")
        << "last card: " << (opened ? opened->title + " / " + opened->body : "none");
    cards.push_back(*opened);
    EXPECT_EQ(opened->body, "\u201cLease\u201d from share.quillmar.test");
    EXPECT_EQ(shareCardButtons(*opened), (std::vector<std::string>{"Remove", "OK"}));

    const std::set<std::string> names = shareFolderNames(shared);
    ASSERT_EQ(names.size(), 1u);
    const fs::path copy = shared / *names.begin();
    EXPECT_EQ(copy.extension(), ".pdf");
    EXPECT_EQ(host->requests().size(), 1u) << "one fetch per share";

    ASSERT_FALSE(windows.empty()) << "no reader tab opened";
    wc = windows.back();
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{copy.string()});
    ASSERT_TRUE(displayed()) << "the reader page never showed the copy: "
                             << qmtest::pageState(*wc->web) << " at " << wc->web->url();
    EXPECT_EQ(settled("window.pdfViewer ? pdfViewer.pagesCount : 0", 2), 2);
    EXPECT_EQ(settled("[...document.querySelectorAll('.textLayer')].some(l => "
                      "l.textContent.includes('LEASE-COPY'))",
                      true),
              true)
        << "the page shows the served document";

    // Remove, pressed as the notice engine hands a press back.
    ASSERT_TRUE(VKNotice::onAction);
    const std::weak_ptr<ReviewWC> tab = wc;
    wc.reset();
    VKNotice::onAction(*opened, "remove");
    auto removed = cardTitled("Removed");
    ASSERT_TRUE(removed && removed->title == "Removed")
        << "last card: " << (removed ? removed->title + " / " + removed->body : "none");
    cards.push_back(*removed);
    EXPECT_EQ(removed->body, "The shared document is in the Trash.");
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            auto open = tab.lock();
            return !open || !open->window() || open->window()->group() == nullptr;
        },
        20))
        << "the copy's tab is still open";
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(shareFolderNames(shared).empty());
    EXPECT_TRUE(fs::exists(trashFiles() / copy.filename())) << trashFiles() / copy.filename();

    // The three cards of the way, light and dark.
    const char *shotsEnv = std::getenv("QM_TEST_SHOTS");
    const fs::path shots = shotsEnv ? fs::path(shotsEnv) : qmtest::makeScratchDir("share-shots");
    const std::vector<std::string> kinds{"opening", "opened", "removed"};
    for (size_t i = 0; i < cards.size(); ++i) {
        for (const bool dark : {false, true}) {
            const fs::path file =
                shots / ("share-" + kinds[i] + "-" + (dark ? "dark" : "light") + ".png");
            const VKColor ground =
                dark ? VKColor{0.106, 0.106, 0.114, 1} : VKColor{0.957, 0.937, 0.894, 1};
            const auto error =
                VKNotice::renderPNG(cards[i], QuillmarNotice::theme(dark), ground, dark, file);
            EXPECT_FALSE(error) << file << ": " << error.value_or("");
            EXPECT_GT(fs::file_size(file), 1000u) << file;
            std::cout << "share shot: " << file.string() << "\n";
        }
    }
}

// A download slower than the quick limit: its tab joins the window already
// open while another application keeps the focus; a quick one comes forward.
TEST_F(ShareOpenDesktop, ASlowDownloadsTabJoinsTheOpenWindowWithoutTakingTheFocus) {
    if (!qmtest::gtk::isX11Display())
        GTEST_SKIP() << "not an X11 display";
    const fs::path dir = qmtest::makeScratchDir("share-quiet");
    const fs::path open = qmtest::PdfFixture::pages(1).write(dir / "Open.pdf");
    const fs::path slow = qmtest::PdfFixture::pages(2).write(dir / "Slow.pdf");
    const fs::path quick = qmtest::PdfFixture::pages(3).write(dir / "Quick.pdf");
    auto showing = [&](const fs::path &path) {
        for (const auto &wc : windows)
            if (wc && wc->sourcePaths == std::vector<std::string>{path.string()})
                return true;
        return false;
    };
    OpeningRoutes(*routes, *shell).runEngine({open.string()}, std::nullopt);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return showing(open); }, 15));

    // Its page settles (it may still bring its window forward while loading).
    qmtest::gtk::pumpUntil([] { return false; }, 3);

    // Another application's window takes the focus; it ends with the test.
    struct Helper {
        FILE *pipe = popen(qmtest::builtProgram("qm_focus_helper").c_str(), "r");
        unsigned long window = 0;
        long pid = 0;
        ~Helper() {
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGTERM);
            if (pipe)
                pclose(pipe);
        }
    } helper;
    ASSERT_TRUE(helper.pipe);
    ASSERT_EQ(std::fscanf(helper.pipe, "%lu", &helper.window), 1);
    const unsigned long helperWindow = helper.window;
    qmtest::gtk::pumpUntil([&] { return qmtest::gtk::x11InputFocus() == helperWindow; }, 5);
    if (auto front = platform::gtk::makeX11FrontApps()->frontmost())
        helper.pid = front->pid;
    ASSERT_EQ(qmtest::gtk::x11InputFocus(), helperWindow);

    auto services = ShareOpener::reviewServices(*routes, *shell, windows, [] {});
    services.openInReader(slow.string(), false);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return showing(slow); }, 15))
        << "the slow share's tab";
    qmtest::gtk::pumpUntil([] { return false; }, 2);
    EXPECT_EQ(qmtest::gtk::x11InputFocus(), helperWindow) << "the other application kept the focus";

    services.openInReader(quick.string(), true);
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return showing(quick); }, 15));
    EXPECT_TRUE(
        qmtest::gtk::pumpUntil([&] { return qmtest::gtk::x11InputFocus() != helperWindow; }, 5))
        << "a quick share comes forward";
}

// A computer without a share service: the card says why the link cannot open
// and what to do instead, and nothing is fetched.
TEST_F(ShareOpenDesktop, WithoutAShareServiceTheCardSaysWhyAndWhatToDo) {
    platform::Defaults::standard().remove(QmrOnline::kShareHostKey);
    platform::Defaults::standard().remove(QmrOnline::kEndpointKey);
    EXPECT_FALSE(secondLaunchOpens("quillmar://share/AbC12x?t=Lease"));
    auto card = cardTitled("That share link could not be opened", 5);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->body, "Sharing online is not set up on this computer, so the shared document cannot be "
                          "downloaded here. Ask the sender for the share\u2019s web address and open it in "
                          "your browser.");
    EXPECT_TRUE(host->requests().empty());
    const char *shotsEnv = std::getenv("QM_TEST_SHOTS");
    const fs::path shots = shotsEnv ? fs::path(shotsEnv) : qmtest::makeScratchDir("share-shots");
    for (const bool dark : {false, true}) {
        const fs::path file = shots / (std::string("share-not-set-up-") + (dark ? "dark" : "light") + ".png");
        const VKColor ground = dark ? VKColor{0.106, 0.106, 0.114, 1} : VKColor{0.957, 0.937, 0.894, 1};
        EXPECT_FALSE(VKNotice::renderPNG(*card, QuillmarNotice::theme(dark), ground, dark, file)) << file;
        std::cout << "share shot: " << file.string() << "\n";
    }
}
