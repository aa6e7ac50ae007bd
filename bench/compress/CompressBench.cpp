// Size, picture quality and time of every compression preset on a set of real
// PDFs, beside the external tools run on the same files in the same run: a
// PostScript interpreter's PDF writer ("gs", its ebook and screen settings) and
// a PDF rewriter ("qpdf", Flate recompression and object streams). Quality is
// the SSIM of 100 dpi gray page renders (pdftoppm) of each output against the
// original's; time is wall-clock and processor seconds. bench/compress/run.sh gathers the corpora and runs it.
//
//   bench_compress album OUT.pdf jpeg|flate JPEG...
//                                             a photo album, one photograph a page,
//                                             stored as the JPEG or as Flate samples
//   bench_compress table NAME PAGES PDF...    the table for one corpus, SSIM over
//                                             the first PAGES pages of each file
#include "app/pdf/Flate.h"
#include "app/pdf/PDFCompress.h"
#include "app/pdf/tests/PdfBytes.h"
#include "bench/compress/Ssim.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/image/ImageCodec.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// A letter page for each photograph: the picture across the page's width and
// a caption. The picture is the camera's JPEG as it is, or its pixels
// Flate-compressed (as some layout programs store pictures).
int album(const fs::path& out, bool flate, const std::vector<std::string>& jpegs) {
    PdfBytes d("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
    d.add(3, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
    std::string kids;
    int count = 0;
    for (const std::string& path : jpegs) {
        auto bytes = platform::FileIO::read(path);
        auto info = bytes ? platform::image::probe(*bytes) : std::nullopt;
        if (!info || info->format != platform::image::Format::Jpeg || info->components != 3) {
            std::cerr << "album: skipped " << path << " (not an RGB JPEG)\n";
            continue;
        }
        const int64_t page = 10 + 3 * count, content = page + 1, image = page + 2;
        const double w = 540, h = w * info->height / info->width;
        const double y = 792 - 36 - h;
        std::string caption = fs::path(path).stem().string();
        std::string drawing = fmt::format("q {:.2f} 0 0 {:.2f} 36 {:.2f} cm /Im0 Do Q\n", w, h, y) +
                              fmt::format("BT /F1 11 Tf 36 {:.2f} Td (Photograph: {}) Tj ET", y - 20, caption);
        d.add(page, fmt::format("<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                "/Resources <</Font <</F1 3 0 R>> /XObject <</Im0 {} 0 R>>>>>>",
                                content, image));
        d.addStream(content, "", drawing);
        std::string stored = *bytes;
        if (flate) {
            auto bitmap = platform::image::decode(*bytes);
            if (!bitmap) return 1;
            std::string rgb;
            rgb.reserve(bitmap->rgba.size() / 4 * 3);
            for (size_t i = 0; i < bitmap->rgba.size(); i += 4) rgb.append(reinterpret_cast<const char*>(&bitmap->rgba[i]), 3);
            stored = *Flate::deflate(rgb);
        }
        d.addStream(image,
                    fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8 /Filter /{}",
                                info->width, info->height, flate ? "FlateDecode" : "DCTDecode"),
                    stored);
        kids += fmt::format("{} 0 R ", page);
        ++count;
    }
    if (count == 0) return 1;
    d.add(1, "<</Type /Catalog /Pages 2 0 R>>");
    d.add(2, fmt::format("<</Type /Pages /Kids [{}] /Count {}>>", kids, count));
    std::string pdf = d.finish(d.table(fmt::format("/Size {} /Root 1 0 R", 10 + 3 * count)));
    if (!platform::FileIO::writeAtomic(out, pdf).ok) return 1;
    std::cout << out.string() << ": " << count << " photographs\n";
    return 0;
}

// Gray renders at 100 dpi of the first `pages` pages, in page order.
std::vector<bench::GrayPicture> renders(const fs::path& pdf, int pages, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    platform::Process::run({{"pdftoppm", "-r", "100", "-gray", "-f", "1", "-l", std::to_string(pages), "--",
                             pdf.string(), (dir / "p").string()}});
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<bench::GrayPicture> out;
    for (const auto& f : files)
        if (auto p = bench::readPnm(f)) out.push_back(std::move(*p));
    fs::remove_all(dir);
    return out;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Processor seconds of this thread plus those of finished children: on a
// machine shared with other work, steadier than the wall clock.
double cpuSeconds() {
    timespec own{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    auto tv = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return double(own.tv_sec) + own.tv_nsec / 1e9 + tv(children.ru_utime) + tv(children.ru_stime);
}

// One way of making a smaller copy: writes OUT from IN; false when it failed.
using Maker = std::function<bool(const fs::path& in, const fs::path& out)>;

Maker ours(const PDFCompressOptions& options) {
    return [options](const fs::path& in, const fs::path& out) {
        auto bytes = platform::FileIO::read(in);
        if (!bytes) return false;
        try {
            return platform::FileIO::writeAtomic(out, PDFCompress::compress(*bytes, options).data).ok;
        } catch (const PDFCompressError&) {
            return false;
        }
    };
}

Maker tool(std::vector<std::string> argv) {
    return [argv](const fs::path& in, const fs::path& out) {
        std::vector<std::string> a = argv;
        for (auto& s : a) {
            if (s == "IN") s = in.string();
            else if (s == "OUT") s = out.string();
            else if (s == "-oOUT") s = "-o" + out.string();
        }
        platform::ProcessSpec spec{a};
        spec.timeout = std::chrono::minutes(10);
        auto r = platform::Process::run(spec);
        // qpdf exits 3 when it wrote the file with warnings.
        return r.exitedNormally() && (r.exitCode == 0 || r.exitCode == 3) && fs::exists(out);
    };
}

int table(const std::string& name, int pages, const std::vector<std::string>& files) {
    const fs::path work = fs::temp_directory_path() / fmt::format("qm-bench-compress-{}", ::getpid());
    fs::create_directories(work);
    const std::vector<std::pair<std::string, Maker>> rows = {
        {"lossless", ours(PDFCompressOptions::lossless)},
        {"high", ours(PDFCompressOptions::highQuality)},
        {"balanced", ours(PDFCompressOptions::balanced)},
        {"small", ours(PDFCompressOptions::small)},
        {"smallest", ours(PDFCompressOptions::smallest)},
        {"gs /ebook", tool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                            "-dPDFSETTINGS=/ebook", "-oOUT", "IN"})},
        {"gs /screen", tool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                             "-dPDFSETTINGS=/screen", "-oOUT", "IN"})},
        {"qpdf", tool({"qpdf", "--recompress-flate", "--object-streams=generate", "IN", "OUT"})},
    };
    struct Sum {
        double in = 0, out = 0, seconds = 0, cpu = 0, ssim = 0, worst = 1;
        int pages = 0, failed = 0;
    };
    std::map<std::string, Sum> sums;
    double inTotal = 0;
    for (const std::string& file : files) {
        const double inSize = double(fs::file_size(file));
        inTotal += inSize;
        auto original = renders(file, pages, work / "r");
        for (const auto& [label, make] : rows) {
            Sum& s = sums[label];
            const fs::path out = work / "out.pdf";
            fs::remove(out);
            auto start = Clock::now();
            double cpuStart = cpuSeconds();
            bool ok = make(file, out);
            s.seconds += since(start);
            s.cpu += cpuSeconds() - cpuStart;
            s.in += inSize;
            if (!ok) {
                // Counted as left unchanged, and out of the quality figures.
                ++s.failed;
                s.out += inSize;
                std::cerr << label << " failed on " << file << "\n";
                continue;
            }
            s.out += double(fs::file_size(out));
            auto after = renders(out, pages, work / "r");
            for (size_t i = 0; i < std::min(original.size(), after.size()); ++i) {
                double v = bench::ssim(original[i], after[i]);
                s.ssim += v;
                s.worst = std::min(s.worst, v);
                ++s.pages;
            }
        }
    }
    fs::remove_all(work);

    std::cout << fmt::format("\n{}: {} files, {:.1f} MB, SSIM over up to {} pages a file (100 dpi, gray)\n", name,
                             files.size(), inTotal / 1e6, pages);
    std::cout << fmt::format("{:<12} {:>10} {:>10} {:>10} {:>10} {:>10} {:>8}\n", "", "size ratio", "SSIM mean",
                             "SSIM min", "wall s", "cpu s", "failed");
    for (const auto& [label, make] : rows) {
        const Sum& s = sums[label];
        std::cout << fmt::format("{:<12} {:>10.3f} {:>10.4f} {:>10.4f} {:>10.2f} {:>10.2f} {:>8}\n", label,
                                 s.in > 0 ? s.out / s.in : 0.0, s.pages ? s.ssim / s.pages : 0.0,
                                 s.pages ? s.worst : 0.0, s.seconds, s.cpu, s.failed);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "album" && (args[2] == "jpeg" || args[2] == "flate"))
        return album(args[1], args[2] == "flate", {args.begin() + 3, args.end()});
    if (args.size() >= 4 && args[0] == "table") {
        int pages = std::max(1, std::atoi(args[2].c_str()));
        return table(args[1], pages, {args.begin() + 3, args.end()});
    }
    std::cerr << "usage: bench_compress album OUT.pdf jpeg|flate JPEG... | table NAME PAGES PDF...\n";
    return 2;
}
