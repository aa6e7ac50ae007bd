// The reindex's writer thread: per-document deletes and inserts, batched commits.
#include "app/library/search/QMSearchWriter.h"

#include <sqlite3.h>

#include <chrono>

namespace {

// SQLite copies the bytes here, so the string may change or go away as soon as the call returns.
void bind(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Binds text that outlives the statement's next step, without a copy.
void bindInPlace(sqlite3_stmt *s, int i, const std::string &text) {
    // SQLite keeps only the pointer, so the text must stay unchanged until the parameter is bound
    // again; store() does that right after the step.
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    // Stays null when there is no connection or the SQL fails to compile, so users of the
    // statements test for null first.
    sqlite3_stmt* stmt = nullptr;
    if (db) sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    return stmt;
}

// Files recorded per transaction.
constexpr int kBatch = 40;

} // namespace

// A depth of 0 becomes 1, since put() waits for the queue to be shorter than the depth and would
// otherwise block forever.
QMSearchWriter::QMSearchWriter(sqlite3* db, size_t depth) : db_(db), depth_(depth ? depth : 1) {
    deleteChunks_ = prepare(db_, "DELETE FROM chunk WHERE path=?;");
    deleteFile_ = prepare(db_, "DELETE FROM files WHERE path=?;");
    insertChunk_ = prepare(db_, "INSERT INTO chunk(path,atype,anchor,page,body) VALUES(?,?,?,?,?);");
    recordFile_ =
        prepare(db_, "INSERT OR REPLACE INTO files(path,mtime,size,type,indexed_at,folder) VALUES(?,?,?,?,?,?);");
}

QMSearchWriter::~QMSearchWriter() {
    // The thread has to be joined first, because it still steps the statements finalized below.
    finish();
    for (sqlite3_stmt* s : {deleteChunks_, deleteFile_, insertChunk_, recordFile_}) sqlite3_finalize(s);
}

bool QMSearchWriter::step(sqlite3_stmt* stmt) {
    if (!stmt) return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

void QMSearchWriter::forget(const std::string& path) {
    for (sqlite3_stmt* s : {deleteChunks_, deleteFile_}) {
        if (!s) continue;
        bind(s, 1, path);
        step(s);
    }
}

void QMSearchWriter::start() {
    if (thread_.joinable()) return;
    // A reindex writes the full-text table's segments and merges them again and
    // again; with room for them in memory most merges read no page from disk.
    // The room is given back when the writer finishes.
    sqlite3_stmt* cache = prepare(db_, "PRAGMA cache_size;");
    if (cache && sqlite3_step(cache) == SQLITE_ROW) savedCacheSize_ = sqlite3_column_int64(cache, 0);
    sqlite3_finalize(cache);
    exec(db_, "PRAGMA cache_size=-65536;");
    exec(db_, "BEGIN;");
    thread_ = std::thread([this] { loop(); });
}

void QMSearchWriter::put(Document document) {
    std::unique_lock lock(mutex_);
    // The document being stored has already left the queue, so with a depth of 3 the writer can
    // hold one while three more wait; the next call blocks.
    changed_.wait(lock, [&] { return waiting_.size() < depth_; });
    waiting_.push_back(std::move(document));
    changed_.notify_all();
}

void QMSearchWriter::finish() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // This runs on the calling thread, so the writer must have left the connection first.
    exec(db_, "COMMIT;");
    if (savedCacheSize_)
        exec(db_, ("PRAGMA cache_size=" + std::to_string(*savedCacheSize_) + ";").c_str());
}

void QMSearchWriter::loop() {
    for (;;) {
        Document document;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
            // Closing alone does not end the loop: what is still queued is stored first.
            if (waiting_.empty()) return;
            document = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Wakes a put() waiting for room before the slow store begins, which runs without the
        // lock.
        changed_.notify_all();
        store(document);
    }
}

void QMSearchWriter::store(const Document& d) {
    forget(d.path);
    bool complete = insertChunk_ != nullptr;
    for (const auto& chunk : d.chunks) {
        if (!insertChunk_) break;
        bind(insertChunk_, 1, d.path);
        bind(insertChunk_, 2, chunk.atype);
        bind(insertChunk_, 3, chunk.anchor);
        sqlite3_bind_int64(insertChunk_, 4, chunk.page);
        bindInPlace(insertChunk_, 5, chunk.body);
        // The step comes before the &&, so one failed chunk does not stop the rest from being
        // inserted.
        complete = step(insertChunk_) && complete;
        sqlite3_bind_null(insertChunk_, 5); // the body is not kept past its step
    }
    // A document with no chunks counts as complete and is still recorded.
    if (complete && recordFile_) {
        bind(recordFile_, 1, d.path);
        sqlite3_bind_int64(recordFile_, 2, d.mtime);
        sqlite3_bind_int64(recordFile_, 3, d.size);
        bind(recordFile_, 4, d.type);
        sqlite3_bind_int64(recordFile_, 5,
                           std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
        bind(recordFile_, 6, d.folder);
        step(recordFile_);
    }
    // Incomplete documents count too. With 85 documents, commits come after 40 and 80, and
    // finish() commits the last 5.
    if (++batch_ == kBatch) {
        exec(db_, "COMMIT;");
        exec(db_, "BEGIN;");
        batch_ = 0;
    }
}
