// The drag helper's controller: one panel at a time, kept docked under
// Settings' main window by a 0.2 s tick, confirmed by the caller's probe or by
// the wizard, faded in after the wizard's flying icon lands.
#include "app/permissions/screens/VKPermissionDragHelper.h"

#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKDragHelperModel.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/SystemLog.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <fstream>

#include <unistd.h>

namespace {

constexpr double dragHelperTickSeconds = 0.2;
// How long the granted look stays up before confirmGranted's delayed block hides the panel.
constexpr double dragHelperRetractSeconds = 1.6;
// Counted from runArrival; the panel fades in by then even if nobody calls revealAfterArrival.
constexpr double dragHelperArrivalRevealSeconds = 0.9;
constexpr double dragHelperFadeInSeconds = 0.12;
// Seconds without a Settings process before tick() gives up: the longer wait, from shownAt_,
// leaves Settings time to start; the shorter one applies once it has been seen running.
constexpr double dragHelperGraceUnseen = 8;
constexpr double dragHelperGraceAfterSeen = 1;

// Returns a reference to the one stored pointer, so setHost, host and resetForTesting can replace
// or clear it in place.
std::shared_ptr<VKDragHelperHost> &dragHelperInstalledHost() {
    static std::shared_ptr<VKDragHelperHost> host;
    return host;
}

double dragHelperSecondsSince(platform::MonoTime then) {
    return std::chrono::duration<double>(platform::Dispatch::clock().now() - then).count();
}

// The Name= of a desktop entry's [Desktop Entry] group; empty when the file
// cannot be read or names nothing.
std::string dragHelperDesktopEntryName(const std::filesystem::path &file) {
    std::ifstream in(file);
    if (!in)
        return {};
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        // A file with CRLF line ends leaves '\r' on each line, which would make the group header
        // comparison below fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Any group header switches the state, so a Name= under a later group such as [Desktop
        // Action New] is not taken for the application's name.
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // The match must start at column 0 and include the equals sign, so a localised "Name[de]="
        // line is passed over; "Name=Files" gives "Files".
        if (inEntry && line.rfind("Name=", 0) == 0)
            return line.substr(5);
    }
    return {};
}

// A panel that only remembers what it was told: the host before the
// application installs one, so the rules still run without a display.
class HeadlessDragHelperPanel final : public VKDragHelperPanelWindow {
public:
    HeadlessDragHelperPanel(std::string title, std::optional<VKDragPicture> picture)
        : title_(std::move(title)), picture_(std::move(picture)) {}
    VKRect frame() const override { return frame_; }
    void setFrame(const VKRect &frame) override { frame_ = frame; }
    bool isVisible() const override { return visible_; }
    void orderOut() override { visible_ = false; }
    void orderFrontWithoutActivating() override { visible_ = true; }
    double alpha() const override { return alpha_; }
    void setAlpha(double alpha) override { alpha_ = alpha; }
    // There is no animation here: the final alpha applies at once, so code that reads alpha()
    // straight afterwards sees the end value.
    void animateAlpha(double to, double) override { alpha_ = to; }
    void close() override { visible_ = false; }
    std::optional<VKDragPicture> picture() override { return picture_; }
    std::string title() const override { return title_; }

private:
    std::string title_;
    std::optional<VKDragPicture> picture_;
    VKRect frame_;
    bool visible_ = false;
    double alpha_ = 1;
};

// Reports an empty desktop. With no Settings process, tick() orders the panel out on each step and
// hides it for good once the unseen grace of 8 s has passed.
class HeadlessDragHelperHost final : public VKDragHelperHost {
public:
    std::unique_ptr<VKDragHelperPanelWindow> makePanel(const std::shared_ptr<VKDragHelperModel> &,
                                                       VKPermissionDragHelper::Style,
                                                       const std::string &title,
                                                       std::function<void()>) override {
        return makeHeadlessDragHelperPanel(title);
    }
    std::vector<VKPermissionDragHelper::WindowInfo> onScreenWindows() override { return {}; }
    std::vector<std::int32_t> settingsPIDs() override { return {}; }
    std::optional<std::int32_t> frontmostPID() override { return std::nullopt; }
    std::int32_t ownPID() override { return std::int32_t(::getpid()); }
    std::optional<std::int32_t> secureInputPID() override { return std::nullopt; }
    std::vector<VKPermissionDragHelper::Screen> screens() override { return {}; }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override { return std::nullopt; }
    void returnToApp() override {}
    std::optional<std::int32_t> startSettings(const std::string &) override { return std::nullopt; }
};

} // namespace

