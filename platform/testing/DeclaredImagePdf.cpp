/*
 * Builds a small PDF in memory whose image dictionary claims the caller's dimensions while
 * carrying 48 bytes of samples. The objects are gathered as strings, numbered by their place in
 * the list, then written out while their byte offsets are noted for the cross-reference table.
 * References such as 5 0 R are fixed text, so the order in which objects are pushed must match
 * them.
 */
#include "platform/testing/DeclaredImagePdf.h"

#include <cstdio>
#include <vector>

namespace qmtest {

std::string declaredImagePdf(long long width, long long height, ImageForm form) {
    const std::string size = "/Width " + std::to_string(width) + " /Height " + std::to_string(height);
    const std::string samples(48, '\x80'); // stored, no filter: the rest is missing
    // The literal Length 48 must stay equal to the size of samples, because the stream lambda,
    // which measures its data, is not used here.
    const std::string image = "<</Type /XObject /Subtype /Image " + size +
                              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 48>>\nstream\n" +
                              samples + "\nendstream";
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<<" + dict + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
               "\nendstream";
    };

    std::vector<std::string> objects = {"<</Type /Catalog /Pages 2 0 R>>",
                                        "<</Type /Pages /Kids [3 0 R] /Count 1>>"};
    const std::string page = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R";
    switch (form) {
    case ImageForm::XObject:
        objects.push_back(page + " /Resources <</XObject <</Im0 5 0 R>>>>>>");
        objects.push_back(stream("", "q 100 0 0 100 50 50 cm /Im0 Do Q"));
        objects.push_back(image);
        break;
    // The image lives in the content stream, so this form ends with four objects and leaves the
    // image string unused.
    case ImageForm::Inline:
        objects.push_back(page + ">>");
        objects.push_back(stream("", "q 100 0 0 100 50 50 cm BI /W " + std::to_string(width) + " /H " +
                                         std::to_string(height) + " /CS /G /BPC 8 ID " + samples +
                                         " EI Q"));
        break;
    // The page is object 3, its content 4, the image 5 and the form 6; swapping the last two
    // pushes would break both references.
    case ImageForm::InForm:
        objects.push_back(page + " /Resources <</XObject <</Fm0 6 0 R>>>>>>");
        objects.push_back(stream("", "/Fm0 Do"));
        objects.push_back(image);
        objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] "
                                 "/Resources <</XObject <</Im0 5 0 R>>>>",
                                 "q 100 0 0 100 50 50 cm /Im0 Do Q"));
        break;
    }

    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the first digit of the object's
        // number.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0 is the head of the free list, hence the extra one: five objects give 0 6.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        // A cross-reference entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space,
        // n, a space and a newline. With the terminator that is 21, which fits in line.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace qmtest
