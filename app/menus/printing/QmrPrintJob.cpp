#include "app/menus/printing/QmrPrintJob.h"

#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

using platform::pdf::OpenStatus;
using platform::pdf::PdfDocument;

namespace {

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
    const double w = image.bitmap.width, h = image.bitmap.height;
    return into.insertImagePage(into.pageCount(), image, w, h).ok;
}

} // namespace

QmrPrintJob qmrPrintJob(const std::vector<std::string> &paths) {
    QmrPrintJob job;
    job.doc = PdfDocument::createEmpty();
    for (const auto &path : paths) {
        const std::filesystem::path p(path);
        const std::string name = p.filename().string();
        const bool ok =
            lowerExt(p) == "pdf" ? appendPdf(*job.doc, path) : appendImage(*job.doc, path);
        (ok ? job.printed : job.other).push_back(name);
    }
    return job;
}
