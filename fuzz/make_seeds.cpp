// Writes the seed corpora of the fuzz targets into the folder given as the
// only argument, one subfolder each: "pdf" for the reader (each way a file can
// store its cross-reference data, the damage the reader repairs), "compress"
// for the compressor (the same files and documents with pictures, each behind
// the byte that picks the settings), "image" for the picture decoders (each
// kind of JPEG and PNG the decoders expand), "word" for the editor's
// document readers (each behind the byte that picks the reader), "rtf" for the
// RTF reader alone and "docx" for the DOCX reader's main part.
#include "app/pdf/tests/CompressFixtures.h"
#include "app/pdf/tests/PdfBytes.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/WordFixture.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact. A file of the same name is overwritten, but seeds left by
// earlier runs under other names stay in the folder.
void save(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Adds the objects but no cross-reference table, so that each caller can append further objects
// before it calls table() or saves the bare text.
PdfBytes withPages() {
    PdfBytes d;
    d.addPageTree();
    d.addStream(4, "/Filter /FlateDecode", *Flate::deflate("BT /F1 12 Tf (Hello) Tj ET"));
    // Filters are undone from left to right, so this is hex text around ASCII85 text and the
    // reader has to chain two decoders.
    d.addStream(5, "/Filter [/AHx /A85]", "3837635552443E");
    return d;
}

// The reader's seeds, then documents whose pictures the compressor decodes
// and re-encodes; the first byte of each seed picks the settings in turn.
void writeCompressSeeds(const fs::path& pdfSeeds, const fs::path& dir) {
    // Reads back what main has already saved under "pdf", so it must run after the last of those
    // saves.
    std::vector<std::pair<std::string, std::string>> docs;
    for (const auto& entry : fs::directory_iterator(pdfSeeds)) {
        std::ifstream in(entry.path(), std::ios::binary);
        docs.emplace_back(entry.path().filename().string(),
                          std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // Directory order is unspecified, and a document's position picks its settings byte. Without
    // the sort, the same document could get other settings on another machine.
    std::sort(docs.begin(), docs.end());

    const std::string cm = "300 0 0 200 100 400";
    docs.emplace_back("rgb.pdf", cfix::onePageImage(cfix::photo(48, 32), 48, 32, cm));
    docs.emplace_back("grey.pdf", cfix::onePageImage(cfix::photo(48, 32, 1), 48, 32, cm,
                                                     "/ColorSpace /DeviceGray /BitsPerComponent 8"));
    docs.emplace_back("cmyk.pdf", cfix::onePageImage(cfix::photo(24, 16, 4), 24, 16, cm,
                                                     "/ColorSpace /DeviceCMYK /BitsPerComponent 8"));
    // At 4 bits a sample, 32 pixels take 16 bytes, which makes 256 bytes for 16 rows. Each byte
    // 0x12 holds the indices 1 and 2; the palette ends at 1, so the seed also carries an index out
    // of range.
    docs.emplace_back("indexed.pdf",
                      cfix::onePageImage(std::string(32 * 16 / 2, '\x12'), 32, 16, cm,
                                         "/ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>] "
                                         "/BitsPerComponent 4"));
    docs.emplace_back("flat.pdf", cfix::onePageImage(cfix::flat(40, 40), 40, 40, cm));
    platform::image::Bitmap photo{48, 32, {}};
    std::string samples = cfix::photo(48, 32);
    // The samples have three bytes a pixel and the bitmap four, so each pixel gains an opaque
    // alpha: 4608 bytes become 6144.
    for (size_t i = 0; i < samples.size(); i += 3) {
        photo.rgba.insert(photo.rgba.end(), samples.begin() + long(i), samples.begin() + long(i) + 3);
        photo.rgba.push_back(255);
    }
    docs.emplace_back("jpeg.pdf", cfix::onePageImage(*platform::image::encodeJPEG(photo, 80), 48, 32,
                                                     cm,
                                                     "/ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                                     "/Filter /DCTDecode",
                                                     false));
    using namespace qmtest;
    PdfFixture picture = PdfFixture::pages(1);
    picture.pageList()[0].picture = true;
    docs.emplace_back("fixture-picture.pdf", picture.bytes());

    // The prefix in the name shows the settings byte, which is the raw value 0 to 7 and not a
    // digit. With the twelve PDFs from main sorted first, rgb.pdf is number 12 and becomes
    // 4-rgb.pdf. Adding a PDF seed shifts the documents after it.
    for (size_t i = 0; i < docs.size(); ++i)
        save(dir, std::to_string(i % 8) + "-" + docs[i].first, char(i % 8) + docs[i].second);
}

std::string pngOf(int w, int h, png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = format;
    // PNG_IMAGE_SIZE depends on the width, height and format set above. It allows two bytes a
    // channel for the linear formats, so 9 x 5 RGBA takes 360 bytes there.
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    // The value wraps at 256, and i / 7 keeps the pattern from simply repeating: byte 7 is 259 + 1
    // = 260, stored as 4.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = png_byte(i * 37 + i / 7);
    png_alloc_size_t size = 0;
    // With no buffer, this call just reports the size needed; the second call writes into a string
    // of that size. The zero after the size keeps 16-bit input at 16 bits.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

std::string jpegOf(int w, int h, int pixelFormat, int subsampling, int flags) {
    int channels = tjPixelSize[pixelFormat];
    std::vector<unsigned char> pixels(size_t(w) * h * channels);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 13 + i / 11);
    tjhandle tj = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A null buffer lets TurboJPEG allocate the output, which is why it is copied into a string
    // and then released with tjFree. The pitch of 0 means tightly packed rows.
    tjCompress2(tj, pixels.data(), w, 0, h, pixelFormat, &buffer, &size, subsampling, 75, flags);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    tjFree(buffer);
    tjDestroy(tj);
    return out;
}

void writeImageSeeds(const fs::path& dir) {
    save(dir, "rgba.png", pngOf(17, 9, PNG_FORMAT_RGBA));
    save(dir, "rgb.png", pngOf(17, 9, PNG_FORMAT_RGB));
    save(dir, "grey.png", pngOf(17, 9, PNG_FORMAT_GRAY));
    save(dir, "grey-alpha.png", pngOf(17, 9, PNG_FORMAT_GA));
    save(dir, "rgba-16bit.png", pngOf(9, 5, PNG_FORMAT_LINEAR_RGB_ALPHA));
    save(dir, "grey-16bit.png", pngOf(9, 5, PNG_FORMAT_LINEAR_Y));
    // 19 x 11 does not fill whole blocks: 4:2:0 works in units of 16 x 16, so two units are needed
    // and both are partly padding.
    save(dir, "rgb-420.jpg", jpegOf(19, 11, TJPF_RGB, TJSAMP_420, 0));
    save(dir, "rgb-444-progressive.jpg", jpegOf(19, 11, TJPF_RGB, TJSAMP_444, TJFLAG_PROGRESSIVE));
    save(dir, "grey.jpg", jpegOf(19, 11, TJPF_GRAY, TJSAMP_GRAY, 0));
    save(dir, "cmyk.jpg", jpegOf(19, 11, TJPF_CMYK, TJSAMP_444, 0));
    // Scans: a 1 x 1 GIF with a transparent colour and a 2 x 2 24-bit BMP.
    save(dir, "one.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                                     "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                                     "\x02\x02D\x01\x00;", 43));
    // The explicit length is needed because the text contains zero bytes. The header gives a file
    // size of 0x46 = 70: 54 bytes of headers and 16 of pixels, as each row of 6 bytes is padded to
    // 8.
    std::string bmp("BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00"
                    "\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00"
                    "\x10\x00\x00\x00", 38);
    // Zeroes the rest of the 54-byte header, so the pixels start at the offset 0x36 that it
    // states.
    bmp.resize(54, '\0');
    for (int i = 0; i < 16; ++i) bmp.push_back(char(i * 16));
    save(dir, "two.bmp", bmp);
    // WebP from the library's own encoder, and a JPEG recording a quarter turn.
    std::vector<uint8_t> rgba(size_t(13) * 7 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 29 + i / 5);
    for (bool lossless : {true, false}) {
        uint8_t* out = nullptr;
        size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), 13, 7, 13 * 4, &out)
                               : WebPEncodeRGBA(rgba.data(), 13, 7, 13 * 4, 75, &out);
        save(dir, lossless ? "lossless.webp" : "lossy.webp", std::string(reinterpret_cast<char*>(out), size));
        WebPFree(out);
    }
    std::string turned = jpegOf(19, 11, TJPF_RGB, TJSAMP_420, 0);
    // Position 2 is just after the start-of-image marker, where the Exif segment belongs. Its
    // length 0x22 = 34 counts itself but not the two marker bytes, hence 36. The literal is split
    // before Exif because E would be read as another hex digit.
    turned.insert(2, std::string("\xFF\xE1\0\x22" "Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 36));
    save(dir, "exif-turned.jpg", turned);
}

// The editor's readers: the DOCX package, the RTF document and text files,
// each behind the byte that picks its reader (0 DOCX, 1 RTF, 2 text).
void writeWordSeeds(const fs::path& dir) {
    std::string docx;
    fs::path scratch = dir / ".fixture.docx";
    // The scratch file is written before the first save(), so the folder has to exist already.
    fs::create_directories(dir);
    if (qmtest::writeDocxFixture(scratch)) {
        std::ifstream in(scratch, std::ios::binary);
        docx.assign(std::istreambuf_iterator<char>(in), {});
        // Left behind, the scratch file would become a seed without a reader byte.
        fs::remove(scratch);
    }
    // Built as a string because "\0" as a literal would add nothing. If the fixture could not be
    // written, the seed is this one byte.
    save(dir, "fixture.docx", std::string(1, '\0') + docx);
    save(dir, "fixture.rtf", "\x01" + qmtest::rtfFixture());
    // The paragraph holding "three" begins inside the italic group and ends outside it, so
    // paragraph and group boundaries cross.
    save(dir, "nested.rtf", "\x01{\\rtf1{\\b one\\par}{\\i two\\par three}\\par}");
    save(dir, "bom-crlf.txt", "\x02\xEF\xBB\xBF" "one\r\ntwo\r\n");
}

// The RTF reader alone: whole documents, one nested past the reader's limit.
void writeRtfSeeds(const fs::path &dir) {
    save(dir, "fixture.rtf", qmtest::rtfFixture());
    save(dir, "nested.rtf", "{\\rtf1{\\b one\\par}{\\i two\\par three}\\par}");
    // The braces balance at 601 levels, so the depth is what sets this document apart.
    save(dir, "too-deep.rtf",
         "{\\rtf1 " + std::string(600, '{') + "x" + std::string(600, '}') + "}");
}

// The DOCX reader's main part, which the harness puts into a package.
void writeDocxBodySeeds(const fs::path &dir) {
    for (const auto &[name, bytes] : qmtest::docxFixtureMembers())
        if (name == "word/document.xml")
            save(dir, "fixture.xml", bytes);
    std::string deep;
    // The runs are left open, so the XML first goes wrong at the closing w:p, after the full depth
    // has been reached.
    for (int i = 0; i < 600; ++i)
        deep += "<w:r>";
    save(dir, "too-deep.xml",
         "<w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p>" +
             deep + "</w:p></w:body></w:document>");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <folder>\n";
        return 2;
    }
    const fs::path dir = fs::path(argv[1]) / "pdf";

    PdfBytes classic = withPages();
    // table() gives the offset where the table starts, which finish() takes for startxref. The
    // three saves share one body: a right offset, none at all, and one seven bytes too far.
    int64_t table = classic.table("/Size 6 /Root 1 0 R");
    save(dir, "classic.pdf", classic.finish(table));
    save(dir, "no-startxref.pdf", classic.out);
    save(dir, "wrong-startxref.pdf", classic.finish(table + 7));

    PdfBytes update = classic;
    // The new object must follow the finished first version, so that its offset is right and /Prev
    // can lead back to the older table. Object 3 now exists twice, the newer one rotated.
    update.out = classic.finish(table);
    update.add(3, "<</Type /Page /Parent 2 0 R /Rotate 90>>");
    save(dir, "incremental.pdf", update.finish(update.table("/Size 6 /Root 1 0 R /Prev " +
                                                            std::to_string(table))));

    PdfBytes xs;
    xs.add(1, "<</Type /Catalog /Pages 2 0 R>>");
    xs.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    xs.addObjStm(4, {{3, "<</Type /Page /Parent 2 0 R>>"}, {5, "[1 2.5 (s) <41> /N null]"}});
    // The stream lists itself as object 6, so its offset has to be taken before it is added. In
    // the entries, type 1 gives a file offset and type 2 an object stream and index: object 5 is
    // at index 1 of stream 4.
    int64_t at = int64_t(xs.out.size());
    xs.addXRefStream(6,
                     {{0, 0, 0, 65535}, {1, 1, xs.offsets[1], 0}, {2, 1, xs.offsets[2], 0},
                      {3, 2, 4, 0}, {4, 1, xs.offsets[4], 0}, {5, 2, 4, 1}, {6, 1, at, 0}},
                     "/Size 7 /Root 1 0 R /DecodeParms <</Columns 7>>");
    save(dir, "xref-stream.pdf", xs.finish(at));

    save(dir, "hybrid.pdf", PdfBytes::hybrid(""));

    PdfBytes damaged = withPages();
    // The stated length of 99 exceeds the 19 bytes of data, and the data looks like an object
    // header. With no table saved, a reader has to scan for objects, and it meets a second object
    // 3 on the way.
    damaged.add(6, "<</Length 99>>\nstream\n7 0 obj inside data\nendstream");
    damaged.add(3, "<</Type /Page /Parent 2 0 R /Rotate 180>>");
    damaged.out += "trailer\n<</Root 1 0 R>>\n";
    save(dir, "damaged.pdf", damaged.out);

    PdfBytes encrypted = withPages();
    // A null value counts as an absent key in PDF, so /Encrypt is present here without any
    // encryption. /Size is left out as well.
    save(dir, "encrypted.pdf", encrypted.finish(encrypted.table("/Root 1 0 R /Encrypt null")));

    // Documents from the shared fixture builder: what a real writer produces.
    using namespace qmtest;
    PdfFixture rich = PdfFixture::pages(3);
    rich.pageList()[1].picture = true;
    rich.link({0, 72, 72, 200, 100, toPage(2)})
        .outline({"Start", toPage(0), true, {{"Child", toPage(1, true), true, {}}}})
        .field({0, "name", "value"})
        .pageLabels(true);
    save(dir, "fixture-rich.pdf", rich.bytes());
    save(dir, "fixture-bad-xref.pdf", PdfFixture::pages(2).damage(FixtureDamage::BadXref).bytes());
    save(dir, "fixture-truncated.pdf", PdfFixture::pages(2).damage(FixtureDamage::Truncated).bytes());
    save(dir, "fixture-password.pdf", PdfFixture::pages(1).userPassword("secret").bytes());

    writeCompressSeeds(dir, fs::path(argv[1]) / "compress");
    writeImageSeeds(fs::path(argv[1]) / "image");
    writeWordSeeds(fs::path(argv[1]) / "word");
    writeRtfSeeds(fs::path(argv[1]) / "rtf");
    writeDocxBodySeeds(fs::path(argv[1]) / "docx");
    return 0;
}
