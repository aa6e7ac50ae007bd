#pragma once
// A few hundred bytes of PDF whose one page draws an image that declares
// `width` x `height` pixels over a handful of real samples: what a renderer
// must refuse before it walks ten billion pixels.
#include <string>

namespace qmtest {

enum class ImageForm {
    XObject, // an image object in the page's resources
    Inline,  // BI ... ID ... EI in the page's content
    InForm,  // an image object inside a form object the page draws
};

std::string declaredImagePdf(long long width = 100000, long long height = 100000,
                             ImageForm form = ImageForm::XObject);

} // namespace qmtest
