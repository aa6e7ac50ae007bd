/*
 * Feeds small hand-built PDFs through PDFRaw and PDFRewriter and reads the result back with
 * PDFRaw. The rewriter copies what can be reached from the catalog and trailer, packs plain
 * objects into object streams and writes a new cross-reference stream. The tests look both at the
 * objects that come out and at the raw rows of that stream. Most run with the lossless options, so
 * the structure changes while pictures stay as they are. Damaged sources are expected to end in a
 * PDFCompressError and not in a partial copy.
 */
#include "app/pdf/PDFRewriter.h"
#include "app/pdf/tests/CompressFixtures.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Reads, rewrites and returns the new file. The caller's report is filled only after run() has
// finished, so it stays untouched when an error is thrown.
std::string rewrite(const std::string& bytes, PDFCompressOptions opt, PDFCompressReport* report = nullptr) {
    PDFRaw doc(bytes);
    PDFRewriter w(doc, opt);
    PDFCompressReport r;
    std::string out = w.run(r);
    if (report) *report = r;
    return out;
}

std::string lossless(const std::string& bytes, PDFCompressReport* report = nullptr) {
    return rewrite(bytes, PDFCompressOptions::lossless, report);
}

// Object streams of a rewritten file: number to (N, First, decoded data).
struct Stm {
    int64_t n, first;
    std::string data;
};
// The result is ordered by object number. N and First are read without following references, so
// this suits only files that store them as direct integers.
std::map<int64_t, Stm> objectStreams(PDFRaw& doc) {
    std::map<int64_t, Stm> out;
    for (int64_t num : doc.entryNumbers()) {
        const PNode* node = doc.get(num);
        if (!node || !node->isStream()) continue;
        const PObj* type = pdictFind(*node->dict(), "Type");
        if (!type || !type->isName("ObjStm")) continue;
        out[num] = {*node->dict()->at("N").intValue(), *node->dict()->at("First").intValue(),
                    *doc.decodeStream(*node->dict(), node->raw(), true)};
    }
    return out;
}

// The second line is a comment with four bytes above 127, the usual sign to other programs that a
// PDF is binary.
std::string header(const std::string& version) { return "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n"; }

} // namespace

TEST(PDFRewriter, HeaderVersion) {
    // Object streams and cross-reference streams came with PDF 1.5, so an older version is raised
    // to that and a newer one is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"1.4", "1.5"}, {"1.5", "1.5"}, {"1.7", "1.7"}, {"2.0", "2.0"}};
    for (auto [in, out] : cases) {
        PdfBytes d(header(in));
        d.addPageTree();
        std::string result = lossless(d.finish(d.table("/Size 4 /Root 1 0 R")));
        // The version line takes 9 bytes and the binary comment 6, which makes the 15 compared
        // here.
        EXPECT_EQ(result.substr(0, 15), "%PDF-" + std::string(out) + "\n%\xE2\xE3\xCF\xD3\n") << in;
    }
}

