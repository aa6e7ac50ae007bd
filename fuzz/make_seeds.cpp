// Writes a small seed corpus for the reader's fuzz target into the folder
// given as the only argument: each way a file can store its cross-reference
// data, and the damage the reader repairs.
#include "app/pdf/tests/PdfBytes.h"
#include "platform/testing/PdfFixture.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

void save(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

PdfBytes withPages() {
    PdfBytes d;
    d.addPageTree();
    d.addStream(4, "/Filter /FlateDecode", *Flate::deflate("BT /F1 12 Tf (Hello) Tj ET"));
    d.addStream(5, "/Filter [/AHx /A85]", "3837635552443E");
    return d;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pdf_fuzz_seeds <folder>\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    PdfBytes classic = withPages();
    int64_t table = classic.table("/Size 6 /Root 1 0 R");
    save(dir, "classic.pdf", classic.finish(table));
    save(dir, "no-startxref.pdf", classic.out);
    save(dir, "wrong-startxref.pdf", classic.finish(table + 7));

    PdfBytes update = classic;
    update.out = classic.finish(table);
    update.add(3, "<</Type /Page /Parent 2 0 R /Rotate 90>>");
    save(dir, "incremental.pdf", update.finish(update.table("/Size 6 /Root 1 0 R /Prev " +
                                                            std::to_string(table))));

    PdfBytes xs;
    xs.add(1, "<</Type /Catalog /Pages 2 0 R>>");
    xs.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    xs.addObjStm(4, {{3, "<</Type /Page /Parent 2 0 R>>"}, {5, "[1 2.5 (s) <41> /N null]"}});
    int64_t at = int64_t(xs.out.size());
    xs.addXRefStream(6,
                     {{0, 0, 0, 65535}, {1, 1, xs.offsets[1], 0}, {2, 1, xs.offsets[2], 0},
                      {3, 2, 4, 0}, {4, 1, xs.offsets[4], 0}, {5, 2, 4, 1}, {6, 1, at, 0}},
                     "/Size 7 /Root 1 0 R /DecodeParms <</Columns 7>>");
    save(dir, "xref-stream.pdf", xs.finish(at));

    save(dir, "hybrid.pdf", PdfBytes::hybrid(""));

    PdfBytes damaged = withPages();
    damaged.add(6, "<</Length 99>>\nstream\n7 0 obj inside data\nendstream");
    damaged.add(3, "<</Type /Page /Parent 2 0 R /Rotate 180>>");
    damaged.out += "trailer\n<</Root 1 0 R>>\n";
    save(dir, "damaged.pdf", damaged.out);

    PdfBytes encrypted = withPages();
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
    return 0;
}
