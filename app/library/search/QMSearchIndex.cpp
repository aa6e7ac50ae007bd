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

// Whether `path` lies inside the folder `dir` (at any depth).
bool inside(const std::string& path, const std::string& dir) {
    if (dir.empty()) return false;
    const bool slash = dir.back() == '/';
    return path.size() > dir.size() + (slash ? 0 : 1) && path.compare(0, dir.size(), dir) == 0 &&
           (slash || path[dir.size()] == '/');
}

// The folder a search over `dirs` keeps a file under: the first of `dirs` it
// lies in, else (an explicit file elsewhere) its own folder.
std::string folderOf(const std::string& path, const std::vector<std::string>& dirs) {
    for (const auto& dir : dirs)
        if (inside(path, dir)) return dir;
    return fs::path(path).parent_path().string();
}

// "qm_within(path)": 1 when the restricting set holds the path. The user data
// is the address of the index's slot for that set.
void withinFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const auto* set = *static_cast<const QMSearchIndex::Within* const*>(sqlite3_user_data(ctx));
    if (!set) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    const unsigned char* text = argc > 0 ? sqlite3_value_text(argv[0]) : nullptr;
    if (!text) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const std::string_view path(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    sqlite3_result_int(ctx, set->find(path) != set->end() ? 1 : 0);
}

} // namespace

QMSearchIndex::QMSearchIndex(std::string dbPath) : dbPath_(std::move(dbPath)) {
    platform::Paths::makePrivateFolder(fs::path(dbPath_).parent_path());
    if (openAndMigrate()) return;
    // Not an index this build can use: the index is a cache of the documents,
    // so it starts again empty rather than leaving searches without one.
    close();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        fs::remove(dbPath_ + suffix, ec);
    }
    if (!openAndMigrate()) close();
}

QMSearchIndex::~QMSearchIndex() { close(); }

void QMSearchIndex::close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

bool QMSearchIndex::openAndMigrate() {
    // SQLite would make the file through the umask; the index is the user's
    // alone (its journals take the file's permissions).
    int made = ::open(dbPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made >= 0) ::close(made);
    if (sqlite3_open(dbPath_.c_str(), &db_) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        // Nothing to start again from: the place itself cannot hold a file.
        return true;
    }
    sqlite3_create_function(db_, "qm_within", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, &within_, &withinFunction,
                            nullptr, nullptr);
    for (const auto& sql : schema()) exec(sql.c_str());
    // An index from before rows carried their folder: its rows stay, without
    // one, until a search of theirs stores them again or they are let go.
    if (!Statement(db_, "SELECT folder FROM files LIMIT 0;"))
        exec("ALTER TABLE files ADD COLUMN folder TEXT;");
    exec("CREATE INDEX IF NOT EXISTS files_folder ON files(folder);");
    for (const char* probe : {"SELECT path, mtime, size, type, indexed_at, folder FROM files LIMIT 0;",
                              "SELECT folder, searched FROM folders LIMIT 0;",
                              "SELECT rowid FROM chunk_fts WHERE chunk_fts MATCH 'abc' LIMIT 0;",
                              "SELECT id, path, atype, anchor, page, body FROM chunk LIMIT 0;"}) {
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v2(db_, probe, -1, &stmt, nullptr);
        sqlite3_finalize(stmt);
        // Another connection holding the file for longer than the busy wait
        // is no reason to start again: this one then only does nothing.
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return true;
        if (rc != SQLITE_OK) return false;
    }
    // Searches read the file through a memory map instead of copying its pages.
    exec("PRAGMA mmap_size=268435456;");
    return true;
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
        "INTEGER, folder TEXT);",
        "CREATE TABLE IF NOT EXISTS folders(\n  folder TEXT PRIMARY KEY, searched INTEGER);",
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

std::map<std::string, QMSearchIndex::IndexedFile> QMSearchIndex::indexedFiles() const {
    std::map<std::string, IndexedFile> out;
    Statement s(db_, "SELECT path, mtime, size, folder FROM files;");
    if (!s) return out;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        const unsigned char* path = sqlite3_column_text(s.get(), 0);
        if (!path) continue;
        const unsigned char* folder = sqlite3_column_text(s.get(), 3);
        out[reinterpret_cast<const char*>(path)] = {
            {sqlite3_column_int64(s.get(), 1), sqlite3_column_int64(s.get(), 2)},
            folder ? reinterpret_cast<const char*>(folder) : std::string()};
    }
    return out;
}

