/*
 * Keeps the process's one installed icon sink and hands out a do-nothing default whenever that
 * slot is empty or null.
 */
#include "platform/AppIcon.h"

namespace platform {
namespace {

std::shared_ptr<AppIconSink> &installedAppIconSink() {
    static std::shared_ptr<AppIconSink> sink;
    return sink;
}

} // namespace

AppIconSink &appIconSink() {
    static AppIconSink none;
    auto &sink = installedAppIconSink();
    return sink ? *sink : none;
}

void setAppIconSink(std::shared_ptr<AppIconSink> sink) {
    installedAppIconSink() = std::move(sink);
}

} // namespace platform
