#include "app/review/core/DropViews.h"

#include "platform/Application.h"
#include "platform/url/UrlComponents.h"

std::vector<std::string> droppedFilePaths(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        auto parts = platform::UrlComponents::split(uri);
        if (!parts || parts->scheme != "file") continue;
        // Only local files: "file:///p" or "file://localhost/p".
        if (parts->host && !parts->host->empty() && *parts->host != "localhost") continue;
        auto path = platform::percentDecode(parts->path);
        if (!path || path->empty() || path->front() != '/') continue;
        paths.push_back(*path);
    }
    return paths;
}

DragOperation DropTargetRules::dragOperation(const std::vector<std::string>& uris) const {
    return droppedFilePaths(uris).empty() ? DragOperation::none : DragOperation::copy;
}

bool DropTargetRules::performDrop(const std::vector<std::string>& uris, DropPoint point) const {
    auto paths = droppedFilePaths(uris);
    if (paths.empty()) return false;
    if (onDropAt)
        onDropAt(paths, point);
    else if (onDrop)
        onDrop(paths);
    return true;
}

TabKeyAction DropContainer::tabKeyAction(bool isTabKey, unsigned modifiers, size_t tabsInGroup) {
    if (!isTabKey || tabsInGroup <= 1) return TabKeyAction::pass;
    unsigned relevant = modifiers & ~static_cast<unsigned>(platform::modNumLock);
    if (relevant == platform::modControl) return TabKeyAction::selectNext;
    if (relevant == (platform::modControl | platform::modShift)) return TabKeyAction::selectPrevious;
    return TabKeyAction::pass;
}
