/*
 * Converts a closed tab to a JSON dictionary and back. Each value's type is tested before it is
 * read, because get<std::string>() throws on a value of another type; malformed records therefore
 * yield nothing instead of an exception.
 */
#include "app/shell/ClosedTab.h"

nlohmann::json ClosedTab::asDict() const {
    nlohmann::json dict = {{"kind", kind}, {"paths", paths}, {"title", title}};
    if (view) dict["view"] = *view;
    if (mode) dict["mode"] = *mode;
    return dict;
}

std::optional<ClosedTab> ClosedTab::fromDict(const nlohmann::json& dict) {
    if (!dict.is_object()) return std::nullopt;
    auto kind = dict.find("kind");
    if (kind == dict.end() || !kind->is_string()) return std::nullopt;
    ClosedTab tab;
    tab.kind = kind->get<std::string>();
    if (tab.kind != "reader" && tab.kind != "grid" && tab.kind != "review") return std::nullopt;
    auto paths = dict.find("paths");
    if (paths == dict.end() || !paths->is_array() || paths->empty()) return std::nullopt;
    for (const auto& p : *paths) {
        // One bad path rejects the whole entry and is not skipped: ["/a.pdf", ""] gives nothing,
        // not a tab with one path.
        if (!p.is_string() || p.get<std::string>().empty()) return std::nullopt;
        tab.paths.push_back(p.get<std::string>());
    }
    auto title = dict.find("title");
    if (title == dict.end() || !title->is_string()) return std::nullopt;
    tab.title = title->get<std::string>();
    if (auto v = dict.find("view"); v != dict.end() && v->is_string()) tab.view = v->get<std::string>();
    if (auto m = dict.find("mode"); m != dict.end() && m->is_string()) tab.mode = m->get<std::string>();
    return tab;
}
