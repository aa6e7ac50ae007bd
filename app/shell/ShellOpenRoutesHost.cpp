/*
 * Finds and creates review windows for the opening routes, handing each out as an adapter cached
 * under its controller's address. The window list belongs to the delegate and is edited in place,
 * so removals and additions here are seen there too. Lookups and adoption prune first, which keeps
 * closed windows and their adapters from being returned.
 */
#include "app/shell/ShellOpenRoutesHost.h"

#include "app/review/core/ReaderAddress.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ReaderLog.h"
#include "platform/web/TabGroup.h"

#include <algorithm>

ShellOpenRoutesHost::ShellOpenRoutesHost(std::vector<std::shared_ptr<ReviewWC>>& windows,
                                         std::function<bool()> agentIsOpening)
    : windows_(windows), agentIsOpening_(std::move(agentIsOpening)) {}

// Const because lookups call it: windows_ is a reference and tabs_ is mutable, so both can still
// change.
void ShellOpenRoutesHost::prune() const {
    // A tab closed by the person leaves its controller behind: forget both.
    std::erase_if(windows_, [](const std::shared_ptr<ReviewWC>& wc) {
        // Null entries go too, which lets tabShowing call wc->window() without a check.
        return !wc || !wc->window() || !wc->window()->group();
    });
    // Must follow the erase above, so that adapters of windows just dropped go as well. The stored
    // address is only compared, never dereferenced, since its controller may already be destroyed.
    for (auto it = tabs_.begin(); it != tabs_.end();) {
        const ReviewWC* key = it->first;
        bool listed = std::any_of(windows_.begin(), windows_.end(),
                                  [key](const auto& wc) { return wc.get() == key; });
        it = listed ? std::next(it) : tabs_.erase(it);
    }
}

std::shared_ptr<ReviewOpenTab> ShellOpenRoutesHost::tabFor(const std::shared_ptr<ReviewWC>& controller) const {
    if (!controller) return nullptr;
    // Checked before the map is touched, because operator[] would add an entry for an unlisted
    // window.
    if (std::find(windows_.begin(), windows_.end(), controller) == windows_.end()) return nullptr;
    auto& tab = tabs_[controller.get()];
    // A new adapter also when the address was last used by a window now gone.
    if (!tab || tab->controller() != controller) tab = std::make_shared<ReviewOpenTab>(controller);
    // The map's shared pointer keeps weak_ptr<OpenTab> holders valid until prune drops the entry.
    return tab;
}

std::vector<std::shared_ptr<OpenTab>> ShellOpenRoutesHost::windows() const {
    prune();
    std::vector<std::shared_ptr<OpenTab>> out;
    for (const auto& wc : windows_) out.push_back(tabFor(wc));
    return out;
}

std::shared_ptr<OpenTab> ShellOpenRoutesHost::tabShowing(const std::shared_ptr<platform::TabWindow>& tab) const {
    if (!tab) return nullptr;
    prune();
    for (const auto& wc : windows_)
        if (wc->window() == tab) return tabFor(wc);
    return nullptr;
}

std::shared_ptr<OpenTab> ShellOpenRoutesHost::keyWindowTab() const {
    auto& tabs = reviewWCHost().tabs;
    return tabs ? tabShowing(tabs->keyTab()) : nullptr;
}

std::shared_ptr<OpenTab> ShellOpenRoutesHost::mainWindowTab() const {
    auto& tabs = reviewWCHost().tabs;
    return tabs ? tabShowing(tabs->mainTab()) : nullptr;
}

std::shared_ptr<OpenTab> ShellOpenRoutesHost::makeTab(const std::string& fileURL) {
    // Both the tab host and the web views must be set before a controller is created; otherwise
    // the caller gets null.
    if (!reviewWCHost().tabs || !reviewWCHost().webViews) return nullptr;
    return adopt(ReviewWC::create(fileURL));
}

std::shared_ptr<OpenTab> ShellOpenRoutesHost::makeWebTab(const std::string& fileURL) {
    if (!reviewWCHost().tabs || !reviewWCHost().webViews) return nullptr;
    return adopt(ReviewWC::createWebTab(fileURL));
}

std::shared_ptr<OpenTab> ShellOpenRoutesHost::adopt(const std::shared_ptr<ReviewWC>& wc) {
    // Tested before the push, so a half-made window never enters the delegate's list.
    if (!wc->window() || !wc->web) {
        qmrReaderLog("open: a review window could not be made");
        return nullptr;
    }
    prune();
    // Closing the tab takes the window out of the list on the next turn
    // (the review window's own will-close step, through the delegate).
    windows_.push_back(wc);
    // Has to come after the push, as tabFor answers null for a controller outside the list.
    return tabFor(wc);
}

std::optional<std::string> ShellOpenRoutesHost::readerURL(const std::string& pdf, const std::string& orig,
                                                          std::optional<int64_t> page,
                                                          const std::optional<std::string>& verb) {
    // The leading :: selects the free function; without it this member would call itself without
    // end.
    return ::readerURL(pdf, orig, page, verb);
}