TEST(PDFRewriter, ObjectStreamsAndCrossReferenceRows) {
    // 250 plain objects reachable from the catalog (1 catalog + 1 pages + 1
    // page + 247 arrays) pack into 100, 100 and 50.
    PdfBytes d;
    std::string kids;
    for (int i = 10; i < 257; ++i) kids += std::to_string(i) + " 0 R ";
    d.add(1, "<</Type /Catalog /Pages 2 0 R /Extra [" + kids + "]>>");
    d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    d.add(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]>>");
    // Nothing refers to object 5, so it must be missing from the copy although the source table
    // lists it.
    d.add(5, "(unreachable)");
    for (int i = 10; i < 257; ++i) d.add(i, "[" + std::to_string(i) + "]");
    std::string out = lossless(d.finish(d.table("/Size 257 /Root 1 0 R")));
    PDFRaw doc(out);
    auto stms = objectStreams(doc);
    ASSERT_EQ(stms.size(), 3u);
    std::vector<int64_t> counts;
    for (auto& [num, s] : stms) {
        counts.push_back(s.n);
        // First is the length of the number-and-offset line with its line feed.
        size_t lf = s.data.find('\n');
        EXPECT_EQ(s.first, int64_t(lf + 1));
        std::istringstream head(s.data.substr(0, lf));
        int64_t n0, off0;
        head >> n0 >> off0;
        // Offsets in that line count from First, so the first member is at 0.
        EXPECT_EQ(off0, 0);
    }
    EXPECT_EQ(counts, (std::vector<int64_t>{100, 100, 50}));
    EXPECT_EQ(stms.begin()->first, 257); // numbering continues after the source's size

    // Rows: object 0 free with 65535, an unreachable number free with zeros,
    // packed objects type 2.
    const PDFRaw::Entry* e5 = doc.entries().find(5);
    // Both answers mean the same to a caller: the reader may drop a free row or keep it.
    EXPECT_TRUE(!e5 || e5->kind == PDFRaw::Entry::Kind::free);
    EXPECT_FALSE(doc.get(5));
    const PDFRaw::Entry* e10 = doc.entries().find(10);
    ASSERT_TRUE(e10);
    EXPECT_EQ(e10->kind, PDFRaw::Entry::Kind::inStm);
    ASSERT_TRUE(doc.get(256));
    EXPECT_EQ(doc.get(256)->object(), PObj::arr({PObj::num(int64_t(256))}));

    // Look at the raw rows of the cross-reference stream.
    size_t sx = out.rfind("startxref\n");
    // Adding 10 steps over "startxref" and its line feed to the offset itself.
    int64_t xrefAt = std::stoll(out.substr(sx + 10));
    auto xref = doc.parseIndirect(xrefAt, std::nullopt);
    ASSERT_TRUE(xref);
    // The source size is 257, the three object streams take 257 to 259, and the cross-reference
    // stream gets the next number.
    EXPECT_EQ(xref->num, 260);
    // The copy is a single complete section: nothing older to point to, and rows that run from 0
    // without a gap.
    EXPECT_FALSE(pdictFind(*xref->node.dict(), "Prev"));
    EXPECT_FALSE(pdictFind(*xref->node.dict(), "Index"));
    std::string rows = *doc.decodeStream(*xref->node.dict(), xref->node.raw(), true);
    // Objects 0 to 260 make 261 rows of 7 bytes: one for the type, four for the offset or stream
    // number and two for the generation or index.
    ASSERT_EQ(rows.size(), 261u * 7);
    EXPECT_EQ(rows.substr(0, 7), std::string("\0\0\0\0\0\xFF\xFF", 7));
    EXPECT_EQ(rows.substr(5 * 7, 7), std::string(7, '\0'));
    // The last row describes the cross-reference stream itself, which is stored directly at an
    // offset and is therefore type 1.
    EXPECT_EQ(rows[260 * 7], 1);
}

TEST(PDFRewriter, AllStreamsMeansNoObjectStream) {
    PdfBytes d;
    // A stream cannot be a member of an object stream. With the catalog and the page tree both
    // written as streams, nothing is left to pack, and an empty object stream must not appear.
    d.addStream(1, "/Type /Catalog /Pages 2 0 R", "");
    d.addStream(2, "/Type /Pages /Kids [] /Count 0", "");
    std::string out = lossless(d.finish(d.table("/Size 3 /Root 1 0 R")));
    PDFRaw doc(out);
    EXPECT_TRUE(objectStreams(doc).empty());
    auto xref = doc.parseIndirect(std::stoll(out.substr(out.rfind("startxref\n") + 10)), std::nullopt);
    ASSERT_TRUE(xref);
    // With no object stream in between, the cross-reference stream takes the first number after
    // the source's objects.
    EXPECT_EQ(xref->num, 3);
}