std::map<std::string, std::string> QMSearchIndex::folders() const {
    std::map<std::string, std::string> out;
    for (auto& [path, row] : indexedFiles()) out[path] = std::move(row.folder);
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

std::vector<std::string> QMSearchIndex::candidates(const std::vector<std::string>& dirs,
                                                  const std::vector<std::string>& explicitFiles,
                                                  size_t maxFiles) const {
    std::vector<std::string> out;
    walk(dirs, explicitFiles, maxFiles, [&](const std::string& path) {
        out.push_back(path);
        return true;
    });
    return out;
}

bool QMSearchIndex::allIndexed(const std::vector<std::string>& candidates) const {
    Statement s(db_, "SELECT mtime, size FROM files WHERE path=?;");
    if (!s) return candidates.empty();
    for (const auto& path : candidates) {
        auto key = statKey(path);
        if (!key) return false;
        sqlite3_reset(s.get());
        sqlite3_bind_text(s.get(), 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
        if (sqlite3_step(s.get()) != SQLITE_ROW ||
            !(FileKey{sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1)} == *key))
            return false;
    }
    return true;
}

bool QMSearchIndex::isFresh(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles,
                            size_t maxFiles) const {
    return allIndexed(candidates(dirs, explicitFiles, maxFiles));
}

void QMSearchIndex::noteSearched(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles) {
    if (!isOpen()) return;
    std::set<std::string> searched(dirs.begin(), dirs.end());
    for (const auto& file : explicitFiles) searched.insert(folderOf(file, dirs));
    // The order of searches, not their time: two searches in one second
    // still tell which came last.
    Statement s(db_, "INSERT INTO folders(folder, searched) VALUES(?1, (SELECT COALESCE(MAX(searched), 0) + 1 "
                     "FROM folders)) ON CONFLICT(folder) DO UPDATE SET searched = excluded.searched;");
    if (!s) return;
    exec("BEGIN;");
    for (const auto& folder : searched) {
        sqlite3_reset(s.get());
        sqlite3_bind_text(s.get(), 1, folder.data(), static_cast<int>(folder.size()), SQLITE_STATIC);
        sqlite3_step(s.get());
    }
    exec("COMMIT;");
}

void QMSearchIndex::evict(const std::set<std::string>& keep) {
    long long count = fileCount();
    if (count <= static_cast<long long>(keptFiles_)) return;
    // Rows without a folder (an older index's) and folders never noted go first.
    struct Held {
        std::optional<std::string> folder;
        long long files = 0;
    };
    std::vector<Held> held;
    {
        Statement s(db_, "SELECT f.folder, COUNT(*) FROM files f LEFT JOIN folders d ON d.folder = f.folder "
                         "GROUP BY f.folder ORDER BY COALESCE(d.searched, 0), f.folder;");
        while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
            const unsigned char* folder = sqlite3_column_text(s.get(), 0);
            held.push_back({folder ? std::optional<std::string>(reinterpret_cast<const char*>(folder)) : std::nullopt,
                            sqlite3_column_int64(s.get(), 1)});
        }
    }
    Statement chunks(db_, "DELETE FROM chunk WHERE path IN (SELECT path FROM files WHERE folder IS ?1);");
    Statement files(db_, "DELETE FROM files WHERE folder IS ?1;");
    Statement noted(db_, "DELETE FROM folders WHERE folder IS ?1;");
    if (!chunks || !files || !noted) return;
    for (const auto& h : held) {
        if (count <= static_cast<long long>(keptFiles_)) break;
        if (h.folder && keep.count(*h.folder)) continue;
        exec("BEGIN;");
        bool done = true;
        for (Statement* s : {&chunks, &files, &noted}) {
            sqlite3_reset(s->get());
            if (h.folder)
                sqlite3_bind_text(s->get(), 1, h.folder->data(), static_cast<int>(h.folder->size()), SQLITE_STATIC);
            else
                sqlite3_bind_null(s->get(), 1);
            done = sqlite3_step(s->get()) == SQLITE_DONE && done;
        }
        // A folder goes whole or not at all: its chunks never outlive its rows.
        exec(done ? "COMMIT;" : "ROLLBACK;");
        if (done) count -= h.files;
    }
}

long long QMSearchIndex::reindex(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles,
                                 size_t maxFiles,
                                 const std::function<void(long long, long long, const std::string&)>& progress,
                                 const std::function<bool()>& stop) {
    if (!isOpen()) return 0;
    const std::vector<std::string> found = candidates(dirs, explicitFiles, maxFiles);
    const std::set<std::string> inScope(found.begin(), found.end());
    const std::set<std::string> named(explicitFiles.begin(), explicitFiles.end());
    auto indexed = indexedFiles();
    noteSearched(dirs, explicitFiles);

    // Only this search's own rows of files that are gone go; a file still
    // there but outside this walk (past its limit, or listed by another
    // window) may be another search's.
    QMSearchWriter writer(db_);
    for (const auto& [path, row] : indexed) {
        if (inScope.count(path)) continue;
        const bool ours = named.count(path) ||
                          std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) { return inside(path, d); });
        if (ours && !statKey(path)) writer.forget(path);
    }
    // Files stored by another search that this one covers are kept under this
    // one's folder from now on, so letting that folder go leaves them.
    std::vector<std::string> work;
    {
        Statement rehome(db_, "UPDATE files SET folder=?1 WHERE path=?2;");
        exec("BEGIN;");
        for (const auto& path : found) {
            auto key = statKey(path);
            auto it = indexed.find(path);
            if (!key || it == indexed.end() || !(it->second.key == *key)) {
                work.push_back(path);
                continue;
            }
            const std::string folder = folderOf(path, dirs);
            if (rehome && it->second.folder != folder) {
                sqlite3_reset(rehome.get());
                sqlite3_bind_text(rehome.get(), 1, folder.data(), static_cast<int>(folder.size()), SQLITE_STATIC);
                sqlite3_bind_text(rehome.get(), 2, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
                sqlite3_step(rehome.get());
            }
        }
        exec("COMMIT;");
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
        writer.put({path, type, folderOf(path, dirs), extracted.stamp->mtime, extracted.stamp->size,
                    std::move(chunks)});
    }
    pool.stop();
    writer.finish();

    std::set<std::string> keep(dirs.begin(), dirs.end());
    for (const auto& file : explicitFiles) keep.insert(folderOf(file, dirs));
    evict(keep);
    return total;
}
