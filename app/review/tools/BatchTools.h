#pragma once
// File tools on chosen files: compressed copies, one file per page, copies
// without blank pages, merging PDFs, one PDF from images and page images.
// Every output is a new file or folder beside its source under a free name,
// published whole (a hidden stage, then a rename that never replaces
// anything); no source file is changed.
//
// The steps are synchronous and keep no state: the review window runs them
// on a global queue ("toolop", ReviewWC::handleToolOp) and words the outcome
// with the sentences below.
#include "app/pdf/PDFCompressOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace BatchTools {

// The operations, by the names the page sends (lower-cased).
inline constexpr const char* kCompress = "compress";
inline constexpr const char* kSplit = "split";
inline constexpr const char* kBlank = "blank";
inline constexpr const char* kMerge = "merge";
inline constexpr const char* kImagesToPdf = "imagestopdf";
inline constexpr const char* kToImages = "toimages";

inline constexpr const char* kSelectPdfs = "Select PDF files first.";
inline constexpr const char* kSelectTwoPdfs = "Select two or more PDFs to merge.";
inline constexpr const char* kSelectImages = "Select images (PNG, JPEG, HEIC\u2026) to combine.";
inline constexpr const char* kMergeUnreadable = "A selected PDF is locked or unreadable, so nothing was merged.";
inline constexpr const char* kMergeFailed = "Couldn\u2019t merge those PDFs.";
inline constexpr const char* kImageUnreadable = "Couldn\u2019t read one of those images, so no PDF was made.";
inline constexpr const char* kNoPageImages = "Couldn\u2019t make images from those PDFs.";

// A compressed copy must be at most this share of the original's size.
inline constexpr double kMinSaving = 0.08;
inline constexpr double kPageImageDpi = 150;

// The image extensions taken as inputs (lower case, without the dot).
const std::vector<std::string>& imageExts();

// The paths, in order, whose lower-cased extension is "pdf" (or one of
// imageExts) and at which a regular file exists.
std::vector<std::string> pdfSelection(const std::vector<std::string>& paths);
std::vector<std::string> imageSelection(const std::vector<std::string>& paths);

// The Compress window's kept choices: the preset name ("lossless", "high",
// "small", "smallest"; anything else is balanced) with its resolution,
// quality and image recompression, and grayscale and metadata stripping.
PDFCompressOptions compressOptions(const std::string& preset, bool grayscale, bool strip);

// One step on one PDF: the output made, or nothing when the file is skipped
// (it does not open, is locked, cannot be read or written, or gives nothing).
// compress: "<stem> (compressed).pdf", kept only when at least kMinSaving
// smaller. split: the folder "<stem> (pages)" with "<stem> p01.pdf" …, at
// least 2 pages, every page written or nothing at all. blank: "<stem> (no
// blanks).pdf" without the blank pages; a file with no blank page or only
// blank pages is skipped.
std::optional<std::string> compressStep(const std::string& pdf, const PDFCompressOptions& options);
std::optional<std::string> splitStep(const std::string& pdf);
std::optional<std::string> blankStep(const std::string& pdf);

// The closing sentence of a batch of compress, split or blank.
std::string batchSentence(const std::string& op, int made, int skipped);

// What a combining operation made and how to say it.
struct Combined {
    std::vector<std::string> outputs;
    std::string message;
    // The failure record's reason when a merge failed ("merge_unreadable",
    // "merge_failed"); empty otherwise.
    std::string failureReason;
};

// The PDFs in order into "<first stem> (merged).pdf"; all or nothing: one
// PDF that does not open or is locked stops the merge.
Combined merge(const std::vector<std::string>& pdfs);
// One page per image into "<first stem> (PDF).pdf" (one image) or
// "(combined)"; one unreadable image stops it.
Combined imagesToPdf(const std::vector<std::string>& images);
// For each PDF, a folder "<stem> (images)" of PNG pages at 150 dpi; a PDF
// that does not open, is locked or cannot be drawn is left out.
Combined toImages(const std::vector<std::string>& pdfs);

} // namespace BatchTools
