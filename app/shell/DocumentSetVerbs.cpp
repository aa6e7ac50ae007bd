/*
 * Registers two page commands that check their URL and then hand over to a DocumentSets object
 * made for that one call. The handlers keep references to the host and destinations, not copies.
 */
#include "app/shell/DocumentSetVerbs.h"

#include "app/menus/opening/DocumentSets.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/support/GeneratedPages.h"
#include "app/support/OpenExts.h"

namespace DocumentSetVerbs {

void install(ShellOpenRoutesHost& host, OpenDestinations& destinations) {
    ReviewVerbs::install("multidoc", [&host, &destinations](const ReviewCommand& command) {
        auto mode = urlQuery(command.url, "mode");
        if (!command.window || !mode || (*mode != "together" && *mode != "separately")) return;
        if (auto tab = host.tabFor(command.window->shared_from_this()))
            DocumentSets(host, destinations).switchDocumentSet(*mode, *tab);
    });
    ReviewVerbs::install("openseparately", [&host, &destinations](const ReviewCommand& command) {
        // Filtering comes before counting: three paths of which only one is a reader document open
        // nothing.
        std::vector<std::string> docs;
        for (const auto& p : qpaths(command.url))
            if (OpenExts::isReaderDoc(p)) docs.push_back(p);
        if (docs.size() > 1) DocumentSets(host, destinations).openEachIndividually(docs);
    });
}

} // namespace DocumentSetVerbs
