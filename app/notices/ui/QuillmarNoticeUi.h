#pragma once
// The toolkit's side of notices and dialogs, installed once at start-up by
// the executable: still renders of notice cards and dialog cards, the kit's
// modal loop behind QMMenuKit's dialogs, and the session bus that notices
// from other processes arrive on.
namespace QuillmarNoticeUi {

// Renderers, the modal loop and the bus; needs no display. Call before the
// launch modes run.
void install();
// The notice panel on screen; call once the application object runs.
void attachDisplay();

} // namespace QuillmarNoticeUi
