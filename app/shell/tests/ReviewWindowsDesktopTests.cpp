// Review windows as the desktop sees them, with the real application object,
// tab bars and reader pages under the virtual display: Ctrl+W closes one tab
// and Ctrl+Q quits, the toolkit window carries the selected tab's title, and a
// web link reaches the desktop's default browser (one registered in the test
// home) or, when that fails, a toast in the page and the log; a document
// rewritten on disk reloads in place.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/VKWindowCommands.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/gtk/GtkFilePanels.h"
#include "menukit/ui/VKDialogCard.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/Painter.h"
#include "platform/gtk/ShellApplication.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkTabGroup.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using qmtest::readerLogText;
using qmtest::gtk::pumpUntil;

namespace {

std::string fileText(const fs::path &path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

GtkWindow *toolkitWindow(const ReviewWC &wc) {
    return reinterpret_cast<GtkWindow *>(wc.window()->hostWindow());
}

nlohmann::json evaluate(platform::WebView &web, const std::string &script) {
    std::optional<platform::ScriptResult> result;
    web.evaluateJavaScript(script, [&](const platform::ScriptResult &r) { result = r; });
    pumpUntil([&] { return result.has_value(); }, 20);
    return result && result->ok ? result->value : nlohmann::json();
}

// The card of a kit dialog shown now, or null.
VKDialogCard *shownDialogCard() {
    GListModel *toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto *window = static_cast<GtkWindow *>(g_list_model_get_item(toplevels, i));
        g_object_unref(window); // the list keeps it
        if (!gtk_widget_get_visible(GTK_WIDGET(window)))
            continue;
        if (GtkWidget *child = gtk_window_get_child(window))
            if (VKDialogCard *card = VKDialogCard::from(child))
                return card;
    }
    return nullptr;
}

// Review windows opened the way files handed to the application are.
class ReviewWindowsOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        setProcessValues();
        shell_ui::installWindows();
        dir = qmtest::makeScratchDir("desktop");
        host = std::make_unique<ShellOpenRoutesHost>(windows);
    }
    void TearDown() override {
        qmtest::closeAll(windows);
    }

    std::shared_ptr<ReviewWC> open(const qmtest::PdfFixture &fixture, const std::string &name) {
        const std::string path = fixture.write(dir / name).string();
        size_t before = windows.size();
        EXPECT_TRUE(OpeningRoutes(*host, destinations).applicationOpen({path}));
        return windows.size() > before ? windows.back() : nullptr;
    }

    fs::path dir;
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::unique_ptr<ShellOpenRoutesHost> host;
    OpenDestinations destinations;
};

// The application object's key monitor sees real key presses; it quits
// through the delegate's terminate path.
struct RecordingDelegate : platform::ApplicationDelegate {
    std::function<void()> launched;
    bool began = false;
    bool willTerminate = false;
    void applicationDidFinishLaunching() override {
        began = true;
        launched();
    }
    void applicationWillTerminate() override { willTerminate = true; }
};

