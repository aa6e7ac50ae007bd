#pragma once
// A notice post from another process, as the listener receives it, and the
// bus that carries such posts. The bus is a seam: the toolkit layer installs
// one over the session bus (VKNotice::setWireBus), tests install a fake.
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

// The post's fields (string keys to their values as text; a number 3 comes
// as "3") and the user id of the process that sent it, when the bus could
// tell. A post whose sender is unknown or another user is never shown.
struct NoticeWirePost {
    std::map<std::string, std::string> fields;
    std::optional<uid_t> senderUid;
};

class NoticeWireBus {
public:
    virtual ~NoticeWireBus() = default;
    // Starts delivering posts on `channel` to `onPost` on the main thread,
    // replacing any earlier subscription. Answers false when the bus cannot
    // be reached; nothing is then delivered.
    virtual bool subscribe(const std::string& channel,
                           std::function<void(const NoticeWirePost&)> onPost) = 0;
    // Stops the current subscription, if any.
    virtual void unsubscribe() = 0;
};