std::unique_ptr<VKDragHelperPanelWindow> makeHeadlessDragHelperPanel(
    std::string title, std::optional<VKDragPicture> picture) {
    return std::make_unique<HeadlessDragHelperPanel>(std::move(title), std::move(picture));
}

std::shared_ptr<VKDragHelperHost> makeHeadlessDragHelperHost() {
    return std::make_shared<HeadlessDragHelperHost>();
}

// ---- The instance and its host ----------------------------------------------

VKPermissionDragHelper &VKPermissionDragHelper::shared() {
    // Kept for the life of the process; never destroyed at exit.
    static auto *instance = new VKPermissionDragHelper();
    return *instance;
}

void VKPermissionDragHelper::setHost(std::shared_ptr<VKDragHelperHost> host) {
    dragHelperInstalledHost() = std::move(host);
}

VKDragHelperHost &VKPermissionDragHelper::host() {
    auto &host = dragHelperInstalledHost();
    // Also reached after resetForTesting has cleared the pointer, so callers get a usable
    // reference whether or not a host is installed.
    if (!host)
        host = makeHeadlessDragHelperHost();
    return *host;
}

void VKPermissionDragHelper::resetForTesting() {
    auto &helper = shared();
    helper.hide();
    helper.shownAt_ = {};
    helper.lastSeenSettings_.reset();
    helper.ticks_ = 0;
    helper.style_ = Style::glass;
    // The generation goes on counting, so arrival work left from before
    // never runs against a later panel.
    ++helper.arrivalGeneration_;
    helper.yieldedAt_.reset();
    helper.lastYieldReason_.reset();
    lastOpenedPane.reset();
    // The host goes last, after hide() has closed the panel it made; the next call to host() then
    // installs a headless one.
    dragHelperInstalledHost().reset();
}

// ---- Presentation -------------------------------------------------------------

void VKPermissionDragHelper::present(Request request) {
    // Comes before the early return below, so a repeated request for the pane already showing
    // still sends Settings to it.
    if (request.openSettings)
        openPane(request.pane);

    // The same pane keeps its panel unless "not listed" is to become "add".
    if (panel_ && model_ && pane_ == request.pane &&
        (model_->mode() == Mode::add || model_->mode() == request.mode))
        return;

    // Clears the previous presentation completely, timer and callbacks included, before any new
    // state is built, so two panels never coexist.
    hide();

    // Without a target the model takes this application's own item.
    const std::filesystem::path item = request.target ? *request.target : std::filesystem::path{};
    std::string appName;
    if (request.appName)
        appName = *request.appName;
    else if (!request.target)
        appName = bundleDisplayName();
    else
        appName = displayName(*request.target);

    const Skin skin = request.skin ? *request.skin : forBundle(platform::Bundle::identifier());
    std::optional<std::string> setting;
    // A stored value that is not a string is ignored, and the style is then resolved as if no
    // setting existed.
    if (auto stored = platform::Defaults::standard().get(styleDefaultsKey);
        stored && stored->is_string())
        setting = stored->get<std::string>();
    const Style style = request.style ? *request.style : resolvedStyle(std::nullopt, setting);
    const std::string paneTitle = title(request.pane);

    auto model = std::make_shared<VKDragHelperModel>(appName, paneTitle, request.mode, item, skin,
                                                     request.accent);
    auto back = [onBack = request.onBack] {
        shared().hide();
        if (onBack)
            onBack();
        else
            returnToApp();
    };
    auto panel =
        host().makePanel(model, style, "Allow " + paneTitle + " for " + appName, std::move(back));
    // hide() has already cleared the old state, so a host that makes no panel leaves the helper
    // idle, with isShowing() false and no timer running.
    if (!panel)
        return;

    panel_ = std::move(panel);
    model_ = std::move(model);
    pane_ = request.pane;
    probe_ = std::move(request.probe);
    onGranted_ = std::move(request.onGranted);
    pendingArrival_ = std::move(request.arrival);
    style_ = style;
    // The unseen grace in tick() runs from this moment. Clearing lastSeenSettings_ matters as
    // well: a leftover value would select the 1 s grace and measure it from the earlier
    // presentation.
    shownAt_ = platform::Dispatch::clock().now();
    lastSeenSettings_.reset();
    ticks_ = 0;
    confirming_ = false;

    // Runs one step at once so that the panel can be placed without waiting for the timer. A step
    // may end the presentation, so the timer starts only if the panel is still there.
    tick();
    if (!panel_)
        return;
    timer_ = platform::Dispatch::repeating(platform::Dispatch::main(),
                                           platform::seconds(dragHelperTickSeconds),
                                           [] { shared().tick(); });
}

