/*
 * Holds the process's single host, empty when first asked for and replaced whole by the setter.
 */
#include "app/review/sharewatch/ShareWatchHost.h"

namespace {
ShareWatchHost &shareWatchHostStore() {
    static ShareWatchHost host;
    return host;
}
} // namespace

const ShareWatchHost &shareWatchHost() {
    return shareWatchHostStore();
}

void setShareWatchHost(ShareWatchHost host) {
    shareWatchHostStore() = std::move(host);
}
