#pragma once
// The extraction side of a reindex: the documents of one run read by a pool
// of threads as wide as the machine, and handed back one by one in the order
// given, so the single writer stores them in that order.
//
// PDFs are read through poppler alone, page by page, and the pages of one long
// document are shared out among the threads; the earliest document still
// being read is always served first, so the writer rarely waits. Every other
// type is read whole by one thread with the index's own extractor.
//
// A file is looked at (size and time) before it is read, so a file changed
// meanwhile is stored with its older size and time and read again next run.
#include "app/library/search/QMSearchIndex.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qmsearch {

// How many threads read documents: 0 (the default) means as many as the
// machine has cores. For tests and measurements.
void setExtractionWidth(size_t width);
size_t extractionWidth();

// Size and modification time, as the index records them.
struct FileStamp {
    long long mtime = 0;
    long long size = 0;
};
std::optional<FileStamp> stampOf(const std::string &path);

// The page texts of a PDF through poppler alone; nothing when poppler cannot
// read the file (damaged, or it needs a password).
std::optional<std::vector<std::string>> pdfPageTexts(const std::string &path);
// The page texts through the full document layer (qpdf, then poppler), for a
// file poppler alone could not read; nothing when it does not open either.
std::optional<std::vector<std::string>> pdfPageTextsThroughDocument(const std::string &path);
// The chunks of a PDF from its page texts: one "page" chunk per page with
// text when the document has a text layer, otherwise the recognised text
// `ocr` has for it (called on the calling thread). The texts move into the
// chunks.
std::vector<QMSearchIndex::Chunk> pdfChunks(const std::string &path, std::vector<std::string> texts,
                                            const QMSearchIndex::OcrLookup &ocr);

class ExtractionPool {
public:
    struct Item {
        std::string path;
        std::string type;
    };
    // What one document gave.
    struct Extracted {
        std::optional<FileStamp> stamp; // nothing: the file was gone; it was not read
        std::optional<std::vector<std::string>> pageTexts; // a PDF poppler read
        bool unreadablePdf = false;                        // a PDF poppler could not read
        std::vector<QMSearchIndex::Chunk> chunks;          // any other type
    };
    using WholeExtractor = std::function<std::vector<QMSearchIndex::Chunk>(const Item &)>;

    // Starts `width` threads (at least one) on the items. `whole` reads a
    // document of any type but PDF; it is called on the pool's threads, for
    // different documents at once.
    ExtractionPool(std::vector<Item> items, size_t width, WholeExtractor whole);
    ~ExtractionPool(); // stop()
    ExtractionPool(const ExtractionPool &) = delete;
    ExtractionPool &operator=(const ExtractionPool &) = delete;

    // Waits for item `index` and hands over what it gave. Items are taken in
    // order, each once; the pool reads at most a few dozen items beyond the
    // last one taken, so memory stays bounded.
    Extracted take(size_t index);
    // Abandons what is not read yet and joins the threads; a thread in the
    // middle of a document stops after its current few pages. Idempotent.
    void stop();

private:
    struct Job;
    struct Reader;
    void work();
    // The earliest job in the window with work to hand out, or nothing.
    Job *nextJob();

    std::vector<std::unique_ptr<Job>> jobs_;
    WholeExtractor whole_;
    size_t window_;
    size_t taken_ = 0; // jobs before this one are handed over

    std::mutex mutex_;
    std::condition_variable workToDo_; // for the pool's threads
    std::condition_variable jobDone_;  // for take()
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace qmsearch