TEST_F(ReviewWindowsOnTheDesktop, CtrlWClosesTheKeyTabAndCtrlQStaysQuit) {
    if (!qmtest::gtk::canSynthesizeInput())
        GTEST_SKIP() << "no XTEST";
    auto app = platform::gtk::ShellApplication::create("com.lumevaro.quillmar.test.windows.p" +
                                                       std::to_string(getpid()));
    RecordingDelegate delegate;
    size_t afterCtrlW = 0;
    bool keyTabClosed = false, othersOpen = false, stillRunning = false;
    // Runs on the application's loop once launching has finished.
    std::function<void()> scenario = [&] {
        auto one = open(qmtest::PdfFixture::pages(1), "one.pdf");
        auto two = open(qmtest::PdfFixture::pages(1), "two.pdf");
        auto three = open(qmtest::PdfFixture::pages(1), "three.pdf");
        if (!one || !two || !three)
            return app->terminate();
        auto group = three->window()->group();
        pumpUntil([&] { return three->window()->isKey(); }, 10);
        qmtest::gtk::pressControlKey(XK_w);
        pumpUntil([&] { return group->count() == 2; }, 10);
        afterCtrlW = group->count();
        keyTabClosed = three->window()->group() == nullptr;
        othersOpen = one->window()->group() == group && two->window()->group() == group;
        stillRunning = !delegate.willTerminate;
        pumpUntil([&] { return group->selected() && group->selected()->isKey(); }, 10);
        qmtest::gtk::pressControlKey(XK_q);
        // Should the key be lost, the test still ends.
        if (!delegate.willTerminate)
            app->terminate();
    };
    delegate.launched = [&] {
        VKWindowCommands::uninstallForTesting();
        VKWindowCommands::install(*app);
        g_idle_add_once([](gpointer data) { (*static_cast<std::function<void()> *>(data))(); },
                        &scenario);
    };
    app->setDelegate(&delegate);
    app->run("quillmar-test", {});
    if (!delegate.began)
        GTEST_SKIP() << "the application object could not start (no session bus?)";

    EXPECT_EQ(afterCtrlW, 2u);
    EXPECT_TRUE(keyTabClosed);
    EXPECT_TRUE(othersOpen);
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(delegate.willTerminate);
}

TEST_F(ReviewWindowsOnTheDesktop, TheToolkitWindowCarriesTheSelectedTabsTitle) {
    auto first = open(qmtest::PdfFixture::pages(1), "first report.pdf");
    auto second = open(qmtest::PdfFixture::pages(1), "second report.pdf");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->window()->group(), second->window()->group());
    GtkWindow *window = toolkitWindow(*first);
    auto *group = static_cast<platform::gtk::GtkTabGroup *>(first->window()->group());

    ASSERT_TRUE(pumpUntil(
        [&] { return qmtest::gtk::desktopWindowName(window) == "second report.pdf"; }, 10))
        << qmtest::gtk::desktopWindowName(window);
    // A window that stands for a file shows its title.
    EXPECT_EQ(group->drawnTitle(), "second report.pdf");

    first->window()->makeKeyAndOrderFront();
    EXPECT_TRUE(
        pumpUntil([&] { return qmtest::gtk::desktopWindowName(window) == "first report.pdf"; }, 10))
        << qmtest::gtk::desktopWindowName(window);
}

