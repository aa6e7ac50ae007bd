#pragma once
// Reader loading around ReviewWC::loadReader (declared with the window): the
// in-place reload, and the rules the loading-page watch applies to the result
// the engine names.
#include <optional>
#include <string>

class ReviewWC;

// Refreshes a window's reader with a fresh address: a window without sources
// reloads what it shows; a non-PDF source is converted again (the loading page
// shows meanwhile) and loaded with the source as orig; a PDF is reloaded with
// a rebuilt address when the loaded one carries a stale light/dark answer,
// else reloaded from its origin.
void reloadReaderInPlace(ReviewWC& window);

// The result a rewritten loading page points at: the path in its first
// "location.replace(<JSON string>)" when that is a "file://" address of an
// existing hidden ".html" file directly in the working folder. None for
// anything else, so a loading page can never send the tab elsewhere.
std::optional<std::string> reviewResultOf(const std::string& loadingPage);

// Seconds on the monotonic clock of the current dispatcher.
double readerClockSeconds();
