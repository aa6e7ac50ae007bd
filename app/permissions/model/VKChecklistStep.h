#pragma once
// An extra row of the checklist screen that is not a permission: something
// the host application asks the person to do, usually in the desktop's
// Settings. The host registers its steps before the wizard first opens
// (VKPermissionWizard::setChecklistSteps); this application registers none.
#include <functional>
#include <optional>
#include <string>
#include <utility>

struct VKChecklistStep {
    // The caption while the step is under way, when its maker gives none.
    static inline const std::string defaultOutline = "FINISH IN SETTINGS";

    std::string id; // unique among permission and step ids
    std::string title;
    std::string benefit; // the one line under the title
    std::string symbol;  // a symbol key, as ChecklistRow::symbol gives
    std::string buttonLabel;
    std::string outline = defaultOutline; // capitals
    bool isOptional = false;
    std::function<bool()> isDone; // may be empty: never done
    std::function<void()> start;  // may be empty

    static VKChecklistStep make(std::string id, std::string title, std::string benefit,
                                std::string symbol, std::string buttonLabel,
                                std::optional<std::string> outline, bool isOptional,
                                std::function<bool()> isDone, std::function<void()> start) {
        VKChecklistStep step;
        step.id = std::move(id);
        step.title = std::move(title);
        step.benefit = std::move(benefit);
        step.symbol = std::move(symbol);
        step.buttonLabel = std::move(buttonLabel);
        step.outline = outline ? std::move(*outline) : defaultOutline;
        step.isOptional = isOptional;
        step.isDone = std::move(isDone);
        step.start = std::move(start);
        return step;
    }
};
