#pragma once
// Signing every same-form copy of a sign run at once. The run itself is
// ReviewWC's (beginApplyAll and the rest, SignApplyAll.cpp): the reader page
// places and burns the marks on each copy, the window decides what loads
// next, where each file goes and when the walk is over. These are its texts
// and its one launch switch.
#include <cstddef>
#include <string>

namespace SignApplyAll {

// The prompt of the folder chooser.
inline constexpr const char *kFolderPrompt = "Save signed copies here";

// "1 signed copy", or N followed by " signed copies".
std::string countText(size_t count);

// What the page shows when the run ends in `folderName`: normally, or
// stopped (a copy could not be written, or one never came back).
std::string summary(size_t count, const std::string &folderName, bool stopped);

} // namespace SignApplyAll

// True exactly when "QMR_TEST" is "1" and "QMR_TEST_SIGNAPPLY" is not empty
// (the sign-apply harness): the run then ends with a log line and quits the
// application instead of showing the files. Read afresh on every call.
bool qmrSignApplyHeadless();
