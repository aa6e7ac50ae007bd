/*
 * Maps feature cases to text ids and back through two parallel tables. Both must keep the
 * declaration order of DrovixFeature, because a case's numeric value is its index.
 */
#include "app/support/DrovixFeature.h"

namespace {
using enum DrovixFeature;
constexpr std::array<DrovixFeature, 16> kAll = {
    signin,  onboarding, open,     sync,       save,    share, search,    ai,
    capture, playback,   settings, permission, network, other, importing, exporting};
constexpr std::array<std::string_view, 16> kRaw = {
    "signin",  "onboarding", "open",     "sync",       "save",    "share", "search", "ai",
    "capture", "playback",   "settings", "permission", "network", "other", "import", "export"};
} // namespace

const std::array<DrovixFeature, 16>& allDrovixFeatures() {
    return kAll;
}

std::string_view rawValue(DrovixFeature feature) {
    // importing has the value 14, so it gives kRaw[14], "import".
    return kRaw.at(static_cast<size_t>(feature));
}

std::optional<DrovixFeature> drovixFeature(std::string_view raw) {
    for (size_t i = 0; i < kRaw.size(); ++i)
        if (kRaw[i] == raw)
            return kAll[i];
    return std::nullopt;
}
