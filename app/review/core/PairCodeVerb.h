#pragma once
// The page command "paircode": a page of the tab hands this computer a
// library's pair code (query item "code"). Only the tab's own page is
// answered; nothing happens on a test launch, for a code that is neither a
// version 1 nor a version 2 code, or when this computer already has a code.
// Otherwise the person is asked, naming the code in its grouped form, and
// only "Join" keeps it (in the secret store). The page hears nothing back.
//
// The page command "pairsheet" opens the pair sheet over the tab's window.
//
// Main thread only.
#include <string>

namespace PairCodeVerb {

void install();

// The question's title for a grouped code.
std::string joinTitle(const std::string &grouped);

} // namespace PairCodeVerb
