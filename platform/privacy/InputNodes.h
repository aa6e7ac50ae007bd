#pragma once
// Whether this process may read the input devices: a node "event*" in the
// folder that opens for reading (and is closed at once) grants; nodes that all
// refuse deny; no nodes leave it undetermined.
#include "platform/privacy/PrivacySystem.h"

#include <filesystem>

namespace platform::privacy {

InputAccess inputNodesAccess(const std::filesystem::path &folder = "/dev/input");

} // namespace platform::privacy
