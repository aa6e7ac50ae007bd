#pragma once
// Opens the Compress window for a PDF: modal over a document window (it
// closes with it), or free-standing and centred. The window stays alive
// while it is open; Cancel or Escape closes it, Save (or Return, when the
// result can be saved) closes it and then hands the compressed bytes on.
// Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace CompressPanel {

// False, showing nothing, when the file cannot be read or is not a PDF
// (the caller says so). `save` is called after the window has closed.
bool present(const std::string& path, GtkWindow* over,
             std::function<void(std::shared_ptr<const std::string> bytes)> save);

// Open Compress windows (for tests).
size_t openCount();

} // namespace CompressPanel
