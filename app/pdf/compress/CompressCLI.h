#pragma once
// The two launch modes of the compression engine:
//
//   --compress-run IN OUT [preset]
//       compresses IN into OUT and prints one line: "<in> -> <out> images
//       <recompressed>/<total> <seconds>s"; exit 0 done, 1 failed ("ERR "
//       and the reason), 2 usage. Preset words: lossless, high, balanced,
//       small, smallest (anything else is balanced), or "target:<bytes>";
//       "gray" and "strip" anywhere add grayscale and metadata stripping
//       (not with a target). IN must be a regular file of at most 2 GiB (a
//       larger one is refused with its sentence, exit 2; a named pipe or a
//       device is a usage error). OUT is written atomically; it is never the
//       input, and a folder, device, pipe or socket there is refused; a link
//       there has the file it names replaced.
//
//   --compress-capture IN OUT.png [preset] [light|dark] [fine]
//       renders the Compress window for IN once its compression is done and
//       writes it as a PNG; exit 0 written, 1 failed, 2 usage.
//
// Both run on the main thread and print at most one line on standard output.
#include "app/pdf/compress/CompressModel.h"
#include "platform/Clock.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CompressCLI {

inline constexpr const char* kRunUsage = "usage: --compress-run IN OUT [preset]";
inline constexpr const char* kCaptureUsage =
    "usage: --compress-capture IN OUT.png [preset] [light|dark] [fine]";

// `arguments` is the whole argument list, the program path first.
int run(const std::vector<std::string>& arguments, std::ostream& out);
int run(const std::vector<std::string>& arguments); // prints to standard output

// A still of the window: PNG bytes and the view's size in points.
struct Still {
    std::string png;
    int width = 0;
    int height = 0;
};
// Draws the window for a model in light or dark; nothing when it cannot be
// drawn or encoded.
using Renderer = std::function<std::optional<Still>(const CompressModel& model, bool dark)>;

struct CaptureHooks {
    Renderer render;
    // Lets the main queue run for a while (the debounce and the result come
    // back through it).
    std::function<void(platform::Duration)> pump;
};

// The window's renderer, installed by the executable that has the views.
void setRenderer(Renderer renderer);

int capture(const std::vector<std::string>& arguments, std::ostream& out, const CaptureHooks& hooks);
// With the installed renderer and the main run loop; prints to standard output.
int capture(const std::vector<std::string>& arguments);

// "target:<bytes>": the byte count, or 10,000,000 when the rest is empty or
// not a whole decimal number. Nothing for a word without the prefix.
std::optional<long long> targetOf(const std::string& presetWord);
// The options of a run with this preset word and these words in the
// arguments (for words that are not a target).
PDFCompressOptions runOptions(const std::string& presetWord, bool gray, bool strip);

} // namespace CompressCLI
