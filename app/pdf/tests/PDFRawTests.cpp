/*
 * Checks how PDFRaw opens a PDF from bytes, finds its objects and decodes its streams. Most inputs
 * are assembled object by object with PdfBytes, so a test can put one wrong offset, row or length
 * in an otherwise sound file. The usual path is to write objects, then a table or cross-reference
 * stream that uses their recorded offsets, then the ending that points at it. What the reader does
 * with damage falls into three outcomes, and the tests keep them apart: it carries on, it rebuilds
 * the table by scanning the file (repaired() is true), or it throws a PDFCompressError.
 */
#include "app/pdf/PDFRaw.h"
#include "app/pdf/PWrite.h"
#include "PdfBytes.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The refusal sentence, or "" when the document opens.
std::string refusal(std::string bytes) {
    // Only PDFCompressError is turned into text. Another exception type would escape and fail the
    // calling test.
    try {
        PDFRaw r(std::move(bytes));
        return "";
    } catch (const PDFCompressError& e) {
        return e.description();
    }
}

std::string unreadable(const std::string& reason) {
    return PDFCompressError::unreadable(reason).description();
}

// Returns the value of one key as PDF text, so a name reads "/Page" and a number "90". The value
// is not resolved, so a reference would come back as a reference. A missing object and a missing
// key give different bracketed texts, which makes a failed comparison tell them apart.
std::string dictEntry(PDFRaw& r, int64_t num, const char* key) {
    const PNode* n = r.get(num);
    if (!n || !n->dict()) return "<no object>";
    const PObj* v = pdictFind(*n->dict(), key);
    if (!v) return "<no key>";
    std::string out;
    PWrite::write(*v, out);
    return out;
}

// PNG "Up" rows for a cross-reference stream's predictor.
std::string pngUp(const std::string& data, size_t columns) {
    // Each row gets a leading tag byte 2 and then each byte minus the one above it, modulo 256.
    // With two columns, the rows 1 0 and 1 5 become 2 1 0 and 2 0 5. The data must be a whole
    // number of rows, as the inner loop does not check for a short last one.
    std::string out;
    for (size_t row = 0; row * columns < data.size(); ++row) {
        out += char(2);
        for (size_t k = 0; k < columns; ++k) {
            unsigned char cur = uint8_t(data[row * columns + k]);
            // The first row has nothing above it and is taken against zeros.
            unsigned char up = row ? uint8_t(data[(row - 1) * columns + k]) : 0;
            out += char(uint8_t(cur - up));
        }
    }
    return out;
}

// A number without a row gives nullopt, which is not equal to a free entry, so tests can tell "not
// listed" from "listed as free".
std::optional<PDFRaw::Entry> entryOf(PDFRaw& r, int64_t num) {
    const PDFRaw::Entry* e = r.entries().find(num);
    return e ? std::optional<PDFRaw::Entry>(*e) : std::nullopt;
}

// Pads to ten digits, so 1234 becomes "0000001234". The fixed width lets a test overwrite the
// number later without moving the bytes behind it.
std::string sixDigits(int64_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%010lld", (long long)v);
    return buf;
}

} // namespace

TEST(PDFRaw, OpensAClassicTable) {
    PdfBytes d;
    d.addPageTree();
    d.addStream(4, "", "BT /F1 12 Tf ET");
    // Info names object 5, which the file does not define. Opening must not depend on it.
    std::string bytes = d.finish(d.table("/Size 5 /Root 1 0 R /Info 5 0 R"));
    PDFRaw r(bytes);
    EXPECT_FALSE(r.repaired());
    EXPECT_EQ(r.version(), "1.7");
    EXPECT_EQ(r.size(), 5);
    EXPECT_EQ(dictEntry(r, 3, "Type"), "/Page");
    const PNode* s = r.get(4);
    ASSERT_TRUE(s && s->isStream());
    EXPECT_EQ(s->raw(), "BT /F1 12 Tf ET");
    // The data points into the reader's own buffer, so it must not be used after the reader is
    // gone.
    EXPECT_EQ(s->raw().data(), r.bytes().data() + bytes.find("BT /F1")) << "a view, not a copy";
    // A free row and a number with no row both give a null pointer.
    EXPECT_EQ(r.get(0), nullptr);
    EXPECT_EQ(r.get(5), nullptr);
    EXPECT_EQ(entryOf(r, 0), PDFRaw::Entry::free());
    EXPECT_EQ(entryOf(r, 2), PDFRaw::Entry::at(d.offsets[2], 0));
    EXPECT_EQ(r.resolveDict(pdictFind(r.trailer(), "Root"))->at("Type").isName("Catalog"), true);
}

