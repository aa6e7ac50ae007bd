/*
 * Holds the process-wide appearance in a slot that is never null, so readers dereference it
 * unchecked; setting null installs a fresh default.
 */
#include "platform/Appearance.h"

namespace platform {
namespace {
std::shared_ptr<Appearance>& slot() {
    static std::shared_ptr<Appearance> appearance = std::make_shared<Appearance>();
    return appearance;
}
} // namespace

Appearance& appearance() { return *slot(); }

void setAppearance(std::shared_ptr<Appearance> appearance) {
    slot() = appearance ? std::move(appearance) : std::make_shared<Appearance>();
}

} // namespace platform
