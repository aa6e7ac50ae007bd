#pragma once
// The visual compare page: a page the application carries itself, filled in
// for two PDFs, written as a hidden page of the working folder and shown in a
// review tab. The page asks for one page at a time ("qeliz://visualdiff") and
// gets each answer through its "qmrVisualDiff" function; it reads no file and
// loads nothing (its policy allows inline script and style and data: images
// only), so the pictures reach it only as base64 in the answers.
//
// Main thread only.
#include <string>

class OpenRoutesHost;
class OpenDestinations;

namespace VisualCompareShell {

// The page template. Its placeholders "__A__", "__B__", "__NAMEA__" and
// "__NAMEB__" stand where a script value goes.
extern const char* const kVisualDiffHTML;

// The template filled for A and B: each placeholder replaced in one pass by
// the script value (platform::scriptValue) of A's path, B's path and their
// last path components, so no path can end the script or bring a
// placeholder of its own into play.
std::string visualDiffPage(const std::string& a, const std::string& b);

// Writes the filled page to a new "<working folder>/.vdiff-<UUID>.html" and
// answers its path, also when the write failed (logged): the tab then shows
// a page that does not load.
std::string writeVisualDiffPage(const std::string& a, const std::string& b);

// Opens the comparison of A (the older) and B: counts "doc.compare", records
// both as recent, writes the page and shows it in the key review tab when it
// shows nothing yet, else in a new tab; the tab's source paths become
// [A, B], the only documents its "visualdiff" commands may name.
void openVisualCompareDocs(OpenRoutesHost& host, OpenDestinations& destinations, const std::string& a,
                           const std::string& b);

} // namespace VisualCompareShell
