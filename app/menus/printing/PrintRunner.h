#pragma once
// What printing needs from the desktop: running a print operation over a
// document on a window, and the system beep. The application installs the
// toolkit's (app/menus/printing/ui); tests install fakes. Without a runner
// nothing is printed. Main thread.
#include "platform/pdfdoc/PdfDocument.h"

#include <functional>
#include <optional>
#include <string>

class ReviewWC;

namespace PrintRunner {

struct Hooks {
    // Shows the print dialog, modal on the window, for the document (which
    // has pages), with the job title when one is given; returns at once.
    std::function<void(ReviewWC &, platform::pdf::PdfDocumentRef,
                       const std::optional<std::string> &title)>
        run;
    std::function<void()> beep;
};

void set(Hooks hooks);
const Hooks &hooks();

} // namespace PrintRunner