TEST(PDFRaw, ReadsCrossReferenceStreams) {
    struct Case {
        const char* name;
        bool withIndex;
        bool predictor;
    } cases[] = {{"no Index", false, false}, {"Index", true, false}, {"predictor", false, true}};
    for (const auto& c : cases) {
        PdfBytes d;
        d.add(1, "<</Type /Catalog /Pages 2 0 R>>");
        d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
        // Objects 3 and 5 become members 0 and 1 of object stream 4, which is what their rows
        // below say.
        d.addObjStm(4, {{3, "<</Type /Page /Parent 2 0 R>>"}, {5, "(in a stream)"}});
        // The cross-reference stream has a row for itself, so its position has to be known before
        // it is written.
        int64_t xrefAt = int64_t(d.out.size());
        // A row holds the object number, the type and two fields. For type 1 the fields are the
        // offset and the generation; for type 2 they are the object stream's number and the index
        // in it.
        std::vector<PdfBytes::Row> rows = {{0, 0, 0, 65535}, {1, 1, d.offsets[1], 0},
                                           {2, 1, d.offsets[2], 0}, {3, 2, 4, 0},
                                           {4, 1, d.offsets[4], 0}, {5, 2, 4, 1},
                                           {6, 1, xrefAt, 0}};
        std::string extra = "/Size 7 /Root 1 0 R";
        if (c.withIndex) {
            // Two subsections, the second starting at 3.
            extra += " /Index [0 3 3 4]";
        }
        if (c.predictor) {
            // The rows are 1 + 4 + 2 = 7 bytes wide, and Columns must say the same or the
            // predictor would undo the wrong bytes.
            std::string data = *Flate::deflate(pngUp(PdfBytes::xrefData(rows), 7));
            d.addStream(6, "/Type /XRef /W [1 4 2] /Filter /FlateDecode /DecodeParms "
                           "<</Predictor 12 /Columns 7>> " + extra, data);
        } else {
            d.addXRefStream(6, rows, extra);
        }
        PDFRaw r(d.finish(xrefAt));
        EXPECT_FALSE(r.repaired()) << c.name;
        EXPECT_EQ(r.size(), 7) << c.name;
        EXPECT_EQ(dictEntry(r, 3, "Type"), "/Page") << c.name;
        EXPECT_EQ(entryOf(r, 5), PDFRaw::Entry::inStm(4, 1)) << c.name;
        ASSERT_TRUE(r.get(5)) << c.name;
        EXPECT_EQ(*r.get(5)->object().strValue(), "in a stream") << c.name;
    }
}

// The four W values are a field nine bytes wide, rows of no width, too few fields, and a name in
// place of an array.
TEST(PDFRaw, UnusableCrossReferenceStreamsLeadToRepair) {
    for (const char* w : {"[1 9 1]", "[0 0 0]", "[1 2]", "/W"}) {
        PdfBytes d;
        d.addPageTree();
        int64_t xrefAt = int64_t(d.out.size());
        auto rows = d.rows();
        // The rows were collected before object 4 was written, so its own row is added by hand.
        rows.push_back({4, 1, xrefAt, 0});
        d.addXRefStream(4, rows, "/Size 5 /Root 1 0 R", w);
        PDFRaw r(d.finish(xrefAt));
        EXPECT_TRUE(r.repaired()) << w;
        // The scan finds the XRef stream and takes Root from its dictionary.
        EXPECT_EQ(dictEntry(r, 3, "Type"), "/Page") << w;
        EXPECT_TRUE(r.trailer().at("Root") == PObj::ref(1, 0)) << w;
    }
}

