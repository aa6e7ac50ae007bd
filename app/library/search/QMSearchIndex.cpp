// The index store: schema, bookkeeping, the candidate walk, freshness and reindex.
#include "app/library/search/QMSearchIndex.h"
#include "app/library/search/QMSearchPool.h"
#include "app/library/search/QMSearchWriter.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {


// A statement prepared, used once and finalized.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (db) sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    // Steps to the end; true when the statement completed.
    bool runToEnd() {
        if (!stmt_) return false;
        int rc;
        while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
        }
        return rc == SQLITE_DONE;
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool hidden(const fs::path& p) {
    std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

} // namespace

QMSearchIndex::QMSearchIndex(std::string dbPath) : dbPath_(std::move(dbPath)) {
    platform::Paths::makePrivateFolder(fs::path(dbPath_).parent_path());
    // SQLite would make the file through the umask; the index is the user's
    // alone (its journals take the file's permissions).
    int made = ::open(dbPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made >= 0) ::close(made);
    if (sqlite3_open(dbPath_.c_str(), &db_) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    for (const auto& sql : schema()) exec(sql.c_str());
    // Searches read the file through a memory map instead of copying its pages.
    exec("PRAGMA mmap_size=268435456;");
}

QMSearchIndex::~QMSearchIndex() {
    if (db_) sqlite3_close(db_);
}

QMSearchIndex& QMSearchIndex::shared() {
    static QMSearchIndex* index = new QMSearchIndex((platform::Paths::supportDir() / "searchindex.db").string());
    return *index;
}

platform::QueueRef QMSearchIndex::queue() {
    static platform::QueueRef q = platform::Dispatch::serial("com.lumevaro.quillmar.searchindex");
    return q;
}

const std::vector<std::string>& QMSearchIndex::schema() {
    static const std::vector<std::string> statements = {
        "PRAGMA journal_mode=WAL;",
        "PRAGMA synchronous=NORMAL;",
        "PRAGMA busy_timeout=4000;",
        "CREATE TABLE IF NOT EXISTS files(\n  path TEXT PRIMARY KEY, mtime INTEGER, size INTEGER, type TEXT, indexed_at "
        "INTEGER);",
        "CREATE TABLE IF NOT EXISTS chunk(\n  id INTEGER PRIMARY KEY, path TEXT, atype TEXT, anchor TEXT, page INTEGER, "
        "body TEXT);",
        "CREATE INDEX IF NOT EXISTS chunk_path ON chunk(path);",
        "CREATE VIRTUAL TABLE IF NOT EXISTS chunk_fts USING fts5(\n  body, content='chunk', content_rowid='id', "
        "tokenize='trigram');",
        "CREATE TRIGGER IF NOT EXISTS chunk_ai AFTER INSERT ON chunk BEGIN\n  INSERT INTO chunk_fts(rowid, body) "
        "VALUES(new.id, new.body); END;",
        "CREATE TRIGGER IF NOT EXISTS chunk_ad AFTER DELETE ON chunk BEGIN\n  INSERT INTO chunk_fts(chunk_fts, rowid, "
        "body) VALUES('delete', old.id, old.body); END;",
        "CREATE TRIGGER IF NOT EXISTS chunk_au AFTER UPDATE ON chunk BEGIN\n  INSERT INTO chunk_fts(chunk_fts, rowid, "
        "body) VALUES('delete', old.id, old.body);\n  INSERT INTO chunk_fts(rowid, body) VALUES(new.id, new.body); END;",
    };
    return statements;
}

const std::map<std::string, std::string>& QMSearchIndex::typeForExt() {
    static const std::map<std::string, std::string> table = {
        {"pdf", "pdf"},   {"docx", "docx"}, {"doc", "docx"},   {"xlsx", "xlsx"}, {"txt", "text"},
        {"text", "text"}, {"log", "text"},  {"csv", "text"},   {"md", "md"},     {"markdown", "md"},
        {"rtf", "rtf"},   {"gdoc", "gdoc"}, {"gsheet", "gsheet"}, {"gslides", "gslides"},
    };
    return table;
}

std::string QMSearchIndex::typeOfPath(const std::string& path) {
    auto it = typeForExt().find(lowerExtension(path));
    return it == typeForExt().end() ? "text" : it->second;
}

bool QMSearchIndex::exec(const char* sql) const {
    Statement s(db_, sql);
    return s.runToEnd();
}

long long QMSearchIndex::fileCount() const {
    Statement s(db_, "SELECT COUNT(*) FROM files;");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return 0;
    return sqlite3_column_int64(s.get(), 0);
}

std::optional<QMSearchIndex::FileKey> QMSearchIndex::statKey(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileKey{static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_size)};
}

