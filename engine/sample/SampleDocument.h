#pragma once
// The sample document the build places in the resources (sample.pdf): a
// short, three-page PDF written by the program's own PDF writer, shown when
// Quillmar is started from a build without a file to open.
#include <string>

// The document's bytes. Pure; any thread.
std::string sampleDocument();