TEST(PDFRaw, HybridFileReadsCompressedObjectsThroughXRefStm) {
    // The text passed in ends up in the dictionary of object 3, which is only reachable through
    // the object stream. Reading Rotate back proves that path was taken.
    PDFRaw r(PdfBytes::hybrid(" /Rotate 90"));
    EXPECT_FALSE(r.repaired());
    EXPECT_EQ(entryOf(r, 3), PDFRaw::Entry::inStm(4, 0));
    EXPECT_EQ(dictEntry(r, 3, "Rotate"), "90");
}

TEST(PDFRaw, FollowsPrevChainsAndStopsAtLoopsAndOutsideOffsets) {
    for (const char* prevOfOldest : {"loop", "none"}) {
        for (bool newestPrevOutside : {false, true}) {
            PdfBytes d;
            d.addPageTree();
            // The newest table does not exist yet, so ten zeros hold the place of its offset and
            // are overwritten further down. OldOnly marks this trailer, so the test can see
            // whether the chain reached it.
            int64_t oldTable = d.table("/Size 4 /Root 1 0 R /OldOnly true /Prev " + sixDigits(0));
            d.out += "startxref\n" + std::to_string(oldTable) + "\n%%EOF\n";
            d.add(3, "<</Type /Page /Parent 2 0 R /Rotate 180>>");
            int64_t newTable = d.table(
                "/Size 4 /Root 1 0 R /Prev " +
                (newestPrevOutside ? std::string("99999999") : std::to_string(oldTable)));
            std::string bytes = d.finish(newTable);
            // Point the oldest section back at the newest (a loop), or at nothing.
            std::string patch = std::string(prevOfOldest) == "loop" ? sixDigits(newTable) : "-000000001";
            // Adding 6 steps over "/Prev " to the digits.
            bytes.replace(bytes.find("/Prev " + sixDigits(0)) + 6, 10, patch);
            PDFRaw r(bytes);
            std::string label = std::string(prevOfOldest) + (newestPrevOutside ? " outside" : "");
            EXPECT_FALSE(r.repaired()) << label;
            EXPECT_EQ(dictEntry(r, 3, "Rotate"), "180") << label << ": the newest section wins";
            // Trailer keys of older sections are merged in, so OldOnly is present exactly when the
            // newest Prev could be followed.
            EXPECT_EQ(r.trailer().count("OldOnly"), newestPrevOutside ? 0u : 1u) << label;
        }
    }
}

TEST(PDFRaw, MalformedTableRepairsButUnreadablePrevStreamOnlyEndsTheChain) {
    {
        PdfBytes d;
        d.addPageTree();
        // Row 2 of the older table has text where its offset belongs. The newest table is sound,
        // but one bad row in a classic table anywhere in the chain still leads to the repair scan.
        int64_t oldTable = d.table("/Size 4 /Root 1 0 R", {}, {{2, "(bad) 00000 n \n"}});
        int64_t newTable = d.table("/Size 4 /Root 1 0 R /Prev " + std::to_string(oldTable));
        PDFRaw r(d.finish(newTable));
        EXPECT_TRUE(r.repaired());
        EXPECT_EQ(dictEntry(r, 3, "Type"), "/Page");
    }
    {
        PdfBytes d;
        d.addPageTree();
        // Prev names object 2, which is no cross-reference stream.
        int64_t table = d.table("/Size 4 /Root 1 0 R /Prev " + std::to_string(d.offsets[2]));
        PDFRaw r(d.finish(table));
        EXPECT_FALSE(r.repaired());
    }
    {
        // An older cross-reference stream whose second Index pair is out of
        // range: the rows it gave before that are not taken.
        PdfBytes d;
        d.addPageTree();
        int64_t stmAt = int64_t(d.out.size());
        // The first Index pair, 7 1, is valid and covers object 7. The second asks for 10,000,000
        // rows, and that discards the whole section, object 7 included.
        d.addXRefStream(5, {{7, 1, 9, 0}, {8, 1, 9, 0}}, "/Size 9 /Index [7 1 8 10000000]");
        // Only rows 0 to 3 are listed, so a size of 4 below shows that neither the rows nor the
        // Size 9 of the older stream were used.
        int64_t table = d.table("/Size 4 /Root 1 0 R /Prev " + std::to_string(stmAt), {0, 1, 2, 3});
        PDFRaw r(d.finish(table));
        EXPECT_FALSE(r.repaired());
        EXPECT_EQ(r.entries().count(7), 0u);
        EXPECT_EQ(r.size(), 4);
    }
    for (const char* subsection : {"-1 2", "0 10000000", "10000000 1", "x"}) {
        PdfBytes d;
        d.addPageTree();
        int64_t table = d.table("/Size 4 /Root 1 0 R");
        // Adding 5 steps over "xref" and its line feed, so the bad text sits where a subsection
        // header is expected. The objects come before the table and keep their offsets.
        d.out.insert(size_t(table) + 5, std::string(subsection) + "\n");
        PDFRaw r(d.finish(table));
        EXPECT_TRUE(r.repaired()) << subsection;
    }
}

