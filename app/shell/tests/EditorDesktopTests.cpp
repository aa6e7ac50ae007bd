// The document editor in a real review tab: a generated document converted
// for the reader page, the page's Edit button, the editor page with real keys
// and the tool row's real buttons, Ctrl+S into the file (read back by the
// codec), Ctrl+E back to the reader, which is rebuilt from the saved file and shows its text,
// the tab menu's editing items driving the same editor, and the question
// before unsaved edits go. Shots of the editor's looks land in QM_TEST_SHOTS.
#include "app/editor/codec/DocumentCodec.h"
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/menus/docmenu/ui/DocMenuGtk.h"
#include "app/review/editing/EditorSession.h"
#include "app/shell/ShellOpenDestinations.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/ConfigDocument.h"
#include "platform/gtk/Windows.h"
#include "platform/testing/TestHome.h"
#include "platform/testing/WordFixture.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

// A body paragraph with a single run. The text is put in unescaped, and spaces at its ends are
// kept.
std::string paragraph(const std::string& text) {
    return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// Searches depth first and returns the first button whose label is exactly the given text, or
// null. The widget still belongs to its parent, so the caller must not release it.
GtkWidget* findButton(GtkWidget* root, const std::string& label) {
    if (!root) return nullptr;
    if (GTK_IS_BUTTON(root)) {
        // The label is null for a button that holds a widget of its own instead of text; its
        // children are searched below.
        const char* l = gtk_button_get_label(GTK_BUTTON(root));
        if (l && label == l) return root;
    }
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = findButton(c, label)) return found;
    return nullptr;
}

// Drives the editor as a person would, with clicks and keys at screen positions. Real input can
// miss on a busy display, so the helpers wait, and some repeat, until the page shows the effect.
// evaluate and settled ask the reader page, ed asks the editor page in the same tab.
class EditorWeb : public ReaderDesktopTest {
protected:
    void SetUp() override {
        if (!qmtest::onPath("soffice")) GTEST_SKIP() << "soffice is not installed on this computer (scripts/bootstrap installs it)";
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        shell = std::make_unique<ShellOpenDestinations>(*routes, [](const std::vector<std::string>&) {});
        dir = qmtest::makeScratchDir("editor-desktop");
        // Without these keys every test starts from the default look and paper, whatever an
        // earlier run left in the settings.
        updateConfig([](ConfigDict& c) {
            c.erase("appearance");
            c.erase("editor_paper");
        });
    }
    void TearDown() override {
        // shell is made after both skips in SetUp, so a null one means there is nothing to take
        // down.
        if (!shell) return;
        // An editor left open by a failed test goes before the base fixture takes down the rest.
        if (wc && wc->editor) wc->teardownEditor();
        ReaderDesktopTest::TearDown();
        shell.reset();
        updateConfig([](ConfigDict& c) {
            c.erase("appearance");
            c.erase("editor_paper");
        });
    }

    // Opens the document in the reader and enters the editor with the page's
    // own Edit button.
    void openAndEdit(const fs::path& file) {
        // A fatal assertion returns from this helper alone, so each caller checks HasFatalFailure
        // before it goes on.
        ASSERT_TRUE(OpeningRoutes(*routes, *shell).applicationOpen({file.string()}) && !windows.empty());
        wc = windows.back();
        // The conversion runs a real office suite on a loaded machine.
        ASSERT_TRUE(qmtest::readerDisplayed(*wc, 240))
            << qmtest::readerLogText() << " shows " << wc->web->url() << (wc->isOffice ? " (office view)" : "");
        // Waits for any answer, yes or no; whether editing is offered shows in the button below.
        ASSERT_TRUE(pumpUntil([&] { return wc->editProbeEditable.has_value(); }, 60)) << "the edit probe answered";
        ASSERT_EQ(settled("!document.getElementById('editbtn').hidden", true), true);
        // A click may have no effect, so up to three are tried, each with 8 seconds to bring the
        // editor up. The loop ends once the editor exists, so it is not clicked again.
        for (int attempt = 0; attempt < 3 && !wc->editor; ++attempt) {
            ASSERT_TRUE(clickOn("#editbtn"));
            pumpUntil([&] { return wc->editor != nullptr; }, 8);
        }
        ASSERT_TRUE(wc->editor);
        // The editor object exists before its page has loaded, and scripts sent through ed need
        // the page.
        ASSERT_TRUE(pumpUntil([&] { return wc->editor && wc->editor->pageReady; }, 30));
        ASSERT_EQ(ed("document.getElementById('page').children.length > 0"), true);
    }

