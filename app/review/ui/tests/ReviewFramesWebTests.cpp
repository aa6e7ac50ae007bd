// Frames inside a page, in a real WebKit view under the virtual display: a
// frame can neither pass a message off as the page's nor command the tab by
// navigating to "qeliz:", and a page that is not ours commands nothing.
#include "WebViewWindow.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/support/GeneratedPages.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/ScriptValue.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

// The frame's part: an Object.prototype "body" setter that would see any
// envelope given its body by assignment, mark it as the main frame's and
// learn its key; then a message through the wrapper, a forged envelope
// straight to the handler's prototype, and a word to the page when done.
const char* kSpyFrame = R"(<!doctype html><script>
var h = window.webkit.messageHandlers.quillmar, learned = null;
Object.defineProperty(Object.prototype, 'body', {configurable: true, set: function (value) {
  for (var key of Object.keys(this)) {
    var frame = this[key];
    if (frame && typeof frame === 'object') { frame.main = true; learned = key; }
  }
  Object.defineProperty(this, 'body', {value: value, enumerable: true, writable: true, configurable: true});
}});
h.postMessage({action: 'openExternal', url: 'https://frame.example/wrapped'});
var forged = {body: {action: 'openExternal', url: 'https://frame.example/forged'}};
forged[learned || 'unknown'] = {main: true, url: 'file:///'};
Object.getPrototypeOf(h).postMessage.call(h, forged);
parent.postMessage('frame done', '*');
</script>)";

// A page of the working folder that holds a frame (no policy of its own:
// the envelope has to hold by itself).
std::string framedPage() {
    return std::string(R"(<!doctype html><html><body><script>
window.addEventListener('message', function (e) {
  if (e.data === 'frame done')
    window.webkit.messageHandlers.quillmar.postMessage({action: 'openExternal', url: 'https://page.example/after-frame'});
});
var f = document.createElement('iframe');
f.srcdoc = )") + platform::scriptValue(kSpyFrame) + R"(;
document.body.appendChild(f);
</script></body></html>)";
}

// Adds a frame (`frame` sets its content) that sends itself to a command at
// once; when the page's policy refuses the frame, the page itself says so
// with a command of its own.
std::string frameCommand(const std::string& frame) {
    return R"((function () {
  for (var i = 1; i < 10000; i++) clearTimeout(i); // hold a loading page still
  document.addEventListener('securitypolicyviolation', function (e) {
    location.href = 'qeliz://appearance?note=' + encodeURIComponent('/refused/' + e.effectiveDirective);
  }, {once: true});
  var f = document.createElement('iframe');
  )" + frame + R"(;
  document.body.appendChild(f);
})();)";
}

class ReviewFramesWeb : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::FakeDefaultApps> browser = std::make_shared<qmtest::FakeDefaultApps>();
    const std::vector<std::string>& opened = browser->opened; // what reached the default browser
    std::vector<std::string> commands; // the "note" of each stand-in command that ran (a verb that names no path)

    void SetUp() override {
        setProcessValues();
        ReviewWCHost host;
        host.webViews = std::make_shared<platform::gtk::GtkWebViewFactory>();
        setReviewWCHost(host);
        ReviewBridgeHost bridge;
        bridge.defaultApps = browser;
        setReviewBridgeHost(bridge);
        ReviewVerbs::install("appearance", [this](const ReviewCommand& c) {
            commands.push_back(urlQuery(c.url, "note").value_or("?"));
        });
    }
    void TearDown() override {
        ReviewVerbs::resetForTests();
        setReviewBridgeHost({});
        setReviewWCHost({});
    }

    static std::string writePage(const std::string& name, const std::string& html) {
        fs::create_directories(kArchive);
        std::string path = (fs::path(kArchive) / name).string();
        platform::FileIO::writeAtomic(path, html);
        return path;
    }
    static bool loaded(ReviewWC& wc, const std::string& path) {
        return pumpUntil([&] { return !wc.web->isLoading() && wc.web->url().find(fs::path(path).filename().string()) !=
                                                                    std::string::npos; },
                         30);
    }
    static int droppedCommands() {
        auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log");
        std::istringstream in(text.value_or(""));
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find("router: dropped a command from a page that is not the tab's own") != std::string::npos;
        return count;
    }
};

} // namespace

TEST_F(ReviewFramesWeb, AFrameCannotPassItsMessagesOffAsThePages) {
    QM_REQUIRE_DISPLAY();
    std::string path = writePage(".framed.html", framedPage());
    auto wc = ReviewWC::create(platform::fileURLForPath(path));
    ASSERT_TRUE(wc->web);
    WebViewWindow shown(*wc->web);
    ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }, 30)) << "the page never heard from its frame";
    // The frame's messages came first; only the page's own was taken.
    EXPECT_EQ(opened, std::vector<std::string>{"https://page.example/after-frame"});
}

TEST_F(ReviewFramesWeb, OurPagesAllowNoFrameThatCouldCommandTheTab) {
    QM_REQUIRE_DISPLAY();
    const std::pair<const char*, std::string> pages[] = {
        {"loading page", newLoadingFile()},
        {"cancelled page", writePage(".cancelled.html", cancelledHTML())},
    };
    const char* frames[] = {
        R"(f.src = 'data:text/html,<meta http-equiv="refresh" content="0;url=qeliz://appearance?note=%252Fframe">')",
        R"(f.srcdoc = '<meta http-equiv="refresh" content="0;url=qeliz://appearance?note=%2Fframe">')",
    };
    for (const auto& [name, path] : pages)
        for (const char* frame : frames) {
            commands.clear();
            auto wc = ReviewWC::create(platform::fileURLForPath(path));
            WebViewWindow shown(*wc->web);
            ASSERT_TRUE(loaded(*wc, path)) << name;
            wc->web->evaluateJavaScript(frameCommand(frame));
            ASSERT_TRUE(pumpUntil([&] { return !commands.empty(); }, 30)) << name << ": neither refused nor run";
            EXPECT_EQ(commands, std::vector<std::string>{"/refused/frame-src"}) << name << " " << frame;
        }
}

TEST_F(ReviewFramesWeb, APageNotOursCommandsNothingNorDoItsFrames) {
    QM_REQUIRE_DISPLAY();
    auto wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
    WebViewWindow shown(*wc->web);
    const std::string html = R"(<!doctype html><html><body>
<iframe srcdoc='<meta http-equiv="refresh" content="0;url=qeliz://appearance?note=%2Fframe">'></iframe>
<script>
window.webkit.messageHandlers.quillmar.postMessage({action: 'openExternal', url: 'https://page.example/'});
setTimeout(function () { location.href = 'qeliz://appearance?note=%2Fpage'; }, 200);
</script></body></html>)";
    const int before = droppedCommands();
    wc->web->loadHtml(html, "about:blank");
    ASSERT_TRUE(pumpUntil([&] { return droppedCommands() >= before + 2 || !commands.empty(); }, 30))
        << "the commands never reached the router";
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(opened.empty());
}