TEST(PDFRaw, StreamDataIsCutAtEndstreamWhenLengthIsWrong) {
    const std::string digits = "0123456789", inner = "ab\nendstream cd";
    // Object 4 is written with the given Length text, data and line end. With Length 5 and ten
    // digits, no endstream follows the fifth digit, so the reader looks for the keyword itself,
    // drops the line end before it and returns all ten digits.
    struct Case {
        std::string length, data, eol, expect;
    } cases[] = {
        {"10", digits, "\n", digits},
        {"5", digits, "\n", digits},
        {"5", digits, "\r\n", digits},
        {"5", digits, "", digits},
        {"999999", digits, "\n", digits},
        {"-3", digits, "\n", digits},
        {"4 0 R", digits, "\n", digits}, // its own object number
        {"15", inner, "\n", inner},      // a right Length keeps "endstream" inside the data
        {"5 0 R", inner, "\n", inner},   // object 5 holds 15
        {"6 0 R", inner, "\n", "ab"},    // a reference to a stream gives no length
    };
    for (const auto& c : cases) {
        PdfBytes d;
        d.addPageTree();
        d.add(4, "<</Length " + c.length + ">>\nstream\r\n" + c.data + c.eol + "endstream");
        // The inner text is 15 bytes long, so a reference to this object is a correct Length for
        // it.
        d.add(5, "15");
        // Object 6 is a stream and not a number, so a Length that names it counts as unknown. The
        // data then ends at the first endstream, which lies inside the inner text, and only "ab"
        // is left.
        d.addStream(6, "", "x");
        PDFRaw r(d.finish(d.table("/Size 7 /Root 1 0 R")));
        const PNode* s = r.get(4);
        ASSERT_TRUE(s && s->isStream()) << c.length;
        EXPECT_EQ(s->raw(), c.expect) << c.length << " eol " << c.eol.size();
    }
    // No endstream at all: the data runs to 8 bytes before the end.
    PdfBytes d;
    d.addPageTree();
    d.add(4, "<</Length 2>>\nstream\nabcdefghijklmnopqrstuvwxyz");
    std::string bytes = d.out + "trailer <</Root 1 0 R>>";
    PDFRaw r(bytes);
    EXPECT_TRUE(r.repaired());
    ASSERT_TRUE(r.get(4));
    // The last 8 bytes of the file are " 1 0 R>>", so the data stops right after "/Root" and takes
    // in the endobj line and part of the trailer.
    EXPECT_EQ(r.get(4)->raw(), "abcdefghijklmnopqrstuvwxyz\nendobj\ntrailer <</Root");
}