    // What `script` gives in the editor page.
    nlohmann::json ed(const std::string& script) {
        // Needs a live wc->editor. A script error or 20 seconds without an answer gives null,
        // which fails the callers' comparisons.
        std::optional<platform::ScriptResult> result;
        wc->editor->page->evaluateJavaScript(script, [&](const platform::ScriptResult& r) { result = r; });
        pumpUntil([&] { return result.has_value(); }, 20);
        return result && result->ok ? result->value : nlohmann::json();
    }
    GtkWidget* editorWidget() { return reinterpret_cast<GtkWidget*>(wc->editor->page->nativeView()); }

    // A real click at the end of the first paragraph, then keys.
    bool typeAtEndOfFirstParagraph(const std::string& text, const std::string& expect) {
        // `expect` is the whole paragraph after typing, so lost or misplaced keys count as a
        // failed attempt. Up to four are made, each undone before the next.
        for (int attempt = 0; attempt < 4; ++attempt) {
            auto r = ed("(function(){var p=document.querySelector('#page p');var r=p.getBoundingClientRect();"
                        "return [r.right-4,r.top+r.height/2]})()");
            double x = 0, y = 0;
            if (!r.is_array() ||
                !qmtest::gtk::rootPoint(editorWidget(), r[0].get<double>(), r[1].get<double>(), &x, &y))
                return false;
            qmtest::gtk::clickWith(x, y, 1);
            // A condition that is never true turns pumpUntil into a pause that keeps the main loop
            // running, here 0.3 seconds for the click to place the caret.
            pumpUntil([] { return false; }, 0.3);
            // The click lands 4 pixels inside the paragraph's right edge; End then takes the caret
            // to the end of the line, which in these one-line paragraphs is the end of the text.
            qmtest::gtk::pressKey(XK_End);
            if (!qmtest::gtk::typeText(text)) return false;
            if (pumpUntil([&] { return ed("document.querySelector('#page p').textContent") == expect; }, 6))
                return true;
            // Takes back what was typed, or the next attempt would add the text a second time. The
            // trailing true gives the script a plain result.
            ed("document.execCommand('undo'), true");
        }
        return false;
    }

    // Clicks the middle of the button found in the editor's own widgets. False means the button is
    // missing or the click could not be sent; true does not say that the button's action has
    // finished, so callers wait for its effect.
    bool clickButton(const std::string& label) {
        GtkWidget* button = findButton(reinterpret_cast<GtkWidget*>(wc->editorHost), label);
        double x = 0, y = 0;
        return button &&
               qmtest::gtk::rootPoint(button, gtk_widget_get_width(button) / 2.0,
                                      gtk_widget_get_height(button) / 2.0, &x, &y) &&
               qmtest::gtk::clickWith(x, y, 1);
    }

    // The picture is taken and required on every run, so an editor that draws nothing fails the
    // test. It is written to disk just when QM_TEST_SHOTS names a folder.
    void shot(const std::string& name) {
        pumpUntil([] { return false; }, 0.6);
        // A busy display may not have drawn the editor yet: look again.
        auto png = qmtest::gtk::widgetPng(reinterpret_cast<GtkWidget*>(wc->editorHost));
        pumpUntil([&] {
            if (!png) png = qmtest::gtk::widgetPng(reinterpret_cast<GtkWidget*>(wc->editorHost));
            return png.has_value();
        }, 5);
        ASSERT_TRUE(png) << "the editor is drawn";
        if (const char* out = std::getenv("QM_TEST_SHOTS"); out && *out)
            std::ofstream(fs::path(out) / (name + ".png"), std::ios::binary) << *png;
    }

