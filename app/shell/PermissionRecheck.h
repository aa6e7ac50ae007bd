#pragma once
// One step of the permission timer that runs every 3 s from launch to quit:
// it tells the permission kit's stale recheck whether the file-manager
// extension still works. The kit limits its own re-asks (one per 30 s).
// Main thread only.
#include <functional>
#include <set>
#include <string>

namespace PermissionRecheck {

inline constexpr double interval = 3.0;
// The permission id of the file-manager extension.
inline const std::string extensionID = "findersync";

using StaleTick =
    std::function<void(bool capable, double now, std::function<void(const std::string&)> log)>;

// The extension reads on: capable, whatever the kit still marks lost (its
// tick then clears the mark). It reads off: capable only while the kit has
// not marked it lost, so an extension never switched on asks nothing.
bool capable(bool extensionOn, const std::set<std::string>& lost);
// The catalogue's own probe of the extension; off when the catalogue has no
// such permission.
bool extensionReadsOn();
// The kit's log lines as this application writes them to the system log.
std::string logLine(const std::string& message);
// One step: `capable` from the probe and the kit's lost ids, the wall-clock
// time in seconds since 1970, and a sink that writes logLine() to the system
// log, handed to `stale` (the kit's StaleRecheck::tick unless a test says
// otherwise).
void tick(const StaleTick& stale = {});

} // namespace PermissionRecheck
