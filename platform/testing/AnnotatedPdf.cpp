/*
 * Draws lines of text on the pages of a PDF held in memory, appends annotations to them and
 * returns the rewritten bytes. withAnnotations parses the document, adds each line to its page's
 * content and each annotation to its page's /Annots, then serializes the result. spanOf and quadOf
 * are plain arithmetic, with which a caller can place markup over a drawn line.
 */
#include "platform/testing/AnnotatedPdf.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fmt/format.h>

namespace qmtest {

namespace {

using QOH = QPDFObjectHandle;

// Makes a content-stream string of the text. A bare parenthesis or backslash could end or alter
// it, so each gets a backslash: a(b becomes (a\(b).
std::string literal(const std::string &text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

QOH stringValue(const std::string &text) {
    bool ascii = true;
    // Read as unsigned char: with a signed char the bytes of UTF-8 beyond ASCII would be negative
    // and pass the test below.
    for (unsigned char c : text)
        ascii = ascii && c < 0x80;
    return ascii ? QOH::newString(text) : QOH::newUnicodeString(text);
}

} // namespace

TextSpan spanOf(const FixtureText &line) {
    // Helvetica's average advance is about half the size; the box is a loose
    // fit, which is what a reader's highlight is too.
    double width = 0.52 * line.size * static_cast<double>(line.text.size());
    // Four letters at size 12 from (72, 600) give a width of 24.96 and the box 71, 597 to 97.96,
    // 609.6.
    return {line.x - 1, line.y - 0.25 * line.size, line.x + width + 1, line.y + 0.8 * line.size};
}

std::vector<double> quadOf(const TextSpan &s) {
    return {s.x0, s.y1, s.x1, s.y1, s.x0, s.y0, s.x1, s.y0};
}

std::string withAnnotations(const std::string &pdf, const std::vector<FixtureText> &lines,
                            const std::vector<FixtureAnnot> &annots) {
    QPDF q;
    q.processMemoryFile("fixture", pdf.data(), pdf.size());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    QOH font = q.makeIndirectObject(QOH::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));

    for (const FixtureText &line : lines) {
        QOH page = pages.at(static_cast<size_t>(line.onPage)).getObjectHandle();
        QOH resources = page.getKey("/Resources");
        // A handle shares its object with the document, so an entry added to a dictionary already
        // there takes effect at once; a new dictionary must first be put into its parent.
        if (!resources.isDictionary()) {
            resources = QOH::newDictionary();
            page.replaceKey("/Resources", resources);
        }
        QOH fonts = resources.getKey("/Font");
        if (!fonts.isDictionary()) {
            fonts = QOH::newDictionary();
            resources.replaceKey("/Font", fonts);
        }
        fonts.replaceKey("/QMA", font);
        std::string content = fmt::format("BT /QMA {} Tf {} {} Td {} Tj ET\n", line.size, line.x,
                                          line.y, literal(line.text));
        // Passing false appends the stream, so the line is painted after what the page already
        // draws.
        pages.at(static_cast<size_t>(line.onPage))
            .addPageContents(QOH::newStream(&q, content), false);
    }

    for (const FixtureAnnot &a : annots) {
        QOH page = pages.at(static_cast<size_t>(a.onPage)).getObjectHandle();
        QOH dict = QOH::newDictionary();
        dict.replaceKey("/Type", QOH::newName("/Annot"));
        dict.replaceKey("/Subtype", a.subtypeAsString ? QOH::newString(a.subtype)
                                                      : QOH::newName("/" + a.subtype));
        dict.replaceKey("/Rect", QOH::newArray(QOH::Rectangle(a.x0, a.y0, a.x1, a.y1)));
        if (a.contents)
            dict.replaceKey("/Contents", stringValue(*a.contents));
        if (a.author)
            dict.replaceKey("/T", stringValue(*a.author));
        if (!a.quadPoints.empty()) {
            QOH quads = QOH::newArray();
            for (double v : a.quadPoints)
                quads.appendItem(QOH::newReal(v, 3));
            dict.replaceKey("/QuadPoints", quads);
        }
        QOH annots = page.getKey("/Annots");
        if (!annots.isArray()) {
            annots = QOH::newArray();
            page.replaceKey("/Annots", annots);
        }
        annots.appendItem(q.makeIndirectObject(dict));
    }

    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // The string copies the bytes, since the buffer is released when this function returns.
    return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
}

} // namespace qmtest
