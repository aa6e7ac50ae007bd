#pragma once
// A desktop privacy state for tests: every answer is a field the test sets,
// and every settings panel asked for is kept.
#include "platform/privacy/PrivacySystem.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qmtest {

class FakePrivacySystem final : public platform::privacy::PrivacySystem {
public:
    bool accessibility = false;
    std::set<std::string> screenCaptureApps; // app ids the store grants
    platform::privacy::InputAccess input = platform::privacy::InputAccess::undetermined;
    bool otherWindows = false;
    std::optional<std::time_t> login;
    double uptime = 0;
    bool panelOpens = true;
    std::vector<std::string> panelsOpened;

    bool accessibilityEnabled() override { return accessibility; }
    bool screenCaptureAllowed(const std::string &appId) override {
        return screenCaptureApps.count(appId) > 0;
    }
    platform::privacy::InputAccess inputAccess() override { return input; }
    bool canReadOtherWindows() override { return otherWindows; }
    std::optional<std::time_t> loginTime() override { return login; }
    double uptimeSeconds() override { return uptime; }
    bool openSettingsPanel(const std::string &panel) override {
        panelsOpened.push_back(panel);
        return panelOpens;
    }
};

} // namespace qmtest
