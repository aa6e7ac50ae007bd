/*
 * Finds tabs whose drawn label differs from their title and repairs them in steps spread over
 * main-queue timers. heal() retitles, waits or gives up; healRebuild() moves the tabs that are
 * still wrong; checkAfterRebuild() confirms the result or splits them off. Each step measures the
 * drift again instead of carrying the old list along, so a bar that has come right ends the chain.
 * Two static tables keyed by the group's window id link the calls: the groups now held for repair,
 * and the tab count last seen.
 */
#include "app/shell/TabLabelHealer.h"

#include "app/review/core/TabLabelRepairNotice.h"
#include "app/support/ProcessValues.h"
#include "app/support/ReaderLog.h"
#include "platform/Dispatch.h"
#include "platform/web/TabGroup.h"
#include "platform/window/ActivationHooks.h"

#include <algorithm>

namespace Dispatch = platform::Dispatch;
using platform::TabGroup;
using platform::TabWindow;

namespace TabLabelHealer {
namespace {

using GroupId = platform::WindowId;

// The last tab count of a group and when a change in it was noticed. Without a time the count has
// not changed since the group was first seen, which passes for settled.
struct Seen {
    size_t n = 0;
    std::optional<platform::MonoTime> at; // none: the distant past
};

std::set<GroupId>& healing() {
    static std::set<GroupId> groups;
    return groups;
}
std::map<GroupId, Seen>& groupCounts() {
    static std::map<GroupId, Seen> counts;
    return counts;
}

// The hold has to outlast the whole ladder: 0.35 s to the rebuild and 0.5 s more to the check make
// 0.85 s.
constexpr double kHealingHold = 2.0;
// Must stay longer than the hold. A recheck that came while the group was still held would return
// at once, and the chain of rechecks would end there.
constexpr double kRecheckAfter = 2.1;
constexpr double kRebuildAfter = 0.35;
constexpr double kCheckAfterRebuild = 0.5;
constexpr double kSettleTime = 2.0;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Finds the shared owner of a plain reference by comparing addresses in its group. A window
// without a group gives an empty pointer, and later() then never runs its step.
std::weak_ptr<TabWindow> weakOf(const TabWindow& window) {
    if (TabGroup* group = window.group())
        for (const auto& tab : group->tabs())
            if (tab.get() == &window) return tab;
    return {};
}

void later(double seconds, const std::weak_ptr<TabWindow>& weak, std::function<void(TabWindow&)> step) {
    Dispatch::asyncAfter(Dispatch::main(), platform::seconds(seconds), [weak, step = std::move(step)] {
        // A tab that has left its group in the meantime is dropped just like a closed one.
        if (auto tab = weak.lock(); tab && tab->group()) step(*tab);
    });
}

} // namespace

void resetForTests() {
    healing().clear();
    groupCounts().clear();
}

std::string tabTitle(const TabWindow& window) { return window.tabTitle().value_or(window.title()); }

void syncTitleVisibility(TabWindow& window) {
    window.setTitleVisible(!window.representedPath().empty());
    scheduleHeal(window);
}

void scheduleHeal(TabWindow& window) {
    auto weak = weakOf(window);
    // If the heal at 0.3 s takes the hold, it lasts until 2.3 s and the one at 1.5 s returns
    // without acting. If the first found nothing wrong, no hold was taken and the second looks
    // again.
    for (double at : {0.3, 1.5}) later(at, weak, [](TabWindow& tab) { heal(tab, 0); });
}

std::optional<std::vector<Drift>> tabDrift(const TabWindow& window) {
    TabGroup* group = window.group();
    if (!group || group->count() < 2) return std::nullopt;
    if (!group->selected()) return std::nullopt;
    auto labels = group->renderedTabLabels();
    auto tabs = group->tabs();
    // Labels and tabs are paired by index. With unequal counts, one missing label would shift
    // those after it and make correct tabs look wrong.
    if (labels.empty() || labels.size() != tabs.size()) return std::nullopt;
    std::vector<Drift> drift;
    for (size_t i = 0; i < tabs.size(); ++i) {
        std::string title = tabTitle(*tabs[i]);
        if (!title.empty() && labels[i] != title) drift.push_back({tabs[i], labels[i], title});
    }
    return drift;
}

// Each call also records the count, so the answer depends on earlier calls. Say the first call
// sees 4 tabs: false. A later one sees 6: true, and the time is noted. With 6 tabs still there, a
// call 1 s later gives true and one 2.5 s later gives false.
bool groupSettling(const TabGroup& group) {
    size_t n = group.count();
    auto now = Dispatch::clock().now();
    auto& counts = groupCounts();
    auto found = counts.find(group.windowId());
    if (found == counts.end()) {
        counts[group.windowId()] = {n, std::nullopt};
        return false;
    }
    if (found->second.n == n)
        return found->second.at && std::chrono::duration<double>(now - *found->second.at).count() < kSettleTime;
    found->second = {n, now};
    return true;
}

void heal(TabWindow& window, int recheck) {
    auto drift = tabDrift(window);
    if (!drift || drift->empty()) return;
    TabGroup* group = window.group();
    if (!group) return;
    GroupId id = group->windowId();
    if (healing().count(id)) return; // a heal of this group is under way
    healing().insert(id);
    // The hold ends by time, whichever way the heal goes. Only the id is captured, so the entry is
    // removed even if the window is gone by then.
    Dispatch::asyncAfter(Dispatch::main(), platform::seconds(kHealingHold), [id] { healing().erase(id); });

    std::string reason;
    int limit = 0;
    if (groupSettling(*group)) {
        reason = "the bar is still filling";
        limit = 3;
    } else if (drift->size() <= kHealMaxTabs) {
        for (const Drift& d : *drift) {
            qmrReaderLog("tab label drift: tab drew " + quoted(d.drawn) + " for window titled " +
                         quoted(d.title) + "; rung 1 retitle");
            // A label that differs makes the bar redraw it; clearing it
            // again lets the tab follow its window title as before.
            d.window->setTabTitle(d.title + "\u200B");
            d.window->setTabTitle(std::nullopt);
        }
        // One timer serves the whole bar, since healRebuild() reads the drift of the entire group
        // again.
        later(kRebuildAfter, weakOf(window), [](TabWindow& tab) { healRebuild(tab); });
        return;
    } else {
        reason = "a misreading is likelier than " + std::to_string(drift->size()) + " wrong labels";
        limit = 1;
    }
    std::string count = std::to_string(drift->size());
    // With a limit of 3, the calls with recheck 0, 1 and 2 each queue another look and the one
    // with 3 gives up, about 6.3 s after the first. The limit is chosen anew on each call, from
    // the reason that holds at that moment.
    if (recheck < limit) {
        qmrReaderLog("tab label drift: NOT ACTED, " + count + " tab(s) disagree at once (" + reason +
                     "); rechecking");
        later(kRecheckAfter, weakOf(window), [recheck](TabWindow& tab) { heal(tab, recheck + 1); });
    } else {
        qmrReaderLog("tab label drift: NOT ACTED, " + count + " tab(s) still disagree (" + reason +
                     "); leaving the bar as it is");
    }
}

void healRebuild(TabWindow& window) {
    auto drift = tabDrift(window);
    if (!drift) return;
    if (drift->empty()) {
        qmrReaderLog("tab label drift: rung 1 held, labels match");
        return;
    }
    TabGroup* group = window.group();
    if (!group) return;
    std::string count = std::to_string(drift->size());
    // Both conditions are tested again because tabs may have been added or changed during the 0.35
    // s since the retitle.
    if (drift->size() > kHealMaxTabs || groupSettling(*group)) {
        qmrReaderLog("tab label drift: NOT ACTED, rung 2 skipped for " + count + " tab(s) (more than " +
                     std::to_string(kHealMaxTabs) + ", or the bar is still filling)");
        return;
    }
    auto order = group->tabs();
    std::set<std::string> titles;
    // insert() reports false at the first repeated title, so "Notes", "Draft", "Notes" stops at
    // the third tab, before anything is moved.
    for (const auto& tab : order)
        if (!titles.insert(tabTitle(*tab)).second) {
            qmrReaderLog("tab label drift: NOT ACTED, rung 2 skipped for " + count +
                         " tab(s): tabs share a name, so the bar cannot be read in full; leaving the bar as it is");
            return;
        }

    auto selected = group->selected();
    size_t m = order.size();
    qmrReaderLog("tab label drift: rung 1 did NOT hold for " + count + " tab(s); rung 2 rebuild (bar of " +
                 std::to_string(m) + " tabs)");
    // Each drifted tab leaves its place and comes back to it, so the bar
    // makes its label anew; the old order is the result.
    for (const Drift& d : *drift) group->move(*d.window, m - 1);
    for (size_t i = 0; i < m; ++i)
        if (std::any_of(drift->begin(), drift->end(), [&](const Drift& d) { return d.window == order[i]; }))
            group->move(*order[i], i);
    if (selected) {
        group->select(*selected);
        // Selecting restores the person's tab within the bar; the window comes forward only if the
        // application is active, so a repair in the background does not push itself to the front.
        if (platform::activation::applicationIsActive()) selected->makeKeyAndOrderFront();
    }
    std::weak_ptr<TabWindow> first = selected, second = weakOf(window);
    Dispatch::asyncAfter(Dispatch::main(), platform::seconds(kCheckAfterRebuild),
                         [first, second, m] { checkAfterRebuild(first, second, m); });
}

void checkAfterRebuild(const std::weak_ptr<TabWindow>& first, const std::weak_ptr<TabWindow>& second,
                       size_t barSize) {
    auto window = first.lock();
    // The second tab also steps in when the first is still open but no longer belongs to a group.
    if (!window || !window->group()) window = second.lock();
    if (!window || !window->group()) return;
    auto drift = tabDrift(*window).value_or(std::vector<Drift>{});
    const std::string bar = std::to_string(barSize);
    if (drift.empty()) {
        qmrReaderLog("tab label drift: rung 2 held, labels match after rebuild (bar of " + bar + " tabs)");
        TabLabelRepairNotice::post(*window, {{"msg", "A tab was showing the wrong document name. " + kBrand.name +
                                                     " put the tabs back in order."}});
        return;
    }
    // Titles are collected before the loop below starts taking tabs out of the group. With tabs
    // named A and B, a drawn "B" on A is an order mix-up, while a drawn "C" is no tab's document.
    std::set<std::string> titles;
    if (TabGroup* group = window->group())
        for (const auto& tab : group->tabs()) titles.insert(tabTitle(*tab));
    for (const Drift& d : drift) {
        const char* kind = titles.count(d.drawn) ? "order only: the label is another tab's document"
                                                 : "a label that is no tab's document";
        qmrReaderLog("tab label drift UNRESOLVED after rebuild: tab drew " + quoted(d.drawn) + " for " +
                     quoted(d.title) + "; rung 3 split into its own window (bar of " + bar + " tabs, " + kind +
                     ")");
        // The group is looked up for each tab, because splitting off an earlier one may have
        // changed what this tab belongs to.
        if (TabGroup* group = d.window->group()) group->moveToNewWindow(*d.window);
        TabLabelRepairNotice::post(*d.window, {{"msg", "This tab was showing the wrong document name, so " +
                                                       kBrand.name + " moved " + d.title +
                                                       " into its own window."}});
    }
}

} // namespace TabLabelHealer
