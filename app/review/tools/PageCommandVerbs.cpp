/*
 * Ties two page commands to the review window and holds the replaceable application services they
 * use; a command without a window is ignored.
 */
#include "app/review/tools/PageCommandVerbs.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/Stats.h"

namespace PageCommandVerbs {

Host& host() {
    static Host current{{}, [](const std::string& event) { Stats::record(event); }};
    return current;
}

void setHost(Host replacement) {
    // A host given without a recorder gets the default one, while an empty openAsk stays empty and
    // callers must test it.
    if (!replacement.record) replacement.record = [](const std::string& event) { Stats::record(event); };
    host() = std::move(replacement);
}

void install() {
    ReviewVerbs::install("pagecmd", [](const ReviewCommand& command) {
        if (command.window) command.window->handlePageCmd(command);
    });
    ReviewVerbs::install("signstops", [](const ReviewCommand& command) {
        if (command.window) command.window->runSignStops(command);
    });
}

} // namespace PageCommandVerbs
