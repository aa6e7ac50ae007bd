/*
 * Lets a test drive the wizard window's code without a display. The host hands out windows that
 * all write to the one log it owns, so a test can read what was done even after a window is gone.
 * A window stores its content rectangle and derives the frame from it with a fixed title bar. Each
 * window holds a reference to the host's log, so the host must outlive its windows. What the host
 * reports comes from its public fields, which the test sets before the code asks.
 */
#pragma once
// A desktop for the wizard window in tests: windows that log what was done
// to them (made, brought forward, closed, moved), screens the test sets, the
// application becoming active on request, and the motion setting.
#include "app/permissions/model/VKWizardWindowHost.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

struct FakeWizardWindowLog {
    int made = 0;
    int keyFronts = 0;
    int quietFronts = 0;
    int closes = 0;
    std::string title;
    VKSize madeSize;
    std::vector<VKRect> frames;
};

class FakeWizardWindow final : public VKWizardWindow {
public:
    static constexpr double titleBar = 30;

    FakeWizardWindow(FakeWizardWindowLog &log, VKRect content, std::string picture)
        : log_(log), content_(content), picture_(std::move(picture)) {}
    // Reads the shared log, so this is the title of the window the host made last.
    std::string title() const override { return log_.title; }
    VKRect frame() const override { return frameForContentRect(content_); }
    VKRect contentRect() const override { return content_; }
    // With y up the bar lies above the content, so the origin stays and the height grows: content
    // 400 high gives a frame 430 high.
    VKRect frameForContentRect(const VKRect &content) const override {
        return {content.x, content.y, content.width, content.height + titleBar};
    }
    void setFrame(const VKRect &frame, bool) override {
        content_ = {frame.x, frame.y, frame.width, frame.height - titleBar};
        log_.frames.push_back(frame);
    }
    void center() override { content_.x = 100, content_.y = 100; }
    void makeKeyAndOrderFront() override { ++log_.keyFronts, visible_ = true; }
    void orderFrontWithoutActivating() override { ++log_.quietFronts, visible_ = true; }
    bool isVisible() const override { return visible_; }
    void close() override {
        ++log_.closes;
        // Runs a copy, since the handler may call setOnWillClose and replace the function that is
        // running.
        auto handler = onWillClose_;
        if (handler)
            handler();
        visible_ = false;
    }
    void setOnWillClose(std::function<void()> handler) override { onWillClose_ = std::move(handler); }
    std::optional<VKPermissionDragHelper::Screen> screen() const override { return screen_; }
    // The picture's bytes are the host's marker text.
    std::optional<VKDragPicture> snapshot(const VKRect &rect) override {
        return VKDragPicture{rect.width, rect.height, picture_};
    }

    std::optional<VKPermissionDragHelper::Screen> screen_;

private:
    FakeWizardWindowLog &log_;
    VKRect content_;
    std::string picture_;
    bool visible_ = false;
    std::function<void()> onWillClose_;
};

class FakeWizardWindowHost final : public VKWizardWindowHost {
public:
    std::unique_ptr<VKWizardWindow> makeWindow(const std::string &title, double width,
                                               double height) override {
        ++log.made;
        log.title = title;
        log.madeSize = {width, height};
        return std::make_unique<FakeWizardWindow>(
            log, VKRect{windowOrigin.x, windowOrigin.y, width, height}, snapshotPicture);
    }
    std::vector<VKPermissionDragHelper::Screen> screens() override { return screenList; }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override { return main; }
    ObserverToken observeBecameActive(std::function<void()> handler) override {
        // Counts up before use, so the first token is 1.
        observers[++next] = std::move(handler);
        return next;
    }
    void removeObserver(ObserverToken token) override { observers.erase(token); }
    bool reduceMotion() override { return reduce; }
    void becomeActive() {
        // Walks a copy so that handlers can add or remove observers. One removed earlier in the
        // round is skipped by the lookup in the live map; one added waits for the next call.
        auto copy = observers;
        for (auto &[token, handler] : copy)
            if (observers.count(token))
                handler();
    }

    FakeWizardWindowLog log;
    // Where new windows' content starts, and what their snapshots hold.
    VKRect windowOrigin;
    std::string snapshotPicture = "png";
    std::optional<VKPermissionDragHelper::Screen> main;
    std::vector<VKPermissionDragHelper::Screen> screenList;
    std::map<ObserverToken, std::function<void()>> observers;
    ObserverToken next = 0;
    bool reduce = false;
};

} // namespace qmtest
