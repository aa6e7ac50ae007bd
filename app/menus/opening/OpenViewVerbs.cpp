#include "app/menus/opening/OpenViewVerbs.h"

#include "app/menus/opening/EngineOpenRuns.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/GeneratedPages.h"
#include "app/support/ReaderLog.h"

#include <filesystem>

namespace OpenViewVerbs {

std::string officeReadyLine(const std::string& url, const std::vector<std::string>& sourcePaths) {
    const std::string name =
        sourcePaths.empty() ? "?" : std::filesystem::path(sourcePaths.front()).filename().string();
    if (urlQuery(url, "ok") == std::optional<std::string>("1"))
        return "office view: rendered " + name + " (" + urlQuery(url, "kind").value_or("?") + ", " +
               urlQuery(url, "detail").value_or("") + ")";
    return "office view: could not read " + name + " (" + urlQuery(url, "err").value_or("unknown error") + ")";
}

void install() {
    ReviewVerbs::install("gridready", [](const ReviewCommand& command) { command.window->pushGrid(); });
    ReviewVerbs::install("officeready", [](const ReviewCommand& command) {
        qmrReaderLog(officeReadyLine(command.url, command.window->sourcePaths));
    });
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.convertToPDF = [](const std::string& path, std::function<void(std::optional<std::string>)> done) {
        EngineOpenRuns().convertToPDF(path, [done](std::optional<std::string> pdf, bool) { done(pdf); });
    };
    setReviewBridgeHost(std::move(bridge));
}

} // namespace OpenViewVerbs
