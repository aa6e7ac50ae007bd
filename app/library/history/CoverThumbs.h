#pragma once
// Small page-one pictures of PDFs: a JPEG at most 240 pixels wide, handed back
// as base64 text, or nothing when the page is missing, tiny or blank.
#include "platform/image/Bitmap.h"

#include <optional>
#include <string>

namespace CoverThumbs {

inline constexpr int targetWidth = 240;      // pixels; narrower pages are not enlarged
inline constexpr size_t maxBytes = 524'288;  // largest JPEG handed back
inline constexpr int backfillCap = 60;       // most pictures one library-sync pass makes

// How long an off-main caller waits for the retry on the main queue.
inline constexpr double kMainRetryWaitSeconds = 10;

// Renders page one of the PDF at `path` on the calling thread. Nothing when the
// file is not a readable PDF, has no pages, its first crop box is not wider
// and higher than 1 point, the render is blank, or the JPEG is empty or above
// maxBytes.
std::optional<std::string> renderPageOne(const std::string& path);

// True for a picture without pixels, or one whose brightness, sampled on a
// grid of about 40 x 40 points, varies by no more than 0.05.
bool isBlank(const platform::image::Bitmap& bitmap);

// renderPageOne, retried once on the main queue when a render off the main
// queue gave nothing. The caller waits for the retry at most `mainWaitSeconds`
// (a busy or stopped main queue must not hold a sync pass for ever); it never
// waits on the main queue from the main queue.
std::optional<std::string> pageOneJPEGBase64(const std::string& path,
                                             double mainWaitSeconds = kMainRetryWaitSeconds);

} // namespace CoverThumbs
