#pragma once
// One option of the kit's lists and pickers. Its value identifies it: the
// values of one list are unique, and they name the rows, the scroll targets
// and the highlight.
#include <optional>
#include <string>

template <typename Value>
struct VKMenuOption {
    Value value;
    std::string label;                 // matched by the query and by type-ahead
    std::optional<std::string> detail; // a second line; matched by the query too
    std::optional<std::string> group;  // a header shows where the group changes
    bool disabled = false;             // shown dimmed; never highlighted or picked

    VKMenuOption(std::string label, Value value, const std::optional<std::string>& detail = {},
                 const std::optional<std::string>& group = {}, bool disabled = false)
        : value(std::move(value)), label(std::move(label)), detail(detail), group(group),
          disabled(disabled) {}

    const Value& id() const { return value; }
    friend bool operator==(const VKMenuOption&, const VKMenuOption&) = default;
};
