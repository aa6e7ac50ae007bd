// Page text through poppler alone.
#include "platform/pdfdoc/PdfTextReader.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <limits>
#include <mutex>

namespace platform::pdf {

namespace {

// poppler prints parse complaints to stderr; they are noise for us.
void quietPopplerForText() {
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr);
    });
}

} // namespace

PdfTextReader::PdfTextReader(std::shared_ptr<const std::string> bytes,
                             std::unique_ptr<poppler::document> document)
    : bytes_(std::move(bytes)), document_(std::move(document)) {}

PdfTextReader::~PdfTextReader() = default;

std::unique_ptr<PdfTextReader> PdfTextReader::open(std::shared_ptr<const std::string> bytes) {
    if (!bytes || bytes->size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    quietPopplerForText();
    // poppler reads the bytes in place; the reader keeps them alive.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
    if (!document || document->is_locked())
        return nullptr;
    return std::unique_ptr<PdfTextReader>(new PdfTextReader(std::move(bytes), std::move(document)));
}

int PdfTextReader::pageCount() const {
    return document_->pages();
}

std::string PdfTextReader::text(int page) const {
    if (page < 0 || page >= document_->pages())
        return {};
    std::unique_ptr<poppler::page> p(document_->create_page(page));
    if (!p)
        return {};
    auto bytes = p->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string out(bytes.begin(), bytes.end());
    // poppler ends a page's text with a form feed; it is not part of the page.
    while (!out.empty() && out.back() == '\f')
        out.pop_back();
    return out;
}

} // namespace platform::pdf
