#pragma once
// The engine's private state, shared by its source files.
#include "app/notices/VKNoticeContent.h"
#include "app/notices/VKNoticeDisplay.h"
#include "app/notices/VKNoticePanel.h"
#include "app/notices/NoticeWirePost.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VKNoticeInternal {

struct State {
    std::shared_ptr<VKNoticeDisplay> display;
    std::unique_ptr<VKNoticePanel> panel; // kept for the process once made
    std::optional<VKNoticeContent> current;
    std::vector<VKNoticeContent> waiting;
    platform::Timer ticker;
    long token = 0; // moves at every presentation
    VKNoticeButtonFrames buttonFrames;
    std::optional<VKNoticeContent> lastShown;
    std::optional<VKNoticeContent> lastPresented;
    std::optional<std::string> appName;
    std::optional<std::vector<std::string>> arguments;
    int sharingType = 1;
    std::shared_ptr<platform::Defaults> placementStore; // null: the standard store
    std::shared_ptr<NoticeWireBus> wireBus;
    bool listening = false;                    // a subscription is live on wireBus
    std::vector<platform::MonoTime> recent;    // shown wire posts, oldest first
};

State& state();

} // namespace VKNoticeInternal
