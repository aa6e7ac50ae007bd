/*
 * Maps a preset to its stored word, its window texts and its engine settings, and maps the stored
 * word back. Each function is a plain lookup without state, so they can be called in any order.
 * The way back searches allCases with the same words that rawValue gives out, which keeps the two
 * directions in step. A new preset therefore needs a case in each switch as well as an entry in
 * allCases, or its word would not be found again.
 */
#include "app/pdf/compress/CompressPreset.h"

namespace CompressPresets {

std::string rawValue(CompressPreset preset) {
    switch (preset) {
    case CompressPreset::lossless: return "lossless";
    case CompressPreset::high: return "high";
    case CompressPreset::balanced: return "balanced";
    case CompressPreset::small: return "small";
    case CompressPreset::smallest: return "smallest";
    case CompressPreset::target: return "target";
    case CompressPreset::custom: return "custom";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return "balanced";
}

std::optional<CompressPreset> fromRawValue(const std::string& raw) {
    // Whole strings are compared, so "HIGH" and "" match nothing and end in nullopt.
    for (CompressPreset p : allCases)
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

std::string title(CompressPreset preset) {
    switch (preset) {
    case CompressPreset::lossless: return "Lossless";
    case CompressPreset::high: return "High quality";
    case CompressPreset::balanced: return "Balanced";
    case CompressPreset::small: return "Small";
    case CompressPreset::smallest: return "Smallest";
    case CompressPreset::target: return "Target size";
    case CompressPreset::custom: return "Custom";
    }
    return {};
}

std::string blurb(CompressPreset preset) {
    switch (preset) {
    case CompressPreset::lossless: return "Repacks the file and leaves every image exactly as it is.";
    // The figures in these sentences are plain text: a change to the settings in
    // PDFCompressOptions has to be repeated here by hand.
    case CompressPreset::high:
        return "Images at up to 220 dpi, quality 85%. For printing and archives.";
    case CompressPreset::balanced:
        return "Images at up to 150 dpi, quality 72%. Good for sharing and reading on screen.";
    case CompressPreset::small: return "Images at up to 110 dpi, quality 58%. Good for email.";
    case CompressPreset::smallest:
        return "Images at up to 72 dpi, quality 45%. The smallest file, for quick previews and "
               "tight upload limits.";
    case CompressPreset::target:
        return "Finds the highest image quality that fits the size you choose.";
    case CompressPreset::custom: return "Your own resolution and quality.";
    }
    return {};
}

std::optional<PDFCompressOptions> options(CompressPreset preset) {
    switch (preset) {
    case CompressPreset::lossless: return PDFCompressOptions::lossless;
    case CompressPreset::high: return PDFCompressOptions::highQuality;
    case CompressPreset::balanced: return PDFCompressOptions::balanced;
    case CompressPreset::small: return PDFCompressOptions::small;
    case CompressPreset::smallest: return PDFCompressOptions::smallest;
    // No fixed settings exist for these two: one searches for them, the other takes the person's
    // own, so a caller must handle nullopt.
    case CompressPreset::target:
    case CompressPreset::custom: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace CompressPresets
