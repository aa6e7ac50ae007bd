#pragma once
// What the drag helper's panel shows and speaks: the item to drag, the pane,
// the mode and whether the permission has been granted. One model per
// presentation; the controller flips `granted` once the probe reads granted,
// and the faces redraw through their observers. Main thread only.
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "menukit/VKColor.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

class VKDragHelperModel {
public:
    // The desktop's default accent (the blue GTK's Adwaita theme uses), for
    // both appearances; used when the caller gives no accent.
    static constexpr VKColor systemAccent{0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0, 1};

    // An empty `item` stands for this application's own item
    // (VKPermissionDragHelper::bundleItem()); an empty `accent` for systemAccent.
    VKDragHelperModel(std::string appName, std::string paneTitle, VKPermissionDragHelper::Mode mode,
                      std::filesystem::path item, VKPermissionDragHelper::Skin skin,
                      VKPermissionDragHelper::Accent accent);

    const std::string &appName() const { return appName_; }
    const std::string &paneTitle() const { return paneTitle_; }
    VKPermissionDragHelper::Mode mode() const { return mode_; }
    const std::filesystem::path &item() const { return item_; }
    const VKPermissionDragHelper::Skin &skin() const { return skin_; }
    // The brand accent for the dark (true) or light (false) appearance, as
    // given: the faces pass it through VKDragHelperContrast::legible.
    VKColor accent(bool dark) const;

    bool granted() const { return granted_; }
    // Tells every observer when the value changes; setting the same value
    // again tells nobody.
    void setGranted(bool granted);

    // Observers are called on the main thread after `granted` changes. The
    // returned id unregisters it; an observer may unobserve itself (or
    // another) while being called.
    int observe(std::function<void()> observer);
    void unobserve(int id);

    // The card's instruction: names the item and the pane, never an em dash.
    std::string headline() const;
    // The glass face's short line under the item's name.
    std::string glassLine() const;
    // What a screen reader reads for the instruction: both ways of granting
    // (drag the tile, or the list's plus button) while not granted; the
    // headline once granted.
    std::string accessibilityHeadline() const;

private:
    std::string appName_;
    std::string paneTitle_;
    VKPermissionDragHelper::Mode mode_;
    std::filesystem::path item_;
    VKPermissionDragHelper::Skin skin_;
    VKPermissionDragHelper::Accent accent_;
    bool granted_ = false;
    int nextObserver_ = 1;
    std::map<int, std::function<void()>> observers_;
};
