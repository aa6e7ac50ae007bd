#pragma once
// Documents and helpers shared by the Compress window and command-line tests.
#include "app/pdf/tests/CompressFixtures.h"
#include "platform/FileIO.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <filesystem>
#include <string>

namespace ctest {

// One page drawing a 600 × 600 photo at 2 × 2 inches: every preset shrinks it.
inline const std::string& photoDoc() {
    static const std::string doc =
        cfix::onePageImage(cfix::photo(600, 600), 600, 600, "144 0 0 144 100 100");
    return doc;
}

// The photo document with a document information dictionary (a title).
inline std::string photoDocWithInfo() {
    PdfBytes d("%PDF-1.4\n");
    d.add(1, "<</Type /Catalog /Pages 2 0 R>>");
    d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    d.add(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources <</XObject <</Im0 5 0 R>>>>>>");
    d.addStream(4, "", "q 144 0 0 144 100 100 cm /Im0 Do Q");
    d.addStream(5, "/Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace /DeviceRGB "
                   "/BitsPerComponent 8 /Filter /FlateDecode",
                *Flate::deflate(cfix::photo(600, 600)));
    d.add(6, "<</Title (Quarterly report)>>");
    return d.finish(d.table("/Size 7 /Root 1 0 R /Info 6 0 R"));
}

inline std::filesystem::path writeFile(const std::filesystem::path& dir, const std::string& name,
                                       const std::string& bytes) {
    std::filesystem::path p = dir / name;
    platform::FileIO::writeAtomic(p, bytes);
    return p;
}

} // namespace ctest
