#include "app/review/core/DocumentHandOff.h"

#include "app/review/core/BridgeValues.h"
#include "platform/DefaultApps.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/WebView.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace DocumentHandOff {

namespace {

bool isLauncherName(const std::string& name) {
    static const std::string suffix = ".desktop";
    if (name.size() <= suffix.size()) return false;
    std::string tail = name.substr(name.size() - suffix.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == suffix;
}

// A regular file (after links) that someone may execute.
bool hasExecuteBit(const std::string& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || status.type() != fs::file_type::regular) return false;
    using fs::perms;
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

} // namespace

std::optional<std::string> refusal(platform::DefaultApps* desktop, const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    if (isLauncherName(name))
        return "\u201C" + name + "\u201D was not opened: it is an application launcher, not a document.";
    // A program its application runs (a Java archive, a Windows program)
    // needs no execute bit to run; one with the bit set runs on its own.
    if ((desktop && desktop->contentTypeRunsWhenOpened(path)) ||
        (hasExecuteBit(path) && (!desktop || desktop->contentTypeCanRun(path))))
        return "\u201C" + name + "\u201D was not opened: it is a program or script that would run, not a document.";
    return std::nullopt;
}

std::optional<std::string> refusalForURL(platform::DefaultApps* desktop, const std::string& url) {
    auto parts = platform::UrlComponents::split(url);
    std::string scheme = parts ? parts->scheme : std::string();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "file") return std::nullopt;
    // A file on another host, or an address without a readable path, cannot
    // be looked at here.
    auto path = platform::pathOfFileURL(url);
    if (!path) return std::string("This link names a file that cannot be checked here, so it was not opened.");
    return refusal(desktop, *path);
}

void tell(platform::WebView* page, const std::string& sentence) {
    if (page) page->evaluateJavaScript(BridgeValues::toastScript(sentence, true));
}

} // namespace DocumentHandOff
