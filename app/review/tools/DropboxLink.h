#pragma once
// A Dropbox share link of a file, from rclone (optional; the person installs
// it and configures a remote named "dropbox"). The command is the argument
// vector "rclone link dropbox:<path>", rclone found on PATH; the path reaches
// it byte for byte, whatever quotes, "$" or backslashes it holds.
#include "platform/Clock.h"

#include <chrono>
#include <optional>
#include <string>

namespace DropboxLink {

// How long rclone may take before it is stopped and no link is answered.
inline constexpr platform::Duration kTimeLimit = std::chrono::seconds(60);

// Runs rclone for the file's path inside the Dropbox and waits for it; its
// standard output, or an empty text when rclone is not on PATH, cannot start
// or outlives `timeLimit`. Blocks the calling thread: never the main queue.
std::string run(const std::string& cloudRelative, platform::Duration timeLimit = kTimeLimit);

// The link in rclone's output: the UTF-8 text trimmed of blanks and line
// breaks at both ends, when it begins with "http"; none otherwise (an error
// message, nothing, bytes that are not UTF-8).
std::optional<std::string> linkIn(const std::string& output);

} // namespace DropboxLink
