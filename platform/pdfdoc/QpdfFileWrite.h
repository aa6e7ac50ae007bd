#pragma once
// Writing a qpdf document into an open file, shared by the document layer's
// writers. Internal to the PDF document layer.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <string>

namespace platform::pdf {

// Writes `q` to `fd` from its current position through a buffered stream of
// its own (a duplicate), so `fd` stays open. `configure` may set writer
// options first. Every write, the flush and the sync to the disk are
// checked. The empty text on success, else the reason; on failure part of the
// document may have been written.
std::string writeQpdfToFd(QPDF& q, int fd, const std::function<void(QPDFWriter&)>& configure = {});

} // namespace platform::pdf
