#include "app/review/core/PDFPageImageSchemeHandler.h"

#include "app/review/core/PageImage.h"
#include "platform/image/ImageCodec.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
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

// Never destroyed (as the prepared page below): at exit it may still hold
// documents, whose PDF library is gone by then.
std::map<std::string, CachedDoc> &docCache() {
    static auto *cache = new std::map<std::string, CachedDoc>;
    return *cache;
}

// Page 1 of a document being opened, made ahead of the page's requests for
// its size and its first picture: one document at a time, the newest. It
// reads the document apart from the page-image cache, and lets go of it once
// the picture is taken (or soon after, when nobody asks): the reader draws
// its pages itself, the application needs them only this once.
struct Prepared {
    std::string path;
    int width = 0; // the picture's; 0 for none
    int height = 0;
    double perPoint = 0;
    bool opened = false;
    bool done = false;
    std::optional<fs::file_time_type> mtime; // of the file as it was read
    platform::pdf::PdfDocumentRef document;
    std::optional<PDFPageImageSchemeHandler::Size> size;
    std::optional<std::string> png;
};

struct PreparedSlot {
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<Prepared> current;
    // The last first picture asked for: the next one is most likely the
    // same (the same window, the same zoom).
    int lastWidth = 0;
    int lastHeight = 0;
    double lastPerPoint = 0;
};

// Never destroyed, as the cache above.
PreparedSlot &preparedSlot() {
    static PreparedSlot *slot = new PreparedSlot;
    return *slot;
}

// How far a first picture's scale may put its width from the width asked
// for (pdf.js rounds its page's sides down).
constexpr double kWidthSlack = 2;
// How long page 1 made ahead waits for its page to ask.
constexpr double kPreparedSeconds = 10;

std::optional<fs::file_time_type> modified(const std::string &path) {
    std::error_code ec;
    auto written = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    return written;
}

// A picture exactly `width` by `height` pixels: the last row or column cut
// or repeated, so the page shows it without scaling it.
platform::image::Bitmap fitted(platform::image::Bitmap bitmap, int width, int height) {
    if (bitmap.empty() || (bitmap.width == width && bitmap.height == height))
        return bitmap;
    platform::image::Bitmap out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto *from =
                bitmap.pixel(std::min(x, bitmap.width - 1), std::min(y, bitmap.height - 1));
            std::copy(from, from + 4, out.rgba.begin() + (static_cast<size_t>(y) * width + x) * 4);
        }
    return out;
}

// The picture of a page as the request asks for it: at its width, or, for a
// first picture that names them, at pdf.js's scale and exactly its size.
std::optional<std::string> encodedPicture(const platform::pdf::PdfDocument &document, int index,
                                          const PDFPageImageSchemeHandler::Request &request,
                                          const PDFPageImageSchemeHandler::Size &shown) {
    double scale = std::max(request.width / shown.width, 0.1);
    const bool exact =
        request.height > 0 && std::abs(request.height - shown.height * scale) <= kWidthSlack + 1;
    if (exact && request.perPoint > 0 &&
        std::abs(request.perPoint * shown.width - request.width) <= kWidthSlack)
        scale = request.perPoint;
    auto bitmap = renderPageImage(document, index, scale, platform::pdf::PageBox::Crop);
    if (!bitmap)
        return std::nullopt;
    if (exact)
        bitmap = fitted(std::move(*bitmap), request.width, request.height);
    // Pictures are shown once, straight from here: encoding time counts, size hardly.
    return platform::image::encodePNG(*bitmap,
                                      platform::image::PngOptions{.opaque = true, .fast = true});
}

SchemeReplies::Answer sizeReply(const PDFPageImageSchemeHandler::Size &shown) {
    nlohmann::json size = {{"width", shown.width}, {"height", shown.height}};
    return SchemeReplies::served("application/json", size.dump(), true, SchemeReplies::pageOrigin);
}

// The answer from page 1 made ahead, when it is this request's: the size, or
// the first picture (drawn now from the document read ahead when the one
// made ahead is not of about that width). Waits for it to be made; none for
// another request or a file changed since it was read.
std::optional<SchemeReplies::Answer>
preparedAnswer(const std::string &file, const PDFPageImageSchemeHandler::Request &request) {
    if ((!request.size && !request.first) || request.index != 0)
        return std::nullopt;
    PreparedSlot &slot = preparedSlot();
    std::unique_lock hold(slot.lock);
    std::shared_ptr<Prepared> job = slot.current;
    if (!job || job->path != file)
        return std::nullopt;
    // The job was queued before any request of its page, so it is running;
    // the bound only keeps a stuck one from holding this request for good.
    if (!slot.changed.wait_for(hold, std::chrono::seconds(10),
                               [&] { return request.size ? job->opened : job->done; }))
        return std::nullopt;
    auto document = job->document;
    auto size = job->size;
    std::optional<std::string> png;
    if (request.first) {
        if (job->width == request.width && job->height == request.height &&
            job->perPoint == request.perPoint)
            png = std::move(job->png);
        if (slot.current == job)
            slot.current.reset(); // taken: nothing is kept
    }
    hold.unlock();
    if (!job->mtime || modified(file) != job->mtime)
        return std::nullopt;
    if (request.size)
        return size ? sizeReply(*size)
                    : SchemeReplies::failure(PDFPageImageSchemeHandler::scheme, 2);
    if (!png && document && size)
        png = encodedPicture(*document, 0, request, *size);
    if (!png)
        return std::nullopt;
    return SchemeReplies::served("image/png", std::move(*png), true, SchemeReplies::pageOrigin);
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
    auto parts = platform::UrlComponents::split(url);
    request.size = parts && parts->host == "size";
    request.first = parts && parts->host == "first";
    const platform::QueryItem *i = SchemeReplies::firstItem(items, "i");
    if (i && i->value)
        request.index = readInteger(*i->value).value_or(0);
    const platform::QueryItem *w = SchemeReplies::firstItem(items, "w");
    if (w && w->value)
        if (auto width = readInteger(*w->value))
            request.width = static_cast<int>(std::clamp<long long>(*width, 64, 6000));
    if (!request.first)
        return request;
    const platform::QueryItem *h = SchemeReplies::firstItem(items, "h");
    if (h && h->value)
        if (auto height = readInteger(*h->value); height && *height >= 1 && *height <= 6000)
            request.height = static_cast<int>(*height);
    const platform::QueryItem *s = SchemeReplies::firstItem(items, "s");
    if (s && s->value) {
        double perPoint = 0;
        const std::string &text = *s->value;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), perPoint);
        if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(perPoint) &&
            perPoint > 0 && perPoint <= 100)
            request.perPoint = perPoint;
    }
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

