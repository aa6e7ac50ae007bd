#pragma once
// A drag helper host with only what opening a pane needs of the desktop: the
// settings processes found through /proc and started from PATH, as on the
// desktop; no windows, no screens, no panel.
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKSettingsProcess.h"

#include <unistd.h>

class ProcessOnlyHost final : public VKDragHelperHost {
public:
    std::unique_ptr<VKDragHelperPanelWindow> makePanel(const std::shared_ptr<VKDragHelperModel> &,
                                                       VKPermissionDragHelper::Style,
                                                       const std::string &,
                                                       std::function<void()>) override {
        return nullptr;
    }
    std::vector<VKPermissionDragHelper::WindowInfo> onScreenWindows() override { return {}; }
    std::vector<std::int32_t> settingsPIDs() override { return VKSettingsProcess::running(); }
    std::optional<std::int32_t> frontmostPID() override { return std::nullopt; }
    std::int32_t ownPID() override { return std::int32_t(::getpid()); }
    std::optional<std::int32_t> secureInputPID() override { return std::nullopt; }
    std::vector<VKPermissionDragHelper::Screen> screens() override { return {}; }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override { return std::nullopt; }
    void returnToApp() override {}
    std::optional<std::int32_t> startSettings(const std::string &panel) override {
        return VKSettingsProcess::start(panel);
    }
};
