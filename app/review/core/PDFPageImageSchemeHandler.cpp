#include "app/review/core/PDFPageImageSchemeHandler.h"

#include "app/review/core/PageImage.h"
#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

// A decimal integer with an optional sign and nothing else around it.
std::optional<long long> readInteger(const std::string &text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-')
            return std::nullopt;
    }
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

struct CachedDoc {
    fs::file_time_type mtime;
    platform::pdf::PdfDocumentRef doc;
};

std::mutex &docLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, CachedDoc> &docCache() {
    static std::map<std::string, CachedDoc> cache;
    return cache;
}

} // namespace

std::variant<PDFPageImageSchemeHandler::Request, platform::SchemeError>
PDFPageImageSchemeHandler::parse(const std::string &url) {
    auto items = SchemeReplies::queryItems(url);
    const platform::QueryItem *p = SchemeReplies::firstItem(items, "p");
    if (!p || !p->value)
        return SchemeReplies::failure(scheme, 1);
    Request request;
    request.path = *p->value;
    const platform::QueryItem *i = SchemeReplies::firstItem(items, "i");
    if (i && i->value)
        request.index = readInteger(*i->value).value_or(0);
    const platform::QueryItem *w = SchemeReplies::firstItem(items, "w");
    if (w && w->value)
        if (auto width = readInteger(*w->value))
            request.width = static_cast<int>(std::clamp<long long>(*width, 64, 6000));
    return request;
}

PDFPageImageSchemeHandler::PDFPageImageSchemeHandler(std::shared_ptr<TabDocuments> documents)
    : documents_(std::move(documents)),
      queue_(platform::Dispatch::global(platform::QoS::UserInitiated)) {}

platform::pdf::PdfDocumentRef PDFPageImageSchemeHandler::doc(const std::string &path) {
    std::error_code ec;
    std::optional<fs::file_time_type> mtime;
    auto written = fs::last_write_time(path, ec);
    if (!ec)
        mtime = written;

    std::lock_guard hold(docLock());
    auto &cache = docCache();
    auto it = cache.find(path);
    if (it != cache.end() && mtime && it->second.mtime == *mtime)
        return it->second.doc;

    auto opened = platform::pdf::PdfDocument::open(path);
    if (opened.status != platform::pdf::OpenStatus::Ok)
        return nullptr;
    if (cache.size() >= 7)
        cache.clear();
    cache[path] = CachedDoc{mtime.value_or(fs::file_time_type::clock::now()), opened.document};
    return opened.document;
}

size_t PDFPageImageSchemeHandler::cachedDocumentCount() {
    std::lock_guard hold(docLock());
    return docCache().size();
}

void PDFPageImageSchemeHandler::clearCache() {
    std::lock_guard hold(docLock());
    docCache().clear();
}

void PDFPageImageSchemeHandler::forget(const std::string &path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    std::lock_guard hold(docLock());
    docCache().erase(path);
    if (!ec)
        docCache().erase(canonical.string());
}

SchemeReplies::Answer PDFPageImageSchemeHandler::render(const Request &request,
                                                        const TabDocuments &documents) {
    auto file = documents.resolve(request.path);
    platform::pdf::PdfDocumentRef document = file ? doc(*file) : nullptr;
    if (!document || request.index < 0 || request.index >= document->pageCount())
        return SchemeReplies::failure(scheme, 2);
    int index = static_cast<int>(request.index);
    auto bounds = document->box(index, platform::pdf::PageBox::Crop);
    if (!bounds)
        return SchemeReplies::failure(scheme, 2);

    double scale = bounds->width() > 0 ? request.width / bounds->width() : 2.0;
    scale = std::max(scale, 0.1);
    auto bitmap = renderPageImage(*document, index, scale, platform::pdf::PageBox::Crop);
    std::optional<std::string> png;
    if (bitmap)
        png = platform::image::encodePNG(*bitmap);
    if (!png)
        return SchemeReplies::failure(scheme, 3);
    return SchemeReplies::served("image/png", std::move(*png), true, SchemeReplies::pageOrigin);
}

void PDFPageImageSchemeHandler::start(std::shared_ptr<platform::SchemeTask> task) {
    auto parsed = parse(task->request().url);
    if (auto *error = std::get_if<platform::SchemeError>(&parsed)) {
        task->fail(*error);
        return;
    }
    std::weak_ptr<PDFPageImageSchemeHandler> weak = weak_from_this();
    queue_->async([weak, task, request = std::get<Request>(parsed)] {
        auto self = weak.lock();
        if (!self)
            return;
        SchemeReplies::Answer answer = render(request, *self->documents_);
        // The check and the reply are one step under the lock, so a stop
        // that arrives meanwhile cannot be answered.
        std::lock_guard hold(self->lock_);
        if (self->stopped_.count(task->id()) || task->isStopped())
            return;
        SchemeReplies::deliver(*task, std::move(answer));
    });
}

void PDFPageImageSchemeHandler::stop(const std::shared_ptr<platform::SchemeTask> &task) {
    std::lock_guard hold(lock_);
    stopped_.insert(task->id());
}
