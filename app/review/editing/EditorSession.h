#pragma once
// The document editor of one review tab while it is up: the editor page (a
// second web view over the hidden reader), the native parts around it, and the
// document as read and as the page last sent it. ReviewWC::editor holds it;
// the operations are ReviewWC's (EditorSession.cpp). Main thread.
#include "app/editor/codec/EditDocument.h"
#include "app/review/editing/EditorHost.h"
#include "platform/web/WebView.h"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

struct EditorSession {
    std::shared_ptr<platform::WebView> page;
    std::unique_ptr<EditorChrome> chrome;
    editor::EditDocument opened; // as read, or as last written
    editor::EditDocument edited; // as the page last sent it
    bool plain = false;
    bool appDark = false;
    bool paperDark = false;
    bool pageReady = false;
    bool wroteFile = false; // a save in place or a copy was written
    // Edits carried across a paper toggle, put into the new page once it is up.
    std::optional<nlohmann::json> carried;

    ~EditorSession();
};

namespace EditorSessions {

// The editor page's address and the name of its script-message handler.
extern const char* const kPageAddress;
extern const char* const kMessageHandler;

// The editor's verb ("editmode"), its part of the close gate and its key
// monitor removal. Called once at start-up (and by tests).
void install();

// What the editor page is given to show: the document, its look and the
// display ink of each colour it uses.
nlohmann::json loadPayload(const EditorSession& session);
// The night ink of every colour the document uses, and of the default ink:
// {"#rrggbb": "#rrggbb"}; colours that stay are left out.
nlohmann::json inkMap(const editor::EditDocument& document);

// Titles of the windows whose editor holds unsaved edits.
std::vector<std::string> unsavedTitles(const std::vector<std::shared_ptr<ReviewWC>>& windows);
// Before quitting: each window with unsaved edits asks Save / Discard
// Changes / Keep Editing; true quits. A failed save or Keep Editing keeps
// the application running.
bool settleBeforeQuit(const std::vector<std::shared_ptr<ReviewWC>>& windows);

} // namespace EditorSessions
