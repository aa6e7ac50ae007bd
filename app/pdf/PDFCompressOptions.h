#pragma once
// The settings of one compression pass, the named presets and the ladder of
// steps the size-target search picks from.
#include <array>
#include <optional>

struct PDFCompressOptions {
    // Target resolution against the largest drawn size of each image; absent
    // means images keep their pixel size.
    std::optional<int> dpi;
    double jpegQuality = 1.0; // 0..1; the encoder clamps it to 0.05..1
    bool grayscale = false;
    bool stripMetadata = false;
    // False: no image is decoded; only the file structure is rewritten.
    bool recompressImages = false;

    PDFCompressOptions(std::optional<int> dpi, double jpegQuality, bool grayscale, bool stripMetadata,
                       bool recompressImages)
        : dpi(dpi), jpegQuality(jpegQuality), grayscale(grayscale), stripMetadata(stripMetadata),
          recompressImages(recompressImages) {}

    friend bool operator==(const PDFCompressOptions&, const PDFCompressOptions&) = default;

    static const PDFCompressOptions lossless;
    static const PDFCompressOptions highQuality;
    static const PDFCompressOptions balanced;
    static const PDFCompressOptions small;
    static const PDFCompressOptions smallest;
    // From the largest, best-looking output to the smallest.
    static const std::array<PDFCompressOptions, 8> ladder;
};

inline const PDFCompressOptions PDFCompressOptions::lossless{std::nullopt, 1.0, false, false, false};
inline const PDFCompressOptions PDFCompressOptions::highQuality{220, 0.85, false, false, true};
inline const PDFCompressOptions PDFCompressOptions::balanced{150, 0.72, false, false, true};
inline const PDFCompressOptions PDFCompressOptions::small{110, 0.58, false, false, true};
inline const PDFCompressOptions PDFCompressOptions::smallest{72, 0.45, false, false, true};
inline const std::array<PDFCompressOptions, 8> PDFCompressOptions::ladder{{
    {220, 0.85, false, false, true},
    {180, 0.78, false, false, true},
    {150, 0.72, false, false, true},
    {130, 0.66, false, false, true},
    {110, 0.58, false, false, true},
    {90, 0.52, false, false, true},
    {72, 0.45, false, false, true},
    {60, 0.40, false, false, true},
}};
