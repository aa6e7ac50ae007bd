#pragma once
// The office documents among files to print, turned into PDFs by the
// converter the opening route uses (ReviewBridgeHost::convertToPDF), so they
// print among the PDFs and images instead of being left out. The converter
// keeps its PDFs in its own folder, readable by their owner only; nothing is
// written beside the documents.
//
// Main thread: the converter answers on the main queue.
#include "app/menus/printing/QmrPrintJob.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace PrintConversion {

// Gives the PDF the converter made of a document, or none.
using Converter = std::function<void(const std::string &source,
                                     std::function<void(std::optional<std::string> pdf)> done)>;
// Before each conversion: the document's name, its position from 1 and how
// many documents are converted in all.
using Progress = std::function<void(const std::string &name, size_t position, size_t count)>;

// Whether a file prints through a PDF of its own: the documents the reader
// shows after converting them (Word, presentations, text) and spreadsheets.
bool needsConversion(const std::string &path);

// Converts the documents among `paths` one after another (the office suite is
// heavy; one at a time keeps the computer usable) and answers with one source
// per path, in order: a converted document under its own name, a failed one
// with no file, any other file as it is. `done` is called exactly once, after
// the last conversion; at once when there is nothing to convert. Without a
// converter every document fails.
void prepare(const std::vector<std::string> &paths, Converter convert, Progress progress,
             std::function<void(std::vector<QmrPrintSource>)> done);

} // namespace PrintConversion
