/*
 * Opens a group of documents either as one review tab or as a reader tab each, and switches an
 * open group between the two. The stored mode picks the way in `routeDocumentSet`, while
 * `switchDocumentSet` stores a new mode and then rearranges the tabs. No list of groups is held
 * here: each lookup goes through the host's windows and compares the paths the tabs carry.
 */
#include "app/menus/opening/DocumentSets.h"

#include "app/menus/opening/OpeningRoutes.h"
#include "app/support/ConfigDocument.h"
#include "app/support/Stats.h"

#include <algorithm>

namespace {

constexpr const char* kModeKey = "multidoc_open_mode";

// Works on its own copy, so the caller's order survives. Duplicates stay: {b, a} equals {a, b},
// but {a, a} does not equal {a}.
std::vector<std::string> standardizedSorted(std::vector<std::string> paths) {
    for (auto& p : paths) p = OpeningRoutes::standardized(p);
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

DocumentSets::DocumentSets(OpenRoutesHost& host, OpenDestinations& destinations)
    : record([](const std::string& id) { Stats::record(id); }), host_(host), destinations_(destinations) {}

// The config is loaded on every call, so a change takes effect with the next set. A value that is
// not a string, or is an unknown word, reads as none.
std::optional<std::string> DocumentSets::multidocOpenMode() {
    ConfigDict config = loadConfig();
    auto it = config.find(kModeKey);
    if (it == config.end() || !it->is_string()) return std::nullopt;
    std::string mode = it->get<std::string>();
    if (mode == "together" || mode == "separately") return mode;
    return std::nullopt;
}

// The mode is stored unchecked; an unknown one is later read back as none, which
// `routeDocumentSet` takes as "together".
void DocumentSets::setMultidocOpenMode(const std::string& mode) {
    updateConfig([&mode](ConfigDict& config) { config[kModeKey] = mode; });
}

std::shared_ptr<OpenTab> DocumentSets::openSetWindow(const std::vector<std::string>& paths) const {
    const auto want = standardizedSorted(paths);
    for (const auto& tab : host_.windows()) {
        if (!tab || tab->isReader() || tab->windowId() == 0) continue;
        if (standardizedSorted(tab->setPaths()) == want) return tab;
    }
    return nullptr;
}

void DocumentSets::openEachIndividually(const std::vector<std::string>& paths) {
    destinations_.recordRecent(paths);
    OpeningRoutes routes(host_, destinations_);
    std::shared_ptr<OpenTab> firstFound;
    bool openedNew = false;
    for (const auto& path : paths) {
        if (auto tab = routes.openReaderWindow(path)) {
            // A reused reader takes on this list in place of the set it carried before.
            tab->setSetPaths(paths);
            if (!firstFound) firstFound = tab;
        } else {
            routes.openReader(path, std::nullopt, std::nullopt, paths, std::nullopt);
            openedNew = true;
        }
    }
    // A newly opened reader is already in front; otherwise show the first one found.
    if (!openedNew && firstFound) firstFound->makeKeyAndOrderFront();
}

void DocumentSets::applyDocumentSetMode(const std::optional<std::string>& mode,
                                        const std::vector<std::string>& paths) {
    // A mode of none fails this comparison and so opens the set together.
    if (mode == std::optional<std::string>("separately")) {
        openEachIndividually(paths);
        return;
    }
    if (auto tab = openSetWindow(paths)) {
        tab->makeKeyAndOrderFront();
        return;
    }
    destinations_.openReviewDirect(paths, std::nullopt);
}

void DocumentSets::routeDocumentSet(const std::vector<std::string>& paths) {
    applyDocumentSetMode(multidocOpenMode().value_or("together"), paths);
}

void DocumentSets::switchDocumentSet(const std::string& mode, OpenTab& from) {
    std::vector<std::string> set = from.setPaths();
    // A tab that carries no set is judged by the documents it was loaded from.
    if (set.empty()) set = from.sourcePaths();
    if (set.size() < 2) return;
    setMultidocOpenMode(mode);
    record("multidoc.switch_" + mode);

    // Collected before anything opens, so tabs created by the switch are not among them. The
    // comparison is exact: a tab carrying {b, a} is no member of {a, b}.
    std::vector<std::shared_ptr<OpenTab>> members;
    for (const auto& tab : host_.windows())
        if (tab && tab->windowId() != 0 && tab->setPaths() == set) members.push_back(tab);

    if (mode == "separately") {
        // A reader as the starting tab means the set is already separate, so its tabs are only
        // told the state.
        if (from.isReader()) {
            for (const auto& tab : members) tab->pushSetState();
            return;
        }
        openEachIndividually(set);
        // The set's tab goes only once a reader carries the set; otherwise
        // the person would be left with nothing.
        const auto tabs = host_.windows();
        bool carried = std::any_of(tabs.begin(), tabs.end(), [&](const std::shared_ptr<OpenTab>& tab) {
            return tab && tab->isReader() && tab->setPaths() == set;
        });
        if (carried) from.closeWindow();
        return;
    }
    if (!from.isReader()) {
        for (const auto& tab : members) tab->pushSetState();
        return;
    }
    // The review is requested before the readers close. `from` may be among those closed, so it is
    // not used after this point.
    destinations_.openReviewDirect(set, std::nullopt);
    for (const auto& tab : members)
        if (tab->isReader()) tab->closeWindow();
}
