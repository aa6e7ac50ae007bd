#pragma once
// Bates-stamped copies of PDFs and scanned images: every page of every copy
// carries its label as real text, numbers run on from document to document
// and from run to run in one output folder, and the folder's manifest and
// load file record what was assigned. Sources are never changed.
#include "app/library/bates/BatesConfig.h"
#include "app/library/bates/BatesManifest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct BatesDocResult {
    std::string source;       // the input path as given
    std::string output;       // the copy's full path; empty when none was made
    std::int64_t pages = 0;   // pages stamped
    std::int64_t begin = 0;   // number on the first page
    std::int64_t end = 0;     // number on the last page
    std::string beginLabel;
    std::string endLabel;
    bool skipped = false;     // already stamped into this folder by an earlier run
    std::optional<std::string> error;
};

struct BatesRunResult {
    std::vector<BatesDocResult> documents; // one per accepted input, input order
    std::int64_t stampedCount = 0;
    std::int64_t pageCount = 0;
    std::string beginLabel; // empty unless something was stamped
    std::string endLabel;
    std::string manifestPath; // empty when the run stopped before reading it
    std::string csvPath;
    std::string outputDir; // as given
    std::optional<std::string> error;     // why the run as a whole did nothing
    std::optional<std::string> collision; // the same text when a number is taken
    // Set after a run that stamped when the manifest or the load file could
    // not be written: the copies are there, the record of them is not.
    std::optional<std::string> recordError;
};

namespace BatesStamper {

// Lower-case extensions of the images a run accepts besides "pdf".
inline const std::vector<std::string> imageExts = {"jpg", "jpeg", "png", "tif",
                                                   "tiff", "heic", "gif", "bmp"};

// True for a path whose lower-cased extension is "pdf" or one of imageExts.
bool accepts(const std::string& path);

// Called on the run's thread: a message, the input's position from 1, the
// number of inputs.
using Progress = std::function<void(const std::string& message, std::int64_t done,
                                    std::int64_t total)>;

// One run, synchronous, all file work on the caller's thread (call it off the
// main queue). Never throws; every problem is in the result.
//
// Refused before anything is written: no accepted input; a prefix the label
// font cannot show; a folder that cannot be made; a manifest that exists but
// does not read (it is left as it is); another run holding the folder; a
// number of this run (all pages counted first) already assigned in the folder.
// Copies never replace a file: an existing name gets "-2", "-3", ...; a copy
// that fails leaves nothing behind.
BatesRunResult stamp(const std::vector<std::string>& files, const std::string& outputDir,
                     const BatesConfig& config, std::optional<std::int64_t> startOverride = {},
                     const Progress& progress = {});

// The most pages a run would stamp from `path`: the pages of a PDF with a
// positive area (0 when it does not open), 1 for an image.
std::int64_t stampablePages(const std::string& path);

} // namespace BatesStamper
