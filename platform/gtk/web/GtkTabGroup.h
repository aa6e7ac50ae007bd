#pragma once
// The tab-group host over libadwaita: each group is a top-level GTK window
// with an AdwTabBar over an AdwTabView; each tab is a GtkTabWindow whose
// content sits in a slot widget that travels with the tab between windows.
//
// - A tab's close button asks the tab's should-close handler; the window's
//   close button asks every tab of the window in turn.
// - A tab dragged out of the bar becomes a new window of its own.
// - The frontmost group is the one that last had the keyboard.
// - A group left without tabs closes its window.
// - The window commands' close closes the selected tab through its own close
//   path (its should-close handler first).
// - The toolkit window's title (what the desktop lists) is the selected tab's
//   title; the tab's title visibility decides only the title drawn in the
//   window's header.
// Main thread only.
#include "platform/web/TabGroup.h"

#include <memory>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _AdwTabView AdwTabView;
typedef struct _AdwTabPage AdwTabPage;
typedef struct _GtkCssProvider GtkCssProvider;

namespace platform::gtk {

class GtkTabGroupHost;
class GtkTabGroup;

class GtkTabWindow final : public platform::TabWindow, public std::enable_shared_from_this<GtkTabWindow> {
public:
    GtkTabWindow(GtkTabGroupHost& host, std::uint64_t id, const std::string& title);
    ~GtkTabWindow() override;

    std::uint64_t tabId() const override { return id_; }
    WindowId hostWindow() const override;
    TabGroup* group() const override;
    std::string title() const override { return title_; }
    void setTitle(const std::string& title) override;
    std::optional<std::string> tabTitle() const override { return tabTitle_; }
    void setTabTitle(std::optional<std::string> label) override;
    std::string representedPath() const override { return path_; }
    void setRepresentedPath(const std::string& path) override;
    bool titleVisible() const override { return titleVisible_; }
    void setTitleVisible(bool visible) override;
    void setContent(ViewHandle view) override;
    ViewHandle content() const override { return content_; }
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
    void setBackground(std::optional<Rgb> colour) override;
    std::optional<Rgb> background() const override { return background_; }
    void performClose() override;
    void close() override;
    void setShouldCloseHandler(std::function<bool()> h) override { shouldClose_ = std::move(h); }
    void setWillCloseHandler(std::function<void()> h) override { willClose_ = std::move(h); }
    void setBecameKeyHandler(std::function<void()> h) override { becameKey_ = std::move(h); }
    void setResignedKeyHandler(std::function<void()> h) override { resignedKey_ = std::move(h); }
    void setMiniaturizedHandler(std::function<void(bool)> h) override { miniaturized_ = std::move(h); }

    GtkWidget* slot() const { return slot_; }
    AdwTabPage* page() const;

private:
    friend class GtkTabGroup;
    friend class GtkTabGroupHost;
    void refreshPage();
    GtkTabGroupHost& host_;
    std::uint64_t id_;
    GtkTabGroup* group_ = nullptr;
    GtkWidget* slot_ = nullptr; // owned (a reference of our own)
    std::string title_;
    std::optional<std::string> tabTitle_;
    std::string path_;
    std::optional<Rgb> background_;
    bool titleVisible_ = true;
    bool closing_ = false;
    ViewHandle content_ = 0;
    std::function<bool()> shouldClose_;
    std::function<void()> willClose_;
    std::function<void()> becameKey_;
    std::function<void()> resignedKey_;
    std::function<void(bool)> miniaturized_;
};

class GtkTabGroup final : public platform::TabGroup {
public:
    explicit GtkTabGroup(GtkTabGroupHost& host);
    ~GtkTabGroup() override;

    WindowId windowId() const override;
    std::uint32_t groupNumber() const override { return number_; }
    std::vector<std::shared_ptr<TabWindow>> tabs() const override;
    size_t count() const override;
    std::shared_ptr<TabWindow> selected() const override;
    void select(const TabWindow& tab) override;
    void selectNext() override;
    void selectPrevious() override;
    void insert(const std::shared_ptr<TabWindow>& tab, size_t index) override;
    void move(const TabWindow& tab, size_t index) override;
    TabGroup* moveToNewWindow(const TabWindow& tab) override;
    std::vector<std::string> renderedTabLabels() const override;

