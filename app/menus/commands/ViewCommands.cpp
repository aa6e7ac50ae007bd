/*
 * Turns View, Go and history actions into short scripts for a review window's page. run() sorts an
 * action into undo or redo, the status bar setting, or a page function, and for the last it sends
 * the text from pageScript() only after checking that the page defines the function. Undo and redo
 * instead wait for the page's answer and may end at the handler stored by setFocusedHistory(),
 * which therefore has to be set before a step can reach a widget.
 */
#include "app/menus/commands/ViewCommands.h"

#include "app/menus/AppServices.h"
#include "app/menus/menubar/MenuValidation.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/PageFunctions.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ConfigDocument.h"

namespace ViewCommands {
namespace {

// The static lives inside the function so that it is built on first use, whatever the order of
// start-up. It is returned by reference because setFocusedHistory() assigns through it, and it is
// empty until then.
std::function<void(bool)>& focusedHistory() {
    static std::function<void(bool)> handler;
    return handler;
}

// A switch that only a stored false turns off.
bool onUnlessFalse(const std::string& key) {
    // A missing key and a value that is not a boolean both count as on; the type is tested before
    // the value is read.
    const ConfigDict config = loadConfig();
    auto it = config.find(key);
    return it == config.end() || !it->is_boolean() || it->get<bool>();
}

// Offers the step to the page, then for undo only to the version menu, and last to the focused
// widget. Without a key reader that has a web view it goes straight to the widget.
void readerHistory(AppServices &app, bool redo) {
    auto key = app.keyReviewWC();
    auto pass = [redo] {
        if (focusedHistory()) focusedHistory()(redo);
    };
    if (!key || !key->isReader || !key->web) return pass();
    // The callback copies pass and redo, so it does not depend on this function's locals, but it
    // holds app by reference, so app must still exist when the answer arrives.
    key->web->evaluateJavaScript(historyScript(redo), [&app, redo, pass](const platform::ScriptResult& r) {
        // Only a successful result that is the boolean true ends the step here; a script error or
        // any other value moves on to the next taker.
        if (r.ok && r.value.is_boolean() && r.value.get<bool>()) return;
        // A page with nothing of its own to undo: what can still be taken back
        // is an edit of the file, kept in the version store before each one,
        // so Undo offers those versions (or says there are none yet).
        if (!redo && app.runMenuCommand("restoreVersionMenu", std::nullopt)) return;
        pass();
    });
}

} // namespace

// An unset width parses to NaN, and "||180" replaces it, so a step of 20 gives 200. From 370 the
// same step gives 390, cut to 380; from 130 a step of -20 gives 110, raised to 120. The control
// with id "tw" is then set to the same number so that it agrees with the layout.
std::string sizeStepScript(int delta) {
    return "(function(){var t=parseInt(getComputedStyle(document.documentElement).getPropertyValue('--tw'))||180;"
           "t+=(" +
           std::to_string(delta) +
           ");if(t<120)t=120;if(t>380)t=380;if(window.setTW)setTW(String(t));"
           "else document.documentElement.style.setProperty('--tw',t+'px');"
           "var s=document.getElementById('tw');if(s)s.value=t;if(window.masonry)masonry(true);})()";
}

// Each script tests for the function, object or element it needs, so a page without it does
// nothing instead of raising an error. Zoom means the document's scale in a reader and the
// thumbnail width elsewhere.
std::optional<std::string> pageScript(const std::string& a, bool isReader, const std::string& payload) {
    if (a == "zoomIn")
        return isReader ? "if(window.pdfViewer){pdfViewer.increaseScale();}" : sizeStepScript(20);
    if (a == "zoomOut")
        return isReader ? "if(window.pdfViewer){pdfViewer.decreaseScale();}" : sizeStepScript(-20);
    if (a == "zoomReset")
        return isReader ? "if(window.pdfViewer){pdfViewer.currentScaleValue='page-width';}"
                        : "(function(){if(window.setTW)setTW('180');var s=document.getElementById('tw');"
                          "if(s)s.value=180;if(window.masonry)masonry(true);})()";
    // The key goes in as a literal, whatever the item carries.
    if (a == "sortBy") return "if(window.setSort)setSort(" + BridgeValues::quote(payload.empty() ? "name" : payload) + ")";
    if (a == "slideshow") return "if(window.toggleSlideshow)toggleSlideshow()";
    if (a == "rotateImage") return "if(window.rotate)rotate(90)";
    if (a == "editFocused") return "if(window.editFocused)editFocused()";
    // The actions above have a script for both kinds of page; those below drive the reader's own
    // controls, so any other page gets none.
    if (!isReader) return std::nullopt;
    if (a == "goBackJS") return "if(window.qmrNav){qmrNav.back()}";
    if (a == "prevPageMenu") return "if(window.pdfViewer&&pdfViewer.currentPageNumber>1)pdfViewer.currentPageNumber--";
    if (a == "nextPageMenu")
        return "if(window.pdfViewer&&pdfViewer.currentPageNumber<pdfViewer.pagesCount)pdfViewer.currentPageNumber++";
    if (a == "firstPageMenu") return "if(window.pdfViewer)pdfViewer.currentPageNumber=1";
    if (a == "lastPageMenu") return "if(window.pdfViewer)pdfViewer.currentPageNumber=pdfViewer.pagesCount";
    // Focuses the page box and selects its text, so that typing replaces the number; the jump
    // itself is left to the page.
    if (a == "gotoPageMenu")
        return "(function(){var p=document.getElementById('pagebox');if(p){p.focus();p.select();}})()";
    if (a == "tocToggleMenu") return "(function(){var b=document.getElementById('toctgl');if(b)b.click();})()";
    if (a == "thumbsToggleMenu") return "(function(){var b=document.getElementById('thumbtgl');if(b)b.click();})()";
    return std::nullopt;
}

std::string historyScript(bool redo) {
    const std::string f = redo ? "__qmrRedo" : "__qmrUndo";
    // The "!!" turns a missing function or any returned value into plain true or false, which
    // readerHistory() needs because it accepts nothing but a boolean.
    return "!!(window." + f + " && " + f + "())";
}

void setFocusedHistory(std::function<void(bool)> handler) { focusedHistory() = std::move(handler); }

const std::vector<SecondKey>& secondKeys() {
    // A list of pairs, not a map, since one action may have several keys, as zoomIn does.
    static const std::vector<SecondKey> keys = {
        {"zoomIn", "<Control>plus"},       {"zoomIn", "<Control>KP_Add"}, {"zoomOut", "<Control>KP_Subtract"},
        {"zoomReset", "<Control>KP_0"},    {"goBackJS", "<Alt>Left"},
    };
    return keys;
}

bool run(AppServices &app, const std::string &a, const std::string &payload) {
    if (a == "undoMenu" || a == "redoMenu") {
        readerHistory(app, a == "redoMenu");
    } else if (a == "toggleStatusBarMenu") {
        // Sends the opposite of the present state: with no stored value the bar counts as on, so
        // the first toggle sends "0".
        app.applyConfig("reader_statusbar", onUnlessFalse("reader_statusbar") ? "0" : "1");
    } else if (menubar::pageFunctionFor(a, true) || menubar::pageFunctionFor(a, false)) {
        auto wc = menubar::addressesKeyWindow(a) ? app.keyReviewWC() : app.frontReviewWC();
        // Still true without a window or page: the action belongs here, so the caller must not go
        // on looking for another handler.
        if (!wc || !wc->web) return true;
        // The branch was entered if either kind of page knows the action; this asks again for the
        // actual kind, so a reader's action on another page ends quietly.
        auto name = menubar::pageFunctionFor(a, wc->isReader);
        if (!name || !PageFunctions::defines(*wc, *name)) return true;
        if (auto script = pageScript(a, wc->isReader, payload)) wc->web->evaluateJavaScript(*script);
    } else {
        return false;
    }
    return true;
}

} // namespace ViewCommands