// What a link the page hands over meets: the test home's default browser,
// through GIO, or a toast and the log. The link leaves the page as the reader
// sends it, through the message handler and the bridge. (The page's own part,
// a click posting the link, is tested with the reader page.)
TEST_F(ReviewWindowsOnTheDesktop, AWebLinkOpensInTheDefaultBrowserOrSaysWhyNot) {
    // The test home's default browser for https records its arguments; the
    // one for http is started through the session bus, where no such service
    // exists, so it fails and no other browser of the machine is ever asked.
    const fs::path record = dir / "browser-args.txt";
    const fs::path browser = dir / "record-browser";
    std::ofstream(browser) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                           << record.string() << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    const fs::path apps = platform::Paths::dataHome() / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "qm-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=\"" << browser.string()
        << "\" %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(apps / "org.quillmar.TestMissingBrowser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Missing Browser\nDBusActivatable=true\nExec=\""
        << browser.string() << "\" %u\nMimeType=x-scheme-handler/http;\n";
    fs::create_directories(platform::Paths::configHome());
    std::ofstream(platform::Paths::configHome() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=qm-test-browser.desktop\n"
           "x-scheme-handler/http=org.quillmar.TestMissingBrowser.desktop\n";

    // An address that would mean something to a shell goes as it is.
    const std::string web = "https://example.org/a%20b?q=1&x=$(touch%20gone)";
    auto wc = open(qmtest::PdfFixture::pages(1), "links.pdf");
    ASSERT_TRUE(wc);
    ASSERT_TRUE(pumpUntil(
        [&] { return evaluate(*wc->web, "typeof window.__qmrToast") == "function"; }, 60));

    // Every toast the page is asked to show, in order, and whether as a
    // warning: another one may replace ours on the screen before the test looks.
    evaluate(*wc->web, "(function(){var show=window.__qmrToast;window.__qmrToastsSeen=[];"
                       "window.__qmrToast=function(text,bad){window.__qmrToastsSeen.push("
                       "{text:String(text),bad:!!bad});return show.apply(this,arguments)};return true})()");
    auto postLink = [&](const std::string &url) {
        evaluate(*wc->web, "window.webkit.messageHandlers.quillmar.postMessage({action:'openExternal',url:" +
                               platform::scriptValue(url) + "}),true");
    };
    postLink(web);
    ASSERT_TRUE(pumpUntil([&] { return fileText(record).find('\n') != std::string::npos; }, 20));
    EXPECT_EQ(fileText(record), web + "\n"); // one argument, the address itself
    EXPECT_FALSE(fs::exists(dir / "gone"));

    postLink("http://example.org/nowhere");
    EXPECT_TRUE(pumpUntil(
        [&] {
            return evaluate(*wc->web, "window.__qmrToastsSeen.some(function(t){return t.bad&&t.text.indexOf("
                                      "'The link could not be opened in the web browser: ')===0})") == true;
        },
        20))
        << evaluate(*wc->web, "window.__qmrToastsSeen");
    EXPECT_NE(readerLogText().find("open: the desktop could not open http://example.org/nowhere: "),
              std::string::npos)
        << readerLogText();
}

// A review window's chooser is modal on its toolkit window; cancelling it, or
// closing the window under it, answers the caller exactly once.
TEST_F(ReviewWindowsOnTheDesktop, AChooserSitsOnItsReviewWindowAndAnswersOnce) {
    GtkWindow *dialog = nullptr;
    platform::gtk::GtkFilePanels::setShownHook([&](GtkNativeDialog *, GtkWindow *d) {
        dialog = d;
        if (d) g_object_add_weak_pointer(G_OBJECT(d), reinterpret_cast<gpointer *>(&dialog));
    });
    auto wc = open(qmtest::PdfFixture::pages(1), "chooser.pdf");
    ASSERT_TRUE(wc);
    GtkWindow *window = toolkitWindow(*wc);

    int picks = 0;
    std::vector<std::string> picked{"unset"};
    wc->pickPDFs("Insert PDF", [&](std::vector<std::string> paths) {
        ++picks;
        picked = std::move(paths);
    });
    EXPECT_EQ(picks, 0);
    if (!dialog) {
        platform::gtk::GtkFilePanels::setShownHook({});
        GTEST_SKIP() << "the desktop's portal shows the chooser";
    }
    ASSERT_TRUE(pumpUntil([&] { return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog)); }, 10));
    EXPECT_EQ(gtk_window_get_transient_for(dialog), window);
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pumpUntil([&] { return picks > 0; }, 10));

    int saves = 0;
    std::optional<std::string> saved = "unset";
    wc->savePanelPDF("chooser (signed).pdf", [&](std::optional<std::string> path) {
        ++saves;
        saved = std::move(path);
    });
    ASSERT_TRUE(pumpUntil([&] { return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog)); }, 10));
    wc->window()->close(); // its only tab: the toolkit window goes
    ASSERT_TRUE(pumpUntil([&] { return saves > 0; }, 10));
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(picked.empty());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(saved, std::nullopt);
    platform::gtk::GtkFilePanels::setShownHook({});
}

