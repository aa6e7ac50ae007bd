#include "app/menus/opening/OpenViewVerbs.h"

#include "app/menus/opening/EngineOpenRuns.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/GeneratedPages.h"
#include "app/support/ReaderLog.h"

#include <filesystem>

namespace OpenViewVerbs {

namespace {

// The line as one log line: whatever the page (or a file name) put in it, a
// line break, carriage return or Unicode line or paragraph separator reads as
// a space, so no text can forge a line of its own.
std::string oneLine(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            out += ' ';
        } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += ' ';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string officeReadyLine(const std::string& url, const std::vector<std::string>& sourcePaths) {
    const std::string name =
        sourcePaths.empty() ? "?" : std::filesystem::path(sourcePaths.front()).filename().string();
    if (urlQuery(url, "ok") == std::optional<std::string>("1"))
        return oneLine("office view: rendered " + name + " (" + urlQuery(url, "kind").value_or("?") + ", " +
                       urlQuery(url, "detail").value_or("") + ")");
    return oneLine("office view: could not read " + name + " (" + urlQuery(url, "err").value_or("unknown error") +
                   ")");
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
