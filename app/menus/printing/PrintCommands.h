#pragma once
// The print commands of the review windows: the page verbs "printsaved",
// "printdoc" and "printpaths", and the menu bar's Print of the key window.
// Main thread; each returns before printing ends (the print dialog is modal
// on the window).
class ReviewWC;

namespace PrintCommands {

// Installs the three verb handlers. Called once at start-up.
void install();

// Asks a reader window's page to print its document.
void printDoc(ReviewWC &window);
// Asks a browsing page for its selected paths and prints them as one job;
// an answer that is not a list of paths only beeps. Office documents among
// them are converted to PDF first, one at a time, the page toasting each; the
// print dialog opens once the last conversion has answered, and a document
// that could not be converted is named in a toast.
void printLibraryTargets(ReviewWC &window);

} // namespace PrintCommands
