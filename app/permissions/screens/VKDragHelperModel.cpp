/*
 * Holds the state behind one panel and words its texts from it. The names, mode and item are fixed
 * at construction; only the granted flag changes later. setGranted() stores the new flag and then
 * calls the observers, which can read the texts again to get the granted wording.
 */
#include "app/permissions/screens/VKDragHelperModel.h"

#include <utility>
#include <vector>

VKDragHelperModel::VKDragHelperModel(std::string appName, std::string paneTitle,
                                     VKPermissionDragHelper::Mode mode, std::filesystem::path item,
                                     VKPermissionDragHelper::Skin skin,
                                     VKPermissionDragHelper::Accent accent)
    : appName_(std::move(appName)), paneTitle_(std::move(paneTitle)), mode_(mode),
      item_(item.empty() ? VKPermissionDragHelper::bundleItem() : std::move(item)), skin_(skin),
      accent_(std::move(accent)) {}

VKColor VKDragHelperModel::accent(bool dark) const {
    return accent_ ? accent_(dark) : systemAccent;
}

void VKDragHelperModel::setGranted(bool granted) {
    if (granted_ == granted)
        return;
    // Stored before the calls, so observers read the new value, and one that sets the same value
    // again returns at the check above.
    granted_ = granted;
    // An observer may unobserve itself or another while we call them: walk a
    // copy of the ids and skip those gone meanwhile.
    std::vector<int> ids;
    // Ids ascend in the map, so observers run in the order they registered. One added during the
    // round is not in this copy and waits for the next change.
    for (const auto &entry : observers_)
        ids.push_back(entry.first);
    for (int id : ids) {
        auto found = observers_.find(id);
        if (found == observers_.end())
            continue;
        // A copy, because an observer that unobserves itself erases the map's entry, which would
        // destroy the function while it runs.
        auto observer = found->second;
        observer();
    }
}

int VKDragHelperModel::observe(std::function<void()> observer) {
    // Ids are not reused, so a stale one cannot remove a later observer.
    int id = nextObserver_++;
    observers_[id] = std::move(observer);
    return id;
}

void VKDragHelperModel::unobserve(int id) {
    observers_.erase(id);
}

std::string VKDragHelperModel::headline() const {
    // Granted is tested before the mode, so both modes end in the same sentence.
    if (granted_)
        return appName_ + " can now use " + paneTitle_;
    if (mode_ == VKPermissionDragHelper::Mode::notInList)
        return "Not listed? Drag " + appName_ + " up to allow " + paneTitle_;
    return "Drag " + appName_ + " to the list above to allow " + paneTitle_;
}

std::string VKDragHelperModel::glassLine() const {
    if (granted_)
        return "Can now use " + paneTitle_;
    if (mode_ == VKPermissionDragHelper::Mode::notInList)
        return "Not listed? Drag up to allow " + paneTitle_;
    return "Drag up to allow " + paneTitle_;
}

std::string VKDragHelperModel::accessibilityHeadline() const {
    if (granted_)
        return headline();
    return "Allow " + paneTitle_ + " for " + appName_ + ". Drag the " + appName_ +
           " tile up into the list, or press the plus button under the list and select " +
           appName_ + ".";
}
