#pragma once
// The element that has the keyboard focus in another application, read over
// the accessibility bus (AT-SPI): what a screen reader would say of it.
#include <string>

namespace platform::gtk {

struct FocusedAccessible {
    bool busUnavailable = false; // the accessibility bus could not be reached
    int error = 0;               // the failing call's error code; 0 when none was given
    bool found = false;          // a focused element came back
    std::string placeholder;     // its placeholder text ("placeholder-text")
    std::string description;     // its description
};

// The focused element among the windows of the application whose process is
// `pid`. Searches at most a few thousand elements; calls the application
// with a short time-out, so a hung one reads as not found.
FocusedAccessible focusedAccessibleOf(long pid);

} // namespace platform::gtk
