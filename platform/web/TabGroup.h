#pragma once
// A top-level window holding tabs, each a TabWindow, with a tab bar. Tabs can
// be added, removed, reordered, selected and moved into a new window of their
// own. Main thread only.
#include "platform/web/TabWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class TabGroup {
public:
    virtual ~TabGroup() = default;

    virtual WindowId windowId() const = 0;
    // A number the group is given when it is made (0 to 99999) and keeps
    // while it exists; no two groups alive at once share one unless 100000
    // groups were made in between.
    virtual std::uint32_t groupNumber() const = 0;
    // The next number from the process-wide count, for a group being made.
    static std::uint32_t nextGroupNumber() {
        static std::atomic<std::uint32_t> next{0};
        return next.fetch_add(1) % 100000;
    }
    // The tabs in the bar's order, left to right.
    virtual std::vector<std::shared_ptr<TabWindow>> tabs() const = 0;
    virtual size_t count() const = 0;
    virtual std::shared_ptr<TabWindow> selected() const = 0;
    virtual void select(const TabWindow& tab) = 0;
    virtual void selectNext() = 0;     // wraps round
    virtual void selectPrevious() = 0; // wraps round

    // Adds a tab (taking it from the group it was in) at `index` (clamped;
    // past the end appends). The tab is not selected unless the group was
    // empty.
    virtual void insert(const std::shared_ptr<TabWindow>& tab, size_t index) = 0;
    void append(const std::shared_ptr<TabWindow>& tab) { insert(tab, count()); }
    // Moves a tab of this group to `index`.
    virtual void move(const TabWindow& tab, size_t index) = 0;
    // Takes the tab out of the group into a new window of its own and answers
    // that window's group (the tab keeps its object and callbacks). A group
    // left empty closes its window.
    virtual TabGroup* moveToNewWindow(const TabWindow& tab) = 0;

    // The labels the bar draws now, left to right.
    virtual std::vector<std::string> renderedTabLabels() const = 0;
};

// Every tab group of the application, and where new tabs go.
class TabGroupHost {
public:
    virtual ~TabGroupHost() = default;

    // A new tab in a new window of its own.
    virtual std::shared_ptr<TabWindow> newWindow(const std::string& title) = 0;
    // A new tab appended to `group` (a new window when `group` is null).
    virtual std::shared_ptr<TabWindow> newTab(TabGroup* group, const std::string& title) = 0;

    // The groups, frontmost first.
    virtual std::vector<TabGroup*> groups() const = 0;
    // Every open tab: groups frontmost first, each in bar order.
    virtual std::vector<std::shared_ptr<TabWindow>> allTabs() const = 0;
    size_t tabCount() const { return allTabs().size(); }
    // The tab whose window has the keyboard, or null (the "key review
    // window"); and the selected tab of the frontmost group, or null.
    virtual std::shared_ptr<TabWindow> keyTab() const = 0;
    virtual std::shared_ptr<TabWindow> mainTab() const = 0;
    // The tab shown by this top-level window, or null.
    virtual std::shared_ptr<TabWindow> tabForWindow(WindowId window) const = 0;
};

} // namespace platform