// Review windows whose life the application delegate follows.
class ReviewWindowsOfTheDelegate : public ReviewWindowsOnTheDesktop {
protected:
    void SetUp() override {
        ReviewWindowsOnTheDesktop::SetUp();
        if (IsSkipped())
            return;
        // Main-queue work runs on the toolkit's loop, as in the application.
        platform::gtk::bindMainQueue();
        delegate = std::make_shared<AppDelegate>(app, nullptr);
        delegate->attachReviewWindows();
        delegateHost = std::make_unique<ShellOpenRoutesHost>(delegate->windows);
    }
    void TearDown() override {
        if (delegate) {
            qmtest::closeAll(delegate->windows);
        }
        setReviewLifecycleHost({});
        ReviewWindowsOnTheDesktop::TearDown();
        platform::gtk::unbindMainQueue();
    }
    std::shared_ptr<ReviewWC> openHere(const qmtest::PdfFixture &fixture, const std::string &name) {
        const std::string path = fixture.write(dir / name).string();
        size_t before = delegate->windows.size();
        EXPECT_TRUE(OpeningRoutes(*delegateHost, destinations).applicationOpen({path}));
        return delegate->windows.size() > before ? delegate->windows.back() : nullptr;
    }
    // Waits until the reader page confirmed the window's current load.
    bool confirmed(const ReviewWC &wc) {
        return pumpUntil([&] { return wc.docDisplayed && wc.docDisplayed->gen == wc.loadGen; }, 60);
    }

    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate;
    std::unique_ptr<ShellOpenRoutesHost> delegateHost;
};

TEST_F(ReviewWindowsOfTheDelegate, AClosedReaderTabLeavesTheDelegatesWindows) {
    auto one = openHere(qmtest::PdfFixture::pages(1), "one.pdf");
    auto two = openHere(qmtest::PdfFixture::pages(1), "two.pdf");
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(confirmed(*one) && confirmed(*two));
    std::weak_ptr<ReviewWC> closed = two;
    // The close button: the real page answers the view capture and the flush,
    // and the window is let go once it has left the list.
    auto window = two->window();
    two.reset();
    window->performClose();
    ASSERT_TRUE(pumpUntil([&] { return closed.expired(); }, 20));
    EXPECT_EQ(delegate->windows, (std::vector<std::shared_ptr<ReviewWC>>{one}));
    EXPECT_TRUE(window->group() == nullptr);
    EXPECT_TRUE(one->window()->group() != nullptr);
}

// Another program writes a new version over the document being read: the
// reader's poll reloads it once, says so in its toast and comes back to the
// page the person was on.
TEST_F(ReviewWindowsOfTheDelegate, ADocumentRewrittenOnDiskReloadsOnceOnThePageBeingRead) {
    auto wc = openHere(qmtest::PdfFixture::pages(5), "report.pdf");
    ASSERT_TRUE(wc);
    ASSERT_TRUE(confirmed(*wc)) << qmtest::pageState(*wc->web);
    auto settled = [&](const std::string &script, const nlohmann::json &want, double seconds = 30) {
        nlohmann::json got;
        pumpUntil([&] { return (got = evaluate(*wc->web, script)) == want; }, seconds);
        return got;
    };
    ASSERT_EQ(settled("pdfViewer.pagesCount", 5), 5);
    evaluate(*wc->web, "pdfViewer.currentPageNumber = 3");
    ASSERT_EQ(settled("JSON.parse(JSON.stringify(window.__qmrCaptureView())).page", 3), 3);

    const std::string path = wc->sourcePaths.front();
    const std::string next = qmtest::PdfFixture::pages(6).write(dir / "next.pdf").string();
    evaluate(*wc->web, "window.__beforeRefresh = true");
    const std::string copy = "cp '" + next + "' '" + path + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);

    ASSERT_EQ(settled("pdfViewer.pagesCount", 6, 15), 6) << "the poll reloads the new version";
    EXPECT_EQ(evaluate(*wc->web, "window.__beforeRefresh === undefined"), true) << "a new page";
    ASSERT_TRUE(confirmed(*wc)) << qmtest::pageState(*wc->web);
    EXPECT_EQ(settled("document.getElementById('toast').textContent", "Document changed on disk: refreshed"),
              "Document changed on disk: refreshed");
    EXPECT_EQ(settled("pdfViewer.currentPageNumber", 3), 3) << "back on the page being read";

    // Two more poll ticks: the reloaded document is the loaded one now.
    pumpUntil([] { return false; }, 6);
    EXPECT_EQ(qmtest::occurrences(readerLogText(), "refresh (poll): report.pdf"), 1u) << "one reload";
    EXPECT_FALSE(wc->diskChangedSinceLoad(path));
}

