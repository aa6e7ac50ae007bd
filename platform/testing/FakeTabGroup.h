#pragma once
// Tab groups for tests: FakeTabGroupHost makes FakeTabWindows in
// FakeTabGroups and keeps order, selection, key and main status the way the
// real host does, without a display. The test plays the person: pressing a
// tab's close button, giving a window the keyboard, minimizing, or making
// the bar draw other labels than the titles.
#include "platform/web/TabGroup.h"

#include <map>

namespace qmtest {

class FakeTabGroupHost;
class FakeTabGroup;

class FakeTabWindow final : public platform::TabWindow, public std::enable_shared_from_this<FakeTabWindow> {
public:
    FakeTabWindow(FakeTabGroupHost& host, std::uint64_t id, std::string title);

    std::uint64_t tabId() const override { return id_; }
    platform::WindowId hostWindow() const override;
    platform::TabGroup* group() const override;
    std::string title() const override { return title_; }
    void setTitle(const std::string& title) override { title_ = title; }
    std::optional<std::string> tabTitle() const override { return tabTitle_; }
    void setTabTitle(std::optional<std::string> label) override;
    std::string representedPath() const override { return path_; }
    void setRepresentedPath(const std::string& path) override { path_ = path; }
    bool titleVisible() const override { return titleVisible_; }
    void setTitleVisible(bool visible) override { titleVisible_ = visible; }
    void setContent(platform::ViewHandle view) override { content_ = view; }
    platform::ViewHandle content() const override { return content_; }
    bool isKey() const override;
    bool isMain() const override;
    bool isSelected() const override;
    bool isMiniaturized() const override;
    void miniaturize() override;
    void deminiaturize() override;
    void makeKeyAndOrderFront() override;
    void makeKeyAndOrderFrontActivating() override;
    void orderOut() override;
    bool isVisible() const override;
    void setBackground(std::optional<platform::Rgb> colour) override { background_ = colour; }
    std::optional<platform::Rgb> background() const override { return background_; }
    void performClose() override;
    void close() override;
    void setShouldCloseHandler(std::function<bool()> h) override { shouldClose_ = std::move(h); }
    void setWillCloseHandler(std::function<void()> h) override { willClose_ = std::move(h); }
    void setBecameKeyHandler(std::function<void()> h) override { becameKey_ = std::move(h); }
    void setResignedKeyHandler(std::function<void()> h) override { resignedKey_ = std::move(h); }
    void setMiniaturizedHandler(std::function<void(bool)> h) override { miniaturized_ = std::move(h); }

    bool closed() const { return group_ == nullptr; }
    // How often the tab came forward activating the application.
    int activations = 0;
    // Every label set with setTabTitle, in order ("(none)" for a reset).
    std::vector<std::string> tabTitleHistory;

private:
    friend class FakeTabGroupHost;
    friend class FakeTabGroup;
    FakeTabGroupHost& host_;
    std::uint64_t id_;
    FakeTabGroup* group_ = nullptr;
    std::string title_;
    std::optional<std::string> tabTitle_;
    std::string path_;
    std::optional<platform::Rgb> background_;
    bool titleVisible_ = true;
    platform::ViewHandle content_ = 0;
    std::function<bool()> shouldClose_;
    std::function<void()> willClose_;
    std::function<void()> becameKey_;
    std::function<void()> resignedKey_;
    std::function<void(bool)> miniaturized_;
};

class FakeTabGroup final : public platform::TabGroup {
public:
    FakeTabGroup(FakeTabGroupHost& host, platform::WindowId id) : host_(host), id_(id) {}

    platform::WindowId windowId() const override { return id_; }
    std::uint32_t groupNumber() const override { return number_; }
    std::vector<std::shared_ptr<platform::TabWindow>> tabs() const override;
    size_t count() const override { return tabs_.size(); }
    std::shared_ptr<platform::TabWindow> selected() const override { return selected_.lock(); }
    void select(const platform::TabWindow& tab) override;
    void selectNext() override { step(1); }
    void selectPrevious() override { step(-1); }
    void insert(const std::shared_ptr<platform::TabWindow>& tab, size_t index) override;
    void move(const platform::TabWindow& tab, size_t index) override;
    platform::TabGroup* moveToNewWindow(const platform::TabWindow& tab) override;
    std::vector<std::string> renderedTabLabels() const override;

    // Makes the bar draw `labels` instead of the tab titles (empty: titles).
    std::vector<std::string> drawnLabelsOverride;
    bool miniaturized = false;
    bool hidden = false; // ordered out

private:
    friend class FakeTabGroupHost;
    friend class FakeTabWindow;
    void step(int delta);
    void detach(FakeTabWindow& tab);
    int indexOf(const platform::TabWindow& tab) const;
    FakeTabGroupHost& host_;
    platform::WindowId id_;
    const std::uint32_t number_ = nextGroupNumber();
    std::vector<std::shared_ptr<FakeTabWindow>> tabs_;
    std::weak_ptr<FakeTabWindow> selected_;
};

class FakeTabGroupHost final : public platform::TabGroupHost {
public:
    std::shared_ptr<platform::TabWindow> newWindow(const std::string& title) override;
    std::shared_ptr<platform::TabWindow> newTab(platform::TabGroup* group, const std::string& title) override;
    std::vector<platform::TabGroup*> groups() const override;
    std::vector<std::shared_ptr<platform::TabWindow>> allTabs() const override;
    std::shared_ptr<platform::TabWindow> keyTab() const override;
    std::shared_ptr<platform::TabWindow> mainTab() const override;
    std::shared_ptr<platform::TabWindow> tabForWindow(platform::WindowId window) const override;

    // The person gives the keyboard to this group's window (0: to no window
    // of the application, as when another application comes forward).
    void focusWindow(platform::WindowId window);
    platform::WindowId keyWindow() const { return key_; }
    FakeTabGroup* groupOf(platform::WindowId window) const;

private:
    friend class FakeTabWindow;
    friend class FakeTabGroup;
    FakeTabGroup& makeGroup();
    void bringToFront(FakeTabGroup& group);
    void removeGroup(FakeTabGroup& group);
    void keyChanged(const std::shared_ptr<platform::TabWindow>& before);
    std::vector<std::unique_ptr<FakeTabGroup>> groups_; // frontmost first
    platform::WindowId key_ = 0;
    int quiet_ = 0; // key notices held back while a tab moves
    platform::WindowId nextWindow_ = 1000;
    std::uint64_t nextTab_ = 1;
};

} // namespace qmtest
