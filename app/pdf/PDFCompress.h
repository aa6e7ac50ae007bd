#pragma once
// Compressing a PDF held in memory: one pass with given options, the same pass
// refused when it saves too little, and the search over the size ladder for
// the best copy under a byte target. Every call reads the input afresh and
// keeps no state, so calls may run on any thread and in parallel. Nothing is
// written to disk here.
//
// The compressing calls throw PDFCompressError (and nothing else): encrypted
// or unreadable input, or nothingToGain where stated.
#include "app/pdf/PDFCompressError.h"
#include "app/pdf/PDFCompressOptions.h"
#include "app/pdf/PDFCompressReport.h"

#include <optional>
#include <string>

namespace PDFCompress {

struct Result {
    std::string data;
    PDFCompressReport report;
};

// One pass. The output may be larger than the input.
Result compress(const std::string& bytes, const PDFCompressOptions& options);

// One pass, kept only when the output is at most (1 - minSaving) of the input;
// otherwise nothingToGain.
Result compressIfSmaller(const std::string& bytes, const PDFCompressOptions& options,
                         double minSaving = 0.03);

// The best-looking ladder step whose output fits `target` bytes, found by
// bisection (at most four passes); when none fits, the smallest copy made, with
// reachedTarget false and a warning. nothingToGain when the chosen copy is not
// smaller than the input.
Result compress(const std::string& bytes, long long toTarget, bool stripMetadata);

// Reads a size target in bytes from a request: a number with a unit
// ("5 MB", "1.5gb", "500k", "2 megabytes"; decimal units) wins; otherwise
// "email", "e-mail" or "attach" anywhere means 20,000,000; otherwise nothing.
// Zero, negative or absurd sizes (1e13 bytes and above) give nothing.
std::optional<long long> parseTarget(const std::string& text);

} // namespace PDFCompress
