#pragma once
// A fresh home folder for one test process: HOME and every XDG_* variable point
// into a new temporary folder, removed at exit. The test main sets it up before
// any test runs, so no test can touch the real home folder.
#include <filesystem>

namespace qmtest {

// The temporary home of this test process.
const std::filesystem::path& testHome();

// Points HOME and XDG_* at a new temporary folder (made once per process).
void installTestHome();
// Empties the temporary home between tests that want a clean tree.
void resetTestHome();

// A new empty folder under the test home, for one test's files.
std::filesystem::path makeScratchDir(const std::string& hint = "scratch");

// A new empty folder in the test's working folder (the build tree), for a
// test that needs a place outside every temporary folder; removed at exit.
// Empty when the working folder itself lies under /tmp, /var/tmp or $TMPDIR.
std::filesystem::path makeScratchDirOutsideTemp(const std::string& hint = "scratch");

// Removes the temporary home and the folders made outside it; also run at
// exit, and safe to run twice.
void removeTestFolders();

} // namespace qmtest
