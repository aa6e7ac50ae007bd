#pragma once
// The page commands by which a page that has finished loading asks the tab
// for what it keeps for it:
//   "editstate"        the edit state, the word processor's button and the
//                      document set, pushed again in that order
//   "signreplayready"  the signature application a copy of a signing run
//                      waits for (`replaySignature`)
//   "viewready"        the toast and the page and zoom kept across a reload
//                      (ReviewWC::applyPendingViewRestore)
//
// Main thread only.
class ReviewWC;

namespace ReviewStateVerbs {

void install();

// Hands a waiting signature application to the tab's own page, once: when one
// is pending and described, the pending flag is cleared and the page's
// `__qmrSignReplay` gets the description (which stays stored). Pending without
// a description keeps the flag for a later ask; nothing pending does nothing.
void replaySignature(ReviewWC &wc);

} // namespace ReviewStateVerbs
