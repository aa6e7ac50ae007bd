#pragma once
// The document editor's desktop parts: the tool row, the notice and the
// editor page laid over the review tab's hidden reader; the desktop's font and
// colour choosers; the warning before a save that would lose something (a
// message dialog with its check box). Main thread.
namespace editor_ui {

// Installs the editor's desktop parts (editorServices()) and the editor's verbs.
void installEditor();

} // namespace editor_ui
