#include "platform/testing/FakeTabGroup.h"

#include <algorithm>

namespace qmtest {

using platform::TabGroup;
using platform::TabWindow;
using platform::WindowId;

// --- FakeTabWindow

FakeTabWindow::FakeTabWindow(FakeTabGroupHost& host, std::uint64_t id, std::string title)
    : host_(host), id_(id), title_(std::move(title)) {}

WindowId FakeTabWindow::hostWindow() const { return group_ ? group_->windowId() : 0; }
TabGroup* FakeTabWindow::group() const { return group_; }

void FakeTabWindow::setTabTitle(std::optional<std::string> label) {
    tabTitleHistory.push_back(label.value_or("(none)"));
    tabTitle_ = std::move(label);
}

bool FakeTabWindow::isSelected() const {
    return group_ && group_->selected_.lock().get() == this;
}

bool FakeTabWindow::isKey() const { return isSelected() && host_.key_ == group_->windowId(); }

bool FakeTabWindow::isMain() const {
    auto main = host_.mainTab();
    return main.get() == this;
}

bool FakeTabWindow::isMiniaturized() const { return group_ && group_->miniaturized; }

void FakeTabWindow::miniaturize() {
    if (!group_ || group_->miniaturized) return;
    auto before = host_.keyTab();
    FakeTabGroup* group = group_;
    group->miniaturized = true;
    if (host_.key_ == group->windowId()) host_.key_ = 0;
    for (auto& tab : group->tabs_)
        if (tab->miniaturized_) tab->miniaturized_(true);
    host_.keyChanged(before);
}

void FakeTabWindow::deminiaturize() {
    if (!group_ || !group_->miniaturized) return;
    group_->miniaturized = false;
    for (auto& tab : group_->tabs_)
        if (tab->miniaturized_) tab->miniaturized_(false);
}

void FakeTabWindow::makeKeyAndOrderFront() {
    if (!group_) return;
    auto before = host_.keyTab();
    FakeTabGroup* group = group_;
    group->hidden = false;
    deminiaturize();
    group->selected_ = shared_from_this();
    host_.bringToFront(*group);
    host_.key_ = group->windowId();
    host_.keyChanged(before);
}

void FakeTabWindow::makeKeyAndOrderFrontActivating() {
    if (!group_) return;
    makeKeyAndOrderFront();
    ++activations;
}

void FakeTabWindow::orderOut() {
    if (!group_) return;
    auto before = host_.keyTab();
    FakeTabGroup* group = group_;
    if (group->tabs_.size() > 1) {
        // Into a window of its own, never shown: the other tabs stay.
        auto self = shared_from_this();
        ++host_.quiet_;
        FakeTabGroup& fresh = host_.makeGroup();
        fresh.insert(self, 0);
        --host_.quiet_;
        group = &fresh;
    }
    group->hidden = true;
    if (host_.key_ == group->windowId()) host_.key_ = 0;
    host_.keyChanged(before);
}

bool FakeTabWindow::isVisible() const { return group_ && !group_->hidden; }

void FakeTabWindow::performClose() {
    if (!group_) return;
    if (shouldClose_ && !shouldClose_()) return;
    close();
}

void FakeTabWindow::close() {
    if (!group_) return;
    auto self = shared_from_this(); // the group may hold the last reference
    auto before = host_.keyTab();
    if (willClose_) willClose_();
    if (group_) group_->detach(*this);
    host_.keyChanged(before);
}

// --- FakeTabGroup

std::vector<std::shared_ptr<TabWindow>> FakeTabGroup::tabs() const {
    return {tabs_.begin(), tabs_.end()};
}

int FakeTabGroup::indexOf(const TabWindow& tab) const {
    for (size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].get() == &tab) return static_cast<int>(i);
    return -1;
}

void FakeTabGroup::select(const TabWindow& tab) {
    int i = indexOf(tab);
    if (i < 0) return;
    auto before = host_.keyTab();
    selected_ = tabs_[static_cast<size_t>(i)];
    host_.keyChanged(before);
}

void FakeTabGroup::step(int delta) {
    auto current = selected_.lock();
    if (!current || tabs_.size() < 2) return;
    int n = static_cast<int>(tabs_.size());
    int i = (indexOf(*current) + delta + n) % n;
    select(*tabs_[static_cast<size_t>(i)]);
}

void FakeTabGroup::insert(const std::shared_ptr<TabWindow>& tab, size_t index) {
    auto fake = std::dynamic_pointer_cast<FakeTabWindow>(tab);
    if (!fake) return;
    auto before = host_.keyTab();
    if (fake->group_ == this) {
        move(*fake, index);
        return;
    }
    if (fake->group_) fake->group_->detach(*fake);
    index = std::min(index, tabs_.size());
    tabs_.insert(tabs_.begin() + static_cast<long>(index), fake);
    fake->group_ = this;
    if (!selected_.lock()) selected_ = fake;
    host_.keyChanged(before);
}