TEST(PDFRewriter, UnfilteredStreamsAreCompressedAboveSixtyFourBytes) {
    const std::string c64(64, 'a'), c65(65, 'a');
    PdfBytes d;
    d.add(1, "<</Type /Catalog /Pages 2 0 R>>");
    d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    d.add(3, "<</Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] /Resources <</XObject <</I 6 0 R>>>>>>");
    // At exactly 64 bytes the data is copied as it is and gets no filter.
    d.addStream(4, "/DecodeParms <<>>", c64);
    d.addStream(5, "/DecodeParms <</Predictor 1>>", c65);
    // The picture is 100 × 100 at one byte per pixel. It is well above the limit and would shrink
    // easily, but the lossless options leave picture data alone, so it stays at 10,000 bytes.
    d.addStream(6, "/Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8",
                std::string(10000, '\x55'));
    PDFCompressReport report;
    std::string out = lossless(d.finish(d.table("/Size 7 /Root 1 0 R")), &report);
    PDFRaw doc(out);
    EXPECT_EQ(doc.get(4)->raw(), c64);
    EXPECT_TRUE(doc.filters(*doc.get(4)->dict()).empty());
    ASSERT_EQ(doc.filters(*doc.get(5)->dict()).size(), 1u);
    EXPECT_EQ(doc.filters(*doc.get(5)->dict())[0].name, "FlateDecode");
    // The old parameters would now apply to the new filter, so they have to go when the data is
    // compressed.
    EXPECT_FALSE(pdictFind(*doc.get(5)->dict(), "DecodeParms"));
    EXPECT_EQ(*doc.decodeStream(*doc.get(5)->dict(), doc.get(5)->raw(), true), c65);
    EXPECT_EQ(doc.get(6)->raw().size(), 10000u);
    EXPECT_EQ(report.imagesTotal, 1);
    EXPECT_EQ(report.imagesRecompressed, 0);
    EXPECT_TRUE(report.skipped.empty());
}

