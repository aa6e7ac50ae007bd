#pragma once
// The toast-card engine: one small card at a time in a floating panel that
// never takes focus, a short queue behind it, cards that go when their dwell
// has run out (sticky ones stay until the user acts), clicks and buttons
// handed to the host, and replacement of a card by a newer one with the same
// id. A namespace of static operations over static state.
//
// Threads: VKNotice::post is callable from any thread; everything else runs
// on the main thread.
#include "app/notices/VKNoticeContent.h"
#include "app/notices/VKNoticeDisplay.h"
#include "app/notices/VKNoticePanel.h"
#include "app/notices/VKNoticePlacement.h"
#include "app/notices/VKNoticeStyle.h"
#include "app/notices/NoticeWirePost.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VKNotice {
public:
    // --- Host settings (main thread) ---

    // Colours a card; called once per presentation with whether the
    // appearance is dark. Initially VKNoticeTheme::system() for both.
    static std::function<VKNoticeTheme(bool dark)> theme;
    // Head mark of cards that carry none; the card falls back to the
    // application icon when this is absent too.
    static VKNoticeMark defaultMark;
    // Frame of the host's menu-bar item, when it has one (screen coordinates).
    static std::function<std::optional<VKRect>()> menuBarAnchor;
    // A click on a card outside its buttons.
    static std::function<void(const VKNoticeContent&)> onClick;
    // A press of one of the card's buttons, with the action's id.
    static std::function<void(const VKNoticeContent&, const std::string&)> onAction;

    // Name in the card's head row: set by the host, else the executable's name.
    static std::string appName();
    static void setAppName(std::string name);

    static constexpr const char* space = "vknotice.card";
    static constexpr double dwellDefault = 6.5;
    static constexpr size_t queueLimit = 4;
    static constexpr double cardWidth = 344;

    static int sharingType();
    // Also applied to the panel at once when there is one.
    static void setSharingType(int type);

    // The application object's side; null means nothing can be displayed.
    static void setDisplay(std::shared_ptr<VKNoticeDisplay> display);
    static VKNoticeDisplay* display();

    // --- State ---

    // Frames of the current card's buttons (card space, y down).
    static const VKNoticeButtonFrames& buttonFrames();
    // The last content handed to show(), even when nothing could be displayed.
    static const std::optional<VKNoticeContent>& lastShown();
    // The last content that reached presentation.
    static const std::optional<VKNoticeContent>& lastPresented();
    // The card on screen (in a headless run, the last presented); none while
    // the last card fades out.
    static const std::optional<VKNoticeContent>& current();
    // Cards waiting, oldest first.
    static const std::vector<VKNoticeContent>& waiting();
    // The panel, once the first card was presented on screen.
    static VKNoticePanel* panel();

    // True when a command-line argument (the program path included) begins
    // with "--selftest" or "--render", ends with "-shot", contains "-shot="
    // or begins with "--shots". Headless runs never make or show a panel.
    static bool isHeadless();
    // The arguments isHeadless() reads; by default the process's own.
    static void setArguments(std::vector<std::string> args);

    // --- Operations ---

    // The entry for hosts, safe from any thread: shows at once on the main
    // thread, else later on the main queue (posts from one thread keep order).
    static void post(VKNoticeContent content);
    // Records lastShown and queues or presents the card. Main thread.
    static void show(const VKNoticeContent& content);
    // The queue rules; answers whether the card was presented now.
    static bool enqueue(const VKNoticeContent& content, bool showing);
    // Takes the current card away and, once it has faded, brings up the next.
    static void dismiss();
    // Removes every waiting card with `id` and takes the current card away
    // when it has that id; answers whether any card was withdrawn.
    static bool withdraw(const std::string& id);
    // The panel with the engine's window settings.
    static std::unique_ptr<VKNoticePanel> makePanel();
    static VKNoticePanelSettings panelSettings();
    // The button whose frame contains the point (minimum edges inclusive,
    // maximum exclusive), trying ids in ascending order; none when no frame
    // contains it.
    static std::optional<std::string> hit(VKNoticePoint point, const VKNoticeButtonFrames& frames);
    // The content's dwell, else dwellDefault.
    static double dwell(const VKNoticeContent& content);

    // --- Placement ---

    // Defaults key of the remembered placement; none: nothing is read,
    // written or removed.
    static std::optional<std::string> placementKey;
    // The store it lives in: the standard defaults unless replaced.
    static platform::Defaults& placementStore();
    static void setPlacementStore(std::shared_ptr<platform::Defaults> store);
    // The stored placement, decoded, when it is honoured.
    static std::optional<VKNoticePlacement::Saved> savedPlacement();
    // Only a top-right spot is honoured; anything else reads as nothing stored.
    static std::optional<VKNoticePlacement::Saved> honored(
        const std::optional<VKNoticePlacement::Saved>& saved);
    // Where a new card of this size comes up (screen coordinates).
    static VKNoticePoint origin(VKSize size);
    // Glides a dropped panel to its nearest spot and remembers it.
    static void settle(VKNoticePanel& panel);
    static void resetPlacement();
    // The placement and drag self-checks; empty lists mean every check held.
    static std::vector<std::string> placementFailures();
    static std::vector<std::string> dragFailures();

    // --- Notices from other processes ---

    using WireMap = std::map<std::string, std::string>;
    // Turns a post into the card to show, or refuses it (none, or an empty title).
    using Compose = std::function<std::optional<VKNoticeContent>(const WireMap&)>;
    struct RateLimit {
        size_t count;
        double per; // seconds
    };
    // At most this many posts are shown in any window of this length.
    static constexpr RateLimit rateLimit{6, 10.0};

    // The bus posts arrive on; none until the toolkit layer installs one.
    static void setWireBus(std::shared_ptr<NoticeWireBus> bus);
    // Listens on `channel` (replacing an earlier listener) and writes the
    // listener marker with this process's id. A post is handed to receive()
    // only when its sender is this user; any other post is dropped with one
    // log line. When no bus can be reached nothing listens, no marker is
    // written (it would tell posters a listener exists) and one line is logged.
    static void listen(const std::string& channel, Compose compose);
    // The cache folder + "/" + channel + ".listener".
    static std::filesystem::path listenerMarker(const std::string& channel);
    // The rate limit, then compose, then show(); answers whether a card was
    // shown. Only shown posts count against the limit. Main thread.
    static bool receive(const WireMap& post, const Compose& compose);
    // Every field of a post read into a card, with bounds; never refuses.
    static VKNoticeContent fromQuery(const WireMap& post);
    // Times (dispatcher clock) at which posts were shown, oldest first.
    static std::vector<platform::MonoTime>& recent();

    // --- Self-tests and still pictures ---

    using Case = std::pair<std::string, VKNoticeContent>;
    using Rule = std::pair<std::string, std::function<bool(const VKNoticeContent&)>>;
    struct ShotTheme {
        std::string name;
        VKNoticeTheme theme;
        VKColor ground;
        bool dark = false;
    };
    // The engine's general self-test over a host's catalogue, a decoy its copy
    // gate must refuse and its own rules: the failure lines, empty on a pass.
    // Changes the current card and waiting list while it runs and puts them
    // back; sleeps twice for 0.05 s. Main thread.
    static std::vector<std::string> selftestFailures(const std::vector<Case>& cases,
                                                     const VKNoticeContent& decoy,
                                                     const std::vector<Rule>& rules);
    // The panel never takes focus, stays when the application deactivates
    // and floats above ordinary windows.
    static std::vector<std::string> focusFailures();
    // Draws one card at rest, 22 points of ground around it, at scale 2, into
    // a PNG; answers the error text, none on success.
    static std::optional<std::string> renderPNG(const VKNoticeContent& content,
                                                const VKNoticeTheme& theme, const VKColor& ground,
                                                bool dark, const std::filesystem::path& file);
    // Every case in every theme into `folder` as "<theme>-<case>.png"; one
    // failed picture does not stop the others. Answers (ok, report line).
    static std::pair<bool, std::string> writeShots(const std::vector<Case>& cases,
                                                   const std::vector<ShotTheme>& themes,
                                                   const std::filesystem::path& folder);
    // The painter behind renderPNG(), installed by the toolkit layer; answers
    // an error text or empty. Without one every picture fails.
    static std::function<std::string(const VKNoticeContent&, const VKNoticeTheme&, const VKColor&,
                                     bool, const std::filesystem::path&)>
        stillRenderer;

    // --- For the engine's self-test and for tests ---
    static void setCurrent(std::optional<VKNoticeContent> content);
    static void setWaiting(std::vector<VKNoticeContent> cards);
    // Forgets every card, the panel and the settings (back to the initial values).
    static void resetForTesting();

private:
    static void present(const VKNoticeContent& content);
    static void installPanelHandlers(const VKNoticeContent& content, VKSize fitting);
};
