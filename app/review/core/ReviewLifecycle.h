#pragma once
// What a review window's life needs from the application around it: the
// application delegate's part (its window list, the open-tab snapshot, the
// closed-tab stack, the scheme push and the pinned list) and the steps that
// other parts of the window fill in (state pushes, watching and polling, drag
// stripping, the theme audit, tab-label healing, the native editor's save
// gate, speech and the live-work record).
//
// Every service has a do-nothing default, so a step that nobody fills in
// still has its place in the order and simply does nothing; the state pushes,
// watching, polling, drag stripping and stopping speech default to the
// window's own. Main thread only.
#include "platform/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ReviewWC;
namespace platform {
class TabWindow;
class WebView;
}

// The native editor's answer when a window with unsaved edits is closed.
enum class EditorSaveChoice { save, discard, cancel };

struct ReviewLifecycleHost {
    // --- the application delegate
    // Set when the delegate is the application's own (AppDelegate): the
    // scheme push, the theme audit after a load and the pinned list need it;
    // without it those steps are skipped and the images flag is false.
    bool appDelegate = false;
    // Removes every occurrence of the window from AppDelegate.windows.
    std::function<void(ReviewWC&)> leaveWindows;
    // AppDelegate.windows as it is now (empty without a delegate).
    std::function<std::vector<std::shared_ptr<ReviewWC>>()> windows;
    // AppDelegate.scheduleOpenTabsWrite: one open-tab snapshot soon.
    std::function<void()> scheduleOpenTabsWrite;
    // AppDelegate.recordClosedTab: the closing window's row on the closed-tab stack.
    std::function<void(ReviewWC&)> recordClosedTab;
    // The script that pushes the colour scheme (and, for pages, the night-pages flag).
    std::function<std::string(bool pages)> schemePushJS;
    // The content types the application is the default application of.
    std::function<std::vector<std::string>()> claimedDefaultAppTypes;
    // The pinned documents as JSON text ("[]" when none).
    std::function<std::string()> pinnedJSON;

    // --- the window's other parts
    // The window's state pushes into the page that finished loading: edit
    // state, the default-application button, the document set, the signature
    // vault, the signed fields and the permission banner, in that order.
    // Default: the window's own pushes.
    std::function<void(ReviewWC&, platform::WebView& page)> pushPageState;
    std::function<void(ReviewWC&)> startWatching;
    std::function<void(ReviewWC&)> stopWatching;
    // Replaces any running poll.
    std::function<void(ReviewWC&)> startReaderPoll;
    std::function<void(ReviewWC&)> stripWebDrag;
    // The theme audit with a reason, first attempt, no completion.
    std::function<void(ReviewWC&, const std::string& reason)> auditTheme;
    std::function<void(platform::TabWindow&)> scheduleTabLabelHeal;
    std::function<void(platform::TabWindow&)> syncTitleVisibility;
    // The native editor's save prompt and save; the save answers false when
    // it failed or the person cancelled inside it.
    // Without a prompt the window stays open with its edits.
    std::function<EditorSaveChoice(ReviewWC&)> editorSavePrompt;
    std::function<bool(ReviewWC&)> saveEditorDocNow;
    // The editor's key monitor and observers, removed from the system.
    std::function<void(ReviewWC&)> removeEditorMonitors;
    std::function<void(ReviewWC&)> stopSpeaking; // at once; default: the window's synthesizer stops
    // Takes down a sheet the window shows, without an answer.
    std::function<void(ReviewWC&)> closeSheet;
    // The live-work record: the window holds unsaved edits / is gone.
    std::function<void(ReviewWC&, bool dirty)> noteEditorDirty;
    std::function<void(ReviewWC&)> forgetLiveWork;
};

// The services in use; the defaults until some are installed.
ReviewLifecycleHost& reviewLifecycleHost();
// Installs services; each empty function falls back to its default.
void setReviewLifecycleHost(ReviewLifecycleHost host);

// The delays of the window's life.
namespace ReviewLifecycleDelay {
inline constexpr platform::Duration themeAuditAfterLoad = platform::seconds(2.5);
inline constexpr platform::Duration cameForward = platform::seconds(0.8);
inline constexpr platform::Duration openTabsWrite = platform::seconds(0.4);
inline constexpr platform::Duration flushGrace = platform::seconds(1.5);
} // namespace ReviewLifecycleDelay
