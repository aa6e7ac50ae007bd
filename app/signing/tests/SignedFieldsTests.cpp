#include "app/signing/SignedFields.h"

#include "platform/FileIO.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using QOH = QPDFObjectHandle;

namespace {

// A two-page document whose pages carry the annotations written as PDF
// object text (one list per page), saved to `path`; with `password` it is
// encrypted with that user password.
std::string writeAnnotated(const fs::path &path, const std::vector<std::vector<std::string>> &annots,
                           const std::string &password = {}) {
    auto source = std::make_shared<const std::string>(qmtest::PdfFixture::pages(2).bytes());
    QPDF q;
    q.processMemoryFile("fixture", source->data(), source->size());
    auto pages = q.getAllPages();
    for (size_t i = 0; i < annots.size(); ++i) {
        QOH list = QOH::newArray();
        for (const auto &text : annots[i]) {
            QOH a = QOH::parse(text);
            if (a.isDictionary()) {
                // A parent written inline becomes an object of its own.
                if (a.getKey("/Parent").isDictionary())
                    a.replaceKey("/Parent", q.makeIndirectObject(a.getKey("/Parent")));
                a = q.makeIndirectObject(a);
            }
            list.appendItem(a);
        }
        pages.at(i).replaceKey("/Annots", list);
    }
    QPDFWriter writer(q);
    writer.setOutputMemory();
    if (!password.empty())
        writer.setR6EncryptionParameters(password.c_str(), "owner", true, true, true, true, true,
                                         true, qpdf_r3p_full, true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    std::string bytes(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
    EXPECT_TRUE(platform::FileIO::writeAtomic(path, bytes).ok);
    return path.string();
}

const char *const kSignedValue = "<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>";

nlohmann::json rect(int page, double x0, double y0, double x1, double y1) {
    return {{"page", page}, {"x0", x0}, {"y0", y0}, {"x1", x1}, {"y1", y1}};
}

TEST(SignedFields, OnlySignatureFieldsHoldingASignatureDictionary) {
    const fs::path dir = qmtest::makeScratchDir("signed-fields");
    const std::string sig = std::string("/V ") + kSignedValue;
    const std::string doc = writeAnnotated(
        dir / "fields.pdf",
        {{
             // Type and value on the widget itself.
             "<< /Subtype /Widget /FT /Sig " + sig + " /Rect [10 20 110 60] >>",
             // Both inherited from the parent field.
             "<< /Subtype /Widget /Rect [200 20 300 60] /Parent << /FT /Sig " + sig +
                 " /T (Parent) >> >>",
             // The type on the parent, the value on the widget.
             "<< /Subtype /Widget /Rect [1 2 3 4] " + sig + " /Parent << /FT /Sig >> >>",
             // Not signed: no value, a value that is a string or a name.
             "<< /Subtype /Widget /FT /Sig /Rect [0 0 50 50] >>",
             "<< /Subtype /Widget /FT /Sig /V (signed) /Rect [0 0 50 50] >>",
             "<< /Subtype /Widget /FT /Sig /V /Yes /Rect [0 0 50 50] >>",
             // A non-dictionary value on the widget hides a dictionary on the parent.
             "<< /Subtype /Widget /V 3 /Rect [0 0 50 50] /Parent << /FT /Sig " + sig + " >> >>",
             // Not a signature field, with a dictionary value all the same.
             "<< /Subtype /Widget /FT /Tx " + sig + " /Rect [0 0 50 50] >>",
             // Rectangles that are not four numbers.
             "<< /Subtype /Widget /FT /Sig " + sig + " /Rect [0 0 50] >>",
             "<< /Subtype /Widget /FT /Sig " + sig + " /Rect [0 0 50 /x] >>",
             // Not a dictionary at all.
             "42",
         },
         {
             // Corners swapped in both directions come out ordered.
             "<< /Subtype /Widget /FT /Sig " + sig + " /Rect [300.5 700 100 650.25] >>",
         }});
    EXPECT_EQ(SignedFields::rects(doc), nlohmann::json::array({rect(1, 10, 20, 110, 60),
                                                               rect(1, 200, 20, 300, 60),
                                                               rect(1, 1, 2, 3, 4),
                                                               rect(2, 100, 650.25, 300.5, 700)}));
}

TEST(SignedFields, NothingFromADocumentThatDoesNotOpen) {
    const fs::path dir = qmtest::makeScratchDir("signed-fields-closed");
    const std::string annots = std::string("<< /Subtype /Widget /FT /Sig /V ") + kSignedValue +
                               " /Rect [10 20 110 60] >>";
    // The same signed field, readable without a password and locked by one.
    EXPECT_EQ(SignedFields::rects(writeAnnotated(dir / "open.pdf", {{annots}})).size(), 1u);
    EXPECT_EQ(SignedFields::rects(writeAnnotated(dir / "locked.pdf", {{annots}}, "secret")),
              nlohmann::json::array());

    std::ofstream(dir / "garbage.pdf") << "%PDF-1.7\nnot a document";
    EXPECT_EQ(SignedFields::rects((dir / "garbage.pdf").string()), nlohmann::json::array());
    EXPECT_EQ(SignedFields::rects((dir / "missing.pdf").string()), nlohmann::json::array());
}

} // namespace
