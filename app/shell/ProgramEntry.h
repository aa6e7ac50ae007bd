#pragma once
// The program entry's start-up before the normal launch: the process-wide
// values, then the launch modes at their fixed points.
#include "app/shell/LaunchModes.h"
#include "platform/Application.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct StartupOutcome {
    // The status of the launch mode that ran; none: the normal launch follows.
    std::optional<int> modeStatus;
    // The activation policy the start-up asked for before any application
    // object exists: prohibited once an argument after argument 0 begins
    // with "--"; none when nothing asked.
    std::optional<platform::ActivationPolicy> policy;
};

// The real activation the focus guard's decoy tries (the window layer's);
// without one only the activation hook point is asked.
void setFocusGuardDecoyActivation(std::function<bool()> activate);

// Keeps the arguments, sets the process-wide values and tries the launch
// modes of `table` in order. Arguments that do not begin with "--" (files
// handed to the application) never select a mode.
StartupOutcome runStartup(const std::vector<std::string>& args, const std::vector<LaunchMode>& table);
