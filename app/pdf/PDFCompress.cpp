/*
 * Runs compression passes over a PDF held in memory. The single pass opens the bytes, lets the
 * rewriter produce the new file while filling the report, and then completes the report. The other
 * two calls are built on that pass: one rejects a result that saves too little, the other bisects
 * the ladder for a byte target.
 */
#include "app/pdf/PDFCompress.h"

#include "app/pdf/PDFRaw.h"
#include "app/pdf/PDFRewriter.h"

#include <chrono>

namespace PDFCompress {

namespace {
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

Result compress(const std::string& bytes, const PDFCompressOptions& options) {
    auto start = std::chrono::steady_clock::now();
    PDFRaw doc(bytes);
    Result r;
    r.report.inSize = int64_t(bytes.size());
    PDFRewriter rewriter(doc, options);
    r.data = rewriter.run(r.report);
    r.report.outSize = int64_t(r.data.size());
    r.report.seconds = secondsSince(start);
    r.report.optionsUsed = options;
    return r;
}

Result compressIfSmaller(const std::string& bytes, const PDFCompressOptions& options,
                         double minSaving) {
    Result r = compress(bytes, options);
    // With 1,000,000 input bytes and minSaving 0.03, an output of up to about 970,000 bytes is
    // kept.
    if ((1.0 - minSaving) * double(bytes.size()) >= double(r.data.size())) return r;
    throw PDFCompressError::nothingToGain();
}

Result compress(const std::string& bytes, long long toTarget, bool stripMetadata) {
    // A copy, so setting stripMetadata leaves the shared ladder unchanged.
    auto ladder = PDFCompressOptions::ladder;
    for (auto& step : ladder) step.stripMetadata = stripMetadata;
    auto start = std::chrono::steady_clock::now();

    // Bisection assumes later steps never give larger files.
    std::optional<Result> best, smallest;
    int lo = 0, hi = int(ladder.size()) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        Result r = compress(bytes, ladder[size_t(mid)]);
        bool fits = int64_t(r.data.size()) <= toTarget;
        if (!smallest || r.data.size() < smallest->data.size()) smallest = r;
        // A fit moves the search to better-looking steps, so a later fit always has a lower index
        // and may replace best. If only steps 4 and up fit, the passes are 3 (too big), 5 (fits),
        // 4 (fits), and step 4 is returned.
        if (fits) {
            best = std::move(r);
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    // The ladder is not empty, so at least one pass ran and smallest is set.
    Result chosen = best ? std::move(*best) : std::move(*smallest);
    if (chosen.data.size() >= bytes.size()) throw PDFCompressError::nothingToGain();
    // Moving out of *best leaves the optional engaged, so has_value() still tells whether a step
    // fitted.
    chosen.report.reachedTarget = best.has_value();
    chosen.report.seconds = secondsSince(start);
    if (!best) {
        chosen.report.warnings.push_back(
            "Even the smallest setting stays above the target. This is the smallest copy "
            "Quillmar can make; every page is kept.");
    }
    return chosen;
}

} // namespace PDFCompress