    // The tab menu as it is built for the window, through the toolkit's
    // menu and its actions; `title` chosen as a click on it would. False when
    // the menu has no such enabled item.
    bool chooseFromTabMenu(const std::string& title) {
        docmenu_ui::BuiltMenu built = docmenu_ui::buildMenu(QmrDocMenu::shared().tabMenu(*wc), wc);
        std::string name = actionFor(G_MENU_MODEL(built.menu), title);
        GActionGroup* group = G_ACTION_GROUP(built.actions);
        // Activating a disabled action would do nothing, so it is reported as not chosen instead
        // of leaving the caller to wait for an effect.
        bool chosen = !name.empty() && g_action_group_get_action_enabled(group, name.c_str());
        if (chosen) g_action_group_activate_action(group, name.c_str(), nullptr);
        // The built menu and its action group are owned here and released whether or not the item
        // was found.
        g_object_unref(built.menu);
        g_object_unref(built.actions);
        return chosen;
    }
    // The action (without its prefix) of the item titled `title`, sections searched too.
    static std::string actionFor(GMenuModel* model, const std::string& title) {
        for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
            // A section is a nested model, not an item with a title, so it is searched and the
            // loop moves on. The link comes with a reference that has to be released before any
            // return.
            if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
                std::string found = actionFor(section, title);
                g_object_unref(section);
                if (!found.empty()) return found;
                continue;
            }
            // An item may lack either attribute, and the pointer then stays null; the comparison
            // checks for that and g_free accepts it.
            char* label = nullptr;
            char* action = nullptr;
            g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
            g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
            std::string found;
            // Cuts up to the first dot, since the group knows its actions without the prefix:
            // "menu.save" becomes "save". With no dot, npos + 1 wraps to 0 and the whole name is
            // kept.
            if (label && action && title == label) found = std::string(action).substr(std::string(action).find('.') + 1);
            g_free(label);
            g_free(action);
            if (!found.empty()) return found;
        }
        return {};
    }
    // The tab menu's items as a person reads them, for a failure message.
    std::string menuTitles() {
        std::string out;
        for (const auto& item : QmrDocMenu::shared().tabMenu(*wc))
            out += item.title + (item.enabled ? "" : " (disabled)") + "; ";
        return out;
    }
    // True just for an item that is there and enabled, so a false answer covers both a missing and
    // a greyed item.
    bool menuHas(const std::string& title) {
        for (const auto& item : QmrDocMenu::shared().tabMenu(*wc))
            if (item.title == title && item.enabled) return true;
        return false;
    }

    // After leaving the editor: the reader, rebuilt from the saved file, shows
    // `text` (pdf.js's text of the converted PDF's first page).
    void expectReaderShows(const std::string& text) {
        // The old page stayed loaded under the editor, so a load after the first is awaited before
        // anything is read; otherwise the checks could pass or fail on the text from before the
        // edit.
        ASSERT_TRUE(pumpUntil([&] { return wc->loadGen > 1; }, 240)) << qmtest::readerLogText();
        ASSERT_TRUE(qmtest::readerDisplayed(*wc, 240)) << qmtest::readerLogText() << " shows " << wc->web->url();
        EXPECT_EQ(wc->loadedPdfParam(), wc->expectedPdf) << qmtest::readerLogText();
        // pdf.js returns a page's text in pieces. They are joined with spaces and runs of white
        // space become one, so a sentence can be found though the PDF splits it.
        auto shown = qmtest::callPage(*wc->web,
                                      "const page = await pdfViewer.pdfDocument.getPage(1);"
                                      "const content = await page.getTextContent();"
                                      "return content.items.map((item) => item.str).join(' ').replace(/\\s+/g, ' ');",
                                      nlohmann::json::object(), 30);
        ASSERT_TRUE(shown.ok) << shown.error;
        EXPECT_NE(shown.value.get<std::string>().find(text), std::string::npos) << shown.value.dump();
    }

    std::unique_ptr<ShellOpenDestinations> shell;
    fs::path dir;
};

