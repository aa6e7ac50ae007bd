#pragma once
// One row of the checklist: its icon, title, benefit and the control that
// moves it on, or, while its step is under way in Settings, a dashed
// placeholder that starts the step again. The row is 70 points high plus its
// benefit's extra height and reports whether its text fits.
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKScene.h"

#include <functional>
#include <string>

struct ChecklistRow {
    enum class State { done, next, waiting, inSettings, repair };

    VKResolvedBrand brand;
    VKChecklistItem item;
    State state = State::waiting;
    std::function<void()> act;

    // The row at `width`, its height rowHeight(); it reports its fit
    // (VKChecklistFit::report) as it is laid out. Its controls' ids are
    // "row:" + the item's id.
    VKScene scene(double width) const;
    double rowHeight() const;

    // The height a benefit text adds beyond the two lines a row allows for:
    // the text in the 12-point UI font within 304 points, less two lines
    // ("Xg", line feed, "Xg"), rounded up, never below 0; 0 while
    // VKChecklistFit::growRows is off.
    static double benefitExtra(const std::string &benefit);

    // The symbol key of a permission's row: by its pane first
    // ("accessibility", "camera.viewfinder", "keyboard", "internaldrive",
    // "mic", "video", "gearshape.2", "power"), then by a key word in its
    // lower-case id ("notif", "location", "bluetooth", "calendar", "contact",
    // "photo", "extension", "finder", in this order), else "lock.shield". The
    // toolkit maps keys to icons.
    static std::string symbol(const VKPermission &permission);

    // What a screen reader says for a done row's "Done" label (the item
    // tagged "done:" + id): the item's name followed by " is done".
    static std::string doneAccessibleName(const VKChecklistItem &item);
    // The placeholder's name and hint while the step is under way in Settings.
    static std::string placeholderAccessibleName(const VKChecklistItem &item);
    static inline const std::string placeholderHint = "Starts this step again";
};