void VKPermissionDragHelper::hide() {
    // Stops the tracking first, so no further tick is scheduled for a panel that is going away.
    // Calling this with nothing showing is harmless: every step below just resets empty state.
    timer_.cancel();
    if (panel_) {
        // Dropped before the calls, so a panel that calls back into hide()
        // while it closes finds nothing left to do.
        auto panel = std::move(panel_);
        panel->orderOut();
        panel->close();
    }
    model_.reset();
    pane_.reset();
    probe_ = nullptr;
    onGranted_ = nullptr;
    confirming_ = false;
    pendingArrival_ = nullptr;
    // The block queued by runArrival checks this callback, so clearing it keeps an arrival from
    // landing on a panel that has gone.
    landingArrival_ = nullptr;
}

void VKPermissionDragHelper::hide(Pane ifFor) {
    // With nothing showing, pane_ is empty and equals no pane, so the call does nothing.
    if (pane_ == ifFor)
        hide();
}

bool VKPermissionDragHelper::isShowing() const {
    return panel_ != nullptr;
}

// ---- Confirmation, arrival, departure -----------------------------------------

void VKPermissionDragHelper::confirmGranted(std::optional<Pane> ifFor) {
    // The first confirmation wins. The probe and an outside caller may both report the grant, but
    // only one delayed hide and one onGranted call follow.
    if (!model_ || !panel_ || confirming_)
        return;
    if (ifFor && pane_ != ifFor)
        return;
    confirming_ = true;
    // Copied now because hide() clears onGranted_ before the delayed block gets to call it.
    auto onGranted = onGranted_;
    // The faces animate their switch to the granted look themselves.
    model_->setGranted(true);
    // The model serves as the identity of this presentation. Being weak, the pointer does not keep
    // a dismissed model alive for the length of the delay.
    std::weak_ptr<VKDragHelperModel> confirmed = model_;
    platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                   platform::seconds(dragHelperRetractSeconds),
                                   [confirmed, onGranted] {
                                       auto &helper = shared();
                                       auto model = confirmed.lock();
                                       // If another presentation took over during the 1.6 s, its
                                       // model differs: the new panel stays up and the old
                                       // onGranted is not called.
                                       if (!model || helper.model_ != model)
                                           return;
                                       // Hiding comes before the callback, so an onGranted that
                                       // presents another pane does not have its new panel taken
                                       // down here.
                                       helper.hide();
                                       if (onGranted)
                                           onGranted();
                                   });
}

void VKPermissionDragHelper::runArrival() {
    // Called from tick() with a panel in place. Emptying pendingArrival_ makes the arrival a
    // one-time event: later steps that bring the panel back take the ordinary path.
    landingArrival_ = std::move(pendingArrival_);
    pendingArrival_ = nullptr;
    // Both blocks below carry this number, and a later arrival or a reset raises the counter, so
    // blocks left over from an earlier arrival do nothing.
    const std::uint64_t generation = ++arrivalGeneration_;
    // Ordered front at alpha 0, the panel has its final frame and counts as visible while the
    // person sees nothing yet.
    panel_->setAlpha(0);
    panel_->orderFrontWithoutActivating();

    platform::Dispatch::main()->async([generation] {
        auto &helper = shared();
        if (helper.arrivalGeneration_ != generation || !helper.panel_ || !helper.landingArrival_)
            return;
        // Moved out before the call, so the callback can hide or present through the helper
        // without destroying the function that is running.
        auto landing = std::move(helper.landingArrival_);
        helper.landingArrival_ = nullptr;
        landing(helper.panel_->frame(), picture(*helper.panel_));
    });
    platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                   platform::seconds(dragHelperArrivalRevealSeconds), [generation] {
                                       auto &helper = shared();
                                       if (helper.arrivalGeneration_ != generation ||
                                           !helper.panel_)
                                           return;
                                       // An alpha of 1 means the panel has already been revealed,
                                       // by revealAfterArrival or by tick() showing it again, so
                                       // no second fade starts.
                                       if (helper.panel_->alpha() < 1)
                                           helper.panel_->animateAlpha(1, dragHelperFadeInSeconds);
                                   });
}

