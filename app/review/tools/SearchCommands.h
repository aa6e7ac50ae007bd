#pragma once
// The review window's search commands as the application wires them:
// "readersearch" (the open document) and "search" (the folders around the
// window's documents). Called once at start-up, beside ReviewTools::install.
namespace SearchCommands {

void install();

} // namespace SearchCommands
