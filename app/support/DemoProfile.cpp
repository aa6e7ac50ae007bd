/*
 * Picks the demo profile from the first source that yields one. The one-argument overload passes
 * the stored process arguments and QMR_DEMO to the three-argument one, so setProcessArguments()
 * must have run before a "--demo" can be seen.
 */
#include "app/support/DemoProfile.h"

#include <algorithm>
#include <cstdlib>

namespace {
std::vector<std::string>& storedArguments() {
    static std::vector<std::string> args;
    return args;
}
} // namespace

void setProcessArguments(std::vector<std::string> args) { storedArguments() = std::move(args); }
const std::vector<std::string>& processArguments() { return storedArguments(); }

std::string qmrDemoProfile(const std::optional<std::string>& explicitProfile,
                           const std::vector<std::string>& args, const char* demoEnv) {
    if (explicitProfile && !explicitProfile->empty()) return *explicitProfile;
    if (demoEnv && *demoEnv) return demoEnv;
    auto it = std::find(args.begin(), args.end(), "--demo");
    if (it != args.end()) {
        auto next = it + 1;
        // The end test comes first because a final "--demo" has no next argument to read.
        if (next != args.end() && next->rfind("--", 0) != 0) return *next;
        return "qa";
    }
    return {};
}

std::string qmrDemoProfile(const std::optional<std::string>& explicitProfile) {
    return qmrDemoProfile(explicitProfile, processArguments(), std::getenv("QMR_DEMO"));
}
