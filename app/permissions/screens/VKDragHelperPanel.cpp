/*
 * Decides from the event in hand whether the panel may take the keyboard focus, and words its
 * title.
 */
#include "app/permissions/screens/VKDragHelperPanel.h"

namespace VKDragHelperPanel {

bool allowsKey(std::optional<EventPair> event, bool screenReader) {
    if (screenReader)
        return true;
    if (!event || !event->aimedAtPanel)
        return false;
    switch (event->type) {
    case leftMouseDown:
    case rightMouseDown:
    case keyDown:
    case otherMouseDown:
        return true;
    // Mouse moves and unlisted types leave the focus alone even when aimed at the panel.
    default:
        return false;
    }
}

std::string title(const std::string &paneTitle, const std::string &appName) {
    return "Allow " + paneTitle + " for " + appName;
}

} // namespace VKDragHelperPanel
