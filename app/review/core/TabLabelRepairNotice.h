#pragma once
// The notice a tab-label repair posts for a window it retitled, rebuilt or
// split off; its user info holds a sentence for the person under "msg".
// Observers hear the notices of one tab window, on the main queue after
// post() has returned, for as long as their owner lives. Main thread only.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace platform {
class TabWindow;
}

namespace TabLabelRepairNotice {

void observe(const platform::TabWindow& window, std::weak_ptr<const void> owner,
             std::function<void(const nlohmann::json& userInfo)> observer);
void post(const platform::TabWindow& window, nlohmann::json userInfo);

} // namespace TabLabelRepairNotice