TEST(PDFRaw, StartxrefProblemsLeadToRepair) {
    PdfBytes d;
    d.addPageTree();
    int64_t table = d.table("/Size 4 /Root 1 0 R");
    std::string good = d.finish(table);
    // Bad positions are no reason to refuse a file whose objects are sound, so each case must
    // still give object 3. The two filler cases put 2102 and 2002 bytes after the good ending: the
    // keyword is searched for near the end only, and the limit lies between them. An offset one
    // byte too far lands on "ref" and is not accepted as a table.
    struct Case {
        const char* name;
        std::string bytes;
        bool repaired;
    } cases[] = {
        {"intact", good, false},
        {"missing", d.out, true},
        {"offset 0", d.finish(0), true},
        {"offset past the end", d.finish(1'000'000), true},
        {"too far from the end", good + "%" + std::string(2100, 'x') + "\n", true},
        {"just inside the window", good + "%" + std::string(2000, 'x') + "\n", false},
        {"not at a table", d.finish(table + 1), true},
    };
    for (const auto& c : cases) {
        PDFRaw r(c.bytes);
        EXPECT_EQ(r.repaired(), c.repaired) << c.name;
        EXPECT_EQ(dictEntry(r, 3, "Type"), "/Page") << c.name;
    }
}

TEST(PDFRaw, RepairScanTakesLaterDefinitionsAndSkipsStreamData) {
    PdfBytes d;
    d.addPageTree();
    // The stream data looks like two object definitions. The scan has to step over stream data, or
    // 9 would become a false catalog.
    d.addStream(4, "", "9 0 obj <</Type /Catalog /Pages 2 0 R>> endobj 10 0 obj");
    d.add(3, "<</Type /Page /Parent 2 0 R /Rotate 270>>");
    // Object 6 exists only in this stream and is taken from it. Object 3 is also defined directly,
    // and the direct definition wins even though the stream comes later in the file.
    d.addObjStm(5, {{6, "(member)"}, {3, "(loses to the direct object)"}});
    // There is a trailer but no table and no startxref, so the scan is the only way in.
    d.out += "trailer\n<</Size 7 /Root 1 0 R>>\n";
    PDFRaw r(d.out);
    EXPECT_TRUE(r.repaired());
    EXPECT_EQ(dictEntry(r, 3, "Rotate"), "270");
    EXPECT_EQ(r.entries().count(9), 0u);
    EXPECT_EQ(r.entries().count(10), 0u);
    EXPECT_EQ(entryOf(r, 6), PDFRaw::Entry::inStm(5, 0));
    EXPECT_EQ(*r.get(6)->object().strValue(), "member");
    EXPECT_EQ(r.size(), 7);

    // Without any trailer the catalog is found by its type.
    PdfBytes bare;
    bare.add(7, "<</Type /Pages /Kids [] /Count 0>>");
    bare.add(8, "<</Type /Catalog /Pages 7 0 R>>");
    PDFRaw r2(bare.out);
    EXPECT_TRUE(r2.trailer().at("Root") == PObj::ref(8, 0));
    EXPECT_EQ(r2.version(), "1.7");
}

TEST(PDFRaw, RefusesAsThePartsSay) {
    std::string encrypted = unreadable("x");
    encrypted = PDFCompressError::encrypted().description();
    PdfBytes base;
    base.addPageTree();
    // Works on a copy of base, so each case starts from the same three objects and differs only in
    // its trailer.
    auto withTrailer = [&](const std::string& inner) {
        PdfBytes d = base;
        return d.finish(d.table(inner));
    };
    PdfBytes big;
    big.addPageTree();
    // 9,999,999 is the highest number accepted. Adding one object numbered 10,000,000 makes the
    // whole file unreadable, not just that object.
    big.add(9'999'999, "null");
    PdfBytes tooBig = big;
    tooBig.add(10'000'000, "null");

    // An empty error means the file must open. The 20-byte file has a header but is still refused.
    // A header after 1020 spaces runs past byte 1024 and is not found, while one after 1000 spaces
    // is. The mere presence of Encrypt counts as encryption, even when it is null or names an
    // object that does not exist.
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"20 bytes", "%PDF-1.4\n%%EOF\n12345", unreadable("not a PDF")},
        {"header after 1024 bytes", std::string(1020, ' ') + "%PDF-1.4\n" + withTrailer("/Root 1 0 R"),
         unreadable("not a PDF")},
        {"no header", withTrailer("/Root 1 0 R").substr(1), unreadable("not a PDF")},
        {"no catalog", "%PDF-1.4\n" + std::string(100, 'x'), unreadable("no catalog")},
        {"Encrypt null", withTrailer("/Root 1 0 R /Encrypt null"), encrypted},
        {"Encrypt ref", withTrailer("/Root 1 0 R /Encrypt 9 0 R"), encrypted},
        {"object 10,000,000", tooBig.finish(tooBig.table("/Root 1 0 R")),
         unreadable("object numbers out of range")},
        {"object 9,999,999", big.finish(big.table("/Root 1 0 R")), ""},
        {"header at 1000", std::string(1000, ' ') + withTrailer("/Root 1 0 R"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.error) << c.name;

    PDFRaw r(big.finish(big.table("/Root 1 0 R")));
    // The size is the highest object number plus one, and these trailers give no Size of their
    // own.
    EXPECT_EQ(r.size(), 10'000'000);
    EXPECT_EQ(PDFCompressError::unreadable("the file's structure is damaged").description(),
              "This PDF could not be read for compression (the file's structure is damaged).");
}

