#pragma once
// The drag helper: a small floating panel that docks under the desktop
// Settings window's list while the person drags this application (or another
// file) into it. One instance for the process (`shared()`), main thread only.
//
// The rules here are plain C++: panes, styles and skins, the window reading
// and the yield decision, the placement geometry, the tracking tick. What
// needs the display (the panel window, the window list, the screens) comes
// through a VKDragHelperHost, installed by the application at start-up; the
// default host sees no windows and no screens and shows nothing.
//
// Geometry: rectangles handed in by the window list are in window-server
// coordinates (origin at the primary display's top left, y down); placement
// works in screen coordinates (origin at the primary display's bottom left,
// y up) after appKitRect.
#include "menukit/VKColor.h"
#include "menukit/VKGeometry.h"
#include "platform/Dispatch.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VKDragHelperModel;
class VKDragHelperHost;
class VKDragHelperPanelWindow;

// A still picture of the panel: PNG bytes and its size in points.
struct VKDragPicture {
    double width = 0;
    double height = 0;
    std::string png;
};

class VKPermissionDragHelper {
public:
    // ---- Panes, modes, styles, skins -------------------------------------

    enum class Pane { accessibility, screenRecording, inputMonitoring, fullDiskAccess };
    static constexpr std::array<Pane, 4> allPanes = {Pane::accessibility, Pane::screenRecording,
                                                     Pane::inputMonitoring, Pane::fullDiskAccess};
    // "accessibility", "screenRecording", "inputMonitoring", "fullDiskAccess".
    static std::string rawValue(Pane pane);
    // The kit's pane link (VKPermissionProbes::Pane), compared exactly.
    static std::string settingsURL(Pane pane);
    // "Accessibility" below 27, "Device Control and Data Access" from 27; the
    // one-argument form uses the running system's version.
    static std::string title(Pane pane, int osMajor);
    static std::string title(Pane pane);
    // The pane whose link equals `link` exactly; none for any other link.
    static std::optional<Pane> paneFromSettingsURL(const std::string &link);

    enum class Mode { add, notInList };
    static std::string rawValue(Mode mode); // "add", "notInList"

    enum class Style { card, glass };
    static std::string rawValue(Style style); // "card", "glass"
    static constexpr Style drovixStyle = Style::glass;
    static inline const std::string styleDefaultsKey = "VKDragPanelStyle";
    static Style resolvedStyle(std::optional<Style> explicitStyle, const std::optional<std::string> &setting);

    struct Skin {
        double cornerScale = 1.0;
        bool alwaysDark = false;
        std::optional<std::uint32_t> groundHex;
        static Skin standard();
        static Skin brismo();
        friend bool operator==(const Skin &, const Skin &) = default;
    };
    static Skin forBundle(const std::optional<std::string> &bundleIdentifier);

    // ---- Opening a pane ----------------------------------------------------

    // The pane most recently sent to Settings through openPane (this process).
    static std::optional<Pane> lastOpenedPane;
    static bool shouldRelaunch(bool settingsRunning, std::optional<Pane> lastOpened, Pane target);
    // Shows the pane in Settings; `then` runs on the main queue once the
    // request has been handed over.
    static void openPane(Pane pane, std::function<void()> then = {});

    // ---- Window reading and the yield decision ----------------------------

    struct WindowInfo {
        std::int32_t pid = 0;
        std::string owner;
        int layer = 0;
        VKRect frame; // window-server coordinates
        friend bool operator==(const WindowInfo &, const WindowInfo &) = default;
    };
    // Owners whose windows are authorisation prompts.
    static const std::set<std::string> &authOwnerNames();
    static constexpr double yieldSettle = 1.5;

    // Through the installed host.
    static std::vector<WindowInfo> onScreenWindows();
    static std::optional<std::int32_t> settingsPID();
    static std::optional<std::int32_t> secureInputPID();
    // Settings' main window in `windows` (read afresh when absent).
    static std::optional<VKRect> settingsWindowFrame(const std::optional<std::vector<WindowInfo>> &windows = std::nullopt);
    // The same rule for a given Settings process.
    static std::optional<VKRect> settingsWindowFrame(const std::vector<WindowInfo> &windows,
                                                     std::optional<std::int32_t> settingsPid);
    // Window-server rectangle to screen coordinates, against the primary
    // display's height (the host's, or the one given).
    static VKRect appKitRect(const VKRect &windowServerRect);
    static VKRect appKitRect(const VKRect &windowServerRect, double primaryHeight);
    static std::optional<std::string> yieldReason(const std::vector<WindowInfo> &windows,
                                                  std::optional<std::int32_t> settingsPid, std::int32_t ownPid,
                                                  std::optional<std::int32_t> secureInputPid);

