#pragma once
// One in-place edit of a review window's document: the file is read fresh on
// its edit queue, one page edit is applied, and the result replaces the file
// atomically; back on the main queue the window reloads and the page hears of
// it, then the success toast shows. Shared by the page operations and the
// pages dropped on the reader.
#include "platform/pdfdoc/PdfDocument.h"

#include <functional>
#include <string>

class ReviewWC;

namespace PageEdit {

// Gets the fresh read of the file, which it may edit and return itself.
using Transform = std::function<platform::pdf::PdfDocumentRef(platform::pdf::PdfDocumentRef)>;

enum class Outcome {
    written,    // the file now holds the edited document
    unreadable, // it did not open as a PDF, or needs a password: nothing written
    refused,    // the edit gave no pages: nothing written
    notWritten, // the replace failed: the file is as it was
};

// Opens `path`, applies the edit and replaces the file. Any thread but main.
Outcome apply(const std::string &path, const Transform &transform);

// The text of the failure toast.
std::string couldNotUpdate(const std::string &name);

// Starts the edit of `path` (the window's own document) on the file's edit
// queue and returns. On the main queue afterwards: success runs
// ReviewWC::pageOpDone with `op` (when the window is still open) and then the
// toast `okText`; any failure toasts couldNotUpdate(name) while the window is
// open. The window is held weakly, its web view strongly.
void start(ReviewWC &window, const std::string &op, const std::string &path, Transform transform,
           std::string okText);

} // namespace PageEdit
