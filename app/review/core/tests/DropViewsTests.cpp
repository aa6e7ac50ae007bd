/*
 * Checks how dropped URLs become file paths, how a container hands them on, which keys switch
 * tabs, and when the overlay forwards events. The container is driven by calling dragOperation and
 * performDrop directly, and its callbacks record into locals of the test.
 */
#include "app/review/core/DropViews.h"
#include "platform/Application.h"
#include "platform/testing/FakeWebView.h"

#include <gtest/gtest.h>

// Kept paths stay in input order and are percent-decoded. An empty host and localhost both mean
// this computer. Another host, a relative file URL and a broken escape such as %zz are left out
// without spoiling the rest of the drop.
TEST(DropViews, OnlyLocalFilesCount) {
    EXPECT_EQ(droppedFilePaths({"file:///Users/a/One.pdf", "https://example.com/x.pdf", "just text",
                                "file:///tmp/with%20space.pdf", "file://localhost/tmp/b.pdf",
                                "file://otherhost/tmp/c.pdf", "file:relative.pdf", "file:///bad%zz"}),
              (std::vector<std::string>{"/Users/a/One.pdf", "/tmp/with space.pdf", "/tmp/b.pdf"}));
}

TEST(DropViews, DropsDeliverPathsInOrderPreferringThePoint) {
    DropContainer container(1340, 900);
    std::vector<std::string> plain, pointed;
    DropPoint at;
    container.onDrop = [&](const std::vector<std::string>& paths) { plain = paths; };

    std::vector<std::string> three = {"file:///a/1.pdf", "file:///a/2.docx", "file:///a/3.txt"};
    EXPECT_EQ(container.dragOperation(three), DragOperation::copy);
    EXPECT_TRUE(container.performDrop(three, {10, 20}));
    EXPECT_EQ(plain, (std::vector<std::string>{"/a/1.pdf", "/a/2.docx", "/a/3.txt"}));

    // Once onDropAt is set it is called in place of onDrop, not beside it: plain is cleared below
    // and has to stay empty.
    container.onDropAt = [&](const std::vector<std::string>& paths, DropPoint point) {
        pointed = paths;
        at = point;
    };
    plain.clear();
    EXPECT_TRUE(container.performDrop(three, {10, 20}));
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(pointed.size(), 3u);
    EXPECT_EQ(at.x, 10);
    EXPECT_EQ(at.y, 20);

    // Text or a web link is refused and calls nothing.
    pointed.clear();
    EXPECT_EQ(container.dragOperation({"https://example.com/"}), DragOperation::none);
    EXPECT_FALSE(container.performDrop({"https://example.com/", "hello"}, {}));
    EXPECT_TRUE(pointed.empty());

    // Neither callback: still accepted.
    DropContainer bare(10, 10);
    EXPECT_TRUE(bare.performDrop({"file:///a/1.pdf"}, {}));
}

// Num Lock is ignored, so the shortcut still works with it on, while Caps Lock and Alt make the
// key pass through. Shift reverses the direction. With one tab there is nothing to switch to, so
// the key is passed on as well.
TEST(DropViews, ControlTabSwitchesTabsOnlyWithExactlyControl) {
    using platform::modAlt;
    using platform::modCapsLock;
    using platform::modControl;
    using platform::modNumLock;
    using platform::modShift;
    struct Case {
        bool tab;
        unsigned mods;
        size_t tabs;
        TabKeyAction action;
    } cases[] = {
        {true, modControl, 2, TabKeyAction::selectNext},
        {true, modControl | modShift, 2, TabKeyAction::selectPrevious},
        {true, modControl | modNumLock, 3, TabKeyAction::selectNext},
        {true, modControl, 1, TabKeyAction::pass},
        {true, modControl | modAlt, 2, TabKeyAction::pass},
        {true, modControl | modCapsLock, 2, TabKeyAction::pass},
        {true, 0, 2, TabKeyAction::pass},
        {true, modShift, 2, TabKeyAction::pass},
        {false, modControl, 2, TabKeyAction::pass},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DropContainer::tabKeyAction(c.tab, c.mods, c.tabs), c.action) << c.mods << " " << c.tabs;
}

// The overlay must not keep the web view alive: resetting the one strong reference held here has
// to end the forwarding. An owning pointer inside the overlay would make the second check fail.
TEST(DropViews, TheOverlayForwardsOnlyWhileTheViewLives) {
    auto web = std::make_shared<qmtest::FakeWebView>();
    DropOverlay overlay(100, 100, web);
    EXPECT_TRUE(overlay.forwardsEvents());
    web.reset();
    EXPECT_FALSE(overlay.forwardsEvents());
}
