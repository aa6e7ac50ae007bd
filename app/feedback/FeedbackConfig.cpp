/*
 * Keeps the kit's settings, with their initial values, and the rules for changing the host. Every
 * new host base, whether from the deployment file, the application or a test, passes through
 * adopt(), which checks it before storing it. The host base and the product name each sit behind
 * their own mutex and are handed out as copies, so a reader never holds a reference into a value
 * being replaced.
 */
#include "app/feedback/FeedbackConfig.h"

#include "app/feedback/IdeaNudge.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/http/Http.h"

#include <mutex>

namespace Feedback {

SharedSetting<std::string> ingestKey;

namespace {

std::mutex gHostMutex;
std::string gHostBase(kDefaultHost);

// "scheme://authority" with nothing after the authority but one optional
// slash; the authority has a host and no user info. Answers the base without
// the slash, or nothing.
std::optional<std::string> wellFormedBase(std::string_view base) {
    auto sep = base.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    std::string_view authority = base.substr(sep + 3);
    if (!authority.empty() && authority.back() == '/')
        authority.remove_suffix(1);
    // A leading colon means a port without a host, and an @ would introduce user info.
    if (authority.empty() || authority.front() == ':' ||
        authority.find_first_of("/?#@ \t\r\n\\") != std::string_view::npos)
        return std::nullopt;
    return std::string(base.substr(0, sep + 3)) + std::string(authority);
}

bool adopt(std::string_view base, bool loopbackHttpAllowed) {
    auto wellFormed = wellFormedBase(base);
    if (!wellFormed)
        return false;
    std::string scheme = platform::http::schemeOf(*wellFormed);
    bool allowed = scheme == "https" || (loopbackHttpAllowed && scheme == "http" &&
                                         platform::http::isLoopbackUrl(*wellFormed + "/"));
    if (!allowed)
        return false;
    // Locked only after all checks have passed, so a refused base leaves the stored one untouched.
    std::lock_guard lock(gHostMutex);
    gHostBase = std::move(*wellFormed);
    return true;
}

} // namespace

std::string hostBase() {
    std::lock_guard lock(gHostMutex);
    return gHostBase;
}

bool setHostBase(std::string_view base) {
    return adopt(base, false);
}

bool setHostBaseForTests(std::string_view base) {
    // Empty restores the default through the same check, without the loopback exception.
    if (base.empty())
        return adopt(kDefaultHost, false);
    return adopt(base, true);
}

std::string endpoint(std::string_view path) {
    return hostBase() + std::string(path);
}

bool adoptDeploymentHost(const std::filesystem::path &deploymentFile) {
    auto text = platform::FileIO::read(deploymentFile, 64 * 1024);
    if (!text)
        return false;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("feedback_host") || !json["feedback_host"].is_string())
        return false;
    std::string host = json["feedback_host"].get<std::string>();
    if (host.find("://") == std::string::npos)
        host = "https://" + host;
    return setHostBase(host);
}

SharedSetting<VKColor> accentColor{VKColor{0.784, 0.659, 0.447, 1}};
SharedSetting<std::optional<bool>> suppressPrompts;
std::atomic<bool> snapshotAttachedByDefault{true};
std::atomic<bool> snapshotOfferedWhenOff{false};
std::atomic<int> screenshotMaxLongEdge{1600};
std::atomic<int> screenshotMaxBytes{1500000};

bool capturesSnapshot() {
    return snapshotAttachedByDefault || snapshotOfferedWhenOff;
}

SharedSetting<std::function<std::optional<std::string>()>> screenshotOffersPaused;
SharedSetting<std::function<std::optional<std::string>()>> diagnosticsAttachment;
SharedSetting<std::function<nlohmann::json()>> bundleExtras;
SharedSetting<std::optional<std::string>> composerDiagCode;
SharedSetting<std::function<void(SnapshotReply)>> snapshotProvider;
// A delivered report holds the idea nudge back for a while.
SharedSetting<std::function<void(platform::WallTime)>> reportSubmitted{
    std::function<void(platform::WallTime)>(IdeaNudge::recordSubmission)};

namespace {

std::mutex gProductMutex;
std::optional<std::string> gProductName;

} // namespace

std::string productName() {
    std::lock_guard lock(gProductMutex);
    // The bundle is read at most once, and not at all if setProductName came first. The lock is
    // held during the read, so concurrent first callers wait for one result.
    if (!gProductName) {
        auto info = platform::Bundle::readInfo(platform::Bundle::root());
        // The default iterator only fills the other branch; the check of info below keeps it from
        // being compared or dereferenced.
        auto name = info ? info->find("name") : std::map<std::string, std::string>::iterator{};
        gProductName =
            info && name != info->end() && !name->second.empty() ? name->second : "this app";
    }
    return *gProductName;
}

void setProductName(std::string name) {
    std::lock_guard lock(gProductMutex);
    gProductName = std::move(name);
}

std::string versionAndBuild() {
    return version() + " (" + build() + ")";
}

VKColor accentInk(const VKColor &accent) {
    // Green weighs most. The initial accent gives about 0.67 and so dark ink, while pure blue
    // gives 0.07 and white.
    double luminance = 0.2126 * accent.red + 0.7152 * accent.green + 0.0722 * accent.blue;
    if (luminance > 0.55)
        return VKColor{0.1, 0.1, 0.12, 1};
    return VKColor{1, 1, 1, 1};
}

} // namespace Feedback