TEST_F(ReviewWindowsOfTheDelegate, AMismatchedTabShowsTheSheetAndReopenLoadsANewGeneration) {
    auto wc = openHere(qmtest::PdfFixture::pages(2), "Contract.pdf");
    ASSERT_TRUE(wc);
    ASSERT_TRUE(confirmed(*wc));
    const long long firstGen = wc->loadGen;
    // The page now claims another document: a print from it is held.
    wc->docDisplayed =
        std::make_shared<DocDisplayed>(DocDisplayed{wc->loadGen, (dir / "Other.pdf").string(), ""});
    // Through the page's own sender, so that it cannot cancel a command the
    // page is sending at the same moment.
    evaluate(*wc->web, "qmrSend('qeliz://printdoc');true");
    ASSERT_TRUE(pumpUntil([&] { return shownDialogCard() != nullptr; }, 20));
    EXPECT_TRUE(reviewBridgeHost().sheetAttached(*wc));
    VKDialogCard *card = shownDialogCard();
    const VKDialogContent &content = card->model().content();
    EXPECT_EQ(content.title, "This tab is showing a different document");
    EXPECT_EQ(content.message, "The tab is named “Contract.pdf”, but the page in it is showing another "
                               "document, so nothing was printed. Reopen “Contract.pdf” to continue. "
                               "Unsaved changes on this page will not be kept.");
    std::vector<std::string> titles;
    for (const auto &button : card->model().buttons())
        titles.push_back(button.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Keep Viewing", "Reopen “Contract.pdf”"}));
    EXPECT_EQ(content.keys().returnKey, VKDialogKeys::Button::cancel) << "Keep Viewing is the default";

    // The sheet in both schemes, for a person to look at.
    for (auto scheme : {VKColorScheme::light, VKColorScheme::dark}) {
        VKEnvironment env = card->environment();
        env.colorScheme = scheme;
        VKDialogCardModel model(content, nullptr);
        VKDialogCardLayout layout = VKDialogCardLayout::make(model, env);
        auto painter = [&](cairo_t *cr, double w, double) {
            cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
            cairo_paint(cr);
            VKDialogCard::paint(cr, (w - layout.width) / 2, 40, layout, model, env, {});
        };
        const std::string name = scheme == VKColorScheme::light ? "identity-sheet-light.png"
                                                                : "identity-sheet-dark.png";
        EXPECT_EQ(platform::gtk::renderPainterToPng(painter, 520, layout.height + 80, dir / name, 2), "");
        if (const char *out = std::getenv("QMTEST_RENDER_DIR"))
            platform::gtk::renderPainterToPng(painter, 520, layout.height + 80, fs::path(out) / name, 2);
    }

    // A second held action while the sheet is up shows nothing more.
    // Through the page's own sender, so that it cannot cancel a command the
    // page is sending at the same moment.
    evaluate(*wc->web, "qmrSend('qeliz://printdoc');true");
    pumpUntil([] { return false; }, 0.3);
    EXPECT_EQ(shownDialogCard(), card);

    card->model().press(VKDialogCardModel::Slot::confirm);
    ASSERT_TRUE(pumpUntil([&] { return wc->loadGen > firstGen; }, 20));
    EXPECT_FALSE(reviewBridgeHost().sheetAttached(*wc));
    ASSERT_TRUE(confirmed(*wc)) << "the reader shows the new generation";
    EXPECT_TRUE(wc->identityVerdict().isReady()) << wc->identityVerdict().summary();
    EXPECT_NE(readerLogText().find("identity: reopening Contract.pdf on window " + wc->bridgeId +
                                   " after a hold"),
              std::string::npos);
}

// The application's services as a test found them, put back when it ends.
struct HostsKept {
    ReviewWCHost review = reviewWCHost();
    ReviewBridgeHost bridge = reviewBridgeHost();
    ~HostsKept() {
        setReviewWCHost(review);
        setReviewBridgeHost(bridge);
        QMMenuKit::runModal = nullptr;
    }
};

// Counts the web views made, through the real factory.
struct CountingViews final : platform::WebViewFactory {
    std::shared_ptr<platform::WebViewFactory> real;
    int made = 0;
    std::shared_ptr<platform::WebView> makeWebView(const platform::WebViewConfig &config) override {
        ++made;
        return real->makeWebView(config);
    }
};

// The page's confirm() waits for the kit's dialog, shown over the tab's
// window, and gets its answer.
TEST_F(ReviewWindowsOnTheDesktop, ConfirmInThePageGetsTheKitDialogsAnswer) {
    HostsKept kept;
    std::vector<VKDialogContent> shown;
    std::vector<void *> parents;
    VKDialogResult answer = VKDialogResult::confirmed(std::nullopt);
    QMMenuKit::runModal = [&](const VKDialogContent &content, const VKMenuStyle &, void *parent) {
        shown.push_back(content);
        parents.push_back(parent);
        return answer;
    };
    auto wc = open(qmtest::PdfFixture::pages(1), "confirm.pdf");
    ASSERT_TRUE(wc);
    ASSERT_TRUE(pumpUntil([&] { return evaluate(*wc->web, "typeof window.__qmrToast") == "function"; }, 60));

    EXPECT_EQ(evaluate(*wc->web, "confirm('Delete this signature?\\nIt is removed from every page.')"), true);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Delete this signature?");
    EXPECT_EQ(shown[0].message, "It is removed from every page.");
    EXPECT_EQ(shown[0].confirm, "Delete");
    EXPECT_TRUE(shown[0].destructive);
    EXPECT_EQ(parents[0], static_cast<void *>(toolkitWindow(*wc)));

    answer = VKDialogResult::canceled();
    EXPECT_EQ(evaluate(*wc->web, "confirm('Send the report now?')"), false);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].confirm, "Send");
    answer = VKDialogResult::confirmed(std::string("Chapter 2"));
    EXPECT_EQ(evaluate(*wc->web, "prompt('Name the bookmark','Page 4')"), "Chapter 2");
    EXPECT_EQ(shown[2].field->initial, "Page 4");
    answer = VKDialogResult::canceled();
    EXPECT_EQ(evaluate(*wc->web, "prompt('Name the bookmark')===null"), true);
    evaluate(*wc->web, "alert('Saved.')");
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[4].title, "Saved.");
    EXPECT_FALSE(shown[4].cancel.has_value());
}

