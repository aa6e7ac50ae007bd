#pragma once
// One row of the closed-tab stack behind Reopen Closed Tab: what a closed
// review tab showed and how to show it again.
#include <optional>
#include <string>
#include <vector>

struct ClosedTab {
    std::string kind; // "reader", "grid" or "review"
    std::vector<std::string> paths;
    std::optional<std::string> view; // the page's captured view (JSON text)
    std::optional<std::string> mode;
    std::string title;

    friend bool operator==(const ClosedTab&, const ClosedTab&) = default;
};
