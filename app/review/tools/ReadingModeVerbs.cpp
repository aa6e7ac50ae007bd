/*
 * Carries out reader commands whose settings all come from the command's URL. Opening an address
 * and keeping the display awake need a window and do nothing without one. The log line is written
 * in either case, with fallbacks in place of whatever is missing.
 */
#include "app/review/tools/ReadingModeVerbs.h"

#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/TrustedWebHosts.h"
#include "app/support/GeneratedPages.h"
#include "platform/SystemLog.h"

namespace ReadingModeVerbs {

void openTrustedURL(const ReviewCommand& command) {
    auto url = urlQuery(command.url, "url");
    if (!url || !command.window || !TrustedWebHosts::admits(*url)) return;
    command.window->openExternally(*url);
}

void keepAwake(const ReviewCommand& command) {
    if (!command.window) return;
    ReviewWC& wc = *command.window;
    if (urlQuery(command.url, "on").value_or("0") == "1")
        wc.beginAwake(wc.readAwake, kReadingModeReason);
    else
        wc.endAwake(wc.readAwake);
}

std::string declinedLine(const ReviewCommand& command) {
    using platform::SystemLog::oneLine;
    std::string reason = urlQuery(command.url, "err").value_or("");
    if (reason.empty()) reason = "too-little-text";
    const std::string words = urlQuery(command.url, "words").value_or("?");
    const std::string pages = urlQuery(command.url, "pages").value_or("?");
    std::string file = "?";
    if (command.window && !command.window->sourcePaths.empty())
        file = BridgeValues::lastPathComponent(command.window->sourcePaths.front()).value_or("?");
    // These values come from the page and from a file name, so each is flattened separately. With
    // no window and no items the line ends "reason=too-little-text words=? pages=? file=?".
    return "Quillmar ReadingMode declined: reason=" + oneLine(reason) + " words=" + oneLine(words) +
           " pages=" + oneLine(pages) + " file=" + oneLine(file);
}

void readingModeDeclined(const ReviewCommand& command) {
    platform::SystemLog::write(declinedLine(command));
}

} // namespace ReadingModeVerbs
