/*
 * Getting a link takes two steps that the caller joins: run() waits for rclone and returns its raw
 * output, and linkIn() picks the link out of it. An empty text from run() needs no check in
 * between, because linkIn() answers none for it.
 */
#include "app/review/tools/DropboxLink.h"

#include "platform/Process.h"
#include "platform/text/Utf8.h"

namespace DropboxLink {

std::string run(const std::string& cloudRelative, platform::Duration timeLimit) {
    std::filesystem::path rclone = platform::Process::which("rclone");
    if (rclone.empty()) return {};
    platform::ProcessSpec spec;
    // "dropbox:" in front keeps a name that starts with "-" from reading as an option.
    spec.argv = {rclone.string(), "link", "dropbox:" + cloudRelative};
    spec.timeout = timeLimit;
    spec.onStderr = [](std::string_view) {};
    platform::ProcessResult result = platform::Process::run(spec);
    // Only a failed start or a timeout empties the result; whatever a finished run printed is left
    // for linkIn() to judge.
    if (!result.started || result.timedOut) return {};
    return result.out;
}

std::optional<std::string> linkIn(const std::string& output) {
    if (!platform::text::isValidUtf8(output)) return std::nullopt;
    std::string_view link = platform::text::trimWhitespace(output);
    if (link.rfind("http", 0) != 0) return std::nullopt;
    return std::string(link);
}

} // namespace DropboxLink
