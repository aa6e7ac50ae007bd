#pragma once
// The other copies of the running application that the desktop lists under
// its identifier, and the names they are listed by: the permission screen
// tells the person that the switch may wear one of them.
#include <optional>
#include <string>
#include <vector>

namespace VKBundleTwins {

// The names of the other copies registered under `bundleID` (default: the
// running copy's identifier), leaving out `selfRoot` (links resolved); no
// repeats, in the registry's order.
std::vector<std::string> scan(const std::optional<std::string> &bundleID,
                              const std::string &selfRoot);
// scan of the running copy, worked out once per process.
const std::vector<std::string> &all();
// The names a copy is listed by: its bundle.info "displayName" and "name",
// then its program's file name ("executable"); no two that differ only in
// case. Nothing for a folder without bundle.info.
std::vector<std::string> listedNames(const std::string &root);
// The running copy's listed names, then all(), without `name` and without
// repeats (case ignored).
std::vector<std::string> names(const std::string &differingFrom);
// bundle.info "displayName", else "name", else the root's folder name.
std::string displayName(const std::string &root);

} // namespace VKBundleTwins
