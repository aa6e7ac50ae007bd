#include "app/shell/TouchReady.h"
#include "app/shell/TouchTracker.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Kind = PointerEvent::Kind;
using Drag = TouchTarget::Drag;
using Phase = TouchTracker::Phase;

namespace {

TouchTarget target(const std::string& name, Drag drag, bool web = false, bool ownLongPress = false) {
    TouchTarget t;
    t.viewName = name;
    t.windowState = "key";
    t.drag = drag;
    t.isWebView = web;
    t.hasOwnLongPress = ownLongPress;
    return t;
}

// One step of a touch: time passes, then the event arrives (none: time only).
struct TouchStep {
    double wait = 0;
    std::optional<Kind> kind;
    double x = 100, y = 100;
    PointerSource source = PointerSource::touchscreen;
};

struct Case {
    const char* what;
    TouchTarget target;
    std::vector<TouchStep> steps;
    std::vector<std::string> lines;
    Phase phase;
    int menus = 0;
    TouchTracker::Settings settings = {};
};

} // namespace

TEST(TouchTracker, EachTouchEndsAsATapALongPressAScrollOrADrag) {
    const TouchTarget label = target("GtkLabel", Drag::none);
    const TouchTarget list = target("GtkListView", Drag::native);
    const TouchTarget page = target("WebKitWebView", Drag::byToolkit, true, true);
    const TouchTarget button = target("GtkButton", Drag::blocked);
    TouchTracker::Settings noScroll;
    noScroll.dragScroll = false;
    TouchTracker::Settings neither;
    neither.dragScroll = false;
    neither.longPressMenus = false;

    const std::vector<Case> cases = {
        {"an ordinary mouse click passes unnoticed", label,
         {{0, Kind::down, 100, 100, PointerSource::mouse}, {0.1, Kind::up, 100, 100, PointerSource::mouse}},
         {}, Phase::idle},
        {"a touchpad press is noted as another device", label,
         {{0, Kind::down, 100, 100, PointerSource::touchpad}}, {"touch.other source=touchpad"}, Phase::idle},
        {"a short still touch is a tap", label, {{0, Kind::down}, {0.3, Kind::up}},
         {"touch.tap view=GtkLabel window=key clicks=1"}, Phase::idle},
        {"a pen counts as a finger", label,
         {{0, Kind::down, 100, 100, PointerSource::pen}, {0.2, Kind::up, 100, 100, PointerSource::pen}},
         {"touch.tap view=GtkLabel window=key clicks=1"}, Phase::idle},
        {"8 points of movement is still a held finger", list, {{0, Kind::down}, {0.1, Kind::drag, 108, 100}},
         {}, Phase::held},
        {"8.1 points makes it a drag that scrolls the list", list, {{0, Kind::down}, {0.1, Kind::drag, 108.1, 100}},
         {"touch.scroll view=GtkListView"}, Phase::scrollingNative},
        {"held 0.49 s is not yet a long press", label, {{0, Kind::down}, {0.49, {}}}, {}, Phase::held},
        {"held 0.5 s opens the context menu; the rest of the touch is ignored", label,
         {{0, Kind::down}, {0.5, {}}, {0.1, Kind::drag, 200, 200}},
         {"touch.longpress view=GtkLabel -> contextMenu"}, Phase::longPressed, 1},
        {"the finger-up after a long press is no tap", label, {{0, Kind::down}, {0.6, {}}, {0.1, Kind::up}},
         {"touch.longpress view=GtkLabel -> contextMenu"}, Phase::idle, 1},
        {"a web page opens its own menu on a long press", page, {{0, Kind::down}, {0.5, {}}},
         {"touch.longpress view=WebKitWebView -> toolkit"}, Phase::longPressed, 0},
        {"a drag over a web page is the page's own scroll", page,
         {{0, Kind::down}, {0.1, Kind::drag, 100, 60}, {0.05, Kind::drag, 100, 20}, {0.05, Kind::up, 100, 20}},
         {"touch.scroll view=WebKitWebView"}, Phase::idle},
        {"a drag that starts on a button is the button's", button, {{0, Kind::down}, {0.1, Kind::drag, 140, 100}},
         {"touch.drag view=GtkButton window=key"}, Phase::handedOver},
        {"real wheel events within 0.15 s keep a drag ordinary", list,
         {{0, Kind::wheel, 0, 0, PointerSource::mouse}, {0.1, Kind::down}, {0.04, Kind::drag, 100, 140}},
         {"touch.drag view=GtkListView window=key"}, Phase::handedOver},
        {"wheel events older than 0.15 s do not", list,
         {{0, Kind::wheel, 0, 0, PointerSource::mouse}, {0.1, Kind::down}, {0.06, Kind::drag, 100, 140}},
         {"touch.scroll view=GtkListView"}, Phase::scrollingNative},
        {"without drag scrolling a drag is ordinary", list, {{0, Kind::down}, {0.1, Kind::drag, 100, 140}},
         {"touch.drag view=GtkListView window=key"}, Phase::handedOver, 0, noScroll},
        {"with both features off a touch-down is only noted", label, {{0, Kind::down}, {0.6, {}}},
         {"touch.down view=GtkLabel window=key"}, Phase::idle, 0, neither},
        {"a new touch starts afresh after a long press", label,
         {{0, Kind::down}, {0.5, {}}, {0.1, Kind::down}, {0.1, Kind::up}},
         {"touch.longpress view=GtkLabel -> contextMenu", "touch.tap view=GtkLabel window=key clicks=1"},
         Phase::idle, 1},
    };
    for (const Case& c : cases) {
        auto dispatcher = qmtest::ManualDispatcher::install();
        std::vector<std::string> lines;
        int menus = 0, marks = 0;
        TouchHost host;
        host.log = [&](const std::string& line) { lines.push_back(line); };
        host.openMenu = [&](const TouchTarget&, double, double) { ++menus; };
        host.markPage = [&](const TouchTarget&) { ++marks; };
        TouchTracker tracker(c.settings, host);
        bool touchedDown = false;
        for (const TouchStep& step : c.steps) {
            dispatcher->advance(platform::seconds(step.wait));
            if (!step.kind) continue;
            PointerEvent e;
            e.kind = *step.kind;
            e.source = step.source;
            e.x = step.x;
            e.y = step.y;
            e.target = c.target;
            touchedDown = touchedDown || (e.kind == Kind::down && TouchTracker::isTouch(e.source));
            tracker.handle(e);
        }
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(tracker.phase(), c.phase) << c.what;
        EXPECT_EQ(menus, c.menus) << c.what;
        EXPECT_EQ(marks > 0, touchedDown && c.target.isWebView) << c.what << ": pages are marked at touch-down";
    }
}