void FakeTabGroup::move(const TabWindow& tab, size_t index) {
    int i = indexOf(tab);
    if (i < 0) return;
    auto keep = tabs_[static_cast<size_t>(i)];
    tabs_.erase(tabs_.begin() + i);
    index = std::min(index, tabs_.size());
    tabs_.insert(tabs_.begin() + static_cast<long>(index), keep);
}

TabGroup* FakeTabGroup::moveToNewWindow(const TabWindow& tab) {
    int i = indexOf(tab);
    if (i < 0) return nullptr;
    if (tabs_.size() == 1) return this;
    auto moving = tabs_[static_cast<size_t>(i)];
    // The tab keeps the keyboard: the window it leaves never passes it on.
    FakeTabGroupHost& host = host_;
    auto before = host.keyTab();
    ++host.quiet_;
    FakeTabGroup& fresh = host.makeGroup();
    fresh.insert(moving, 0);
    moving->makeKeyAndOrderFront();
    --host.quiet_;
    host.keyChanged(before);
    return &fresh;
}

std::vector<std::string> FakeTabGroup::renderedTabLabels() const {
    if (!drawnLabelsOverride.empty()) return drawnLabelsOverride;
    std::vector<std::string> labels;
    for (const auto& tab : tabs_) labels.push_back(tab->tabTitle_.value_or(tab->title_));
    return labels;
}

void FakeTabGroup::detach(FakeTabWindow& tab) {
    int i = indexOf(tab);
    if (i < 0) return;
    bool wasSelected = selected_.lock().get() == &tab;
    tabs_.erase(tabs_.begin() + i);
    tab.group_ = nullptr;
    if (wasSelected) {
        if (tabs_.empty())
            selected_.reset();
        else
            selected_ = tabs_[std::min(static_cast<size_t>(i), tabs_.size() - 1)];
    }
    if (tabs_.empty()) host_.removeGroup(*this); // destroys this group
}

// --- FakeTabGroupHost

FakeTabGroup& FakeTabGroupHost::makeGroup() {
    groups_.insert(groups_.begin(), std::make_unique<FakeTabGroup>(*this, nextWindow_++));
    return *groups_.front();
}

void FakeTabGroupHost::bringToFront(FakeTabGroup& group) {
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.get() == &group; });
    if (it == groups_.end() || it == groups_.begin()) return;
    auto owned = std::move(*it);
    groups_.erase(it);
    groups_.insert(groups_.begin(), std::move(owned));
}

void FakeTabGroupHost::removeGroup(FakeTabGroup& group) {
    if (key_ == group.windowId()) key_ = 0;
    std::erase_if(groups_, [&](const auto& g) { return g.get() == &group; });
}

void FakeTabGroupHost::keyChanged(const std::shared_ptr<TabWindow>& beforeTab) {
    if (quiet_) return;
    auto before = std::dynamic_pointer_cast<FakeTabWindow>(beforeTab);
    auto after = std::dynamic_pointer_cast<FakeTabWindow>(keyTab());
    if (before == after) return;
    if (before && before->resignedKey_) before->resignedKey_();
    if (after && after->becameKey_) after->becameKey_();
}

std::shared_ptr<TabWindow> FakeTabGroupHost::newWindow(const std::string& title) { return newTab(nullptr, title); }

std::shared_ptr<TabWindow> FakeTabGroupHost::newTab(TabGroup* group, const std::string& title) {
    auto tab = std::make_shared<FakeTabWindow>(*this, nextTab_++, title);
    FakeTabGroup* target = dynamic_cast<FakeTabGroup*>(group);
    if (!target) target = &makeGroup();
    target->append(tab);
    return tab;
}

std::vector<TabGroup*> FakeTabGroupHost::groups() const {
    std::vector<TabGroup*> out;
    for (const auto& g : groups_) out.push_back(g.get());
    return out;
}

std::vector<std::shared_ptr<TabWindow>> FakeTabGroupHost::allTabs() const {
    std::vector<std::shared_ptr<TabWindow>> out;
    for (const auto& g : groups_)
        for (const auto& t : g->tabs_) out.push_back(t);
    return out;
}

FakeTabGroup* FakeTabGroupHost::groupOf(WindowId window) const {
    for (const auto& g : groups_)
        if (g->windowId() == window) return g.get();
    return nullptr;
}

std::shared_ptr<TabWindow> FakeTabGroupHost::keyTab() const {
    auto* g = groupOf(key_);
    return g ? g->selected() : nullptr;
}

std::shared_ptr<TabWindow> FakeTabGroupHost::mainTab() const {
    for (const auto& g : groups_)
        if (!g->miniaturized && !g->hidden) return g->selected();
    return nullptr;
}

std::shared_ptr<TabWindow> FakeTabGroupHost::tabForWindow(WindowId window) const {
    auto* g = groupOf(window);
    return g ? g->selected() : nullptr;
}

void FakeTabGroupHost::focusWindow(WindowId window) {
    auto before = keyTab();
    FakeTabGroup* g = groupOf(window);
    if (g) {
        g->miniaturized = false;
        g->hidden = false;
        bringToFront(*g);
        key_ = window;
    } else {
        key_ = 0;
    }
    keyChanged(before);
}

} // namespace qmtest
