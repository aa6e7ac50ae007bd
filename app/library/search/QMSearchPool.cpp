// The reindex's extraction pool: documents in order, pages of long PDFs shared
// out, results handed over in order.
#include "app/library/search/QMSearchPool.h"

#include "platform/FileIO.h"
#include "platform/pdfdoc/PdfTextReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmsearch {

namespace {

std::atomic<size_t> configuredWidth{0};

// Pages a thread claims of a PDF at a time: few enough that a long document
// is spread over every thread, enough that each claim is worth its bookkeeping.
constexpr int kPagesPerClaim = 8;

// How much less the reading threads weigh than the rest of the process.
constexpr int kReaderNiceness = 5;

// Readers run at a lower priority than the writer and the rest of the
// application: the single writer is what a reindex waits for once the readers
// are ahead, and a search answered while the index is rebuilt must not queue
// for the processor behind a thread per core. Lowering one's own priority
// needs no privilege; the thread ends with the pool.
void runBelowTheWriter() {
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, self, std::min(19, current + kReaderNiceness));
}

} // namespace

void setExtractionWidth(size_t width) {
    configuredWidth = width;
}

size_t extractionWidth() {
    if (size_t width = configuredWidth.load())
        return width;
    return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<FileStamp> stampOf(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_size)};
}

struct ExtractionPool::Job {
    Item item;
    enum class Phase { Waiting, Opening, Paging, Done } phase = Phase::Waiting;
    std::shared_ptr<const std::string> bytes; // a PDF's bytes while its pages are read
    int pages = 0;
    int nextPage = 0; // the first page nobody claimed yet
    int pagesRead = 0;
    Extracted result;
};

// A thread's poppler view of the document it last read pages of.
struct ExtractionPool::Reader {
    const Job *job = nullptr;
    std::unique_ptr<platform::pdf::PdfTextReader> reader;
};

ExtractionPool::ExtractionPool(std::vector<Item> items, size_t width, WholeExtractor whole)
    : whole_(std::move(whole)) {
    width = std::max<size_t>(1, width);
    // Read ahead of the writer by a few documents per thread at most.
    window_ = std::max<size_t>(8, 4 * width);
    jobs_.reserve(items.size());
    for (auto &item : items) {
        auto job = std::make_unique<Job>();
        job->item = std::move(item);
        jobs_.push_back(std::move(job));
    }
    width = std::min(width, std::max<size_t>(1, jobs_.size()));
    for (size_t i = 0; i < width && !jobs_.empty(); ++i)
        threads_.emplace_back([this] { work(); });
}

ExtractionPool::~ExtractionPool() {
    stop();
}

void ExtractionPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workToDo_.notify_all();
    for (auto &thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
}

ExtractionPool::Extracted ExtractionPool::take(size_t index) {
    std::unique_lock lock(mutex_);
    if (index >= jobs_.size() || stopping_)
        return {};
    Job &job = *jobs_[index];
    jobDone_.wait(lock, [&] { return job.phase == Job::Phase::Done; });
    Extracted out = std::move(job.result);
    job.result = {};
    taken_ = std::max(taken_, index + 1);
    lock.unlock();
    workToDo_.notify_one(); // the window moved on by one document
    return out;
}

ExtractionPool::Job *ExtractionPool::nextJob() {
    const size_t end = std::min(jobs_.size(), taken_ + window_);
    for (size_t i = taken_; i < end; ++i) {
        Job &job = *jobs_[i];
        if (job.phase == Job::Phase::Waiting)
            return &job;
        if (job.phase == Job::Phase::Paging && job.nextPage < job.pages)
            return &job;
    }
    return nullptr;
}

void ExtractionPool::work() {
    runBelowTheWriter();
    Reader mine;
    std::unique_lock lock(mutex_);
    for (;;) {
        Job *job = nextJob();
        if (!job && !stopping_ && mine.reader) {
            // Nothing to read for now: let go of the last document meanwhile.
            lock.unlock();
            mine = {};
            lock.lock();
            continue;
        }
        workToDo_.wait(lock, [&] { return stopping_ || (job = nextJob()) != nullptr; });
        if (stopping_)
            return;

        if (job->phase == Job::Phase::Waiting) {
            // Open the document: a PDF is readied for its pages to be shared
            // out, anything else is read whole here.
            job->phase = Job::Phase::Opening;
            const Item item = job->item;
            lock.unlock();
            mine = {};
            Extracted result;
            result.stamp = stampOf(item.path);
            std::shared_ptr<const std::string> bytes;
            std::unique_ptr<platform::pdf::PdfTextReader> reader;
            if (result.stamp && item.type == "pdf") {
                if (auto read = platform::FileIO::read(item.path))
                    bytes = std::make_shared<const std::string>(std::move(*read));
                if (bytes)
                    reader = platform::pdf::PdfTextReader::open(bytes);
                if (!reader)
                    result.unreadablePdf = true;
            } else if (result.stamp) {
                // The extractors do not throw; should one, the document is
                // stored without text rather than ending the process.
                try {
                    result.chunks = whole_(item);
                } catch (const std::exception &) {
                    result.chunks.clear();
                }
            }
            lock.lock();
            if (reader && reader->pageCount() > 0) {
                job->pages = reader->pageCount();
                job->bytes = std::move(bytes);
                result.pageTexts.emplace(static_cast<size_t>(job->pages));
                job->result = std::move(result);
                job->phase = Job::Phase::Paging;
                mine = {job, std::move(reader)};
                if (job->pages > kPagesPerClaim)
                    workToDo_.notify_all(); // pages for the others
            } else {
                if (reader)
                    result.pageTexts.emplace();
                job->result = std::move(result);
                job->phase = Job::Phase::Done;
                jobDone_.notify_all();
            }
            continue;
        }

        // Read the next few pages of a PDF.
        const int first = job->nextPage;
        const int last = std::min(job->pages, first + kPagesPerClaim);
        job->nextPage = last;
        const bool lastClaim = last == job->pages;
        std::shared_ptr<const std::string> bytes = job->bytes;
        lock.unlock();
        if (mine.job != job || !mine.reader)
            mine = {job, platform::pdf::PdfTextReader::open(bytes)};
        std::vector<std::string> texts;
        texts.reserve(static_cast<size_t>(last - first));
        for (int page = first; page < last; ++page)
            texts.push_back(mine.reader ? mine.reader->text(page) : "");
        if (lastClaim)
            mine = {}; // nobody reads this document any further
        lock.lock();
        auto &all = *job->result.pageTexts;
        for (int page = first; page < last; ++page)
            all[static_cast<size_t>(page)] = std::move(texts[static_cast<size_t>(page - first)]);
        job->pagesRead += last - first;
        if (job->pagesRead == job->pages) {
            job->phase = Job::Phase::Done;
            job->bytes.reset();
            jobDone_.notify_all();
        }
    }
}

} // namespace qmsearch
