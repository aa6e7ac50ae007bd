#pragma once
// PNG covers of recently opened documents for the history page, cached in the
// covers folder under a key that changes whenever a document's path,
// modification time or size does.
#include "platform/Clock.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace HistoryCovers {

// The covers folder: the working folder followed by "/.covers".
const std::string& dir();

// The first 24 lower-case hex digits of SHA-256 over "path|mtime|size"
// (whole seconds since 1970, truncated; 0 and 0 when the file cannot be read).
std::string key(const std::string& path);

// Asks for the cover picture of one document and answers `done` exactly once,
// from any thread, with PNG bytes or nothing.
using Thumbnailer = std::function<void(const std::string& path,
                                       std::function<void(std::optional<std::string>)> done)>;

// The default thumbnailer: page one of a PDF, fitted into 660 x 854 pixels
// (330 x 427 points at scale 2), rendered on a global queue. Other files get
// nothing.
Thumbnailer pdfThumbnailer();

struct Limits {
    int inFlight = 4;                                 // requests pending at once
    platform::Duration answerWait = platform::seconds(20); // for the last requests
    // The longest wait for a free request slot; when it passes, the remaining
    // paths are left out of this answer rather than blocking for ever on
    // requests that never answer.
    platform::Duration slotWait = platform::seconds(20);
};

// Makes the answer on the calling thread (blocking): path -> "file://" URL of
// its cover, for every path whose cover exists or could be made.
std::map<std::string, std::string> collect(const std::vector<std::string>& paths,
                                           const Thumbnailer& thumbnailer, const Limits& limits = {});

// Returns at once; collects on a global queue (user-initiated) with the default
// thumbnailer and calls `completion` on the main queue.
void render(const std::vector<std::string>& paths,
            std::function<void(std::map<std::string, std::string>)> completion);

} // namespace HistoryCovers
