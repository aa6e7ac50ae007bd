// The compress op of planning: the smaller copy is made while planning, so the
// sizes the person confirms are the sizes that will be written.
#include "app/pagecommands/PagePlanChecks.h"
#include "app/pagecommands/PageTools.h"
#include "app/pdf/PDFCompress.h"

#include "platform/ByteCount.h"

#include <cmath>

namespace PageCommandRunner {
namespace {

// Negative counts become 0 before the cast, which would otherwise turn them into huge unsigned
// values.
std::string size(long long bytes) { return platform::formatByteCountFile(static_cast<std::uint64_t>(std::max(0LL, bytes))); }

// "1.2 MB → 800 KB (34% smaller)"
std::string sizeChange(long long in, long long out) {
    // The remaining share is cut to a whole percent before subtracting: 1,200,000 to 800,000 bytes
    // leaves 66.67, cut to 66, so 34% is shown. An empty input gives 0 and avoids dividing by
    // zero.
    long long saving = in > 0 ? 100 - static_cast<long long>(std::trunc(double(out) / double(in) * 100.0)) : 0;
    return size(in) + " \u2192 " + size(out) + " (" + std::to_string(saving) + "% smaller)";
}

} // namespace

Result<PlanTexts> compressTexts(const PageCommand& command, const Snapshot& src) {
    const long long s = static_cast<long long>(src.data.size());
    const long long t = command.targetBytes;
    // A target below 1 means no size was asked for, so the general compression is used and an
    // empty result becomes the "already compact" answer.
    if (t < 1) {
        auto smaller = PageTools::compress(src.data);
        if (!smaller)
            return Failure{"This PDF is already compact: a compressed copy would save less than 10%, so there is "
                           "nothing to do."};
        return PlanTexts{"Make a smaller copy: images are downsampled to 150 dpi and re-encoded; text, links and "
                         "bookmarks stay exactly as they are.",
                         sizeChange(smaller->inSize, smaller->outSize), smaller->data};
    }
    if (t >= s)
        return Failure{"This PDF is already " + size(s) + ", under the " + size(t) +
                       " you asked for, so there is nothing to do."};
    try {
        auto result = PDFCompress::compress(src.data, t, false);
        // A report that doesn't say whether the target was reached counts as not reached, so the
        // sentence never promises a size without confirmation.
        bool reached = result.report.reachedTarget.value_or(false);
        std::string summary =
            reached ? "Make a copy under " + size(t) +
                          ": the highest image quality that fits. Text, links and bookmarks stay exactly as they are."
                    : "Make the smallest copy possible. It stays above " + size(t) +
                          ": the images are already at the lowest setting and pages are never removed.";
        // The size is read before the bytes are moved into the payload on the next line.
        long long out = static_cast<long long>(result.data.size());
        return PlanTexts{summary, sizeChange(s, out), std::move(result.data)};
    } catch (const PDFCompressError& e) {
        // Compression errors carry their own wording; the catch-all below turns anything else
        // thrown in this block into a plain failure.
        return Failure{e.description()};
    } catch (...) {
        return Failure{"This PDF could not be compressed."};
    }
}

} // namespace PageCommandRunner
