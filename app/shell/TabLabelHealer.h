#pragma once
// Title visibility of review windows and the healing of tab labels that do
// not belong to their tab. The bar's drawn labels are compared with the tab
// titles; a drift is repaired in rungs, each more forceful than the last:
// retitle the drifted tabs (rung 1), move them out of place and back (rung 2),
// and split a tab that still shows the wrong name into a window of its own
// (rung 3, which tells the person). Every decision goes to the reader log.
//
// Main thread only. Every delayed step holds its tab weakly, so a tab closed
// in the meantime ends the ladder quietly.
#include "platform/Clock.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class TabGroup;
class TabWindow;
} // namespace platform

namespace TabLabelHealer {

struct Drift {
    std::shared_ptr<platform::TabWindow> window;
    std::string drawn; // the label the bar drew for it
    std::string title; // its tab title
};

// Rungs 1 and 2 act on at most this many drifted tabs at once.
inline constexpr size_t kHealMaxTabs = 3;

// Shows the title while the window stands for a file, hides it otherwise,
// then schedules heals.
void syncTitleVisibility(platform::TabWindow& window);
// Two heals, 0.3 s and 1.5 s from now.
void scheduleHeal(platform::TabWindow& window);
// The tab's label, else the window title.
std::string tabTitle(const platform::TabWindow& window);
// None when the bar cannot be matched to the tabs (no group, one tab, no
// labels, a different count); else the drifted tabs (empty when all match).
// A tab with an empty title never counts as drifted.
std::optional<std::vector<Drift>> tabDrift(const platform::TabWindow& window);
// Whether the group's tab count changed within the last 2 s (or just now).
// A group seen for the first time is settled.
bool groupSettling(const platform::TabGroup& group);
// Rung 1, or the decision not to act; `recheck` is 0 for a fresh request.
void heal(platform::TabWindow& window, int recheck);
// Rung 2, 0.35 s after rung 1.
void healRebuild(platform::TabWindow& window);
// The check 0.5 s after a rebuild, and rung 3: `first` is preferred, `second`
// used when it is gone; `barSize` is the number of tabs in the rebuilt bar.
void checkAfterRebuild(const std::weak_ptr<platform::TabWindow>& first,
                       const std::weak_ptr<platform::TabWindow>& second, size_t barSize);

// Forgets the groups being healed and the counts seen (tests).
void resetForTests();

} // namespace TabLabelHealer
