#pragma once
// The full-text search index of the documents under the folders a person
// reviews: one SQLite database with an external-content FTS5 table (trigram
// tokenizer), bookkeeping of which files are indexed at which size and
// modification time, the freshness check, the reindex walk, and the exact and
// fuzzy searches.
//
// One index serves every folder searched: each file row carries the folder
// whose search stored it, a search lists only the documents of its own walk,
// and a reindex for one folder leaves the rows of the others alone. When the
// index holds more than keptFiles() files, the folders searched longest ago
// go whole.
//
// Not thread-safe: every call on an instance runs on one serial queue (for the
// shared instance, queue()). Nothing here throws; a database that does not
// open makes every operation an empty one.
#include "platform/Dispatch.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct sqlite3;

// One hit of a search.
struct QMHit {
    std::string path;
    std::string name;   // last path component
    std::string type;   // document type from the extension table
    std::string atype;  // "page", "para", "line", "cell" or "glink"
    std::string anchor; // where the chunk sits
    long long page = 0;
    std::string snippet;
    std::string match;  // the matched text as it stands in the chunk
    bool fuzzy = false;
};

// The hits of one document.
struct QMDocResult {
    std::string path;
    std::string name;
    std::string type;
    long long count = 0;     // every hit found, also those beyond `hits`
    std::vector<QMHit> hits; // the first hitsPerDoc
    bool fuzzy = false;
};

class QMSearchIndex {
public:
    // One piece of indexed text and where it sits in its document.
    struct Chunk {
        std::string atype;
        std::string anchor;
        long long page = 0;
        std::string body;
        friend bool operator==(const Chunk&, const Chunk&) = default;
    };
    using OcrLookup = std::function<std::optional<std::map<long long, std::string>>(const std::string& path)>;
    // Paths, looked up without a copy.
    struct PathHash {
        using is_transparent = void;
        size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    // The documents a search may list, by path.
    using Within = std::unordered_set<std::string, PathHash, std::equal_to<>>;

    // Opens (creating) the database and its schema. An index written before
    // rows carried their folder gains the column and keeps its rows; a file
    // that is no index at all (damaged, or something else) is replaced by an
    // empty index.
    explicit QMSearchIndex(std::string dbPath);
    ~QMSearchIndex();
    QMSearchIndex(const QMSearchIndex&) = delete;
    QMSearchIndex& operator=(const QMSearchIndex&) = delete;

    // The process's index at searchindex.db in the support folder, and the
    // serial queue every call on it runs on.
    static QMSearchIndex& shared();
    static platform::QueueRef queue();

    bool isOpen() const { return db_ != nullptr; }
    long long fileCount() const;
    // Recognised text for PDFs without a text layer; settable after construction.
    void setOcrLookup(OcrLookup lookup) { ocrLookup_ = std::move(lookup); }

    // The files a search over these folders and files covers, in walk order:
    // the existing explicit files first (hidden ones too), then each folder
    // depth first, names in order, without hidden items, indexable types only,
    // until maxFiles are found.
    std::vector<std::string> candidates(const std::vector<std::string>& dirs,
                                        const std::vector<std::string>& explicitFiles,
                                        size_t maxFiles = 8000) const;
    // True when each of these files is indexed at its current size and time.
    bool allIndexed(const std::vector<std::string>& candidates) const;
    // True when every candidate file is indexed at its current size and time.
    bool isFresh(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles,
                 size_t maxFiles = 8000) const;
    // Stores the candidates not indexed at their current size and time, each
    // under the folder of `dirs` it lies in (an explicit file elsewhere under
    // its own folder), and forgets the rows of files under `dirs` that are
    // gone. Rows of other folders stay. Returns how many files it set out to
    // re-index. `progress` gets (position from 1, total, file name). `stop` is
    // asked before each file: once it answers true the run ends there,
    // keeping every file stored so far, so the next run goes on with the rest.
    // Then, past keptFiles(), whole folders go, the one searched longest ago
    // first, never one of this search.
    long long reindex(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles,
                      size_t maxFiles = 8000,
                      const std::function<void(long long, long long, const std::string&)>& progress = {},
                      const std::function<bool()>& stop = {});
    // Records that a search over these folders (and the folders of these
    // files) ran now: folders go in the order of their last search. reindex
    // records its own.
    void noteSearched(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles);

    // How many files the index keeps over all its folders before it lets the
    // folders searched longest ago go.
    static constexpr size_t kKeptFiles = 40000;
    size_t keptFiles() const { return keptFiles_; }
    void setKeptFiles(size_t files) { keptFiles_ = files; }
    // The folder each indexed file is kept under, by path; "" for a row an
    // older index stored without one.
    std::map<std::string, std::string> folders() const;

