#pragma once
// The print verbs of the review window: "printsaved", "printdoc" and
// "printpaths". The operations are AppDelegate's and ReviewWC's
// (PrintCommands.cpp).
namespace PrintCommands {

// Installs the three handlers. Called once at start-up.
void install();

} // namespace PrintCommands