void VKPermissionDragHelper::revealAfterArrival() {
    // The early reveal, for a caller that knows its animation has landed. It can be called at any
    // time: without a panel, or at full alpha, nothing happens.
    if (panel_ && panel_->alpha() < 1)
        panel_->animateAlpha(1, dragHelperFadeInSeconds);
}

std::optional<VKPermissionDragHelper::Departure> VKPermissionDragHelper::departure() const {
    // A panel that exists but is ordered out, for instance during a yield, has no visible place to
    // depart from and gives nothing.
    if (!panel_ || !panel_->isVisible())
        return std::nullopt;
    return Departure{picture(*panel_), panel_->frame()};
}

// ---- The tick -------------------------------------------------------------------

void VKPermissionDragHelper::tick() {
    // One step runs through the probe, whether Settings is running, which application is in front,
    // whether to yield, placement and showing. Each stage may return early, so showing the panel
    // at the end requires that all the earlier ones passed in this same step.
    if (!panel_)
        return;
    ++ticks_;

    // With a 0.2 s tick the probe runs about every 0.6 s. It comes before the desktop checks, so a
    // grant is noticed even while the panel is ordered out.
    if (!confirming_ && probe_ && ticks_ % 3 == 0) {
        auto probe = probe_; // the probe may end the presentation itself
        if (probe()) {
            confirmGranted();
            return;
        }
        // The probe answered no but may have hidden the panel, and everything below dereferences
        // it.
        if (!panel_)
            return;
    }

    const auto now = platform::Dispatch::clock().now();
    auto &desktop = host();
    // One read of each part of the desktop per tick.
    const auto settingsPids = desktop.settingsPIDs();
    const std::optional<std::int32_t> settings =
        settingsPids.empty() ? std::nullopt : std::optional<std::int32_t>(settingsPids.front());
    // A missing Settings process orders the panel out at once but ends the presentation only after
    // the grace. If Settings was last seen at 10.0 s, the panel is dropped on the first step after
    // 11.0 s; coming back sooner keeps it.
    if (!settings) {
        const double grace = lastSeenSettings_ ? dragHelperGraceAfterSeen : dragHelperGraceUnseen;
        const auto since = lastSeenSettings_ ? *lastSeenSettings_ : shownAt_;
        // While a grant is being confirmed the delayed block in confirmGranted does the hiding;
        // doing it here would drop the model and with it the onGranted call.
        if (dragHelperSecondsSince(since) > grace && !confirming_)
            hide();
        // Checked again because the hide() above may just have released the panel.
        if (panel_)
            panel_->orderOut();
        return;
    }
    // Recorded before the checks on the front application and windows, so time spent behind
    // another application does not use up the grace.
    lastSeenSettings_ = now;

    // Settings or this application in front (or nothing known) keeps the
    // panel; anything else orders it out until Settings comes back.
    const std::int32_t own = desktop.ownPID();
    // The front process is compared with all the Settings processes, not only the first, which is
    // the one used for finding the window.
    if (const auto front = desktop.frontmostPID();
        front && *front != own &&
        std::find(settingsPids.begin(), settingsPids.end(), *front) == settingsPids.end()) {
        if (panel_->isVisible())
            panel_->orderOut();
        return;
    }

    // The yield decision and the window search use this one list, so both judge the same moment.
    const auto windows = desktop.onScreenWindows();
    if (auto reason = yieldReason(windows, settings, own, desktop.secureInputPID())) {
        // Refreshed on every yielding step, so the settle time counts from the last step that had
        // a reason, not from the first.
        yieldedAt_ = now;
        if (panel_->isVisible())
            panel_->orderOut();
        // Logs only when the reason changes; a prompt that stays up for many ticks produces one
        // line.
        if (reason != lastYieldReason_) {
            lastYieldReason_ = reason;
            log("yield: " + *reason);
        }
        return;
    }
    // The reason has gone, but the panel stays away until yieldSettle has passed: last yield at
    // 10.0 s, back no earlier than 11.5 s. Once settled, the same step goes on to place and show
    // it.
    if (yieldedAt_) {
        if (dragHelperSecondsSince(*yieldedAt_) < yieldSettle)
            return;
        yieldedAt_.reset();
        lastYieldReason_.reset();
        log("yield over");
    }

    const auto settingsFrame = settingsWindowFrame(windows, settings);
    // Settings runs but has no main window to dock under. The panel is only ordered out, and the
    // tracking goes on so that it can return with the window.
    if (!settingsFrame) {
        if (panel_->isVisible())
            panel_->orderOut();
        return;
    }
    const auto screens = desktop.screens();
    // The vertical flip needs the primary display's height, taken here from the first screen in
    // the list.
    const VKRect window =
        appKitRect(*settingsFrame, screens.empty() ? 0.0 : screens.front().frame.height);
    // The main screen is asked for only when the list is empty, the one case in which chooseScreen
    // falls back on it.
    const auto screen =
        chooseScreen(screens, window, screens.empty() ? desktop.mainScreen() : std::nullopt);
    if (!screen)
        return;

    // Glass has a fixed size, 380 by 84. Card fixes only its height of 132 and leaves the width to
    // place().
    const VKRect target = style_ == Style::glass
                              ? place(glassHeight, window, screen->visibleFrame, glassWidth)
                              : place(panelHeight, window, screen->visibleFrame);
    // Skips the call when the panel is already where it belongs, the usual case while the Settings
    // window stands still.
    if (!sameFrame(panel_->frame(), target))
        panel_->setFrame(target);

    // Must stay ahead of the alpha change below: during an arrival the panel is visible at alpha
    // 0, and going on would show it at full strength before its fade.
    if (panel_->isVisible())
        return;
    if (pendingArrival_) {
        runArrival();
        return;
    }
    // The path without an arrival, also taken when the panel returns after being ordered out.
    // Alpha is set explicitly because an interrupted arrival may have left it at 0.
    panel_->setAlpha(1);
    panel_->orderFrontWithoutActivating();
}

