#pragma once
// What one compression pass (or target search) did.
#include "app/pdf/PDFCompressOptions.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct PDFCompressReport {
    int64_t inSize = 0;
    int64_t outSize = 0;
    // Image streams met while writing, each once, changed or not.
    int64_t imagesTotal = 0;
    int64_t imagesRecompressed = 0;
    // Reason text of each kept image to how many images it applied to.
    std::map<std::string, int64_t> skipped;
    // Sentences for the user, in the order they arose.
    std::vector<std::string> warnings;
    double seconds = 0;
    std::optional<PDFCompressOptions> optionsUsed;
    // Set by the target search only: true when the copy is at or under the target.
    std::optional<bool> reachedTarget;

    PDFCompressReport() = default;
    PDFCompressReport(int64_t inSize, int64_t outSize, int64_t imagesTotal, int64_t imagesRecompressed,
                      std::map<std::string, int64_t> skipped, std::vector<std::string> warnings,
                      double seconds, std::optional<PDFCompressOptions> optionsUsed,
                      std::optional<bool> reachedTarget)
        : inSize(inSize), outSize(outSize), imagesTotal(imagesTotal),
          imagesRecompressed(imagesRecompressed), skipped(std::move(skipped)),
          warnings(std::move(warnings)), seconds(seconds), optionsUsed(std::move(optionsUsed)),
          reachedTarget(reachedTarget) {}

    // The share saved: 0.25 is a quarter smaller, negative when the output grew.
    double savedFraction() const {
        if (inSize <= 0) return 0;
        return 1.0 - double(outSize) / double(inSize);
    }
};
