#pragma once
// The reconnect page's model: the rows, their last known states, the rows
// whose fix is running, and the label each row last showed when connected.
// Main queue only. Observers hear every change of `statuses` or `acting`.
#include "app/reconnect/VKReconnectItem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VKReconnectModel : public std::enable_shared_from_this<VKReconnectModel> {
public:
    VKReconnectModel(VKReconnectProduct product, std::vector<VKReconnectItem> items,
                     std::optional<std::string> movedFrom,
                     std::map<std::string, std::string> lastConnected = {});

    const std::map<std::string, VKReconnectStatus> &statuses() const { return statuses_; }
    const std::set<std::string> &acting() const { return acting_; }
    const std::vector<VKReconnectItem> &items() const { return items_; }
    const VKReconnectProduct &product() const { return product_; }
    const std::optional<std::string> &movedFrom() const { return movedFrom_; }
    const std::map<std::string, std::string> &lastConnected() const { return lastConnected_; }

    // Every row that is not optional reads connected.
    bool allConnected() const;
    // Reads every row once, one after another; `done` (may be empty) after
    // the last. A row whose fix runs is skipped.
    void refresh(std::function<void()> done = {});
    // Runs the row's fix, then reads every row; `done` (may be empty) after.
    void run(const VKReconnectItem &item, std::function<void()> done = {});
    // The line under the row's title.
    std::string subtitle(const VKReconnectItem &item) const;

    using ObserverToken = std::uint64_t;
    ObserverToken observe(std::function<void()> changed);
    void removeObserver(ObserverToken token);

private:
    void changed();

    std::map<std::string, VKReconnectStatus> statuses_;
    std::set<std::string> acting_;
    std::vector<VKReconnectItem> items_;
    VKReconnectProduct product_;
    std::optional<std::string> movedFrom_;
    std::map<std::string, std::string> lastConnected_;
    std::map<ObserverToken, std::function<void()>> observers_;
    ObserverToken nextToken_ = 1;
};
