#pragma once
// The wizard's one adapter to the floating drag helper: which permissions it
// can serve, the pane it serves a permission on, and for which permission it
// was started. One shared instance, main thread only.
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"

#include <optional>
#include <set>
#include <string>

class VKDragCompanion {
public:
    enum class Mode { manualAdd, notInList };

    static VKDragCompanion &shared();

    // The pane links the helper docks beside.
    static const std::set<std::string> &dragCapablePanes();
    static bool isDragCapable(const VKPermission &permission);

    // The permission the helper shows for now; cleared by hide() and by a
    // matching confirm().
    std::optional<std::string> permissionID;
    // The permission the helper was last started for; only show() changes it.
    std::optional<std::string> lastShownID;
    // The drag helper's panel is up.
    bool isShowing() const;

    // Starts the helper on the permission's pane (nothing at all when the
    // helper does not serve that pane).
    void show(const VKWizardProduct &product, const VKWizardBrand &brand,
              const VKPermission &permission, Mode mode = Mode::manualAdd,
              VKPermissionDragHelper::Arrival arrival = {});
    void hide();
    // Lets the helper show the granted state, only when it shows for `id`.
    void confirm(const std::string &ifFor);

    // The helper's own self-test, then the adapter's checks; prints one line
    // and answers whether both passed.
    static bool selftest();

    // Tests: both ids cleared.
    void resetForTesting();

private:
    VKDragCompanion() = default;
};