void PDFPageImageSchemeHandler::prepareFirstPicture(const std::string &path) {
    PreparedSlot &slot = preparedSlot();
    auto job = std::make_shared<Prepared>();
    job->path = path;
    {
        std::lock_guard hold(slot.lock);
        job->width = slot.lastWidth;
        job->height = slot.lastHeight;
        job->perPoint = slot.lastPerPoint;
        slot.current = job;
    }
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([job] {
        PreparedSlot &slot = preparedSlot();
        auto mtime = modified(job->path);
        auto opened = platform::pdf::PdfDocument::open(job->path);
        platform::pdf::PdfDocumentRef document;
        std::optional<Size> size;
        if (opened.status == platform::pdf::OpenStatus::Ok && opened.document->pageCount() > 0) {
            document = opened.document;
            size = shownSize(*document, 0);
        }
        {
            std::lock_guard hold(slot.lock);
            job->mtime = mtime;
            job->document = document;
            job->size = size;
            job->opened = true;
        }
        slot.changed.notify_all();
        std::optional<std::string> png;
        if (size && job->width > 0) {
            Request made;
            made.first = true;
            made.width = job->width;
            made.height = job->height;
            made.perPoint = job->perPoint;
            png = encodedPicture(*document, 0, made, *size);
        }
        {
            std::lock_guard hold(slot.lock);
            job->png = std::move(png);
            job->done = true;
        }
        slot.changed.notify_all();
    });
    // Only the slot holds the page: a timer still waiting at exit must not
    // be the one to let go of a document.
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(kPreparedSeconds),
                                   [weak = std::weak_ptr<Prepared>(job)] {
                                       PreparedSlot &slot = preparedSlot();
                                       std::lock_guard hold(slot.lock);
                                       if (slot.current && slot.current == weak.lock())
                                           slot.current.reset();
                                   });
}

void PDFPageImageSchemeHandler::forgetPreparedForTests() {
    PreparedSlot &slot = preparedSlot();
    std::lock_guard hold(slot.lock);
    slot.current.reset();
    slot.lastWidth = 0;
    slot.lastHeight = 0;
    slot.lastPerPoint = 0;
}

void PDFPageImageSchemeHandler::forget(const std::string &path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    {
        std::lock_guard hold(docLock());
        docCache().erase(path);
        if (!ec)
            docCache().erase(canonical.string());
    }
    PreparedSlot &slot = preparedSlot();
    std::lock_guard hold(slot.lock);
    if (slot.current &&
        (slot.current->path == path || (!ec && slot.current->path == canonical.string())))
        slot.current.reset();
}

std::optional<PDFPageImageSchemeHandler::Size>
PDFPageImageSchemeHandler::shownSize(const platform::pdf::PdfDocument &document, int index) {
    auto crop = document.box(index, platform::pdf::PageBox::Crop);
    auto media = document.box(index, platform::pdf::PageBox::Media);
    if (!crop || !media)
        return std::nullopt;
    // What a viewer shows of a crop box that reaches past the media box.
    double width = std::min(crop->x1, media->x1) - std::max(crop->x0, media->x0);
    double height = std::min(crop->y1, media->y1) - std::max(crop->y0, media->y0);
    if (!(width > 0) || !(height > 0))
        return std::nullopt;
    if (document.rotation(index) % 180 != 0)
        std::swap(width, height);
    return Size{width, height};
}

SchemeReplies::Answer PDFPageImageSchemeHandler::render(const Request &request,
                                                        const TabDocuments &documents) {
    auto file = documents.resolve(request.path);
    if (request.first) {
        PreparedSlot &slot = preparedSlot();
        std::lock_guard hold(slot.lock);
        slot.lastWidth = request.width;
        slot.lastHeight = request.height;
        slot.lastPerPoint = request.perPoint;
    }
    if (file)
        if (auto answer = preparedAnswer(*file, request))
            return std::move(*answer);
    platform::pdf::PdfDocumentRef document = file ? doc(*file) : nullptr;
    if (!document || request.index < 0 || request.index >= document->pageCount())
        return SchemeReplies::failure(scheme, 2);
    int index = static_cast<int>(request.index);
    auto shown = shownSize(*document, index);
    if (!shown)
        return request.size ? SchemeReplies::failure(scheme, 2) : SchemeReplies::failure(scheme, 3);
    if (request.size)
        return sizeReply(*shown);
    auto png = encodedPicture(*document, index, request, *shown);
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
