/*
 * Builds one print document out of several source files. The job starts from an empty document and
 * each source is appended at its current end, so page order follows source order. PDFs and
 * converted sources are copied page by page, while other files become one image page each. Each
 * source's name then lands in exactly one of the three lists of the result. The overload for plain
 * paths only wraps them as unconverted sources and hands them on.
 */
#include "app/menus/printing/QmrPrintJob.h"

#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

using platform::pdf::OpenStatus;
using platform::pdf::PdfDocument;

namespace {

// The extension without its dot and in lower case, so b.PDF gives "pdf"; a name without an
// extension gives an empty string.
std::string lowerExt(const std::filesystem::path &p) {
    std::string ext = p.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool appendPdf(PdfDocument &into, const std::string &path) {
    auto opened = PdfDocument::open(path);
    if (opened.status != OpenStatus::Ok || !opened.document)
        return false;
    const int count = opened.document->pageCount();
    if (count < 1)
        return false;
    // Zero-based indices of all the source's pages, 0 to count - 1, inserted at the end of the
    // target.
    std::vector<int> pages(static_cast<size_t>(count));
    std::iota(pages.begin(), pages.end(), 0);
    return into.insertPagesFrom(*opened.document, pages, into.pageCount()).ok;
}

bool appendImage(PdfDocument &into, const std::string &path) {
    auto read = platform::FileIO::readFile(path);
    if (!read.bytes)
        return false;
    auto bitmap = platform::image::decode(*read.bytes);
    if (!bitmap || bitmap->width < 1 || bitmap->height < 1)
        return false;
    platform::pdf::PageImage image;
    image.bitmap = std::move(*bitmap);
    // Pixel counts serve directly as points: a 300 x 200 image makes a page of 300 x 200 points.
    const double w = image.bitmap.width, h = image.bitmap.height;
    return into.insertImagePage(into.pageCount(), image, w, h).ok;
}

} // namespace

QmrPrintJob qmrPrintJob(const std::vector<QmrPrintSource> &sources) {
    QmrPrintJob job;
    job.doc = PdfDocument::createEmpty();
    for (const auto &source : sources) {
        const std::filesystem::path p(source.file);
        bool ok = false;
        // An empty path is not opened at all and counts as failed. A converted source goes to the
        // PDF branch whatever its extension.
        if (!source.file.empty())
            ok = source.converted || lowerExt(p) == "pdf" ? appendPdf(*job.doc, source.file)
                                                          : appendImage(*job.doc, source.file);
        if (ok)
            job.printed.push_back(source.name);
        else
            (source.converted ? job.notConverted : job.other).push_back(source.name);
    }
    return job;
}

QmrPrintJob qmrPrintJob(const std::vector<std::string> &paths) {
    std::vector<QmrPrintSource> sources;
    sources.reserve(paths.size());
    for (const auto &path : paths)
        sources.push_back({path, std::filesystem::path(path).filename().string()});
    return qmrPrintJob(sources);
}