TEST(PDFRaw, VersionComesFromTheHeader) {
    // The version is the three characters after "%PDF-". A header of just "%PDF-1" therefore takes
    // in the line feed and the first digit of object 1, giving "1\n1". The text "x.y" falls back
    // to 1.5.
    struct Case {
        std::string header, version;
    } cases[] = {{"%PDF-1.7\n", "1.7"}, {"%PDF-2.0\n", "2.0"}, {"%PDF-x.y\n", "1.5"},
                 {"%PDF-1\n", "1\n1"},   {"junk%PDF-1.3\n", "1.3"}};
    for (const auto& c : cases) {
        PdfBytes d(c.header);
        d.addPageTree();
        PDFRaw r(d.finish(d.table("/Root 1 0 R")));
        EXPECT_EQ(r.version(), c.version) << c.header;
    }
}

TEST(PDFRaw, DecodesStreamsThroughTheirFilters) {
    std::string text(3000, 'a');
    std::string z = *Flate::deflate(text);
    PdfBytes d;
    d.addPageTree();
    d.addStream(4, "/Filter /DCTDecode", "\xFF\xD8\xFF");
    // Half of the compressed data is missing. Strict decoding refuses it, and lenient decoding
    // returns what could be inflated.
    d.addStream(5, "/Filter /FlateDecode", z.substr(0, z.size() / 2));
    d.addStream(6, "/Filter [/AHx /Fl]", Flate::asciiHex("") + [&] {
        // Writes the compressed bytes as hex, high digit first, with ">" as the end mark. The
        // filters run in listed order, so hex is undone before inflating, and the short names AHx
        // and Fl have to be understood.
        std::string hex;
        for (unsigned char c : z) {
            const char* h = "0123456789ABCDEF";
            hex += h[c >> 4];
            hex += h[c & 15];
        }
        return hex + ">";
    }());
    d.add(7, "/FlateDecode");
    // Filter is a reference to a name, while its parameters come in an array. Predictor 2 adds the
    // byte to the left within each row of three, so 1 1 1 becomes 1 2 3 and 2 2 2 becomes 2 4 6.
    d.addStream(8, "/Filter 7 0 R /DecodeParms [<</Predictor 2 /Colors 1 /Columns 3>>]",
                *Flate::deflate(std::string({1, 1, 1, 2, 2, 2})));
    d.addStream(9, "/Filter /LZWDecode", "abc");
    d.addStream(10, "", "plain");
    d.addStream(11, "/Filter /A85", "87cURD]i,\"Ebo80~>");
    PDFRaw r(d.finish(d.table("/Root 1 0 R")));
    // Expects n to name a stream, since neither the object nor its dictionary is checked before
    // use.
    auto decode = [&](int64_t n, bool strict) {
        const PNode* s = r.get(n);
        return r.decodeStream(*s->dict(), s->raw(), strict);
    };
    // Picture coding is not undone here, and lenient mode does not change that. The LZW case below
    // gives no data either.
    EXPECT_FALSE(decode(4, false));
    EXPECT_FALSE(decode(5, true));
    auto partial = decode(5, false);
    ASSERT_TRUE(partial);
    // How much survives the cut is left open; whatever comes back must match the start of the
    // text.
    EXPECT_EQ(*partial, text.substr(0, partial->size()));
    EXPECT_EQ(decode(6, true), text);
    EXPECT_EQ(decode(8, true), std::string({1, 2, 3, 2, 4, 6}));
    EXPECT_FALSE(decode(9, false));
    EXPECT_EQ(decode(10, true), "plain");
    EXPECT_EQ(decode(11, true), "Hello World!");
    ASSERT_EQ(r.filters(*r.get(8)->dict()).size(), 1u);
    EXPECT_EQ(r.filters(*r.get(8)->dict())[0].name, "FlateDecode");
}

