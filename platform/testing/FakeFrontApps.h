#pragma once
// Other applications for tests: what is in front, what the stacking order
// shows, which have quit or hidden, and every activation asked for.
#include "platform/FrontApps.h"

#include <set>
#include <vector>

namespace qmtest {

class FakeFrontApps final : public platform::FrontApps {
public:
    std::optional<platform::FrontApp> front;
    std::optional<platform::FrontApp> byWindowOrder;
    std::set<long> quit, hidden; // by pid
    std::optional<double> clickAge;
    std::vector<platform::FrontApp> activated;

    std::optional<platform::FrontApp> frontmost() const override { return front; }
    std::optional<platform::FrontApp> frontByWindowOrder() const override { return byWindowOrder; }
    bool isRunning(const platform::FrontApp& app) const override { return !quit.count(app.pid); }
    bool isHidden(const platform::FrontApp& app) const override { return hidden.count(app.pid) > 0; }
    void activate(const platform::FrontApp& app) override { activated.push_back(app); }
    std::optional<double> secondsSinceClick() const override { return clickAge; }
};

} // namespace qmtest
