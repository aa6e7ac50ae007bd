#pragma once
// The drop targets of a review window, as rules without a toolkit: the
// container (the window's content, which the web view fills) and the overlay
// laid over the web view in drag mode 3. The views in app/review/ui feed them
// what a drag carries and the keys the container sees.
//
// Main thread only.
#include "platform/web/WebView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct DropPoint {
    double x = 0;
    double y = 0;
};

// The file addresses among the addresses a drag carries (a "text/uri-list"
// or the file list of the toolkit, as "file:" addresses), decoded to paths, in
// the drag's order. Text, web links and malformed addresses are left out.
std::vector<std::string> droppedFilePaths(const std::vector<std::string>& uris);

enum class DragOperation { none, copy };

// What both drop views share: the two callbacks and the accept and drop rules.
class DropTargetRules {
public:
    // Called with the dropped paths.
    std::function<void(const std::vector<std::string>&)> onDrop;
    // Called with the paths and the drop point in the receiving view's own
    // coordinates (origin at its top-left corner); preferred over onDrop.
    std::function<void(const std::vector<std::string>&, DropPoint)> onDropAt;

    // Entered and updated: copy when the drag carries at least one file.
    DragOperation dragOperation(const std::vector<std::string>& uris) const;
    // Delivers the paths; false (nothing called) when the drag has no file.
    // A drop with neither callback set still answers true.
    bool performDrop(const std::vector<std::string>& uris, DropPoint point) const;
};

// What Control-Tab does in the container.
enum class TabKeyAction { pass, selectNext, selectPrevious };

class DropContainer : public DropTargetRules {
public:
    DropContainer(double width, double height) : width(width), height(height) {}

    // A Tab key with exactly Control selects the next tab, with exactly
    // Control and Shift the previous one, when the window's group holds more
    // than one tab; anything else (one tab, Alt or Caps Lock held, another
    // key) goes on to the normal handling. Num Lock does not count.
    static TabKeyAction tabKeyAction(bool isTabKey, unsigned modifiers, size_t tabsInGroup);

    double width;
    double height;
};

class DropOverlay : public DropTargetRules {
public:
    DropOverlay(double width, double height, std::weak_ptr<platform::WebView> web)
        : width(width), height(height), web(std::move(web)) {}

    // Whether pointer and scroll events on the overlay still have a page to
    // go to; once the web view is gone they are dropped.
    bool forwardsEvents() const { return !web.expired(); }

    double width;
    double height;
    std::weak_ptr<platform::WebView> web;
};
