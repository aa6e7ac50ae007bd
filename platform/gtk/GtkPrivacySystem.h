#pragma once
// The desktop's privacy state over D-Bus: the accessibility bus's status, the
// portal permission store, logind, and (through the accessibility interface)
// other applications' windows. Every call has a short time-out, so a missing
// or stuck service reads as not held.
#include "platform/privacy/PrivacySystem.h"

#include <filesystem>
#include <memory>
#include <string>

namespace platform::gtk {

struct GtkPrivacyOptions {
    // Bus addresses; empty takes the process's session and system buses.
    std::string sessionBus;
    std::string systemBus;
    // Where the input device nodes are.
    std::filesystem::path inputFolder = "/dev/input";
    // The login records read when logind cannot tell; empty: the system's.
    std::filesystem::path loginRecords;
    // The longest a single call may take.
    int timeoutMs = 500;
};

std::shared_ptr<platform::privacy::PrivacySystem>
makeGtkPrivacySystem(GtkPrivacyOptions options = {});

} // namespace platform::gtk