    // The longest query the searches take, in characters (after trimming).
    static constexpr size_t kMaxQueryChars = 1000;
    // The sentence to show instead of results when a query cannot be run (it
    // is longer than kMaxQueryChars), else nothing.
    static std::optional<std::string> queryRefusal(const std::string &query);

    // Both searches give no results for a query queryRefusal() refuses. `stop`
    // is asked between rows (and while SQLite works on the query); once it
    // answers true the search ends at once and returns what it has grouped so
    // far, which may be nothing. With `within` they list only those documents
    // (a search's candidates()), otherwise every document of the index.
    //
    // The query as one phrase, case-insensitively. Documents come with the
    // most hits first; `count` is every hit in the document (a chunk counts at
    // most hitsPerDoc), worked out from the full-text index's own match
    // positions, while only the shown documents' best chunks are read for
    // their hits and snippets.
    std::vector<QMDocResult> searchExact(const std::string &query, int limitDocs = 300,
                                         int hitsPerDoc = 40,
                                         const std::function<bool()> &stop = {},
                                         const Within *within = nullptr) const;
    // Near matches through shared three-character pieces: the 6000 best chunks
    // holding any of the query's pieces, each scored by its best run of up to
    // three words.
    std::vector<QMDocResult> searchFuzzy(const std::string &query, int limitDocs = 200,
                                         int hitsPerDoc = 20,
                                         const std::function<bool()> &stop = {},
                                         const Within *within = nullptr) const;

    // The chunks of one document by its type ("pdf", "docx", "xlsx", "rtf",
    // "gdoc", "gsheet", "gslides", else plain text). Never fails: an unreadable
    // document gives no chunks.
    std::vector<Chunk> extractChunks(const std::string& path, const std::string& type) const;

    // The statements every open runs, in order: journal, sync and busy settings,
    // then the tables, index, full-text table and triggers. The settings that
    // tune searching and reindexing are not among them.
    static const std::vector<std::string>& schema();
    // The extension table: lower-cased extension → type.
    static const std::map<std::string, std::string>& typeForExt();
    // The type of a path ("text" when its extension is not in the table).
    static std::string typeOfPath(const std::string& path);
    // Lower-cased distinct trigrams of a text, in order of first occurrence,
    // without any that holds a double quote.
    static std::vector<std::string> trigrams(const std::string& text);
    // Paragraph or line chunks of a text.
    static std::vector<Chunk> paragraphChunks(const std::string& text, const std::string& atype,
                                              const std::string& labelPrefix, bool lineBased);
    // One "cell" chunk per non-empty cell of an .xlsx workbook.
    static std::vector<Chunk> extractXlsx(const std::string& path);

private:
    struct FileKey {
        long long mtime = 0;
        long long size = 0;
        friend bool operator==(const FileKey&, const FileKey&) = default;
    };

    struct IndexedFile {
        FileKey key;
        std::string folder;
    };
    // What qm_within(path) admits while a search runs.
    class WithinScope {
    public:
        WithinScope(const QMSearchIndex& index, const Within* within) : slot_(index.within_) { slot_ = within; }
        ~WithinScope() { slot_ = nullptr; }
        WithinScope(const WithinScope&) = delete;
        WithinScope& operator=(const WithinScope&) = delete;

    private:
        const Within*& slot_;
    };

    static std::optional<FileKey> statKey(const std::string& path);
    std::map<std::string, IndexedFile> indexedFiles() const;
    bool exec(const char* sql) const;
    // Opens the file and brings its schema up to date; false when it is no
    // usable index.
    bool openAndMigrate();
    void close();
    // Lets whole folders go, the one searched longest ago first, until at most
    // keptFiles() files are left; `keep` are never let go.
    void evict(const std::set<std::string>& keep);
    // Walks the candidates; `admit` may stop the walk by returning false.
    void walk(const std::vector<std::string>& dirs, const std::vector<std::string>& explicitFiles, size_t maxFiles,
              const std::function<bool(const std::string&)>& admit) const;

    std::vector<Chunk> extractPDF(const std::string& path) const;

    sqlite3* db_ = nullptr;
    std::string dbPath_;
    OcrLookup ocrLookup_;
    size_t keptFiles_ = kKeptFiles;
    // The set qm_within(path) admits; null: no search is restricting.
    mutable const Within* within_ = nullptr;
};
