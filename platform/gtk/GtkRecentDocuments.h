#pragma once
// The desktop's recently used documents over the toolkit's recent manager.
#include "platform/RecentDocuments.h"

#include <memory>

namespace platform::gtk {

std::shared_ptr<platform::RecentDocuments> makeGtkRecentDocuments();

} // namespace platform::gtk
