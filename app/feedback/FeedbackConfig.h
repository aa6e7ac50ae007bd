#pragma once
// The rest of the feedback kit's configuration beside the records' settings
// (app/support/FeedbackSettings.h): the ingest key, the host, the composer's
// switches and the hooks a host application plugs in, the product name and
// the accent ink. The application sets them once at launch; reads come from
// any thread and never see a half-written value.
#include "app/support/FeedbackSettings.h"
#include "app/support/SharedSetting.h"
#include "menukit/VKColor.h"
#include "platform/Clock.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Feedback {

// Authorises report posts ("x-fb-key"). While it is empty no report is sent.
// Never logged and never written to the outbox.
extern SharedSetting<std::string> ingestKey;

// --- The feedback host ------------------------------------------------------

// The host of "/report", "/screenshot" and "/rewards" before the deployment
// names another.
inline constexpr std::string_view kDefaultHost = "https://feedback.lumevaro.com";
inline constexpr std::string_view kReportPath = "/report";
inline constexpr std::string_view kScreenshotPath = "/screenshot";
inline constexpr std::string_view kRewardsPath = "/rewards";

// The host base: scheme, host and any port, without a trailing slash.
std::string hostBase();
// Takes an https base ("https://host[:port]", a trailing slash is dropped);
// anything else (plain http, a path, a query, user info, no host) is refused
// with false and the base stays as it was. The ingest key and the account
// token travel only to this base, so it is never plain http outside tests.
bool setHostBase(std::string_view base);
// The test seam: also takes http on the loopback interface (127.0.0.0/8,
// localhost, [::1]); empty goes back to kDefaultHost. Nothing read at launch
// reaches it.
bool setHostBaseForTests(std::string_view base);
// hostBase() followed by the path.
std::string endpoint(std::string_view path);
// Takes the deployment file's "feedback_host": an https base, or a bare host
// name with an optional port, which means https. A missing file or member
// keeps the base; anything else is refused as setHostBase refuses it. Answers
// whether the base changed.
bool adoptDeploymentHost(const std::filesystem::path &deploymentFile);

// --- Composer and reporter switches -----------------------------------------

extern SharedSetting<VKColor> accentColor; // initially sRGB (0.784, 0.659, 0.447)
extern SharedSetting<std::optional<bool>> suppressPrompts;
extern std::atomic<bool> snapshotAttachedByDefault; // initially true
extern std::atomic<bool> snapshotOfferedWhenOff;    // initially false
// Whether a snapshot is taken before the composer opens.
bool capturesSnapshot();
extern std::atomic<int> screenshotMaxLongEdge; // pixels, initially 1600
extern std::atomic<int> screenshotMaxBytes;    // initially 1500000

// --- Hooks (unset: an empty function) ---------------------------------------

// Asked before the screenshot banner is offered; a reason holds the offer back.
extern SharedSetting<std::function<std::optional<std::string>()>> screenshotOffersPaused;
// Text added to every report's diagnostics as "diagnostics".
extern SharedSetting<std::function<std::optional<std::string>()>> diagnosticsAttachment;
// Extra members for every report's diagnostics (an object; other values add nothing).
extern SharedSetting<std::function<nlohmann::json()>> bundleExtras;
// The diagnostics code that belongs to the open composer.
extern SharedSetting<std::optional<std::string>> composerDiagCode;
// The host's own snapshot source, tried before the key window. Asynchronous:
// calls the reply once, on any thread, with image bytes or nothing.
using SnapshotReply = std::function<void(std::optional<std::string> bytes)>;
extern SharedSetting<std::function<void(SnapshotReply)>> snapshotProvider;
// Told the time of each report answered as sent; initially
// IdeaNudge::recordSubmission, which keeps it for the idea nudge.
extern SharedSetting<std::function<void(platform::WallTime)>> reportSubmitted;

// --- Product ----------------------------------------------------------------

// The display name: the bundle's "name" on first use, else "this app", until
// the launch set-up gives the brand's name.
std::string productName();
void setProductName(std::string name);
// version(), a blank and build() in parentheses: "2.4 (118)".
std::string versionAndBuild();

// --- Accent ink -------------------------------------------------------------

// The colour of text and symbols on the accent: dark (0.1, 0.1, 0.12) when the
// accent's relative luminance is above 0.55, else white.
VKColor accentInk(const VKColor &accent);

} // namespace Feedback
