#pragma once
// The write side of a reindex: deletes, chunk inserts and file records, run on
// a thread of its own while the extraction pool reads the next documents.
// Documents are stored in the order given, 40 to a transaction; the
// statements are prepared once for the whole reindex.
//
// Owned by one reindex call: between start() and finish() only the writer's
// thread touches the connection, so the calling thread must not use it.
#include "app/library/search/QMSearchIndex.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class QMSearchWriter {
public:
    struct Document {
        std::string path;
        std::string type;
        std::string folder; // the folder searched that the file is kept under
        long long mtime = 0;
        long long size = 0;
        std::vector<QMSearchIndex::Chunk> chunks;
    };

    // `depth` documents at most wait to be stored; put() blocks beyond that, so
    // a slow disk holds back extraction instead of filling memory.
    explicit QMSearchWriter(sqlite3* db, size_t depth = 3);
    ~QMSearchWriter(); // finishes
    QMSearchWriter(const QMSearchWriter&) = delete;
    QMSearchWriter& operator=(const QMSearchWriter&) = delete;

    // Deletes a document's chunks and file row at once, each statement in a
    // transaction of its own. Only before start().
    void forget(const std::string& path);
    // Opens the first transaction and starts the writer's thread.
    void start();
    // Queues a document: its old rows go, its chunks go in, and it is recorded
    // only when every chunk went in, so a partial index is retried next time.
    void put(Document document);
    // Stores what is queued, commits and joins the thread. Idempotent.
    void finish();

private:
    void store(const Document& document);
    void loop();
    bool step(sqlite3_stmt* stmt);

    sqlite3* db_;
    size_t depth_;
    sqlite3_stmt* deleteChunks_ = nullptr;
    sqlite3_stmt* deleteFile_ = nullptr;
    sqlite3_stmt* insertChunk_ = nullptr;
    sqlite3_stmt* recordFile_ = nullptr;
    int batch_ = 0;
    std::optional<long long> savedCacheSize_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Document> waiting_;
    bool closing_ = false;
    std::thread thread_;
};
