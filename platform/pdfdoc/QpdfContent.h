#pragma once
// Small pieces for writing page content over qpdf, shared by the document
// layer's writers (stamps, marks). Internal to the PDF document layer.
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

namespace platform::pdf {

// A number as content-stream text: at most four decimals, no exponent; a
// value that is not finite is written as 0.
std::string num(double v);

// A name for `object` in the resource category `kind` ("/Font", "/XObject",
// ...) of `resources`, adding it there: `preferred` unless the page already
// uses that name for something else, then `preferred` followed by 2, 3, ...
// A category that is missing or not a dictionary is made afresh.
std::string resourceName(QPDFObjectHandle resources, const char* kind, const std::string& preferred,
                         QPDFObjectHandle object);

// The page's /Rotate as 0, 90, 180 or 270; anything else (missing, not a
// multiple of 90) counts as 0.
int rotationOf(QPDFObjectHandle page);

} // namespace platform::pdf
