#pragma once
// The throw-away settings suite of capture runs: a launch started by the
// capture service with DROVIX_CAPTURE_DEFAULTS_SUITE reads and writes that
// suite instead of the person's own settings, for the whole process. The
// entry routes first of all, before anything reads the standard store.
#include "platform/Defaults.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

// The suite's store when this launch is a capture run; null otherwise. Set
// once at the very start of the process.
extern std::shared_ptr<platform::Defaults> qmrCaptureSettings;

// The prefix every capture suite name begins with (compared case-sensitively).
inline constexpr const char* kCaptureSuitePrefix = "com.tavenhold.drovix-capture.";

// Given an environment, makes the named suite the process's standard store
// and returns it; nothing changes (null) unless DROVIX_CAPTURE_RUN is present
// and not empty and DROVIX_CAPTURE_DEFAULTS_SUITE begins with the prefix.
std::shared_ptr<platform::Defaults> qmrRouteSettingsToCaptureSuite(const std::map<std::string, std::string>& env);

// The "--selftest-capture-settings" runner: prints its lines through `print`
// (standard output by default) and returns 0 passed, 1 failed, 4 not measured
// (no settings of the person's own to look at).
int qmrCaptureSettingsSelftest(const std::function<void(const std::string&)>& print = {});
