#pragma once
// The checklist style's one screen: a header, a row for every permission and
// host step with its state, the footer's "Skip for now" or "Done", and the
// note. Rebuilt by the root view on every refresh; it holds no state.
#include "app/permissions/model/VKChecklistStep.h"
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/screens/ChecklistRow.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKScene.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ChecklistScreen {
    using RowState = ChecklistRow::State;

    VKResolvedBrand brand;
    VKWizardProduct product;
    std::vector<VKPermission> permissions;
    std::vector<VKChecklistStep> steps;
    std::map<std::string, bool> granted;
    std::map<std::string, bool> tickedDead;
    std::optional<std::string> inSettingsID;
    std::function<void(const std::string &)> act;
    std::function<void()> skip;
    std::function<void()> finish;

    // The permissions' items, then the steps'.
    std::vector<VKChecklistItem> items() const;
    // The state of the row with this id.
    RowState rowState(const std::string &id) const;

    // The footer's control: "Skip for now" while a required row is not
    // granted; otherwise "Done", strong when every row is granted and none
    // is under way in Settings, quiet otherwise.
    enum class Footer { skip, quietDone, strongDone };
    Footer footer() const;

    // The whole screen at `width` × `height`. Rows that do not fit the height
    // left scroll (a scroll region); each row's frame is published into
    // `rowFrames` (window coordinates, origin top left) as it is laid out.
    VKScene scene(double width, double height, VKChecklistRowFrames::Value *rowFrames = nullptr) const;

    // 0 to 9 as words ("zero" … "nine"); any other value, negative ones too,
    // in decimal digits.
    static std::string spelled(int n);

    // The sentence after the subject of the header's subtitle, in lower case:
    // "needs two permissions from the desktop. Here is what each one is for."
    // The permissions come from the desktop's privacy settings, so that is
    // where the line says they come from.
    static std::string askLine(int required, int optional);

    // The header's subtitle. With steps: the product's lead line (when it has
    // one), a space, and "Take each step below in order; each one turns Done
    // by itself.". Without: the lead line + " It " + the ask line, or the
    // product name + " " + the ask line; the optional count is taken out of
    // the permission count (never below 0) for the required ones.
    static std::string subtitleText(const VKWizardProduct &product, int permissionCount,
                                    int optionalCount, bool hasSteps);
};