// ---- Static helpers ---------------------------------------------------------------

void VKPermissionDragHelper::returnToApp() {
    host().returnToApp();
}

std::string VKPermissionDragHelper::bundleDisplayName() {
    const auto root = platform::Bundle::root();
    // Tries three sources in turn: the installed desktop entry's name, the executable's file name
    // without extension, and last the name of the root folder.
    if (!root.empty()) {
        const auto entry =
            root / "share" / "applications" / (platform::Bundle::identifier() + ".desktop");
        if (auto name = dragHelperDesktopEntryName(entry); !name.empty())
            return name;
    }
    if (const auto exe = platform::Bundle::executablePath(); !exe.filename().empty())
        return exe.stem().string();
    auto normal = root.lexically_normal();
    // A root such as "/opt/tool/" keeps its trailing slash when normalised and has no file name;
    // its parent path "/opt/tool" then yields "tool".
    if (!normal.has_filename())
        normal = normal.parent_path();
    return normal.filename().string();
}

std::filesystem::path VKPermissionDragHelper::bundleItem() {
    return platform::Bundle::root() / "bin" / "quillmar";
}

std::string VKPermissionDragHelper::displayName(const std::filesystem::path &target) {
    auto path = target;
    if (!path.empty() && !path.has_filename())
        path = path.parent_path(); // "/x/Example.app/"
    // An entry that cannot be read or has no name falls through to the end, which returns the file
    // name with its extension, such as "tool.desktop".
    if (path.extension() == ".desktop") {
        if (auto name = dragHelperDesktopEntryName(path); !name.empty())
            return name;
    }
    // Nothing on this desktop reads a ".app" folder as a bundle: its name
    // without the extension.
    if (path.extension() == ".app")
        return path.stem().string();
    return path.filename().string();
}

std::optional<VKDragPicture> VKPermissionDragHelper::picture(VKDragHelperPanelWindow &panel) {
    return panel.picture();
}

VKPermissionDragHelper::DragPayload
VKPermissionDragHelper::dragProvider(const std::filesystem::path &item) {
    // A relative item is resolved against the current directory, since the file URI has to name
    // the full path.
    auto path = item.is_absolute() ? item : std::filesystem::absolute(item);
    // A trailing slash would leave the suggested name empty; "/x/folder/" becomes "/x/folder",
    // which suggests "folder".
    if (!path.has_filename())
        path = path.parent_path();
    DragPayload payload;
    // The file's own path: a drop never gets a copy of it.
    payload.uri = platform::fileURLForPath(path.string());
    payload.suggestedName = path.filename().string();
    payload.types = {"text/uri-list", "GdkFileList"};
    return payload;
}

void VKPermissionDragHelper::log(const std::string &message) {
    platform::SystemLog::write("[vk.permission-drag] " + message);
}
