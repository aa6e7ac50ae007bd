/*
 * Keeps the process's one set of openers in a function-local static that starts null and is
 * replaced whole.
 */
#include "app/review/tools/ToolOpeners.h"

#include <utility>

namespace {

std::shared_ptr<ToolOpeners> &openersSlot() {
    static std::shared_ptr<ToolOpeners> openers;
    return openers;
}

} // namespace

std::shared_ptr<ToolOpeners> ToolOpeners::shared() {
    return openersSlot();
}

void ToolOpeners::setShared(std::shared_ptr<ToolOpeners> openers) {
    openersSlot() = std::move(openers);
}
