#include "app/pdf/compress/CompressCLI.h"

#include "app/pdf/PDFCompress.h"
#include "platform/ByteCount.h"
#include "platform/FileIO.h"
#include "platform/RunLoop.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace CompressCLI {
namespace {

constexpr long long kDefaultTarget = 10'000'000;
constexpr double kWaitSeconds = 60;
constexpr double kSlice = 0.1;
constexpr int kSettleSlices = 5;

struct Words {
    std::string in, out, preset;
};

// IN, OUT and the optional preset word after the mode's flag; nothing when
// the flag is missing or fewer than two items follow it.
std::optional<Words> wordsAfter(const std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return std::nullopt;
    size_t at = size_t(it - args.begin());
    if (at + 2 >= args.size()) return std::nullopt;
    Words w{args[at + 1], args[at + 2], {}};
    if (at + 3 < args.size()) w.preset = args[at + 3];
    return w;
}

bool has(const std::vector<std::string>& args, const char* word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

// True when both paths name the same file (through links too).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

Renderer& installedRenderer() {
    static Renderer renderer;
    return renderer;
}

} // namespace

std::optional<long long> targetOf(const std::string& presetWord) {
    static const std::string prefix = "target:";
    if (presetWord.rfind(prefix, 0) != 0) return std::nullopt;
    std::string rest = presetWord.substr(prefix.size());
    // An optional sign, then digits, and nothing else.
    const char* first = rest.data();
    const char* last = rest.data() + rest.size();
    if (first != last && *first == '+') ++first;
    if (first == last) return kDefaultTarget;
    long long value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return kDefaultTarget;
    return value;
}

PDFCompressOptions runOptions(const std::string& presetWord, bool gray, bool strip) {
    PDFCompressOptions o = PDFCompressOptions::balanced;
    if (presetWord == "lossless") o = PDFCompressOptions::lossless;
    else if (presetWord == "high") o = PDFCompressOptions::highQuality;
    else if (presetWord == "small") o = PDFCompressOptions::small;
    else if (presetWord == "smallest") o = PDFCompressOptions::smallest;
    o.grayscale = o.grayscale || gray;
    o.stripMetadata = o.stripMetadata || strip;
    return o;
}

int run(const std::vector<std::string>& args, std::ostream& out) {
    auto words = wordsAfter(args, "--compress-run");
    if (!words) {
        out << kRunUsage << '\n';
        return 2;
    }
    // Only a regular file is read: a named pipe or a device would block or
    // never end. Past the size ceiling the reason is worth a sentence.
    auto read = platform::FileIO::readFile(words->in);
    if (read.tooLarge) {
        out << "ERR " << read.error << " Nothing was written.\n";
        return 2;
    }
    auto& input = read.bytes;
    std::error_code ec;
    if (!input && fs::exists(words->in, ec)) {
        // There, but not a file that can be read (a pipe, a device, a folder).
        out << "ERR The input " << words->in << " cannot be compressed: " << read.error
            << " Nothing was written.\n";
        return 2;
    }
    if (!input) {
        out << kRunUsage << '\n';
        return 2;
    }
    // The compressed copy never replaces the file it was made from.
    if (sameFile(words->in, words->out)) {
        out << "ERR The output path is the input file. Choose another output path; "
               "the original was left unchanged.\n";
        return 1;
    }

    PDFCompress::Result result;
    try {
        if (auto target = targetOf(words->preset))
            result = PDFCompress::compress(*input, *target, false);
        else
            result = PDFCompress::compress(*input,
                                           runOptions(words->preset.empty() ? "balanced" : words->preset,
                                                      has(args, "gray"), has(args, "strip")));
    } catch (const PDFCompressError& e) {
        out << "ERR " << e.description() << '\n';
        return 1;
    } catch (const std::exception& e) {
        out << "ERR This PDF could not be compressed (" << e.what() << ").\n";
        return 1;
    }

    auto written = platform::FileIO::writeAtomic(words->out, result.data);
    if (!written.ok) {
        out << "ERR The file \u201c" << fs::path(words->out).filename().string()
            << "\u201d couldn\u2019t be saved (" << written.error << ").\n";
        return 1;
    }
    const PDFCompressReport& r = result.report;
    out << fmt::format("{} -> {} images {}/{} {:.2f}s\n", r.inSize, r.outSize, r.imagesRecompressed,
                       r.imagesTotal, r.seconds);
    return 0;
}

int run(const std::vector<std::string>& arguments) {
    int status = run(arguments, std::cout);
    std::cout.flush();
    return status;
}

void setRenderer(Renderer renderer) { installedRenderer() = std::move(renderer); }

int capture(const std::vector<std::string>& args, std::ostream& out, const CaptureHooks& hooks) {
    auto words = wordsAfter(args, "--compress-capture");
    std::shared_ptr<CompressModel> model;
    if (words) model = CompressModel::load(words->in);
    if (!model) {
        out << kCaptureUsage << '\n';
        return 2;
    }
    // As choosing the preset in the window does (the settings are stored too).
    model->choose(CompressPresets::fromRawValue(words->preset).value_or(CompressPreset::balanced));
    model->setShowFine(has(args, "fine"));
    const bool dark = has(args, "dark");

    // Wait for the result; a failed compression shows its error once the wait is over.
    for (double waited = 0; waited < kWaitSeconds; waited += kSlice) {
        if (!model->working() && model->outData()) break;
        hooks.pump(platform::seconds(kSlice));
    }
    for (int i = 0; i < kSettleSlices; ++i) hooks.pump(platform::seconds(kSlice));

    std::optional<Still> still = hooks.render ? hooks.render(*model, dark) : std::nullopt;
    if (!still) return 1;
    auto written = platform::FileIO::writeAtomic(words->out, still->png);
    if (!written.ok) {
        out << "ERR The image \u201c" << fs::path(words->out).filename().string()
            << "\u201d couldn\u2019t be saved (" << written.error << ").\n";
        return 1;
    }
    out << "captured " << words->out << ' ' << still->width << 'x' << still->height << ' '
        << model->beforeText() << " -> " << model->afterText() << '\n';
    return 0;
}

int capture(const std::vector<std::string>& arguments) {
    CaptureHooks hooks;
    hooks.render = installedRenderer();
    hooks.pump = [](platform::Duration d) { platform::RunLoop::runFor(d); };
    int status = capture(arguments, std::cout, hooks);
    std::cout.flush();
    return status;
}

} // namespace CompressCLI