TEST_F(EditorWeb, TypedBoldWordIsSavedWithCtrlSAndTheReaderShowsIt) {
    fs::path file = dir / "Letter.docx";
    ASSERT_TRUE(qmtest::writeDocxFixture(file, {paragraph("Hello world"), paragraph("Second paragraph")}));
    openAndEdit(file);
    if (HasFatalFailure()) return;
    EXPECT_EQ(wc->window()->title(), "Letter.docx · Editing");
    shot("editor-light");

    ASSERT_TRUE(typeAtEndOfFirstParagraph(" brave", "Hello world brave"));
    // The page reports the edit to the application separately, so the flag can trail the text.
    ASSERT_TRUE(pumpUntil([&] { return wc->editorDirty; }, 5));
    // The word selected, then the tool row's B.
    ed("(function(){var t=document.querySelector('#page p').firstChild;var r=document.createRange();"
       "r.setStart(t,12);r.setEnd(t,17);var s=getSelection();s.removeAllRanges();s.addRange(r);return true})()");
    // "Hello world " is 12 characters and "brave" 5, so offsets 12 to 17 select that word alone
    // and B must leave the rest plain.
    ASSERT_TRUE(clickButton("B"));
    ASSERT_EQ(ed("(function(){var b=document.querySelector('#page b');return b?b.textContent:''})()"), "brave");

    // The click on B went to the tool row; the shortcut is meant for the editor page, so that gets
    // the focus back.
    gtk_widget_grab_focus(editorWidget());
    ASSERT_TRUE(qmtest::gtk::pressControlKey(XK_s));
    ASSERT_TRUE(pumpUntil([&] { return !wc->editorDirty; }, 10)) << "Ctrl+S saved";
    // Read from disk with the codec, so the checks cover what was saved and not what the page
    // shows.
    editor::OpenResult reread = editor::DocumentCodec::open(file.string());
    ASSERT_TRUE(reread.ok) << reread.error;
    // Fatal, because blocks 0 and 1 are indexed below.
    ASSERT_GE(reread.document.blocks.size(), 2u);
    const auto& runs = reread.document.blocks[0].runs;
    EXPECT_EQ(editor::blockText(reread.document.blocks[0]), "Hello world brave");
    bool boldBrave = false;
    // How the text is divided into runs is left open; one bold run containing the word is enough.
    for (const auto& run : runs) boldBrave |= run.text.find("brave") != std::string::npos && run.style.bold;
    EXPECT_TRUE(boldBrave);
    EXPECT_EQ(editor::blockText(reread.document.blocks[1]), "Second paragraph");

    // Ctrl+E: the reader comes back, rebuilt from the saved file.
    ASSERT_TRUE(qmtest::gtk::pressControlKey(XK_e));
    ASSERT_TRUE(pumpUntil([&] { return !wc->editor; }, 10));
    // The reader is back in the tab (it stayed loaded under the editor) and
    // is rebuilt from the saved file.
    EXPECT_TRUE(gtk_widget_get_visible(widget()));
    expectReaderShows("Hello world brave");
    EXPECT_EQ(wc->window()->title(), "Letter.docx");
}

TEST_F(EditorWeb, TheTabMenusEditingItemsDriveTheEditor) {
    fs::path file = dir / "Memo.docx";
    ASSERT_TRUE(qmtest::writeDocxFixture(file, {paragraph("Memo text")}));
    // Opened without openAndEdit, because here the menu and not the page's button has to start the
    // editor.
    ASSERT_TRUE(OpeningRoutes(*routes, *shell).applicationOpen({file.string()}) && !windows.empty());
    wc = windows.back();
    ASSERT_TRUE(qmtest::readerDisplayed(*wc, 240)) << qmtest::readerLogText();
    // The menu is built and searched once, with no retry, so the probe's answer has to be in
    // first.
    ASSERT_TRUE(pumpUntil([&] { return wc->editProbeEditable.has_value(); }, 60)) << "the edit probe answered";

    ASSERT_TRUE(chooseFromTabMenu("Edit This Document")) << menuTitles();
    ASSERT_TRUE(pumpUntil([&] { return wc->editor && wc->editor->pageReady; }, 30)) << "the editor is up";
    EXPECT_EQ(wc->window()->title(), "Memo.docx · Editing");
    EXPECT_FALSE(menuHas("Edit This Document"));

    ASSERT_TRUE(typeAtEndOfFirstParagraph(" signed", "Memo text signed"));
    ASSERT_TRUE(pumpUntil([&] { return wc->editorDirty; }, 5));
    ASSERT_TRUE(chooseFromTabMenu("Save"));
    ASSERT_TRUE(pumpUntil([&] { return !wc->editorDirty; }, 10)) << "the menu's Save saved";
    editor::OpenResult reread = editor::DocumentCodec::open(file.string());
    ASSERT_TRUE(reread.ok) << reread.error;
    EXPECT_EQ(editor::blockText(reread.document.blocks.at(0)), "Memo text signed");

    // Stop Editing with unsaved edits asks first, as the tool row's Read does.
    ASSERT_TRUE(typeAtEndOfFirstParagraph(" twice", "Memo text signed twice"));
    ASSERT_TRUE(pumpUntil([&] { return wc->editorDirty; }, 5));
    // Stands in for the dialog: notes the question's title and gives the alternate answer, which
    // here is Discard Changes.
    QMMenuKit::runModal = [&](const VKDialogContent& content, const VKMenuStyle&, void*) {
        questions.push_back(content.title);
        return VKDialogResult::alternate(std::nullopt);
    };
    ASSERT_TRUE(chooseFromTabMenu("Stop Editing"));
    ASSERT_TRUE(pumpUntil([&] { return !wc->editor; }, 10));
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back(), "Save changes to Memo.docx?");
    EXPECT_EQ(editor::blockText(editor::DocumentCodec::open(file.string()).document.blocks.at(0)), "Memo text signed")
        << "Discard Changes left the saved file alone";
    // The text saved earlier is shown, without the discarded " twice".
    expectReaderShows("Memo text signed");
    EXPECT_TRUE(menuHas("Edit This Document"));
}

