#pragma once
// The menu picker's rules and its small state machine, apart from the view
// (ui/VKMenuPicker): the chosen option, the accessibility adjustment, and
// what a click and each popup close reason do to the open flag, the focus
// and the swallowing of the click that ended a popup. Main thread only.
#include "menukit/VKMenuOption.h"
#include "menukit/VKPopupClose.h"
#include "platform/Dispatch.h"

#include <optional>
#include <vector>

enum class VKAdjustDirection { increment, decrement, other };

namespace VKMenuPickerRules {

// The first option whose value is the selection; none when no option has it.
template <typename Value>
const VKMenuOption<Value>* current(const std::vector<VKMenuOption<Value>>& options,
                                   const Value& selection) {
    for (const auto& o : options)
        if (o.value == selection) return &o;
    return nullptr;
}

// The selection after an accessibility adjustment, or none when nothing
// changes: steps over the enabled options without wrapping; a selection that
// is not among them moves to the first enabled option.
template <typename Value>
std::optional<Value> adjusted(const std::vector<VKMenuOption<Value>>& options,
                              const Value& selection, VKAdjustDirection direction, bool enabled) {
    if (!enabled) return std::nullopt;
    std::vector<const Value*> values;
    for (const auto& o : options)
        if (!o.disabled) values.push_back(&o.value);
    long i = -1;
    for (size_t k = 0; k < values.size(); ++k)
        if (*values[k] == selection) {
            i = long(k);
            break;
        }
    if (i < 0) return values.empty() ? std::nullopt : std::optional<Value>(*values.front());
    switch (direction) {
    case VKAdjustDirection::increment:
        if (size_t(i + 1) < values.size()) return *values[size_t(i + 1)];
        return std::nullopt;
    case VKAdjustDirection::decrement:
        if (i >= 1) return *values[size_t(i - 1)];
        return std::nullopt;
    case VKAdjustDirection::other: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace VKMenuPickerRules

class VKMenuPickerState {
public:
    // How long after an ownField close a click on the field is swallowed.
    static constexpr platform::Duration kSwallow = std::chrono::milliseconds(500);

    bool open() const { return open_; }
    bool swallowTap() const { return swallowTap_; }
    int popup() const { return popup_; }

    // A click on the field (or its keyboard activation). Returns the new
    // open flag when it toggles, none when the click was swallowed.
    std::optional<bool> buttonAction();
    void setOpen(bool open) { open_ = open; }
    void setPopup(int token) { popup_ = token; }
    // The popup ended. Returns whether keyboard focus goes back to the field.
    // ownField swallows the button actions of the next 0.5 s (on the main
    // queue's clock), so the click that ended the popup does not reopen it.
    bool closed(VKPopupClose reason);

private:
    bool open_ = false;
    bool swallowTap_ = false;
    int popup_ = 0;
    platform::Timer swallowTimer_;
};
