// The output side of PageTools: free names beside a file, writes that never
// replace anything, publishing through a hidden stage folder, and the image
// conversions.
#include "app/pagecommands/PageTools.h"
#include "platform/crypto/Digest.h"

#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageOrientation.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace PageTools {

namespace {


// lstat does not follow symbolic links, so a link whose target is gone still counts as a taken
// name.
bool existsAnything(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes one payload to `path`; whatever a lazy payload made is released on
// return, before the next entry is made.
bool writePayload(const Payload& payload, const std::string& path) {
    switch (payload.kind) {
    case Payload::Kind::Data: return writeNew(payload.data, path);
    case Payload::Kind::LazyData: {
        // Calling an empty std::function throws, so a payload without a maker is turned into an
        // ordinary failure here.
        if (!payload.makeData) return false;
        auto data = payload.makeData();
        return data && writeNew(*data, path);
    }
    case Payload::Kind::Pdf:
    case Payload::Kind::LazyPdf: {
        PdfDocumentRef doc = payload.kind == Payload::Kind::Pdf
                                 ? payload.pdf
                                 : (payload.makePdf ? payload.makePdf() : nullptr);
        // A null document means a missing maker or one that gave nothing. NoReplace still matters
        // after the name check, since a file could appear between the two.
        if (!doc || existsAnything(path) || doc->pageCount() == 0) return false;
        return static_cast<bool>(doc->write(path, PdfDocument::WriteMode::NoReplace));
    }
    }
    return false;
}


} // namespace

Payload Payload::bytes(std::string data) {
    Payload p;
    p.kind = Kind::Data;
    p.data = std::move(data);
    return p;
}
Payload Payload::document(PdfDocumentRef pdf) {
    Payload p;
    p.kind = Kind::Pdf;
    p.pdf = std::move(pdf);
    return p;
}
Payload Payload::lazyPDF(std::function<PdfDocumentRef()> make) {
    Payload p;
    p.kind = Kind::LazyPdf;
    p.makePdf = std::move(make);
    return p;
}
Payload Payload::lazyData(std::function<std::optional<std::string>()> make) {
    Payload p;
    p.kind = Kind::LazyData;
    p.makeData = std::move(make);
    return p;
}

NewItem NewItem::file(std::string path, Payload payload) {
    NewItem item;
    item.kind = Kind::File;
    item.path = std::move(path);
    item.payload = std::move(payload);
    return item;
}
NewItem NewItem::folder(std::string path, std::vector<std::pair<std::string, Payload>> entries) {
    NewItem item;
    item.kind = Kind::Folder;
    item.path = std::move(path);
    item.entries = std::move(entries);
    return item;
}

std::string newFileBeside(const std::string& path, const std::string& suffix, const std::string& ext) {
    fs::path p(path);
    fs::path folder = p.parent_path();
    std::string stem = p.stem().string();
    // For "/a/Report.pdf" and suffix "pages" this tries "/a/Report pages.pdf", then "/a/Report
    // pages 2.pdf". Only the last extension is cut from the stem, so "a.b.pdf" keeps "a.b".
    for (int n = 1;; ++n) {
        std::string name = stem + " " + suffix;
        if (n > 1) name += " " + std::to_string(n);
        if (!ext.empty()) name += "." + ext;
        std::string candidate = (folder / name).string();
        if (!existsAnything(candidate)) return candidate;
    }
}

bool writeNew(const std::string& bytes, const std::string& path) {
    return platform::FileIO::writeNew(path, bytes).ok;
}

PublishResult publishNew(const NewItem& item) {
    auto fail = [](const char* message) { return PublishResult{false, {}, WriteFailure{message}}; };
    fs::path target(item.path);
    fs::path parent = target.parent_path();
    // A bare file name has an empty parent, and joining the stage name to "." keeps it in the
    // current directory.
    if (parent.empty()) parent = ".";
    // The stage sits in the target's own folder because a rename cannot cross file systems. The
    // random part keeps simultaneous calls out of each other's stage.
    fs::path stage = parent / (".qmr-stage-" + platform::crypto::randomUUID());
    // mkdir fails on an existing name, so a folder made by someone else is never adopted. Nothing
    // exists yet when this fails, hence the direct return without cleanup.
    if (::mkdir(stage.c_str(), 0700) != 0) return fail(kCantWriteInFolder);

    const std::string out = (stage / "out").string();
    // Later failures are recorded here instead of returned, so that each of them reaches the
    // removal of the stage below.
    const char* failure = nullptr;
    if (item.kind == NewItem::Kind::Folder) {
        // The published folder keeps this mode, less the umask, because the rename moves the
        // folder itself.
        if (::mkdir(out.c_str(), 0755) != 0) {
            failure = kCantMakeFolder;
        } else {
            // Two entries with the same name make the second write fail, and with it the whole
            // folder.
            for (auto& [name, payload] : item.entries) {
                if (!writePayload(payload, (fs::path(out) / name).string())) {
                    failure = kCantWriteEveryPart;
                    break;
                }
            }
        }
    } else if (!writePayload(item.payload, out)) {
        failure = kCantWriteFile;
    }
    if (!failure) {
        int err = platform::FileIO::renameNoReplace(out, item.path);
        // A taken name can be reported by either code, ENOTEMPTY being one for a folder that holds
        // files.
        if (err == EEXIST || err == ENOTEMPTY) failure = kNameAppeared;
        else if (err != 0) failure = kCantPlaceFile;
    }
    std::error_code ignored;
    // Runs after success too, when the output has moved out and only the empty stage remains. An
    // error here is ignored so that it cannot turn a published item into a failure.
    fs::remove_all(stage, ignored);
    if (failure) return fail(failure);
    return PublishResult{true, item.path, {}};
}

namespace {

// One image as a page picture and its upright size in pixels. A JPEG keeps
// its bytes and the page turns it; lossless sources stay lossless; other
// lossy sources (HEIC, lossy WebP) become JPEG at quality 90.
std::optional<std::pair<platform::pdf::PageImage, std::pair<int, int>>> pagePicture(std::string bytes) {
    namespace image = platform::image;
    platform::pdf::PageImage picture;
    if (image::sniff(bytes) == image::Format::Jpeg) {
        auto info = image::probe(bytes);
        // Decoding once proves the JPEG is whole.
        if (!info || !image::decode(bytes, kMaxPageImagePixels)) return std::nullopt;
        // The orientation has to be read before the next statement moves the bytes away.
        picture.orientation = image::exifOrientation(bytes);
        picture.jpeg = std::move(bytes);
        // An orientation with a quarter turn exchanges the sides: a stored 4000 by 3000 picture
        // gets a page of 3000 by 4000.
        const bool swap = image::swapsSides(picture.orientation);
        return std::make_pair(std::move(picture), swap ? std::make_pair(info->height, info->width)
                                                        : std::make_pair(info->width, info->height));
    }
    // The pixels themselves are turned here, so the picture's orientation keeps its default and
    // the size needs no swap.
    auto bitmap = image::decodeUpright(bytes, kMaxPageImagePixels);
    if (!bitmap || bitmap->empty()) return std::nullopt;
    const std::pair<int, int> size{bitmap->width, bitmap->height};
    if (image::isLossySource(bytes)) {
        // JPEG has no transparency, so see-through areas are blended onto white before encoding.
        image::flattenOnWhite(*bitmap);
        auto jpeg = image::encodeJPEG(*bitmap, 90);
        if (!jpeg) return std::nullopt;
        picture.jpeg = std::move(*jpeg);
    } else {
        picture.bitmap = std::move(*bitmap);
    }
    return std::make_pair(std::move(picture), size);
}

} // namespace

PdfDocumentRef imagesToPDF(const std::vector<std::string>& paths) {
    if (paths.empty()) return nullptr;
    auto doc = PdfDocument::createEmpty();
    for (auto& path : paths) {
        auto bytes = platform::FileIO::read(path);
        if (!bytes) return nullptr;
        auto picture = pagePicture(std::move(*bytes));
        if (!picture) return nullptr;
        auto [width, height] = picture->second;
        // Inserting at the current page count appends, which keeps the pages in the order of the
        // paths.
        if (!doc->insertImagePage(doc->pageCount(), picture->first, width, height)) return nullptr;
    }
    return doc->pageCount() > 0 ? doc : nullptr;
}

std::optional<std::vector<std::string>> pageImages(const PdfDocument& doc, std::vector<int> pages,
                                                   double dpi, bool jpeg) {
    if (pages.empty()) {
        for (int i = 0; i < doc.pageCount(); ++i) pages.push_back(i);
    }
    // Still empty only when the document itself has no pages.
    if (pages.empty()) return std::nullopt;
    // The whole list is checked before the first render, so a bad index at the end costs no work.
    for (int p : pages) {
        if (!valid(doc, p)) return std::nullopt;
    }
    // PDF space has 72 points to the inch: 144 dpi gives scale 2, and a 612 by 792 point page
    // becomes 1224 by 1584 pixels.
    const double scale = dpi / 72.0;
    // The finite check is needed for NaN, which would pass the comparison with zero.
    if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
    std::vector<std::string> images;
    for (int p : pages) {
        platform::pdf::RenderOptions options;
        options.scale = scale;
        // The limit is per page, not for the list: a 612 by 792 point page has about 33.7 million
        // pixels at 600 dpi and fits, but 93.5 million at 1000 dpi and fails.
        options.maxPixels = kMaxPageImagePixels;
        auto bitmap = doc.render(p, options);
        if (!bitmap) return std::nullopt;
        auto encoded = jpeg ? platform::image::encodeJPEG(*bitmap, 90) : platform::image::encodePNG(*bitmap);
        if (!encoded) return std::nullopt;
        images.push_back(std::move(*encoded));
    }
    return images;
}

} // namespace PageTools