TEST_F(EditorWeb, UnsavedEditsAskOnLeavingAndKeepEditingStaysOnEdit) {
    fs::path file = dir / "Draft.docx";
    ASSERT_TRUE(qmtest::writeDocxFixture(file, {paragraph("Draft text")}));
    // The raw bytes, so that even a rewrite with the same text would be noticed at the end.
    std::string before = *platform::FileIO::read(file);
    openAndEdit(file);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(typeAtEndOfFirstParagraph(" more", "Draft text more"));
    ASSERT_TRUE(pumpUntil([&] { return wc->editorDirty; }, 5));

    // The first question is answered with Keep Editing, the second with Discard Changes. `next`
    // counts the answers given, and any further question is cancelled instead of reading past the
    // list.
    std::vector<VKDialogResult> answers = {VKDialogResult::canceled(), VKDialogResult::alternate(std::nullopt)};
    size_t next = 0;
    QMMenuKit::runModal = [&](const VKDialogContent& content, const VKMenuStyle&, void*) {
        questions.push_back(content.title);
        return next < answers.size() ? answers[next++] : VKDialogResult::canceled();
    };
    ASSERT_TRUE(clickButton("Read"));
    ASSERT_TRUE(pumpUntil([&] { return next == 1; }, 10));
    EXPECT_EQ(questions.back(), "Save changes to Draft.docx?");
    // Gives a wrongly started exit time to happen; checked at once, the editor would still be
    // there either way.
    pumpUntil([] { return false; }, 0.3);
    ASSERT_TRUE(wc->editor) << "Keep Editing stays in the editor";
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(reinterpret_cast<GtkWidget*>(wc->editorSeg))))
        << "the switch is back on Edit";

    ASSERT_TRUE(clickButton("Read"));
    ASSERT_TRUE(pumpUntil([&] { return !wc->editor; }, 10)) << "Discard Changes leaves";
    // Compares every byte: neither the edit nor the two questions may have touched the file.
    EXPECT_EQ(*platform::FileIO::read(file), before) << "the file is exactly as it was";
}

TEST_F(EditorWeb, NightPageWhitePageInADarkAppAndPlainText) {
    // Set before the document is opened, so the editor comes up with the night page.
    updateConfig([](ConfigDict& c) { c["appearance"] = "dark"; });
    fs::path file = dir / "Colours.docx";
    ASSERT_TRUE(qmtest::writeDocxFixture(
        file, {paragraph("Black text on the night page"),
               "<w:p><w:r><w:rPr><w:color w:val=\"1F3A93\"/></w:rPr><w:t>Dark blue, lightened on screen only</w:t>"
               "</w:r></w:p>"}));
    openAndEdit(file);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wc->editor->paperDark);
    // The ink is drawn, not written: the page's colour stays the document's.
    EXPECT_EQ(ed("document.querySelector('#page font[color]').getAttribute('color')"), "#1f3a93");
    // The font element still says #1f3a93, which is rgb(31, 58, 147); the computed colour is the
    // lighter one drawn on the dark page.
    EXPECT_EQ(ed("getComputedStyle(document.querySelector('#page font[color]')).color"), "rgb(133, 156, 235)");
    shot("editor-night-page");

    ASSERT_TRUE(clickButton("🌙 Paper"));
    // Switching the paper loads the editor page anew, so its readiness is awaited before the
    // colour is read. On white the computed colour is the document's own.
    ASSERT_TRUE(pumpUntil([&] { return wc->editor && wc->editor->pageReady; }, 30));
    EXPECT_FALSE(wc->editor->paperDark);
    EXPECT_EQ(ed("getComputedStyle(document.querySelector('#page font[color]')).color"), "rgb(31, 58, 147)");
    shot("editor-white-page-dark-app");
    // The editor goes before its window, and the second document then starts from an empty window
    // list.
    wc->teardownEditor();
    qmtest::closeAll(windows);

    updateConfig([](ConfigDict& c) { c.erase("appearance"); });
    fs::path text = dir / "notes.txt";
    std::ofstream(text) << "Plain notes\nSecond line\n";
    openAndEdit(text);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(findButton(reinterpret_cast<GtkWidget*>(wc->editorHost), "B")) << "text has no formatting";
    // Shows that the search does find buttons in this tool row, so the missing B above means
    // something.
    EXPECT_TRUE(findButton(reinterpret_cast<GtkWidget*>(wc->editorHost), "Save"));
    shot("editor-plain-text");
}

