#pragma once
// The demo profile: a text naming a demonstration data set for the welcome
// page and capture renders; empty means no demo.
#include <optional>
#include <string>
#include <vector>

// The process's arguments, kept by the program entry for later readers.
void setProcessArguments(std::vector<std::string> args);
const std::vector<std::string>& processArguments();

// In this order: the explicit profile when given and not empty; QMR_DEMO when
// set and not empty; after an argument "--demo", the argument that follows
// unless it begins with "--" (else "qa"); otherwise empty.
std::string qmrDemoProfile(const std::optional<std::string>& explicitProfile = std::nullopt);
// The same over given arguments and a given QMR_DEMO value (tests).
std::string qmrDemoProfile(const std::optional<std::string>& explicitProfile,
                           const std::vector<std::string>& args, const char* demoEnv);
