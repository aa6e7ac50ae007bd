#pragma once
// What the document editor needs from the desktop: the native parts around
// the editor page (tool row, status, notice; built in app/review/editing/ui),
// the font and colour choosers, and the warning before a save that would lose
// something. Installed once at start-up; tests install fakes. Main thread.
#include "app/support/ProcessValues.h"
#include "platform/web/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class ReviewWC;

// How the tool row is made for one document.
struct EditorChromeSpec {
    bool plain = false;     // text: no formatting controls
    bool appDark = false;   // bar, canvas and notice dark
    bool paperDark = false; // the night page (the paper button's label and tip)
    // "Open in <app>" when the document's application is known; none: no button.
    std::optional<std::string> wordLabel;
    std::optional<std::string> notice; // the fidelity notice, when shown
    std::string status;
};

// The tool row's controls call these.
struct EditorActions {
    std::function<void()> read; // the switch moved to "Read"
    std::function<void()> bold, italic, underline, fonts, color, save, saveCopy, paper, word, noticeClose;
    std::function<void(int segment)> align; // 0 left, 1 centre, 2 right
};

struct EditorFontChoice {
    std::string family;
    double sizePt = 0;
    bool bold = false;
    bool italic = false;
};

// The native parts of one editor: made over the window's content, hiding the
// reader's web view (it stays loaded) and showing the editor page in its
// place; destroying it puts the reader back.
class EditorChrome {
public:
    virtual ~EditorChrome() = default;
    virtual platform::ViewHandle hostView() const = 0;
    virtual platform::ViewHandle statusView() const = 0;
    virtual platform::ViewHandle switchView() const = 0;
    virtual platform::ViewHandle noticeView() const = 0; // 0 once hidden or when none
    virtual void setStatus(const std::string& text) = 0;
    virtual void hideNotice() = 0;
    virtual void selectEdit() = 0; // the switch back on "Edit"
    virtual void focusPage() = 0;
};

// The warning before writing over a document with something the editor
// cannot keep.
struct FidelityAsk {
    std::string message;     // "Saving removes this document's …"
    std::string information; // "Save a Copy keeps …"
    std::string overwrite;   // "Overwrite <name>"
};
struct FidelityAnswer {
    enum class Choice { saveCopy, overwrite, cancel } choice = Choice::cancel;
    bool dontAskAgain = false;
};

struct EditorHost {
    std::function<std::unique_ptr<EditorChrome>(ReviewWC&, platform::WebView& page, const EditorChromeSpec&,
                                                EditorActions)>
        makeChrome;
    // Each answers once, on the main thread; none when cancelled.
    std::function<void(ReviewWC&, std::function<void(std::optional<EditorFontChoice>)>)> chooseFont;
    std::function<void(ReviewWC&, std::function<void(std::optional<QmrRGBA>)>)> chooseColor;
    // Modal; without it the save is cancelled (nothing is lost unasked).
    std::function<FidelityAnswer(ReviewWC&, const FidelityAsk&)> askFidelity;
    // The label of the button that hands the document to its desktop
    // application ("Open in …"), and the hand-off itself.
    std::function<std::optional<std::string>(const std::string& path)> wordLabel;
    std::function<void(ReviewWC&, const std::string& path)> openInWord;
};

EditorHost& editorServices();
void setEditorServices(EditorHost host);
