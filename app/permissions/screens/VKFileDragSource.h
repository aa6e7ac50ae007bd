#pragma once
// The drag of an item out of the drag helper, without the toolkit: when a
// press becomes a drag, what the drag carries and which operations a
// destination is offered. The GTK view (ui/VKFileDragSourceView) feeds it the
// pointer and begins the platform drag when `dragged` says so.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

class VKFileDragSource {
public:
    // A pointer position in the view, in points.
    struct Point {
        double x = 0;
        double y = 0;
    };

    // A press must move more than this (points, straight line) to start a drag.
    static constexpr double threshold = 3;

    // Operation masks offered to a destination.
    static constexpr unsigned operationCopy = 1;
    static constexpr unsigned operationLink = 2;
    static constexpr unsigned operationGeneric = 4;

    // The item to drag; none until the face sets it.
    const std::optional<std::filesystem::path> &item() const { return item_; }
    void setItem(std::optional<std::filesystem::path> item) { item_ = std::move(item); }

    // Where the current press went down; none without a press or once the
    // press has started its drag.
    const std::optional<Point> &downAt() const { return downAt_; }

    void pressed(Point at) { downAt_ = at; }
    void released() { downAt_.reset(); }
    // True when this move starts the drag: there is an item and a press, and
    // the pointer is more than `threshold` away from where it went down. The
    // press is then used up, so one press starts at most one drag.
    bool dragged(Point at);

    // What the drag carries: the file:// URI of `path` (made absolute),
    // percent-encoded so that parsing it gives back exactly `path`. Never a
    // copy of the file.
    static std::string pasteboardItem(const std::filesystem::path &path);
    // copy | link | generic (7) for a destination outside this application,
    // 0 inside it: the application never takes its own item.
    static unsigned operationMask(bool outsideApplication);

private:
    std::optional<std::filesystem::path> item_;
    std::optional<Point> downAt_;
};
