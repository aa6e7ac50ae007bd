#pragma once
// A script a web view injects into every page it loads, before the page's own
// scripts run (document start) or once the document has been parsed (document
// end). Scripts of one web view run in the order they were added.
#include <string>

namespace platform {

enum class UserScriptTime { documentStart, documentEnd };

struct UserScript {
    std::string source;
    UserScriptTime time = UserScriptTime::documentStart;
    // Pages inside frames never see a main-frame-only script.
    bool mainFrameOnly = true;

    bool operator==(const UserScript&) const = default;
};

} // namespace platform