    GtkWindow* window() const { return window_; }
    AdwTabView* tabView() const { return view_; }
    bool miniaturized() const { return miniaturized_; }
    // The title the window's header draws now.
    std::string drawnTitle() const;
    void setMiniaturized(bool minimized);

    struct Signals;

private:
    friend class GtkTabWindow;
    friend class GtkTabGroupHost;
    void refreshTitle();
    // The selected tab's background, else the review background's rule.
    void refreshBackground();
    GtkTabGroupHost& host_;
    const std::uint32_t number_ = nextGroupNumber();
    GtkWindow* window_ = nullptr;
    GtkCssProvider* background_ = nullptr; // this window's own rule; empty when none
    AdwTabView* view_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* drawnTitle_ = nullptr;
    bool miniaturized_ = false;
    bool closing_ = false;
};

class GtkTabGroupHost final : public platform::TabGroupHost {
public:
    GtkTabGroupHost();
    ~GtkTabGroupHost() override;

    std::shared_ptr<TabWindow> newWindow(const std::string& title) override;
    std::shared_ptr<TabWindow> newTab(TabGroup* group, const std::string& title) override;
    std::vector<TabGroup*> groups() const override;
    std::vector<std::shared_ptr<TabWindow>> allTabs() const override;
    std::shared_ptr<TabWindow> keyTab() const override;
    std::shared_ptr<TabWindow> mainTab() const override;
    std::shared_ptr<TabWindow> tabForWindow(WindowId window) const override;

    // The tab whose slot is `widget`, or null.
    std::shared_ptr<GtkTabWindow> tabForSlot(GtkWidget* widget) const;

    // What the tab bar's "+" button does, with the window's selected tab
    // (null when none). Without a handler the button is not shown.
    void setNewTabHandler(std::function<void(const std::shared_ptr<TabWindow>& selected)> handler);
    // A key shortcut of every tab window, present and future ("<Control><Shift>t").
    void addShortcut(const std::string& accelerator, std::function<void()> action);
    // Runs on every group window, present and future, once, right after it is
    // made (the menu bar goes atop it this way).
    void setWindowDecorator(std::function<void(GtkWindow*)> decorate);

private:
    friend class GtkTabWindow;
    friend class GtkTabGroup;
    friend struct GtkTabGroup::Signals;
    GtkTabGroup& makeGroup();
    void bringToFront(GtkTabGroup& group);
    // Closes and forgets groups left without tabs (later, outside signals).
    void scheduleSweep();
    // A closed tab leaves the open tabs (kept alive until the sweep).
    void forget(const std::shared_ptr<GtkTabWindow>& tab);
    void sweep();
    // Tells the tabs that gained or lost the keyboard.
    void keyMayHaveChanged();
    // While a tab moves to a window of its own, the window it left holds the
    // keyboard for a moment with another tab selected; no tab is told about
    // that until `tab` has the keyboard (or half a second has passed).
    void expectKey(const std::shared_ptr<GtkTabWindow>& tab);
    std::vector<std::unique_ptr<GtkTabGroup>> groups_; // frontmost first
    std::vector<std::shared_ptr<GtkTabWindow>> tabs_;  // every open tab
    std::vector<std::shared_ptr<GtkTabWindow>> graveyard_;
    std::weak_ptr<GtkTabWindow> lastKey_;
    std::uint64_t nextTab_ = 1;
    unsigned sweepSource_ = 0;
    std::weak_ptr<GtkTabWindow> expectedKey_;
    unsigned expectSource_ = 0;
    std::shared_ptr<bool> alive_;
    std::function<void(const std::shared_ptr<TabWindow>&)> newTab_;
    std::vector<std::pair<std::string, std::shared_ptr<std::function<void()>>>> shortcuts_;
    std::function<void(GtkWindow*)> decorate_;
    void applyShortcut(GtkTabGroup& group, const std::string& accelerator,
                       const std::shared_ptr<std::function<void()>>& action);
};

} // namespace platform::gtk
