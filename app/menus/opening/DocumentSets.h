#pragma once
// Document sets: two or more reader documents opened at once, shown either
// together (one tab running the engine's review page over all of them) or
// separately (a reader tab each, every one knowing the whole set). The
// person switches between the two from the page ("multidoc"); the choice is
// stored under "multidoc_open_mode" and decides how the next set opens.
//
// A set is nothing but the `setPaths` of its tabs. Finding the set's tab
// compares standardized, sorted paths; switching compares `setPaths` exactly,
// in order.
//
// Main thread only. Construct over the routes' host and destinations when
// needed; nothing is kept between calls.
#include "app/menus/opening/OpenDestinations.h"
#include "app/menus/opening/OpenRoutesHost.h"
#include "app/menus/opening/OpenTab.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DocumentSets {
public:
    DocumentSets(OpenRoutesHost& host, OpenDestinations& destinations);

    // The stored way of opening a set: "together", "separately", or none for
    // a missing or any other value.
    static std::optional<std::string> multidocOpenMode();
    static void setMultidocOpenMode(const std::string& mode);

    // The tab showing the set together (not a reader, window present) whose
    // set holds the same paths in any order; null when there is none.
    std::shared_ptr<OpenTab> openSetWindow(const std::vector<std::string>& paths) const;

    // Opens every path in a reader tab of its own, each carrying the whole
    // list as its set; a document already open in a reader is reused.
    void openEachIndividually(const std::vector<std::string>& paths);

    // Opens a set the given way: "separately" a reader each; anything else
    // brings the set's tab forward, or starts a review run of the set.
    void applyDocumentSetMode(const std::optional<std::string>& mode, const std::vector<std::string>& paths);
    // applyDocumentSetMode with the stored mode.
    void routeDocumentSet(const std::vector<std::string>& paths);

    // The person's switch in tab `from`: "separately" or "together" (any
    // other mode reads as together). A set of fewer than two paths does
    // nothing, not even the count. Stores the mode, counts the switch, then
    // replaces the set's tab by its readers or the readers by one set tab;
    // when the set is already shown that way, its tabs are told the state.
    void switchDocumentSet(const std::string& mode, OpenTab& from);

    // Usage counting, replaceable by tests.
    std::function<void(const std::string&)> record;

private:
    OpenRoutesHost& host_;
    OpenDestinations& destinations_;
};
