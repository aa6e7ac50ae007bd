#pragma once
// The opening routes' view of the application: the delegate's review windows
// (AppDelegate.windows), the tab group host that knows which one is key, new
// review windows, and the reader address.
//
// Main thread only. One lives for the whole process, so the tab adapters it
// hands out stay valid for as long as their windows do.
#include "app/menus/opening/OpenRoutesHost.h"
#include "app/shell/ReviewOpenTab.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

class ReviewWC;
namespace platform {
class TabWindow;
}

class ShellOpenRoutesHost final : public OpenRoutesHost {
public:
    // `windows` is the delegate's list; it outlives this host.
    explicit ShellOpenRoutesHost(std::vector<std::shared_ptr<ReviewWC>>& windows,
                                 std::function<bool()> agentIsOpening = {});

    std::vector<std::shared_ptr<OpenTab>> windows() const override;
    std::shared_ptr<OpenTab> keyWindowTab() const override;
    std::shared_ptr<OpenTab> mainWindowTab() const override;
    std::shared_ptr<OpenTab> makeTab(const std::string& fileURL) override;
    std::shared_ptr<OpenTab> makeWebTab(const std::string& fileURL) override;
    bool agentIsOpening() const override { return agentIsOpening_ && agentIsOpening_(); }
    std::optional<std::string> readerURL(const std::string& pdf, const std::string& orig,
                                         std::optional<int64_t> page,
                                         const std::optional<std::string>& verb) override;

    // The adapter of a window of the list; null for a window not in it.
    std::shared_ptr<ReviewOpenTab> tabFor(const std::shared_ptr<ReviewWC>& controller) const;

private:
    // Drops windows whose tab was closed, and their adapters.
    void prune() const;
    // Appends a new window to the list; null when it has no window or view.
    std::shared_ptr<OpenTab> adopt(const std::shared_ptr<ReviewWC>& wc);
    std::shared_ptr<OpenTab> tabShowing(const std::shared_ptr<platform::TabWindow>& tab) const;

    std::vector<std::shared_ptr<ReviewWC>>& windows_;
    std::function<bool()> agentIsOpening_;
    mutable std::map<const ReviewWC*, std::shared_ptr<ReviewOpenTab>> tabs_;
};
