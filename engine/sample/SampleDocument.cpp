/*
 * Builds a complete PDF in memory and returns it as one byte string. Positioned lines of text
 * become drawing operators for each page, compressed when that succeeds, and are kept beside the
 * object that describes them. Objects refer to each other by number, and that number is also their
 * index in the vectors, so the two must agree. The objects are filled in first, then written in
 * order while their byte offsets are noted for the cross-reference table at the end.
 */
#include "engine/sample/SampleDocument.h"

#include "app/pdf/Flate.h"
#include "app/pdf/PObj.h"
#include "app/pdf/PWrite.h"

#include <cstdio>
#include <vector>

namespace {

// Positions are in points from the page's lower left corner. The size is cut to a whole number
// when written.
struct Line {
    double x, y, size;
    bool bold;
    std::string text;
};

// Text in PDF string syntax with the three special bytes escaped.
std::string literal(const std::string &text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        // Other bytes pass unchanged, and the fonts read them as WinAnsi, so UTF-8 text beyond
        // ASCII would show wrongly. "a(b" becomes "(a\(b)".
        out += c;
    }
    return out + ")";
}

std::string contentFor(const std::vector<Line> &lines, int pageNumber, int pageCount) {
    // The closing "0 g" returns the fill to black; without it the text would take the rule's
    // colour.
    std::string s = "0.784 0.659 0.447 rg 72 740 468 3 re f 0 g\n";
    auto show = [&s](const Line &l) {
        char pos[64];
        // BT resets the text position, so each Td counts from the page's origin, not from the line
        // before.
        std::snprintf(pos, sizeof pos, "%.1f %.1f Td", l.x, l.y);
        s += "BT /" + std::string(l.bold ? "F2" : "F1") + " " + std::to_string(int(l.size)) +
             " Tf " + pos + " " + literal(l.text) + " Tj ET\n";
    };
    for (const Line &l : lines)
        show(l);
    show({72, 48, 9, false,
          "Page " + std::to_string(pageNumber) + " of " + std::to_string(pageCount)});
    return s;
}

// Generation 0 here matches the "0 obj" headers and the "00000" in the cross-reference rows.
PObj ref(int n) {
    return PObj::ref(n, 0);
}
PObj num(int v) {
    return PObj::num(int64_t(v));
}
PObj font(const char *base) {
    return PObj::dict({{"Type", PObj::name("Font")},
                       {"Subtype", PObj::name("Type1")},
                       {"BaseFont", PObj::name(base)},
                       {"Encoding", PObj::name("WinAnsiEncoding")}});
}

} // namespace

std::string sampleDocument() {
    const std::vector<std::vector<Line>> pages = {
        {
            {72, 690, 30, true, "Welcome to Quillmar"},
            {72, 650, 13, false, "This sample document was written by Quillmar's own PDF writer"},
            {72, 632, 13, false, "when the program was built."},
            {72, 596, 13, false, "Open a PDF of your own with File > Open, by dropping it on this"},
            {72, 578, 13, false, "window, or by starting scripts/run with the file's path."},
        },
        {
            {72, 690, 22, true, "Moving around"},
            {72, 654, 13, false, "The status bar at the bottom shows the page you are on."},
            {72, 636, 13, false, "Type a page number into its box and press Enter to go there."},
            {72, 618, 13, false, "The - and + buttons change the zoom."},
        },
        {
            {72, 690, 22, true, "Reading themes"},
            {72, 654, 13, false, "The theme button cycles the pages through Day, Night and Sepia."},
            {72, 636, 13, false, "The window itself follows the light or dark appearance."},
        },
    };
    const int count = int(pages.size());
    // Objects: 1 catalog, 2 page tree, 3 and 4 fonts, then page and content
    // pairs from 5 on.
    std::vector<PObj> objects(size_t(5 + 2 * count));
    std::vector<std::string> streams(objects.size());
    PArray kids;
    for (int i = 0; i < count; ++i) {
        const int pageObj = 5 + 2 * i, contentObj = pageObj + 1;
        kids.push_back(ref(pageObj));
        objects[size_t(pageObj)] = PObj::dict(
            {{"Type", PObj::name("Page")},
             {"Parent", ref(2)},
             {"MediaBox", PObj::arr({num(0), num(0), num(612), num(792)})},
             {"Resources", PObj::dict({{"Font", PObj::dict({{"F1", ref(3)}, {"F2", ref(4)}})}})},
             {"Contents", ref(contentObj)}});
        std::string content = contentFor(pages[size_t(i)], i + 1, count);
        auto packed = Flate::deflate(content);
        // Length must count the bytes actually stored, so it follows whichever form is kept;
        // Filter is named only for packed data.
        PDict dict{{"Length", num(int(packed ? packed->size() : content.size()))}};
        if (packed)
            dict.emplace("Filter", PObj::name("FlateDecode"));
        objects[size_t(contentObj)] = PObj::dict(std::move(dict));
        streams[size_t(contentObj)] = packed ? *packed : content;
    }
    objects[1] = PObj::dict({{"Type", PObj::name("Catalog")}, {"Pages", ref(2)}});
    objects[2] = PObj::dict(
        {{"Type", PObj::name("Pages")}, {"Kids", PObj::arr(kids)}, {"Count", num(count)}});
    objects[3] = font("Helvetica");
    objects[4] = font("Helvetica-Bold");

    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets(objects.size(), 0);
    for (size_t n = 1; n < objects.size(); ++n) {
        // Taken before the header is appended, so it points at the object's number.
        offsets[n] = pdf.size();
        pdf += std::to_string(n) + " 0 obj\n";
        PWrite::write(objects[n], pdf);
        if (!streams[n].empty())
            pdf += "\nstream\n" + streams[n] + "\nendstream";
        pdf += "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size()) + "\n0000000000 65535 f \n";
    for (size_t n = 1; n < objects.size(); ++n) {
        char row[24];
        // Each row must be exactly 20 bytes, including the space before the newline, because
        // readers find entries by multiplication.
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offsets[n]);
        pdf += row;
    }
    pdf += "trailer\n";
    // Size is one more than the highest object number, so slot 0 counts: 11 here.
    PWrite::write(PObj::dict({{"Size", num(int(objects.size()))}, {"Root", ref(1)}}), pdf);
    pdf += "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}
