#pragma once
// The drag of an item out of the drag helper on screen: a transparent widget
// laid over the tile (card) or the whole face (glass). A press that moves
// more than 3 points begins one drag of the item's real file (a file list
// and text/uri-list), offered as copy or link; our own windows refuse it.
// A right click offers "Show in File Manager". Main thread only.
#include "platform/Workspace.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VKFileDragSourceView {

// The menu item of a right click.
inline const std::string showInFileManager = "Show in File Manager";
// The private type every drag of ours carries beside the file, so that our
// own drop sites can tell it apart.
inline const std::string ownDragMimeType = "application/x-quillmar-drag-helper-item";

// The file manager that reveals the item; the desktop's (GioWorkspace) until
// set. Tests give a fake.
void setWorkspace(std::shared_ptr<platform::Workspace> workspace);
platform::Workspace &workspace();

// A new transparent view dragging `item` (none: drags nothing, no menu).
// `menu`, when given, replaces the single "Show in File Manager" item with
// the face's own menu: a list of (label, action) pairs.
using MenuItems = std::vector<std::pair<std::string, std::function<void()>>>;
GtkWidget *newFileDragSourceView(std::optional<std::filesystem::path> item, MenuItems menu = {});
void setItem(GtkWidget *view, std::optional<std::filesystem::path> item);

// The content a drag of `item` offers: a GdkFileList (GFile of the real path),
// text/uri-list and the private marker type. The caller unrefs it.
GdkContentProvider *contentFor(const std::filesystem::path &item);

// The desktop's icon for the file at `item` (GIO's "standard::icon" looked up
// in the icon theme), else "application-x-executable"; null when the theme has
// neither. `size` in points. The caller unrefs it.
GdkPaintable *itemIcon(const std::filesystem::path &item, int size);

// Makes a drop target refuse the drag helper's tile (our own item, dropped
// back onto one of our windows). Safe on any GtkDropTarget.
void refuseOwnDrags(GtkDropTarget *target);
// Whether a drop offers our private marker type (a drag of the drag helper's
// tile, wherever it began).
bool isOwnDrop(GdkDrop *drop);

// Tests: the number of drags the view has begun, and a way to feed it a
// press, move and release without a pointer (points in the view).
int dragsBegun(GtkWidget *view);
void simulatePress(GtkWidget *view, double x, double y);
void simulateMove(GtkWidget *view, double x, double y);
void simulateRelease(GtkWidget *view);

} // namespace VKFileDragSourceView
