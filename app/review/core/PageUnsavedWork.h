#pragma once
// What a reader page holds that is written nowhere yet, as short names for a
// person ("form entries", "annotations"): the page answers through
// `__qmrUnsavedWork`; pages without it hold nothing of the kind.
#include "platform/web/WebView.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

inline constexpr const char *kUnsavedWorkJS =
    "(function(){try{return window.__qmrUnsavedWork?JSON.stringify(window.__qmrUnsavedWork()):'[]'}"
    "catch(e){return '[]'}})()";

// The names in the page's answer; none for an answer that is not a JSON list
// of texts (a failed evaluation, a page that threw).
inline std::vector<std::string> unsavedWorkOf(const platform::ScriptResult &result) {
    std::vector<std::string> kinds;
    if (!result.ok || !result.value.is_string())
        return kinds;
    auto list = nlohmann::json::parse(result.value.get<std::string>(), nullptr, false);
    if (!list.is_array())
        return kinds;
    for (const auto &kind : list)
        if (kind.is_string() && !kind.get<std::string>().empty())
            kinds.push_back(kind.get<std::string>());
    return kinds;
}