    // ---- Placement ---------------------------------------------------------

    static constexpr double sidebarWidth = 222;
    static constexpr double panelHeight = 132;
    static constexpr double minWidth = 460;
    static constexpr double maxWidth = 600;
    static constexpr double glassWidth = 380;
    static constexpr double glassHeight = 84;
    static constexpr double tuck = 18;
    // All in screen coordinates.
    static VKRect place(double height, const VKRect &under, const VKRect &visibleFrame,
                        std::optional<double> width = std::nullopt);
    static bool sameFrame(const VKRect &a, const VKRect &b);
    struct Screen {
        VKRect frame;
        VKRect visibleFrame;
        friend bool operator==(const Screen &, const Screen &) = default;
    };
    // The screen holding most of `window`, ties to the earlier one; the main
    // screen when the list is empty; none without either.
    static std::optional<Screen> chooseScreen(const std::vector<Screen> &screens, const VKRect &window,
                                              const std::optional<Screen> &mainScreen);

    // ---- The controller ----------------------------------------------------

    static VKPermissionDragHelper &shared();
    // The host the helper reads the desktop through and makes its panel with.
    static void setHost(std::shared_ptr<VKDragHelperHost> host);
    static VKDragHelperHost &host();

    using Accent = std::function<VKColor(bool dark)>;
    using Arrival = std::function<void(const VKRect &frame, const std::optional<VKDragPicture> &picture)>;
    struct Request {
        std::optional<std::string> appName;
        Pane pane = Pane::accessibility;
        Mode mode = Mode::add;
        std::optional<std::filesystem::path> target;
        Accent accent;
        std::optional<Style> style;
        std::optional<Skin> skin;
        bool openSettings = false;
        std::function<bool()> probe;
        std::function<void()> onBack;
        std::function<void()> onGranted;
        Arrival arrival;
    };
    void present(Request request);
    void hide();
    void hide(Pane ifFor);
    void confirmGranted(std::optional<Pane> ifFor = std::nullopt);
    void revealAfterArrival();
    struct Departure {
        std::optional<VKDragPicture> picture;
        VKRect frame;
    };
    std::optional<Departure> departure() const;
    bool isShowing() const;

    // One tracking step (the repeating timer runs it every 0.2 s).
    void tick();

    // Read-only views of the state, for the wizard and the tests.
    const std::shared_ptr<VKDragHelperModel> &model() const { return model_; }
    VKDragHelperPanelWindow *panel() const { return panel_.get(); }
    std::optional<Pane> pane() const { return pane_; }
    Style style() const { return style_; }
    bool confirming() const { return confirming_; }
    int ticks() const { return ticks_; }
    const std::optional<std::string> &lastYieldReason() const { return lastYieldReason_; }

    // ---- Static helpers ----------------------------------------------------

    // Raises this application's first visible window.
    static void returnToApp();
    // This application's display name.
    static std::string bundleDisplayName();
    // This application's item: the program a person drags (<root>/bin/quillmar).
    static std::filesystem::path bundleItem();
    // A target's name as the person knows it.
    static std::string displayName(const std::filesystem::path &target);
    static std::optional<VKDragPicture> picture(VKDragHelperPanelWindow &panel);
    // What a drag of `item` carries: the file's URI (text/uri-list) and the
    // name a destination would give it.
    struct DragPayload {
        std::string uri;
        std::string suggestedName;
        std::vector<std::string> types; // "text/uri-list" and the file-list type
    };
    static DragPayload dragProvider(const std::filesystem::path &item);
    // "[vk.permission-drag] " + message, in the system log.
    static void log(const std::string &message);

    // The rules checked without Settings and without showing anything;
    // prints one line on standard output and answers whether every check
    // passed.
    static bool selftest();

    // Tests: drops the panel, the timers and the host's state; a fresh state.
    static void resetForTesting();

private:
    VKPermissionDragHelper() = default;
    void runArrival();

    std::unique_ptr<VKDragHelperPanelWindow> panel_;
    platform::Timer timer_;
    std::shared_ptr<VKDragHelperModel> model_;
    std::optional<Pane> pane_;
    std::function<bool()> probe_;
    std::function<void()> onGranted_;
    platform::MonoTime shownAt_{};
    std::optional<platform::MonoTime> lastSeenSettings_;
    int ticks_ = 0;
    bool confirming_ = false;
    Style style_ = Style::glass;
    Arrival pendingArrival_;
    std::uint64_t arrivalGeneration_ = 0;
    Arrival landingArrival_;
    std::optional<platform::MonoTime> yieldedAt_;
    std::optional<std::string> lastYieldReason_;
};
