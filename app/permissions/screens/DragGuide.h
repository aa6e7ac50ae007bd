#pragma once
// The small guide under the permission screen's buttons for a permission that
// is added to a list in Settings by hand: how to add this application with
// the list's + button, and a tile of the application's mark that drags this
// copy's executable, with an arrow pointing at a dashed outline standing for
// the list. It keeps nothing and calls nothing in the kit; it only presents.
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/screens/VKScene.h"

#include <filesystem>
#include <functional>
#include <string>

struct DragGuide {
    static constexpr double tileSide = 52;
    static constexpr double listHeight = 62;

    VKResolvedBrand brand;
    std::string appName;
    // The pointer is over the tile.
    bool hovering = false;
    bool reduceMotion = false;
    // The pointer entered (true) or left (false) the tile.
    std::function<void(bool)> onHover;

    std::string heading() const;
    static std::string subheading();
    std::string tooltip() const;

    // The guide laid out `width` wide at its natural height.
    VKScene scene(double width) const;

    // What a drag from the tile carries: this executable (resolved), empty
    // when it cannot be read.
    static std::filesystem::path dragFile();
};
