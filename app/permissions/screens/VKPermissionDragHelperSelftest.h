#pragma once
// The drag helper's self-test with the rules it checks handed in, so a test
// can break one rule and see exactly the checks that catch it.
// VKPermissionDragHelper::selftest() runs it with the real rules and prints
// the line on standard output.
#include "app/permissions/screens/VKDragHelperPanel.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace VKDragHelperSelftest {

struct Rules {
    std::function<VKRect(double height, const VKRect &under, const VKRect &visibleFrame,
                         std::optional<double> width)>
        place = [](double height, const VKRect &under, const VKRect &visibleFrame,
                   std::optional<double> width) {
            return VKPermissionDragHelper::place(height, under, visibleFrame, width);
        };
    std::function<bool(const VKRect &, const VKRect &)> sameFrame =
        VKPermissionDragHelper::sameFrame;
    std::function<std::optional<std::string>(
        const std::vector<VKPermissionDragHelper::WindowInfo> &, std::optional<std::int32_t>,
        std::int32_t, std::optional<std::int32_t>)>
        yieldReason = VKPermissionDragHelper::yieldReason;
    std::function<std::optional<VKPermissionDragHelper::Pane>(const std::string &)>
        paneFromSettingsURL = VKPermissionDragHelper::paneFromSettingsURL;
    std::function<VKPermissionDragHelper::Style(std::optional<VKPermissionDragHelper::Style>,
                                                const std::optional<std::string> &)>
        resolvedStyle = VKPermissionDragHelper::resolvedStyle;
    std::function<bool(std::optional<VKDragHelperPanel::EventPair>, bool)> allowsKey =
        VKDragHelperPanel::allowsKey;
};

struct Result {
    bool passed = false;
    // The one line the self-test prints, line feed included.
    std::string line;
    // The labels of the failed checks, in check order.
    std::vector<std::string> failed;
};

// Runs every check; writes nothing. Creates and removes its own fixture
// folder under the temporary folder.
Result run(const Rules &rules = {});

// The fixed line printed when every check passed.
inline const std::string okLine =
    "drag-helper selftest OK (placement 9, panes 4 + 3 decoys, titles 2, relaunch 4, payload 6, "
    "style 4, "
    "skins 3, glass 2, copy 66, contrast 6, yield 9, churn 2, key 6)\n";

} // namespace VKDragHelperSelftest
