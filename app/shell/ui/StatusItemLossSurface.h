/*
 * Forwards the calls of PermissionLossSurface to a tray status item that it refers to but does not
 * own.
 */
#pragma once
// The status item as the permission-loss mark's surface.
#include "app/shell/PermissionLossMark.h"
#include "platform/gtk/StatusItem.h"

class StatusItemLossSurface final : public PermissionLossSurface {
public:
    // `item` outlives this surface.
    explicit StatusItemLossSurface(platform::gtk::StatusItem& item) : item_(item) {}

    int iconSide() const override { return platform::gtk::StatusItem::iconSide; }
    void setDot(const std::optional<Dot>& dot) override {
        if (!dot) {
            item_.setDot(std::nullopt);
            return;
        }
        // The surface and the status item each have a dot type of their own, so the values are
        // carried across field by field, without scaling.
        item_.setDot(platform::gtk::StatusIconDot{dot->x, dot->y, dot->side, dot->rgb});
    }
    void setToolTip(const std::string& text) override { item_.setToolTip(text); }
    void setAccessibleLabel(const std::string& text) override { item_.setAccessibleName(text); }

private:
    platform::gtk::StatusItem& item_;
};