// A .docx in a dark application (the widest tool row): the window may be as small as a
// 1280×720 screen, its frame fits the work area it opened on, and at the
// small screen's size the status at the row's end is shown whole.
TEST_F(EditorWeb, TheEditorFitsASmallScreenWithItsStatusInSight) {
    // The dark look has to be set before opening, as it is what adds the paper button to the row.
    updateConfig([](ConfigDict& c) { c["appearance"] = "dark"; });
    fs::path file = dir / "Report.docx";
    ASSERT_TRUE(qmtest::writeDocxFixture(file, {paragraph("Quarterly report")}));
    openAndEdit(file);
    if (HasFatalFailure()) return;
    GtkWindow* window = reinterpret_cast<GtkWindow*>(wc->window()->hostWindow());
    ASSERT_TRUE(window);
    pumpUntil([] { return false; }, 0.5);

    int minWidth = 0, minHeight = 0;
    // With -1 the width is measured without a limit on the height. The height is then measured for
    // that smallest width, since wrapping can make a narrow window taller.
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &minWidth, nullptr, nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, minWidth, &minHeight, nullptr, nullptr,
                       nullptr);
    EXPECT_LE(minWidth, 1280) << "minimum " << minWidth << "x" << minHeight;
    EXPECT_LE(minHeight, 720) << "minimum " << minWidth << "x" << minHeight;

    // Both can be empty, so they are checked before use. This is the frame the window opened with,
    // before the test resizes it.
    const auto area = platform::gtk::workAreaOf(window);
    const auto frame = platform::gtk::frameOf(window);
    ASSERT_TRUE(area && frame);
    EXPECT_LE(frame->width, area->width) << frame->width << "x" << frame->height;
    EXPECT_LE(frame->height, area->height) << frame->width << "x" << frame->height;

    platform::gtk::setFrame(window, {0, 0, 1280, 720});
    // The window system applies a new frame in its own time, so the size is read back until it
    // matches.
    ASSERT_TRUE(pumpUntil([&] {
        const auto now = platform::gtk::frameOf(window);
        return now && now->width == 1280 && now->height == 720;
    }, 5)) << platform::gtk::frameOf(window)->width << "x" << platform::gtk::frameOf(window)->height;
    // The frame can have its new size before the widgets inside are laid out again.
    pumpUntil([] { return false; }, 0.5);
    GtkWidget* status = reinterpret_cast<GtkWidget*>(wc->editorStatus);
    ASSERT_TRUE(status);
    graphene_rect_t bounds;
    // Bounds are taken in the window's coordinates, so the label's right edge can be compared with
    // the window's width.
    ASSERT_TRUE(gtk_widget_compute_bounds(status, GTK_WIDGET(window), &bounds));
    EXPECT_LE(bounds.origin.x + bounds.size.width, gtk_widget_get_width(GTK_WIDGET(window)))
        << "the status ends off the window";
    // The natural width is what the label needs to show its whole text; a narrower allocation
    // would cut it.
    int natural = 0;
    gtk_widget_measure(status, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
    // The measure counts the label's margins; its bounds do not.
    natural -= gtk_widget_get_margin_start(status) + gtk_widget_get_margin_end(status);
    EXPECT_GE(bounds.size.width, natural) << "the status \"" << gtk_label_get_text(GTK_LABEL(status))
                                          << "\" is cut short";
    // The whole window as the small screen shows it.
    if (const char* out = std::getenv("QM_TEST_SHOTS"); out && *out)
        if (auto png = qmtest::gtk::widgetPng(GTK_WIDGET(window)))
            std::ofstream(fs::path(out) / "editor-small-screen.png", std::ios::binary) << *png;
}

} // namespace