TEST(PDFRewriter, MetadataStripping) {
    PdfBytes d;
    d.add(1, "<</Type /Catalog /Pages 2 0 R /Metadata 7 0 R /PieceInfo <<>>>>");
    d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    d.add(3, "<</Type /Page /Parent 2 0 R /Thumb 8 0 R /LastModified (D:2020) /Metadata 7 0 R>>");
    d.add(4, "<</Title (Secret title)>>");
    d.addStream(7, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>XMP-MARKER</x:xmpmeta>");
    d.addStream(8, "/Width 2 /Height 2", "THUMB");
    std::string src = d.finish(d.table("/Size 9 /Root 1 0 R /Info 4 0 R /ID [<0102> <0304>]"));

    PDFCompressOptions strip = PDFCompressOptions::lossless;
    strip.stripMetadata = true;
    std::string out = rewrite(src, strip);
    PDFRaw stripped(out);
    EXPECT_FALSE(pdictFind(stripped.trailer(), "Info"));
    EXPECT_FALSE(pdictFind(stripped.trailer(), "ID"));
    auto cat = stripped.resolveDict(PObj::ref(1, 0));
    EXPECT_FALSE(pdictFind(*cat, "Metadata"));
    EXPECT_FALSE(pdictFind(*cat, "PieceInfo"));
    auto page = stripped.resolveDict(PObj::ref(3, 0));
    EXPECT_FALSE(pdictFind(*page, "Thumb"));
    EXPECT_FALSE(pdictFind(*page, "LastModified"));
    // Removing the keys leaves objects 7 and 4 without any reference, so they are not copied at
    // all.
    EXPECT_FALSE(stripped.get(7));
    EXPECT_FALSE(stripped.get(4));
    // The metadata is 33 bytes long, short enough to be written uncompressed, so a plain text
    // search would find it if it were still there.
    EXPECT_EQ(out.find("XMP-MARKER"), std::string::npos);

    PDFRaw kept(lossless(src));
    ASSERT_TRUE(pdictFind(kept.trailer(), "Info"));
    EXPECT_EQ(kept.trailer().at("Info"), PObj::ref(4, 0));
    // The two hex strings are compared as the bytes they stand for.
    EXPECT_EQ(kept.trailer().at("ID"), PObj::arr({PObj::str("\x01\x02"), PObj::str("\x03\x04")}));
    EXPECT_TRUE(kept.get(7));
}

TEST(PDFRewriter, SignatureWarning) {
    const std::string warning =
        "This PDF carries a digital signature. A compressed copy is a new document and the signature "
        "will not validate on it.";
    // A signature counts when the field's value has a ByteRange of its own or is typed Sig. A
    // ByteRange one level deeper does not count, nor does a signature field that has no value.
    struct Case {
        const char* what;
        std::string field, sig;
        bool warns;
    };
    const Case cases[] = {
        {"signature with ByteRange", "<</FT /Sig /V 6 0 R>>", "<</ByteRange [0 1 2 3]>>", true},
        {"signature typed Sig", "<</FT /Sig /V 6 0 R>>", "<</Type /Sig>>", true},
        {"nested direct ByteRange", "<</FT /Sig /V <</Inner <</ByteRange [0 1 2 3]>>>>>>", "<<>>", false},
        {"unsigned field", "<</FT /Sig /X 6 0 R>>", "<<>>", false},
    };
    for (const Case& c : cases) {
        PdfBytes d;
        d.add(1, "<</Type /Catalog /Pages 2 0 R /AcroForm <</Fields [5 0 R]>>>>");
        d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
        d.add(3, "<</Type /Page /Parent 2 0 R>>");
        d.add(5, c.field);
        d.add(6, c.sig);
        PDFCompressReport report;
        lossless(d.finish(d.table("/Size 7 /Root 1 0 R")), &report);
        // The whole list is searched, since other warnings may be present.
        bool warned = std::find(report.warnings.begin(), report.warnings.end(), warning) != report.warnings.end();
        EXPECT_EQ(warned, c.warns) << c.what;
    }
}

TEST(PDFRewriter, GenerationsBecomeZeroAndOnlyTheLatestRevisionIsKept) {
    PdfBytes d;
    d.add(1, "<</Type /Catalog /Pages 2 0 R>>");
    d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    d.add(3, "<</Type /Page /Parent 2 0 R /Contents 4 2 R /Note (OLD-REVISION)>>");
    // Object 4 is written by hand because it needs generation 2, and its offset is recorded so
    // that the table can list it.
    d.out += "4 2 obj\n<</Length 5>>\nstream\nhello\nendstream\nendobj\n";
    d.offsets[4] = int64_t(d.out.find("4 2 obj"));
    // The row for object 4 is replaced so that its generation matches the object header.
    int64_t first = d.table("/Size 5 /Root 1 0 R", {}, {{4, PdfBytes::line(d.offsets[4], 2, 'n')}});
    d.out += "startxref\n" + std::to_string(first) + "\n%%EOF\n";
    // Incremental update: page 3 replaced.
    d.offsets.clear();
    // The offsets were cleared so that the update knows only the new page 3. Objects 1, 2 and 4
    // are found through Prev.
    d.add(3, "<</Type /Page /Parent 2 0 R /Contents 4 2 R /Note (NEW-REVISION)>>");
    std::string src = d.finish(d.table("/Size 5 /Root 1 0 R /Prev " + std::to_string(first), {0, 3}));
    std::string out = lossless(src);
    EXPECT_EQ(out.find(" 2 obj"), std::string::npos);
    PDFRaw doc(out);
    auto page = doc.resolveDict(PObj::ref(3, 0));
    EXPECT_EQ(page->at("Note"), PObj::str("NEW-REVISION"));
    // References are rewritten together with the object headers. One that still said generation 2
    // would no longer match its target.
    EXPECT_EQ(page->at("Contents"), PObj::ref(4, 0));
    EXPECT_EQ(doc.get(4)->raw(), "hello");
}

TEST(PDFRewriter, DanglingReferences) {
    // Intact table: the reference to 9 stays and points at a free row.
    PdfBytes d;
    d.add(1, "<</Type /Catalog /Pages 2 0 R /Gone 9 0 R>>");
    d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    d.add(3, "<</Type /Page /Parent 2 0 R>>");
    std::string intact = d.finish(d.table("/Size 4 /Root 1 0 R"));
    PDFRaw doc(lossless(intact));
    // A reference to an object that does not exist is legal and means null, so it is copied and
    // not treated as damage.
    EXPECT_EQ(doc.resolveDict(PObj::ref(1, 0))->at("Gone"), PObj::ref(9, 0));

    // The same file with a broken table goes through the repair scan: damaged.
    std::string broken = intact;
    // Replaces the first digit of the startxref offset, so that for example 231 becomes 931 and no
    // longer leads to the table. After a repair scan the missing object 9 may be one that was
    // lost, so the same reference is now an error.
    broken.replace(broken.rfind("startxref\n") + 10, 1, "9");
    try {
        lossless(broken);
        FAIL() << "expected an error";
    } catch (const PDFCompressError& e) {
        EXPECT_EQ(e, PDFCompressError::unreadable("the file's structure is damaged"));
    }

    // A catalog that is not a reference.
    PdfBytes c;
    c.addPageTree();
    std::string direct = c.finish(c.table("/Size 4 /Root <</Type /Catalog /Pages 2 0 R>>"));
    try {
        lossless(direct);
        FAIL() << "expected an error";
    } catch (const PDFCompressError& e) {
        // The reader may refuse it first; either way it is unreadable.
        EXPECT_EQ(e.kind(), PDFCompressError::Kind::unreadable);
    }
}

TEST(PDFRewriter, ListedObjectThatCannotBeReadIsAnError) {
    PdfBytes d;
    d.add(1, "<</Type /Catalog /Pages 2 0 R /Broken 4 0 R>>");
    d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    d.add(3, "<</Type /Page /Parent 2 0 R>>");
    d.add(4, "<</X 1>>");
    // Row 4 names object 4 inside object stream 3, which is not a stream.
    std::vector<PdfBytes::Row> rows = d.rows();
    // The last row belongs to object 4. It now claims type 2, in stream 3 at index 0, but object 3
    // is a page dictionary.
    rows.back() = {4, 2, 3, 0};
    d.addXRefStream(5, rows, "/Size 6 /Root 1 0 R");
    std::string src = d.finish(d.offsets[5]);
    try {
        lossless(src);
        FAIL() << "expected an error";
    } catch (const PDFCompressError& e) {
        // An unlisted object may be missing, but one the table lists must be readable. The error
        // names the object, so nothing is dropped silently.
        EXPECT_EQ(e.reason(), "object 4 uses an encoding Quillmar cannot read");
    }
}

TEST(PDFRewriter, FarOffObjectNumbers) {
    // A small file that uses one number far above the rest, kept or dropped.
    // The copy numbers its new objects below the reader's limit and leaves the
    // long free stretch out of the cross-reference table instead of writing a
    // zero row for every number up to it.
    struct Case {
        int64_t far;
        bool reachable;
    };
    // With the highest allowed number in use, new objects cannot simply continue after the
    // source's size, as that would reach the limit and PDFRaw would refuse the copy. The number is
    // tried both kept and dropped, as the source size is equally large either way.
    const Case cases[] = {{PDFRaw::objectNumberLimit - 1, true},
                          {PDFRaw::objectNumberLimit - 1, false},
                          {932'384, false}};
    for (auto [far, reachable] : cases) {
        SCOPED_TRACE(std::to_string(far) + (reachable ? " kept" : " dropped"));
        PdfBytes d;
        d.add(1, std::string("<</Type /Catalog /Pages 2 0 R") +
                     (reachable ? " /Far " + std::to_string(far) + " 0 R" : "") + ">>");
        d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
        d.add(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]>>");
        d.add(far, "(far)");
        std::string out = lossless(d.finish(d.table("/Root 1 0 R")));

        PDFRaw doc(out);
        EXPECT_EQ(doc.resolveDict(PObj::ref(1, 0))->at("Pages"), PObj::ref(2, 0));
        // When kept, the object has the same number as before; it is not moved closer to the
        // others.
        EXPECT_EQ(bool(doc.get(far)), reachable);
        if (reachable) {
            EXPECT_EQ(doc.get(far)->object(), PObj::str("far"));
        }

        auto xref = doc.parseIndirect(std::stoll(out.substr(out.rfind("startxref\n") + 10)),
                                      std::nullopt);
        ASSERT_TRUE(xref);
        EXPECT_LT(xref->num, PDFRaw::objectNumberLimit);
        std::string rows = *doc.decodeStream(*xref->node.dict(), xref->node.raw(), true);
        // This allows fewer than 100 rows of 7 bytes. A row for each number up to 9,999,999 would
        // take 70,000,000 bytes.
        EXPECT_LT(rows.size(), 7u * 100);
    }
}
