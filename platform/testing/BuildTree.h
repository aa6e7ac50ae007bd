#pragma once
// Where the build put what a test runs or reads: the build tree's programs and
// resources, and the source tree it was built from. Found from the running
// test program's own place, not compiled in, so that a compiled test is the
// same in every clone of the project (and the compiler cache serves them all).
#include <filesystem>
#include <string>

namespace qmtest {

// The build tree holding the running program: the nearest folder above it
// with a CMakeCache.txt. Aborts the test program when there is none, since
// every caller needs the build's own files.
const std::filesystem::path& buildRoot();

// A program the build made: <build>/bin/<name>.
std::filesystem::path builtProgram(const std::string& name);

// The source tree the build tree was configured from.
const std::filesystem::path& sourceRoot();

} // namespace qmtest
