#pragma once
// The verbs of read-aloud ("speak", "speakpause", "speakresume",
// "speakstop") and of link notes ("linkdelete", "linknote"). Called once at
// start-up beside the other document tools.
namespace ReadAloudAndLinkVerbs {

void install();

} // namespace ReadAloudAndLinkVerbs
