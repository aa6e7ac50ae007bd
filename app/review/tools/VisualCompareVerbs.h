#pragma once
// The review window's visual-comparison commands: "pickvisualcompare" (choose
// two PDFs and open their comparison) and "visualdiff" (one page of the
// comparison, answered to the compare page). Called once at start-up, after
// the review window host is set.
#include <functional>
#include <string>

class ReviewWC;

namespace VisualCompareVerbs {

void install();

// The two-PDF chooser: one panel that takes several PDFs (the first two are
// compared, in the panel's order); when only one was chosen, a second panel
// for the other. `open` gets A and B; a cancelled panel opens nothing.
// Main thread; the panels are modal on the window when it has one.
void pickVisualCompare(ReviewWC& window, std::function<void(const std::string& a, const std::string& b)> open);

} // namespace VisualCompareVerbs
