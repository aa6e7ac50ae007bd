#pragma once
// The still renderer of "--compress-capture": the Compress view for a model,
// 640 points wide and as tall as it needs (at least 300), at two pixels per
// point, as PNG bytes.
#include "app/pdf/compress/CompressCLI.h"

namespace CompressCapture {

std::optional<CompressCLI::Still> render(const CompressModel& model, bool dark);

// Hands render() to the command line.
void install();

} // namespace CompressCapture
