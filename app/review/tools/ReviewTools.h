#pragma once
// The review window's document tools as the application wires them: the
// "pageop" and "toolop" commands, a page's own close ("closenow"), the folder
// view setting ("setview"), the reader's window-level commands ("openurl",
// "keepawake", "rmdiag") and the drops on a review window. Called once at start-up,
// after the review window host is set.
namespace ReviewTools {

void install();

} // namespace ReviewTools
