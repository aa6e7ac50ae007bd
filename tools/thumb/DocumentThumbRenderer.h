#pragma once
// qelthumb's renderer: the first page of a PDF through our PDF layer, JPEG and
// PNG pictures through the image layer. The kind is read from the file's first
// bytes, not its name; anything else is not drawn.
//
// A PDF page is scaled to fit the square exactly. A picture is shrunk to fit it
// and never enlarged, since that would add nothing but bytes. Transparency in a
// picture is kept.
#include "tools/thumb/ThumbRenderer.h"

class DocumentThumbRenderer final : public ThumbRenderer {
public:
    // The longest side a thumbnail may ask for, in pixels.
    static constexpr double kMaxSide = 8192;

    // The square's side in pixels, or nothing when `points` at `scale` is not a
    // finite size from 1 to kMaxSide pixels. Read before any conversion to an
    // integer, so no size can overflow one.
    static std::optional<double> sideInPixels(double points, double scale);

    // Nothing as well for a square that sideInPixels refuses, for a source that
    // is not a regular file or passes the read ceiling, and for a picture or
    // page larger than the layers' pixel caps.
    std::optional<std::string> pngThumbnail(const std::filesystem::path &source, double points,
                                            double scale) override;
};
