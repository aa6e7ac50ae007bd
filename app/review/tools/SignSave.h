#pragma once
// A signed copy of the reader's document ("signsave"): the reader page's
// Sign mode keeps the placed marks in "window.__qmrSignMarks"; the window
// reads them, asks where the copy goes, burns them into a copy of the
// document with the form flattened, and shows the copy in the tab at the
// same page. The operations are ReviewWC's (SignSave.cpp); this namespace
// holds the rules that need no window, and the verb's installation.
#include "platform/pdfdoc/PdfMarks.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace SignSave {

// The query items of a "signsave" command.
struct Query {
    // The base of the proposed name: "suggest" trimmed of white space and
    // line breaks and cut to its first 160 characters when that leaves
    // anything, else "name", else "Document".
    std::string base = "Document";
    // "name" as the page sent it, else "Document": the name of a signed-copies
    // run's files, which never take "suggest".
    std::string name = "Document";
    bool autoRun = false;  // "auto" is "1": a save an apply-to-copies run made
    bool applyAll = false; // "applyall" is "1": the same marks on every same-form copy
};
Query readQuery(const std::string& url);

// The marks as the page keeps them: a non-empty array of {"page": from 1,
// "rect": [x0, y0, x1, y1] in the page's PDF points, "png": standard base64
// of a PNG picture}. None when the value is anything else, or any mark is
// unusable (no such field, not a whole page number, a rectangle of other
// than four finite numbers or without area, text that is not base64 or not
// a PNG that decodes). The rectangle's corners may come in either order.
// The pictures are decoded here: run it off the main thread.
std::optional<std::vector<platform::pdf::PictureMark>> readMarks(const nlohmann::json& value);

// The sentence shown once the copy at `path` is saved, and whether it is a
// warning that stays longer: `marks` pictures were burned in and the form
// ended as `form`.
struct Note {
    std::string text;
    bool hold = false;
};
Note note(const std::string& path, long long marks, platform::pdf::FormFlattening form);

// The page script that shows `text` in the page's toast; `hold` keeps it up
// longer (a warning).
std::string toastScript(const std::string& text, bool hold);

// Installs the handlers of "signsave", "signimport" and "editimage", and the
// signature drop of the reader. Called once at start-up, after the review
// window host is set.
void install();

} // namespace SignSave
