#pragma once
// The review window's search commands as the application wires them:
// "readersearch" (the open document) and "search" (the folders around the
// window's documents). Called once at start-up, beside ReviewTools::install.
#include "app/library/search/QMSearchIndex.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace SearchCommands {

void install();

// The indexed answer of a folder search (ReviewWC::indexedSearchPayload) with
// a stop: the exact or fuzzy search, and the fuzzy preview of an exact search
// that found nothing, end early once `stop` answers true. Only the documents
// `within` (the search's candidates) are listed, whatever other folders the
// index holds. Runs on the index queue.
nlohmann::json indexedPayload(QMSearchIndex &index, const std::string &q, const std::string &mode,
                              const std::vector<std::string> &dirs,
                              const QMSearchIndex::Within &within,
                              const std::function<bool()> &stop);

// A hit of a folder search that was opened in a tab of its own: the reader
// of that document asks for it once it shows ("readersearch" with "opened"),
// and outlines the hit on its page. Main thread only.
struct OpenedHit {
    std::string path;
    long long page = 0;
    std::string term; // what the reader searches for to outline the hit
};
// Keeps the hit for its document's reader; a later one for the same
// document replaces it.
void keepOpenedHit(OpenedHit hit);
// The hit kept for this document at this page, forgotten as it is taken;
// none when there is none or it was kept more than two minutes ago.
std::optional<OpenedHit> takeOpenedHit(const std::string &path, long long page);

} // namespace SearchCommands
