/*
 * Collects a description of a PDF and turns it into bytes with qpdf. The setters just store what
 * they are given; bytes() does the building and leaves the fixture unchanged, so it can be called
 * again. It makes the pages first, because links, outline entries and form fields refer to the
 * page objects by index. Links and outline entries also gather named destinations, which is why
 * the name tree is written after both. Encryption is applied by the writer, and damage is done
 * last, to the finished bytes.
 */
#include "platform/testing/PdfFixture.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

namespace qmtest {

namespace {

using QOH = QPDFObjectHandle;

// Rounds to three decimals in plain notation, because PDF numbers have no exponent form: 1.0 / 3
// gives 0.333.
std::string num(double v) { return QOH::newReal(v, 3).unparse(); }

QOH rect(double x0, double y0, double x1, double y1) {
    return QOH::newArray(QOH::Rectangle(x0, y0, x1, y1));
}

} // namespace

FixtureTarget toPage(int page, bool goTo) {
    FixtureTarget t;
    t.page = page;
    t.goToAction = goTo;
    return t;
}

FixtureTarget toUri(std::string uri) {
    FixtureTarget t;
    t.uri = std::move(uri);
    return t;
}

std::string pageMarker(int index) { return "QMPAGE-" + std::to_string(index); }

PdfFixture PdfFixture::pages(int count, double width, double height) {
    PdfFixture f;
    for (int i = 0; i < count; ++i) {
        FixturePage p;
        p.width = width;
        p.height = height;
        f.add(p);
    }
    return f;
}

// Nothing is checked here or in the setters below, so a link or field may name a page that is
// added later; bytes() looks the index up.
PdfFixture& PdfFixture::add(FixturePage page) {
    pages_.push_back(std::move(page));
    return *this;
}
PdfFixture& PdfFixture::link(FixtureLink link) {
    links_.push_back(std::move(link));
    return *this;
}
PdfFixture& PdfFixture::outline(FixtureOutline entry) {
    outline_.push_back(std::move(entry));
    return *this;
}
PdfFixture& PdfFixture::field(FixtureField field) {
    fields_.push_back(std::move(field));
    return *this;
}
PdfFixture& PdfFixture::pageLabels(bool romanFirstTwo) {
    romanLabels_ = romanFirstTwo;
    return *this;
}
PdfFixture& PdfFixture::userPassword(std::string password) {
    userPassword_ = std::move(password);
    return *this;
}
PdfFixture& PdfFixture::ownerPassword(std::string password) {
    ownerPassword_ = std::move(password);
    return *this;
}
PdfFixture& PdfFixture::damage(FixtureDamage damage) {
    damage_ = damage;
    return *this;
}

PdfFixture& PdfFixture::info(std::string title) {
    infoTitle_ = std::move(title);
    return *this;
}

PdfFixture& PdfFixture::xmp(std::string packet) {
    xmp_ = std::move(packet);
    return *this;
}

namespace {
// The body of a literal string in the font's WinAnsi encoding: UTF-8 within
// Latin-1 becomes one byte per character; brackets and backslashes escaped.
std::string pdfLiteral(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the top two bits and the next byte the low six: "é" is C3 A9, so 3
        // << 6 is C0, and C0 | 29 is E9. Bytes that are not part of such a pair pass through
        // unchanged.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            c = static_cast<unsigned char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        }
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(static_cast<char>(c));
    }
    return out;
}
} // namespace

