#pragma once
// The review-window verbs of the grid and office views and the reader's
// in-place reconversion:
//   "gridready"   the grid page is ready: the tab pushes its table
//   "officeready" the office page tried a document: one reader-log line
//                 ("ok", "kind", "detail", "err")
// and the conversion that reloading a non-PDF reader tab runs
// (ReviewBridgeHost::convertToPDF).
//
// Main thread only.
#include <string>
#include <vector>

namespace OpenViewVerbs {

void install();

// The reader-log line of an "officeready" command from a tab with these
// source documents; always one line (line breaks in the page's texts or the
// file name read as spaces).
std::string officeReadyLine(const std::string& url, const std::vector<std::string>& sourcePaths);

} // namespace OpenViewVerbs