// window.open of a web address goes to the browser; the page gets no window
// and no second view is made.
TEST_F(ReviewWindowsOnTheDesktop, WindowOpenReachesTheBrowserAndMakesNoView) {
    HostsKept kept;
    auto counting = std::make_shared<CountingViews>();
    counting->real = reviewWCHost().webViews;
    ReviewWCHost review = reviewWCHost();
    review.webViews = counting;
    review.takeWarmSpare = nullptr;
    setReviewWCHost(review);
    auto browser = std::make_shared<qmtest::FakeDefaultApps>();
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.defaultApps = browser;
    setReviewBridgeHost(bridge);

    auto wc = open(qmtest::PdfFixture::pages(1), "popup.pdf");
    ASSERT_TRUE(wc);
    ASSERT_TRUE(pumpUntil([&] { return evaluate(*wc->web, "typeof window.__qmrToast") == "function"; }, 60));
    const int views = counting->made;
    const size_t tabs = wc->window()->group()->count();

    EXPECT_EQ(evaluate(*wc->web, "window.open('https://example.org/help?a=1','_blank')===null"), true);
    ASSERT_TRUE(pumpUntil([&] { return !browser->opened.empty(); }, 20));
    EXPECT_EQ(browser->opened, std::vector<std::string>{"https://example.org/help?a=1"});
    // A file address is not opened at all.
    evaluate(*wc->web, "window.open('file:///etc/passwd')");
    pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(browser->opened.size(), 1u);
    EXPECT_EQ(counting->made, views);
    EXPECT_EQ(wc->window()->group()->count(), tabs);
}