std::string PdfFixture::bytes() const {
    QPDF q;
    q.emptyPDF();
    // One indirect font object serves all pages, under the name /F1 that the content streams use.
    QOH font = q.makeIndirectObject(QOH::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));

    std::vector<QOH> pageObjects;
    for (size_t i = 0; i < pages_.size(); ++i) {
        const FixturePage& p = pages_[i];
        std::string marker = p.marker;
        // An explicit marker wins over the default; a page has no marker when its own is empty and
        // the default is turned off.
        if (marker.empty() && p.useDefaultMarker) marker = pageMarker(static_cast<int>(i));
        std::string content;
        if (!marker.empty()) {
            // The origin is at the bottom left, so the baseline lies 48 points below the top edge:
            // at y = 744 on a page 792 high.
            content += "BT /F1 14 Tf " + num(36) + " " + num(p.height - 48) + " Td (" + marker +
                       ") Tj ET\n";
        }
        QOH resources = QOH::newDictionary();
        QOH fonts = QOH::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        if (p.picture) {
            // A 16 x 16 gradient, drawn over the middle half of the page.
            std::string pixels;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    // Red grows with x and green with y, from 0 to 240 in steps of 16, while blue
                    // stays at 128. That makes a flipped or turned picture recognisable.
                    pixels.push_back(static_cast<char>(x * 16));
                    pixels.push_back(static_cast<char>(y * 16));
                    pixels.push_back(static_cast<char>(128));
                }
            }
            QOH img = q.newStream(pixels);
            img.replaceDict(QOH::parse("<< /Type /XObject /Subtype /Image /Width 16 /Height 16 "
                                       "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
            // The data is set again after the dictionary was replaced, so that the new dictionary
            // gets its /Length. The null filter says that the bytes are raw.
            img.replaceStreamData(pixels, QOH::newNull(), QOH::newNull());
            QOH xobjects = QOH::newDictionary();
            xobjects.replaceKey("/Im1", img);
            resources.replaceKey("/XObject", xobjects);
            // An image fills the unit square, so the matrix gives its size and place: on a 612 x
            // 792 page it is 306 x 396 with its corner at (153, 198).
            content += "q " + num(p.width / 2) + " 0 0 " + num(p.height / 2) + " " +
                       num(p.width / 4) + " " + num(p.height / 4) + " cm /Im1 Do Q\n";
        }
        if (p.noise) {
            std::string pixels(512 * 512 * 3, '\0');
            // The seed is fixed and set anew for each page, so every noise page has the same
            // pixels in every run. The unsigned arithmetic may wrap freely.
            unsigned state = 12345;
            for (auto& c : pixels) {
                state = state * 1103515245u + 12345u;
                // Takes higher bits of the state, because the lowest bits of such a generator
                // repeat after a short period.
                c = static_cast<char>(state >> 16);
            }
            QOH img = q.newStream(pixels);
            img.replaceDict(QOH::parse("<< /Type /XObject /Subtype /Image /Width 512 /Height 512 "
                                       "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
            img.replaceStreamData(pixels, QOH::newNull(), QOH::newNull());
            // A page with both pictures already has an /XObject dictionary; replacing it would
            // lose /Im1. Content is painted in order, so the noise covers the marker and the
            // gradient, though the marker's text stays in the content stream.
            QOH xobjects = resources.getKey("/XObject");
            if (!xobjects.isDictionary()) {
                xobjects = QOH::newDictionary();
                resources.replaceKey("/XObject", xobjects);
            }
            xobjects.replaceKey("/Noise", img);
            content += "q " + num(p.width) + " 0 0 " + num(p.height) + " 0 0 cm /Noise Do Q\n";
        }
        if (p.bar) {
            // The bar is 8 points high and centred: from y = 392 to 400 on a page 792 high.
            content += "0 0 0 rg 0 " + num(p.height / 2 - 4) + " " + num(p.width) + " 8 re f\n";
        }
        for (const auto& t : p.texts) {
            // Black text sets no colour, so documents written before colours
            // existed keep their bytes; a colour is kept to its own text.
            const bool black = t.rgb == std::array<double, 3>{0, 0, 0};
            std::string text = "BT /F1 " + num(t.size) + " Tf " + num(t.x) + " " + num(t.y) + " Td (" +
                               pdfLiteral(t.text) + ") Tj ET";
            if (!black)
                text = "q " + num(t.rgb[0]) + " " + num(t.rgb[1]) + " " + num(t.rgb[2]) + " rg " + text + " Q";
            content += text + "\n";
        }
        QOH page = QOH::newDictionary();
        page.replaceKey("/Type", QOH::newName("/Page"));
        page.replaceKey("/MediaBox", rect(0, 0, p.width, p.height));
        if (p.cropBox) page.replaceKey("/CropBox", rect(p.cropBox->x0, p.cropBox->y0, p.cropBox->x1, p.cropBox->y1));
        if (p.rotate) page.replaceKey("/Rotate", QOH::newInteger(p.rotate));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", q.newStream(content));
        // Made indirect before it is added, so that destinations and annotations below refer to
        // the same object as the page tree. Its place in pageObjects is the fixture's page index.
        QOH pageObject = q.makeIndirectObject(page);
        q.addPage(pageObject, false);
        pageObjects.push_back(pageObject);
    }

    std::map<std::string, QOH> named;
    QOH orphan;
    // Builds [page /XYZ left top null], where the null zoom means that the viewer keeps its own. A
    // page index out of range gives null in place of the page, so broken destinations can be made
    // on purpose. The orphan page is created on first use and then shared.
    auto destFor = [&](const FixtureTarget& t) -> QOH {
        QOH array = QOH::newArray();
        if (t.orphanPage) {
            if (!orphan.isInitialized()) {
                orphan = q.makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox [0 0 10 10] >>"));
            }
            array.appendItem(orphan);
        } else {
            array.appendItem(t.page >= 0 && t.page < static_cast<int>(pageObjects.size())
                                 ? pageObjects[t.page]
                                 : QOH::newNull());
        }
        array.appendItem(QOH::newName("/XYZ"));
        array.appendItem(QOH::newReal(t.left, 2));
        array.appendItem(QOH::newReal(t.top, 2));
        array.appendItem(QOH::newNull());
        return array;
    };
    // Sets /Dest or /A on `holder` as the target says.
    auto applyTarget = [&](QOH holder, const FixtureTarget& t) {
        // A web address wins over everything else in the target. With no address, page, name or
        // orphan page the holder is left without an action or destination.
        if (!t.uri.empty()) {
            QOH action = QOH::newDictionary();
            action.replaceKey("/S", QOH::newName("/URI"));
            action.replaceKey("/URI", QOH::newString(t.uri));
            holder.replaceKey("/A", action);
            return;
        }
        if (t.page < 0 && t.named.empty() && !t.orphanPage) return;
        QOH dest = destFor(t);
        if (!t.named.empty()) {
            // The holder gets just the name; the array goes into the map for the name tree. If a
            // name is used twice, the later destination replaces the earlier one for both holders.
            named[t.named] = dest;
            dest = QOH::newString(t.named);
        }
        if (t.goToAction) {
            QOH action = QOH::newDictionary();
            action.replaceKey("/S", QOH::newName("/GoTo"));
            action.replaceKey("/D", dest);
            holder.replaceKey("/A", action);
        } else {
            holder.replaceKey("/Dest", dest);
        }
    };

    for (auto& l : links_) {
        if (l.onPage < 0 || l.onPage >= static_cast<int>(pageObjects.size())) {
            throw std::logic_error("link on a page the fixture does not have");
        }
        QOH annot = QOH::newDictionary();
        annot.replaceKey("/Type", QOH::newName("/Annot"));
        annot.replaceKey("/Subtype", QOH::newName("/Link"));
        annot.replaceKey("/Rect", rect(l.x0, l.y0, l.x1, l.y1));
        annot.replaceKey("/Border", QOH::parse("[0 0 0]"));
        applyTarget(annot, l.target);
        QOH page = pageObjects[l.onPage];
        // The array is made with the page's first annotation. Links and form fields share it, so
        // either may find it already there.
        if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QOH::newArray());
        page.getKey("/Annots").appendItem(q.makeIndirectObject(annot));
    }

    if (!outline_.empty()) {
        QOH root = q.makeIndirectObject(QOH::parse("<< /Type /Outlines >>"));
        // Links the entries of one level under parent and returns how many lines they show,
        // counting the descendants of open entries. An open entry with two leaf children adds 3; a
        // closed one adds 1. It is a std::function so that it can call itself.
        std::function<int(const std::vector<FixtureOutline>&, QOH)> build =
            [&](const std::vector<FixtureOutline>& entries, QOH parent) -> int {
            QOH previous;
            int visible = 0;
            for (auto& e : entries) {
                QOH node = q.makeIndirectObject(QOH::newDictionary());
                node.replaceKey("/Title", QOH::newUnicodeString(e.title));
                node.replaceKey("/Parent", parent);
                applyTarget(node, e.target);
                int inner = build(e.children, node);
                // The sign tells whether the entry is open: two leaf children give /Count 2 when
                // open and -2 when closed. The children must be built first, as their number is
                // needed here.
                if (!e.children.empty()) node.replaceKey("/Count", QOH::newInteger(e.open ? inner : -inner));
                // Siblings form a doubly linked list. The first entry becomes the parent's /First,
                // and /Last moves on with each entry until it rests on the final one.
                if (previous.isInitialized()) {
                    previous.replaceKey("/Next", node);
                    node.replaceKey("/Prev", previous);
                } else {
                    parent.replaceKey("/First", node);
                }
                parent.replaceKey("/Last", node);
                previous = node;
                visible += 1 + (e.open ? inner : 0);
            }
            return visible;
        };
        int total = build(outline_, root);
        root.replaceKey("/Count", QOH::newInteger(total));
        q.getRoot().replaceKey("/Outlines", root);
    }

    if (!named.empty()) {
        // A flat list of alternating names and destinations, held by a single root node without
        // /Kids.
        QOH names = QOH::newArray();
        for (auto& [name, dest] : named) { // std::map: sorted, as a name tree needs
            names.appendItem(QOH::newString(name));
            names.appendItem(dest);
        }
        QOH tree = QOH::newDictionary();
        tree.replaceKey("/Names", names);
        QOH namesDict = QOH::newDictionary();
        namesDict.replaceKey("/Dests", q.makeIndirectObject(tree));
        q.getRoot().replaceKey("/Names", namesDict);
    }

    if (!fields_.empty()) {
        QOH fields = QOH::newArray();
        for (auto& f : fields_) {
            QOH widget = QOH::newDictionary();
            widget.replaceKey("/Type", QOH::newName("/Annot"));
            widget.replaceKey("/Subtype", QOH::newName("/Widget"));
            widget.replaceKey("/FT", QOH::newName("/Tx"));
            widget.replaceKey("/T", QOH::newUnicodeString(f.name));
            widget.replaceKey("/V", QOH::newUnicodeString(f.value));
            widget.replaceKey("/Rect", rect(f.x0, f.y0, f.x1, f.y1));
            widget.replaceKey("/DA", QOH::newString("/Helv 12 Tf 0 g"));
            // Throws std::out_of_range when the field names a page the fixture does not have.
            QOH page = pageObjects.at(f.onPage);
            widget.replaceKey("/P", page);
            // Field and widget are merged in one dictionary, so the same object is listed in the
            // page's /Annots and in the form's /Fields. It must be indirect for both to mean one
            // object.
            QOH w = q.makeIndirectObject(widget);
            if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QOH::newArray());
            page.getKey("/Annots").appendItem(w);
            fields.appendItem(w);
        }
        QOH acro = QOH::newDictionary();
        acro.replaceKey("/Fields", fields);
        acro.replaceKey("/DA", QOH::newString("/Helv 12 Tf 0 g"));
        acro.replaceKey("/DR", QOH::parse("<< /Font << /Helv << /Type /Font /Subtype /Type1 "
                                          "/BaseFont /Helvetica >> >> >>"));
        q.getRoot().replaceKey("/AcroForm", acro);
    }

    if (romanLabels_) {
        // The keys are 0-based page indexes: lower-case roman from page 0, decimal from page 2
        // starting at 1. Five pages read i, ii, 1, 2, 3.
        q.getRoot().replaceKey(
            "/PageLabels", QOH::parse("<< /Nums [0 << /S /r >> 2 << /S /D /St 1 >>] >>"));
    }

    if (infoTitle_) {
        QOH info = QOH::newDictionary();
        info.replaceKey("/Title", QOH::newUnicodeString(*infoTitle_));
        // /Info belongs in the trailer, unlike the XMP metadata below, which hangs on the catalog.
        q.getTrailer().replaceKey("/Info", q.makeIndirectObject(info));
    }
    if (xmp_) {
        QOH metadata = q.newStream(*xmp_);
        metadata.replaceDict(QOH::parse("<< /Type /Metadata /Subtype /XML >>"));
        q.getRoot().replaceKey("/Metadata", metadata);
    }

    QPDFWriter writer(q);
    writer.setOutputMemory();
    // A fixed /ID instead of a generated one, so that an unencrypted fixture comes out the same in
    // each run.
    writer.setStaticID(true);
    if (!userPassword_.empty() || !ownerPassword_.empty()) {
        // With just a user password, that one serves as owner password too. With just an owner
        // password the user password stays empty, so the document opens without asking. All
        // permissions are granted, and the metadata is encrypted as well.
        std::string owner = ownerPassword_.empty() ? userPassword_ : ownerPassword_;
        writer.setR6EncryptionParameters(userPassword_.c_str(), owner.c_str(), true, true, true,
                                         true, true, true, qpdf_r3p_full, true);
    } else {
        writer.setCompressStreams(false); // readable fixtures when a test fails
    }
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    std::string out(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());

    switch (damage_) {
    case FixtureDamage::None: break;
    case FixtureDamage::BadXref: {
        // Searches from the end to find the last cross-reference pointer. Its offset becomes
        // 999999 while the objects stay as they were, which lets a reader rebuild the table by
        // scanning.
        auto at = out.rfind("startxref");
        if (at != std::string::npos) {
            auto end = out.find("%%EOF", at);
            out.replace(at, end - at, "startxref\n999999\n");
        }
        break;
    }
    // The cross-reference table and trailer stand at the end, so they are lost along with the
    // later objects.
    case FixtureDamage::Truncated: out.resize(out.size() / 2); break;
    case FixtureDamage::Garbage: out = "%PDF-1.7\n" + std::string(400, '#') + "\n%%EOF\n"; break;
    }
    return out;
}

std::filesystem::path PdfFixture::write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string data = bytes();
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A stream that failed to open stays failed, so this catches a bad path too.
    if (!out) throw std::runtime_error("could not write fixture " + path.string());
    return path;
}

} // namespace qmtest