TEST(TouchTracker, AScrollViewFollowsTheFingerAndStopsAtEitherEnd) {
    auto dispatcher = qmtest::ManualDispatcher::install();
    ScrollBox box{0, 50, 0, 300};
    TouchHost host;
    host.log = [](const std::string&) {};
    host.nativeScrollBox = [&] { return std::optional(box); };
    host.setNativeScroll = [&](double x, double y) { box.x = x, box.y = y; };
    TouchTracker tracker({}, host);
    auto at = [&](Kind kind, double y) {
        PointerEvent e;
        e.kind = kind;
        e.source = PointerSource::touchscreen;
        e.x = 100;
        e.y = y;
        e.target = target("GtkListView", Drag::native);
        tracker.handle(e);
    };
    at(Kind::down, 400);
    at(Kind::drag, 380); // up by 20: the content follows, the view moves down 20
    EXPECT_EQ(box.y, 70);
    at(Kind::drag, 100); // 280 more: held at the end
    EXPECT_EQ(box.y, 300);
    at(Kind::drag, 900); // all the way back and beyond: held at the top
    EXPECT_EQ(box.y, 0);
    EXPECT_EQ(box.x, 0) << "no room across";
    at(Kind::up, 900);
    EXPECT_EQ(tracker.phase(), Phase::idle);
}

TEST(TouchReady, NamesAreKeptToLettersDigitsUnderscoresAndHyphens) {
    const std::pair<std::string, std::string> cases[] = {
        {"Quillmar", "Quillmar"},
        {"My App/../x", "MyAppx"},
        {"Café Ünïcode_1-2", "CaféÜnïcode_1-2"},
        {"a b\tc\n", "abc"},
        {std::string(60, 'z'), std::string(48, 'z')},
        {"éééééééééééééééééééééééééééééééééééééééééééééééééééé", std::string("éééééééééééééééééééééééééééééééééééééééééééééééé")},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(TouchReady::sanitize(in), want) << in;
}

TEST(TouchReady, TheLogIsThrottledWrittenInOrderAndStartedAfreshWhenLarge) {
    qmtest::resetTestHome();
    auto dispatcher = qmtest::ManualDispatcher::install();
    TouchReady::resetForTesting();
    EXPECT_TRUE(TouchReady::install("Quillmar"));
    EXPECT_FALSE(TouchReady::install("Other", false, false)) << "installs once";
    EXPECT_EQ(TouchReady::appName, "Quillmar");
    const fs::path log = TouchReady::logPath();
    EXPECT_EQ(log, platform::Paths::logsDir() / "touch.log");

    TouchReady::log("touch.scroll view=A");
    dispatcher->advance(platform::seconds(0.2));
    TouchReady::log("touch.tap view=A window=key clicks=1");
    dispatcher->advance(platform::seconds(0.2));
    TouchReady::log("touch.scroll view=B"); // 0.4 s after the first: dropped
    dispatcher->advance(platform::seconds(0.7));
    TouchReady::log("touch.scroll view=C"); // 1.1 s: written
    dispatcher->runUntilIdle();
    std::string text = platform::FileIO::read(log).value_or("");
    std::vector<std::string> keys;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        ASSERT_GT(line.size(), 21u);
        EXPECT_EQ(line[19], 'Z') << line; // 2026-12-15T03:00:00Z
        keys.push_back(line.substr(21));
        at = end + 1;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"touch.install app=Quillmar longPress=true dragScroll=true",
                                              "touch.scroll view=A", "touch.tap view=A window=key clicks=1",
                                              "touch.scroll view=C"}));

    std::ofstream(log, std::ios::trunc) << std::string(600000, 'x');
    TouchReady::log("touch.tap view=D window=key clicks=1");
    dispatcher->runUntilIdle();
    EXPECT_LT(fs::file_size(log), 100u) << "the large file was started afresh";

    TouchReady::resetForTesting();
    TouchReady::install("My App/x", false, false);
    EXPECT_EQ(TouchReady::logPath(), platform::Paths::stateHome() / "MyAppx" / "logs" / "touch.log");
    TouchReady::resetForTesting();
}
