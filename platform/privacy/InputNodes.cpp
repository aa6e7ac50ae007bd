/*
 * Finds out whether input devices are readable by trying to open the "event*" entries of a folder
 * until one succeeds.
 */
#include "platform/privacy/InputNodes.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::privacy {

InputAccess inputNodesAccess(const std::filesystem::path &folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return InputAccess::undetermined;
    bool anyNode = false;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        if (it->path().filename().string().rfind("event", 0) != 0)
            continue;
        anyNode = true;
        // O_NONBLOCK keeps the attempt from waiting on the node.
        int fd = open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return InputAccess::granted;
        }
    }
    return anyNode ? InputAccess::denied : InputAccess::undetermined;
}

} // namespace platform::privacy