std::map<std::string, QMSearchIndex::FileKey> QMSearchIndex::indexedFiles() const {
    std::map<std::string, FileKey> out;
    Statement s(db_, "SELECT path, mtime, size FROM files;");
    if (!s) return out;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        const unsigned char* path = sqlite3_column_text(s.get(), 0);
        if (!path) continue;
        out[reinterpret_cast<const char*>(path)] = {sqlite3_column_int64(s.get(), 1), sqlite3_column_int64(s.get(), 2)};
    }
    return out;
}

void QMSearchIndex::walk(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles,
                         size_t maxFiles, const std::function<bool(const std::string&)>& admit) const {
    std::set<std::string> seen;
    size_t count = 0;
    auto indexable = [](const std::string& path) { return typeForExt().count(lowerExtension(path)) > 0; };
    for (const auto& path : explicitFiles) {
        std::error_code ec;
        if (!fs::exists(path, ec) || !indexable(path) || !seen.insert(path).second) continue;
        ++count;
        if (!admit(path)) return;
    }
    // Depth first, names in order within a folder; hidden items and their
    // contents are skipped, and links to folders are not followed.
    std::function<bool(const fs::path&)> visit = [&](const fs::path& folder) -> bool {
        for (const auto& entry : platform::FileIO::sortedEntries(folder)) {
            if (hidden(entry.path())) continue;
            if (count >= maxFiles) return false;
            std::string path = entry.path().string();
            if (!seen.count(path) && indexable(path)) {
                seen.insert(path);
                ++count;
                if (!admit(path)) return false;
            }
            std::error_code typeEc;
            if (entry.is_directory(typeEc) && !entry.is_symlink(typeEc) && !visit(entry.path())) return false;
        }
        return true;
    };
    for (const auto& dir : dirs) {
        if (count >= maxFiles) return;
        if (!visit(dir) && count < maxFiles) return; // stopped by admit
    }
}

bool QMSearchIndex::isFresh(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles,
                            size_t maxFiles) const {
    auto indexed = indexedFiles();
    bool fresh = true;
    walk(dirs, explicitFiles, maxFiles, [&](const std::string& path) {
        auto key = statKey(path);
        auto it = indexed.find(path);
        if (!key || it == indexed.end() || !(it->second == *key)) fresh = false;
        return fresh;
    });
    return fresh;
}

long long QMSearchIndex::reindex(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles,
                                 size_t maxFiles,
                                 const std::function<void(long long, long long, const std::string&)>& progress,
                                 const std::function<bool()>& stop) {
    if (!isOpen()) return 0;
    std::vector<std::string> candidates;
    walk(dirs, explicitFiles, maxFiles, [&](const std::string& path) {
        candidates.push_back(path);
        return true;
    });
    std::set<std::string> inScope(candidates.begin(), candidates.end());
    auto indexed = indexedFiles();
    QMSearchWriter writer(db_);
    for (const auto& [path, key] : indexed)
        if (!inScope.count(path)) writer.forget(path);
    std::vector<std::string> work;
    for (const auto& path : candidates) {
        auto key = statKey(path);
        auto it = indexed.find(path);
        if (key && it != indexed.end() && it->second == *key) continue;
        work.push_back(path);
    }

    // The pool reads documents ahead on every core; they come back here in
    // walk order, PDFs as page texts, which become chunks on this thread (the
    // recognised-text lookup runs here, as for a single document).
    writer.start();
    const long long total = static_cast<long long>(work.size());
    std::vector<qmsearch::ExtractionPool::Item> items;
    items.reserve(work.size());
    for (const auto &path : work)
        items.push_back({path, typeOfPath(path)});
    qmsearch::ExtractionPool pool(std::move(items), qmsearch::extractionWidth(),
                                  [this](const qmsearch::ExtractionPool::Item &item) {
                                      return extractChunks(item.path, item.type);
                                  });
    for (long long j = 1; j <= total; ++j) {
        if (stop && stop()) break;
        const std::string& path = work[static_cast<size_t>(j - 1)];
        if (progress) progress(j, total, fs::path(path).filename().string());
        auto extracted = pool.take(static_cast<size_t>(j - 1));
        if (!extracted.stamp)
            continue;
        std::string type = typeOfPath(path);
        std::vector<Chunk> chunks;
        if (extracted.pageTexts) {
            chunks = qmsearch::pdfChunks(path, std::move(*extracted.pageTexts), ocrLookup_);
        } else if (extracted.unreadablePdf) {
            auto texts = qmsearch::pdfPageTextsThroughDocument(path);
            if (texts)
                chunks = qmsearch::pdfChunks(path, std::move(*texts), ocrLookup_);
        } else {
            chunks = std::move(extracted.chunks);
        }
        writer.put({path, type, extracted.stamp->mtime, extracted.stamp->size, std::move(chunks)});
    }
    pool.stop();
    writer.finish();
    return total;
}
