/*
 * Decides when pointer movement turns into a drag, using the item and press position held in the
 * object, and builds the URI and operation mask that go with it.
 */
#include "app/permissions/screens/VKFileDragSource.h"

#include "platform/url/UrlComponents.h"

#include <cmath>

bool VKFileDragSource::dragged(Point at) {
    if (!item_ || !downAt_)
        return false;
    // A move of (2, 2) measures about 2.83 and is ignored; (3, 1) measures about 3.16 and counts.
    if (std::hypot(at.x - downAt_->x, at.y - downAt_->y) <= threshold)
        return false;
    downAt_.reset();
    return true;
}

std::string VKFileDragSource::pasteboardItem(const std::filesystem::path &path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    return platform::fileURLForPath(absolute.string());
}

unsigned VKFileDragSource::operationMask(bool outsideApplication) {
    return outsideApplication ? (operationCopy | operationLink | operationGeneric) : 0;
}
