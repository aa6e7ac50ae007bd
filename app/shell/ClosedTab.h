#pragma once
// One row of the closed-tab stack behind Reopen Closed Tab: what a closed
// review tab showed and how to show it again. The same dictionary is the
// first part of a row of the open-tab record.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

struct ClosedTab {
    std::string kind; // "reader", "grid" or "review"
    std::vector<std::string> paths;
    std::optional<std::string> view; // the page's captured view (JSON text)
    std::optional<std::string> mode;
    std::string title;

    // "kind", "paths" and "title" always; "view" and "mode" only when present.
    nlohmann::json asDict() const;
    // An entry only for an object whose "kind" is one of the three kinds,
    // whose "paths" is a list of at least one string with none empty and whose
    // "title" is a string (it may be empty); a "view" or "mode" that is not a
    // string is left out. Paths are not checked against the disk here.
    static std::optional<ClosedTab> fromDict(const nlohmann::json& dict);

    friend bool operator==(const ClosedTab&, const ClosedTab&) = default;
};