TEST(PDFRaw, InflateBudgetIsPerDocumentAndNeverResets) {
    PdfBytes d;
    d.addPageTree();
    d.addStream(4, "/Filter /FlateDecode", *Flate::deflate(std::string(600, 'x')));
    std::string bytes = d.finish(d.table("/Root 1 0 R"));
    // Each decode gives 600 bytes. The first fits in the budget of 1000, and the second would
    // bring the total to 1200 and is refused.
    PDFRaw r(bytes, 1'000);
    const PNode* s = r.get(4);
    EXPECT_TRUE(r.decodeStream(*s->dict(), s->raw(), true));
    EXPECT_FALSE(r.decodeStream(*s->dict(), s->raw(), true));
    EXPECT_FALSE(r.decodeStream(*s->dict(), s->raw(), true));
    // Refused attempts are charged as well, so three times 600 are counted. Once the budget is
    // exceeded, later calls on the same reader keep failing.
    EXPECT_EQ(r.inflatedBytes(), 1'800);
    EXPECT_EQ(PDFRaw::inflateBudget, 3'000'000'000);
}

TEST(PDFRaw, ResolveFollowsAtMostTwentyReferences) {
    PdfBytes d;
    d.addPageTree();
    // Objects 10 to 29 each hold a reference to the next, and object 30 holds the value. Starting
    // at 11 takes 20 references to get there, and starting at 10 takes 21, one too many.
    for (int k = 10; k < 30; ++k) d.add(k, std::to_string(k + 1) + " 0 R");
    d.add(30, "42");
    d.addStream(31, "/Kind /S", "x");
    d.add(32, "31 0 R");
    PDFRaw r(d.finish(d.table("/Root 1 0 R")));
    EXPECT_EQ(r.resolve(PObj::ref(11, 0)), PObj::num("42"));
    EXPECT_EQ(r.resolve(PObj::ref(10, 0)), std::nullopt);
    EXPECT_EQ(r.resolve(PObj::num("7")), PObj::num("7"));
    EXPECT_EQ(r.resolve(nullptr), std::nullopt);
    // A reference that leads to a stream gives the stream's dictionary.
    EXPECT_TRUE(r.resolveDict(PObj::ref(32, 0))->at("Kind").isName("S"));
    EXPECT_EQ(r.resolveDict(PObj::ref(30, 0)), nullptr);
    // The second argument is the depth already used up: a reference is still followed at 20 but
    // not at 21. A direct value needs no step, so it is returned even at 99.
    EXPECT_TRUE(r.resolveNode(PObj::ref(31, 0), 20)->isStream());
    EXPECT_FALSE(r.resolveNode(PObj::ref(31, 0), 21));
    EXPECT_EQ(r.resolveNode(PObj::num("5"), 99)->object(), PObj::num("5"));
}

TEST(PDFRaw, LongChainsOfNestedReadsEndWithoutExhaustingTheStack) {
    // Each stream's Length lives in the next stream's object: reading the first
    // would otherwise nest one read per object.
    PdfBytes d;
    d.addPageTree();
    const int n = 20'000;
    // The object named by each Length is itself a stream, never a number, so no length can be
    // learned from it. The reader has to give up on the chain at some point and cut the data at
    // endstream, which leaves "abc".
    for (int k = 10; k < 10 + n; ++k)
        d.add(k, "<</Length " + std::to_string(k + 1) + " 0 R>>\nstream\nabc\nendstream");
    PDFRaw r(d.finish(d.table("/Root 1 0 R")));
    const PNode* first = r.get(10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->raw(), "abc");
}

namespace {

// Counts the page leaves under the catalog's page tree, following every Kids
// reference through the reader; -1 when the tree cannot be reached.
int countPages(PDFRaw& r) {
    auto root = r.resolveDict(pdictFind(r.trailer(), "Root"));
    if (!root) return -1;
    std::function<int(const PObj*, int)> walk = [&](const PObj* node, int depth) -> int {
        auto d = r.resolveDict(node);
        // The depth limit also ends the walk when Kids leads back to a node further up.
        if (!d || depth > 32) return -1;
        const PObj* type = pdictFind(*d, "Type");
        if (type && type->isName("Page")) return 1;
        const PObj* kids = pdictFind(*d, "Kids");
        auto arr = r.resolve(kids);
        if (!arr || !arr->arrValue()) return -1;
        int n = 0;
        for (const PObj& kid : *arr->arrValue()) {
            int k = walk(&kid, depth + 1);
            // One unreadable branch makes the whole count -1, so a partly lost tree cannot pass
            // for a smaller one.
            if (k < 0) return -1;
            n += k;
        }
        return n;
    };
    return walk(pdictFind(*root, "Pages"), 0);
}

} // namespace

// Documents written by a real PDF writer (the shared fixture builder), with
// the damage it can make.
TEST(PDFRaw, OpensWhatTheFixtureBuilderWrites) {
    using namespace qmtest;
    PdfFixture rich = PdfFixture::pages(4);
    rich.pageList()[1].picture = true;
    rich.pageList()[2].rotate = 90;
    rich.link({0, 72, 72, 200, 100, toPage(3)})
        .link({1, 72, 72, 200, 100, toUri("https://example.com/")})
        .outline({"Start", toPage(0), true, {{"Child", toPage(2, true), true, {}}}})
        .field({0, "name", "value"})
        .pageLabels(true);
    struct Case {
        const char* name;
        PdfFixture fixture;
        int pages; // -1: refused
        bool repaired;
    } cases[] = {
        {"plain", PdfFixture::pages(3), 3, false},
        {"pictures, links, outline, fields", rich, 4, false},
        {"damaged table", PdfFixture::pages(5).damage(FixtureDamage::BadXref), 5, true},
        {"password", PdfFixture::pages(2).userPassword("secret"), -1, false},
        {"garbage", PdfFixture::pages(2).damage(FixtureDamage::Garbage), -1, false},
    };
    for (auto& c : cases) {
        std::string bytes = c.fixture.bytes();
        if (c.pages < 0) {
            EXPECT_NE(refusal(bytes), "") << c.name;
            continue;
        }
        PDFRaw r(bytes);
        EXPECT_EQ(r.repaired(), c.repaired) << c.name;
        EXPECT_EQ(countPages(r), c.pages) << c.name;
        // Goes through the listed objects and strictly decodes each stream whose first filter is
        // FlateDecode, so a wrong start or length of the raw data would show up here.
        for (int64_t n : r.entryNumbers()) {
            const PNode* node = r.get(n);
            if (node && node->isStream() && !r.filters(*node->dict()).empty() &&
                r.filters(*node->dict())[0].name == "FlateDecode") {
                EXPECT_TRUE(r.decodeStream(*node->dict(), node->raw(), true)) << c.name << " " << n;
            }
        }
    }
    EXPECT_EQ(refusal(PdfFixture::pages(2).userPassword("secret").bytes()),
              PDFCompressError::encrypted().description());
    // The garbage file fails for lack of a catalog and not as "not a PDF", so its header was still
    // found.
    EXPECT_EQ(refusal(PdfFixture::pages(2).damage(FixtureDamage::Garbage).bytes()),
              unreadable("no catalog"));
    // A file cut in half either opens through the repair scan or is refused
    // with a reason; it never crashes.
    std::string cut = PdfFixture::pages(6).damage(FixtureDamage::Truncated).bytes();
    std::string outcome = refusal(cut);
    // Which of the two outcomes occurs depends on where the cut falls. If the file opens, it must
    // have gone through the scan, since its ending is lost.
    if (outcome.empty()) {
        EXPECT_TRUE(PDFRaw(cut).repaired());
    } else {
        EXPECT_EQ(outcome, unreadable("no catalog"));
    }
}