// A link with a download attribute saves into the download folder, next to
// a file of the same name rather than over it, and says so.
TEST_F(ReviewWindowsOnTheDesktop, ADownloadLinkSavesUnderAFreeName) {
    HostsKept kept;
    std::vector<std::pair<std::string, std::string>> notices;
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.notice = [&](const std::string &t, const std::string &b) { notices.emplace_back(t, b); };
    setReviewBridgeHost(bridge);
    const fs::path downloads = qmtest::testHome() / "Downloads";
    fs::create_directories(downloads);
    std::ofstream(downloads / "notes.txt") << "kept";

    auto wc = open(qmtest::PdfFixture::pages(1), "download.pdf");
    ASSERT_TRUE(wc);
    ASSERT_TRUE(pumpUntil([&] { return evaluate(*wc->web, "typeof window.__qmrToast") == "function"; }, 60));
    evaluate(*wc->web, "(function(){var a=document.createElement('a');"
                       "a.href=URL.createObjectURL(new Blob(['from the page'],{type:'text/plain'}));"
                       "a.download='../notes.txt';document.body.appendChild(a);a.click();return true})()");
    ASSERT_TRUE(pumpUntil([&] { return !notices.empty(); }, 30));
    EXPECT_EQ(notices[0].first, "Downloaded “notes 2.txt”") << notices[0].second;
    EXPECT_EQ(fileText(downloads / "notes 2.txt"), "from the page");
    EXPECT_EQ(fileText(downloads / "notes.txt"), "kept");
    auto perms = fs::status(downloads / "notes 2.txt").permissions();
    EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none);
}

// The pushed scripts run in the real page: a page without the function, or
// whose function throws, is left alone; the banner (forced, since this
// desktop never needs it) adds itself once, and only to folder pages.
TEST_F(ReviewWindowsOnTheDesktop, PushedScriptsRunInTheReaderPage) {
    HostsKept kept;
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.hasFullDiskAccess = [] { return false; };
    setReviewBridgeHost(bridge);
    auto wc = open(qmtest::PdfFixture::pages(1), "pushes.pdf");
    ASSERT_TRUE(wc);
    ASSERT_TRUE(pumpUntil([&] { return evaluate(*wc->web, "typeof window.__qmrToast") == "function"; }, 60));

    wc->setPaths = {"/a.pdf", "/b.pdf"};
    wc->pushSetState(); // no such function in the reader: ignored
    evaluate(*wc->web, "window.qmrSetState=function(n,mode){window.__set=[n,mode];throw new Error('x')};true");
    wc->pushSetState();
    ASSERT_TRUE(pumpUntil([&] { return evaluate(*wc->web, "JSON.stringify(window.__set||null)") != "null"; }, 10));
    EXPECT_EQ(evaluate(*wc->web, "JSON.stringify(window.__set)"), R"([2,"separately"])");

    const std::string banners = "document.querySelectorAll('#__fdab').length";
    wc->injectFDABanner();
    EXPECT_EQ(evaluate(*wc->web, banners), 0) << "a reader page is no folder page";
    evaluate(*wc->web, "var g=document.createElement('div');g.id='grid';document.body.appendChild(g);true");
    wc->injectFDABanner();
    wc->injectFDABanner();
    EXPECT_EQ(evaluate(*wc->web, banners), 1);
    EXPECT_EQ(evaluate(*wc->web, "document.querySelector('#__fdab a').getAttribute('href')"), "qeliz://fda");
    EXPECT_EQ(evaluate(*wc->web, "document.querySelector('#__fdab span').title"), "Dismiss");
    evaluate(*wc->web, "document.querySelector('#__fdab span').click();true");
    EXPECT_EQ(evaluate(*wc->web, banners), 0);
}

} // namespace
