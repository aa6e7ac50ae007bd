// A renamed document's past in the four stores that key it by path: the
// annotation sidecars, the version snapshots, the links and the history. The
// whole move, a folder's move, the merge with what the new path had, a store
// that cannot be written, and a process stopped at every step of a move.
#include "app/library/history/DocumentPast.h"
#include "app/library/history/HistoryStore.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/LinksStore.h"
#include "app/support/PastMove.h"
#include "app/support/StableHash.h"
#include "app/support/VersionStore.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using nlohmann::json;
using Files = std::map<std::string, std::string>; // name to content

namespace {

// A fatal assertion leaves only this helper, not the calling test: after a failed write the test
// goes on with the failure recorded.
void write(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::FileIO::writeAtomic(path, bytes).ok) << path;
}

// A sidecar's name carries its document's modification time in seconds, so tests that expect a
// current sidecar must fix that time.
void setMtime(const fs::path &path, std::int64_t seconds) {
    fs::last_write_time(path,
                        std::chrono::file_clock::from_sys(
                            std::chrono::system_clock::time_point(std::chrono::seconds(seconds))));
}

// The regular files of a folder whose names begin with `prefix`, keyed by
// the rest of the name.
Files filesIn(const fs::path &dir, const std::string &prefix = "") {
    // A missing folder ends the loop at once and gives an empty map, so callers can ask about
    // paths that have no past. Subfolders and dot files are left out, and a file that cannot be
    // read appears with the content "?" so that a comparison fails visibly.
    Files files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.rfind(prefix, 0) == 0 && name[0] != '.')
            files[name.substr(prefix.size())] = platform::FileIO::read(it->path()).value_or("?");
    }
    return files;
}

// Whether every file of `want` is in `have` with the same content.
bool holdsAll(const Files &have, const Files &want) {
    // Extra files in `have` are allowed, because after a merge the new path also holds what it had
    // before.
    for (const auto &[name, content] : want) {
        auto found = have.find(name);
        if (found == have.end() || found->second != content)
            return false;
    }
    return true;
}

// The keys are what follows the hash, such as "1700000000-11.pdf". They do not depend on the
// document's path, so the same expected map serves before and after a move.
Files sidecarsOf(const std::string &doc) {
    return filesIn(annotSidecarDir(), qmrStableHash(doc) + "__");
}
// Snapshots lie in one folder per document, named by the hash of its path, so no prefix is needed.
Files snapshotsOf(const std::string &doc) {
    return filesIn(fs::path(versionStoreRoot()) / qmrStableHash(doc));
}

// The result points into `rows` and holds only as long as that vector lives unchanged; null means
// the path has no row.
const HistoryRow *rowOf(const std::vector<HistoryRow> &rows, const std::string &path) {
    for (const auto &row : rows)
        if (row.path == path)
            return &row;
    return nullptr;
}

bool contains(const std::vector<std::string> &list, const std::string &item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The path of one end of the link with this id, or "" when there is none.
std::string endOf(const std::string &id, const char *side) {
    // The first link with the id decides. `side` must be a key the link has, "a" or "b", since a
    // const JSON object cannot add a missing one.
    for (const auto &link : loadLinks())
        if (link.value("id", "") == id)
            return linkEndPath(link[side]).value_or("");
    return "";
}

class DocumentPastTest : public ::testing::Test {
protected:
    void SetUp() override { prepare(); }
    void TearDown() override {
        // The observer is global and may hold references to a test's locals, so it must be gone
        // before the next test moves anything.
        PastMove::setStepObserver({});
        HistoryStore::resetForTesting();
    }

    // A fresh home where Report.pdf has a past in every store and has just
    // been renamed to Final.pdf. With `earlierFinal`, an earlier Final.pdf
    // left a past of its own: a snapshot, a stale sidecar, a history row.
    void prepare(bool earlierFinal = false) {
        // Tests call this again after SetUp, some once per loop round, so it has to undo all that
        // an earlier round left. The history is reset only after the home and the dispatcher are
        // replaced, so that it starts from the new ones.
        PastMove::setStepObserver({});
        qmtest::resetTestHome();
        dispatcher = qmtest::ManualDispatcher::install();
        HistoryStore::resetForTesting();
        docs = qmtest::makeScratchDir("docs");
        doc = (docs / "Report.pdf").string();
        renamed = (docs / "Final.pdf").string();
        other = (docs / "Other.pdf").string();
        // The text is 11 bytes long. Together with the time set below this gives the signature
        // 1700000000-11, which makes the first sidecar in `notes` the current one and the other,
        // 1600000000-3, a stale one.
        write(doc, "%PDF report");
        setMtime(doc, 1700000000);
        write(other, "%PDF other");

        notes = {{"1700000000-11.pdf", "%PDF notes now"}, {"1600000000-3.pdf", "%PDF notes then"}};
        for (const auto &[sig, content] : notes)
            write(fs::path(annotSidecarDir()) / (qmrStableHash(doc) + "__" + sig), content);
        // Proves that the hand-built name is the one the sidecar code looks for; otherwise the
        // later checks would be about files it does not know.
        ASSERT_TRUE(annotSidecarExists(doc));
        versions = {{"1690000000-9__Report.pdf", "v1"}, {"1695000000-10__Report.pdf", "v2"}};
        for (const auto &[name, content] : versions)
            write(fs::path(versionStoreDir(doc)) / name, content);
        // "mine" has the document at one end only, and "theirs" does not touch it at all, so a
        // move must change exactly one of the four ends.
        ASSERT_TRUE(
            saveLinks(
                json::array({
                    {{"id", "mine"},
                     {"a", {{"path", doc}, {"page", 1}}},
                     {"b", {{"path", other}, {"page", 2}}}},
                    {{"id", "theirs"}, {"a", {{"path", other}}}, {"b", {{"path", other + "x"}}}},
                }))
                .ok);
        // Two openings make one row with count 2, first 100 and last 300, the numbers the tests
        // expect after the move.
        HistoryStore::record(doc, false, "open", 100);
        HistoryStore::record(doc, false, "open", 300);
        HistoryStore::record(other, false, "open", 200);
        // None of these names collides with one of the document's own, so a merge can keep both
        // sets in full.
        if (earlierFinal) {
            write(fs::path(versionStoreDir(renamed)) / "1500000000-4__Final.pdf", "old final");
            write(fs::path(annotSidecarDir()) / (qmrStableHash(renamed) + "__1500000000-4.pdf"),
                  "%PDF old");
            HistoryStore::record(renamed, false, "recent", 50);
        }
        // Recordings wait on the queue until the dispatcher runs. Without this the flush below
        // would find no rows to write.
        dispatcher->runUntilIdle();
        HistoryStore::setFavorite(doc, true);
        HistoryStore::setPinned(doc, true);
        HistoryStore::flushNow();
        // Comes last, when every store knows the old path. A rename keeps size and modification
        // time, so the signature 1700000000-11 still fits the file under its new name.
        fs::rename(doc, renamed);
    }

    // Reads the history afresh from its files, as a new process would.
    void reopenHistory() { HistoryStore::resetForTesting(); }

    // True only if both sidecars are there with their content; a half-finished move therefore
    // counts as not being at either path.
    bool notesAt(const std::string &path) { return holdsAll(sidecarsOf(path), notes); }
    bool versionsAt(const std::string &path) { return holdsAll(snapshotsOf(path), versions); }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path docs;
    std::string doc, renamed, other;
    Files notes, versions;
};

TEST_F(DocumentPastTest, EveryStoreFollowsTheRenamedDocumentAndASecondMoveChangesNothing) {
    const auto outcome = DocumentPast::moveAll(doc, renamed);
    EXPECT_TRUE(outcome.ok());
    // Only Report.pdf is counted; Other.pdf shares a link with it but is not moved.
    EXPECT_EQ(outcome.documents, 1u);

    EXPECT_TRUE(notesAt(renamed));
    EXPECT_TRUE(sidecarsOf(doc).empty());
    EXPECT_TRUE(annotSidecarExists(renamed)) << "the document's state is unchanged by the rename";
    // The current sidecar is the one served under the new name too, which shows that its signature
    // was carried over unchanged.
    EXPECT_EQ(annotServedPath(renamed), annotSidecarPath(renamed));
    // Of the two sidecars moved, only the one signed 1600000000-3 does not match the file.
    EXPECT_EQ(annotStaleSidecars(renamed).size(), 1u);

    EXPECT_TRUE(versionsAt(renamed));
    EXPECT_EQ(listVersionSnapshots(renamed).size(), 2u);
    EXPECT_TRUE(listVersionSnapshots(doc).empty());

    EXPECT_EQ(endOf("mine", "a"), renamed);
    // The far end of the moved link and the unrelated link must keep their paths.
    EXPECT_EQ(endOf("mine", "b"), other);
    EXPECT_EQ(endOf("theirs", "a"), other);
    EXPECT_EQ(linksInvolving(renamed).size(), 1u);

    // Written through, not only in memory.
    reopenHistory();
    auto rows = HistoryStore::all();
    EXPECT_EQ(rowOf(rows, doc), nullptr);
    const HistoryRow *row = rowOf(rows, renamed);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->name, "Final.pdf");
    // The count stays 2: a move is not an opening and adds none.
    EXPECT_EQ(row->count, 2);
    EXPECT_EQ(row->first, 100);
    EXPECT_EQ(row->last, 300);
    EXPECT_NE(rowOf(rows, other), nullptr);
    EXPECT_EQ(HistoryStore::favorites(), std::vector<std::string>{renamed});
    EXPECT_EQ(HistoryStore::pinnedPaths(), std::vector<std::string>{renamed});

    // Both files are kept as bytes before the second call. With nothing left under the old path,
    // that call must succeed and leave them identical.
    const auto links = platform::FileIO::read(linksStorePath());
    const auto history = platform::FileIO::read(platform::Paths::supportDir() / "history.json");
    EXPECT_TRUE(DocumentPast::moveAll(doc, renamed).ok());
    EXPECT_TRUE(notesAt(renamed));
    EXPECT_TRUE(versionsAt(renamed));
    EXPECT_EQ(platform::FileIO::read(linksStorePath()), links);
    EXPECT_EQ(platform::FileIO::read(platform::Paths::supportDir() / "history.json"), history);
}

TEST_F(DocumentPastTest, TheNewPathsOwnPastIsMergedAndItsStaleNoteKept) {
    // Replaces the state made by SetUp with one where the new path has a past as well.
    prepare(true);
    ASSERT_TRUE(DocumentPast::moveAll(doc, renamed).ok());

    EXPECT_TRUE(versionsAt(renamed));
    // The earlier file's snapshot stands beside the two that were moved in.
    EXPECT_EQ(snapshotsOf(renamed).count("1500000000-4__Final.pdf"), 1u);
    // After the merge the old path's folder itself must be gone, not just emptied.
    EXPECT_FALSE(fs::exists(fs::path(versionStoreRoot()) / qmrStableHash(doc)));
    EXPECT_TRUE(notesAt(renamed));
    // Two sidecars from Report.pdf and the stale one that Final.pdf already had make three.
    EXPECT_EQ(sidecarsOf(renamed).size(), 3u);

    reopenHistory();
    const HistoryRow *row = rowOf(HistoryStore::all(), renamed);
    ASSERT_NE(row, nullptr);
    // The rows are joined: 2 + 1 openings, the smaller first time, 50 against 100, and the larger
    // last time, 300 against 50.
    EXPECT_EQ(row->count, 3) << "the earlier opening of that name counts too";
    EXPECT_EQ(row->first, 50);
    EXPECT_EQ(row->last, 300);
}

TEST_F(DocumentPastTest, AMovedFolderTakesThePastOfEveryDocumentBelowIt) {
    const fs::path caseDir = docs / "Case";
    // The name begins with the moved folder's whole name, so a plain prefix comparison without the
    // separator would carry this folder along.
    const fs::path sibling = docs / "Case 2";
    // One level further down than the folder's own files, so the move has to reach below its
    // direct children.
    const std::string inner = (caseDir / "Sub" / "Memo.pdf").string();
    const std::string outside = (sibling / "Memo.pdf").string();
    write(inner, "%PDF memo");
    write(outside, "%PDF other memo");
    // Both snapshots have the same name and differ only in content, so a mix-up between the two
    // documents would show.
    write(fs::path(versionStoreDir(inner)) / "1700000000-9__Memo.pdf", "memo v1");
    write(fs::path(versionStoreDir(outside)) / "1700000000-9__Memo.pdf", "sibling v1");
    ASSERT_TRUE(
        saveLinks(
            json::array({{{"id", "inner"}, {"a", {{"path", inner}}}, {"b", {{"path", outside}}}}}))
            .ok);
    // The folder has a row of its own, which must move along with the rows of the documents below
    // it.
    HistoryStore::record(caseDir.string(), true, "open", 10);
    HistoryStore::record(inner, false, "open", 20);
    HistoryStore::record(outside, false, "open", 30);
    dispatcher->runUntilIdle();

    const fs::path moved = docs / "Archive" / "Case";
    // A rename does not create missing parents, so the target's parent must exist first.
    fs::create_directories(moved.parent_path());
    fs::rename(caseDir, moved);
    const std::string innerNow = (moved / "Sub" / "Memo.pdf").string();
    // The old path is given with a trailing slash and the new one without, and both must still be
    // taken as the same kind of folder path.
    const auto outcome = DocumentPast::moveAll(caseDir.string() + "/", moved.string());
    EXPECT_TRUE(outcome.ok());

    // Compared for equality, not with holdsAll: nothing may be added to the moved document's
    // snapshots.
    EXPECT_EQ(snapshotsOf(innerNow), (Files{{"1700000000-9__Memo.pdf", "memo v1"}}));
    EXPECT_TRUE(snapshotsOf(inner).empty());
    EXPECT_EQ(snapshotsOf(outside), (Files{{"1700000000-9__Memo.pdf", "sibling v1"}}))
        << "a folder whose name only begins like the moved one keeps its past";
    EXPECT_EQ(endOf("inner", "a"), innerNow);
    // This link has one end inside the moved folder and one in the sibling, so its ends must be
    // judged separately.
    EXPECT_EQ(endOf("inner", "b"), outside);
    reopenHistory();
    auto rows = HistoryStore::all();
    EXPECT_NE(rowOf(rows, moved.string()), nullptr);
    EXPECT_NE(rowOf(rows, innerNow), nullptr);
    EXPECT_NE(rowOf(rows, outside), nullptr);
    EXPECT_EQ(rowOf(rows, caseDir.string()), nullptr);
    EXPECT_EQ(rowOf(rows, inner), nullptr);
}

TEST_F(DocumentPastTest, AStoreThatCannotBeWrittenKeepsTheOldPathWhileTheOthersMove) {
    struct Case {
        // The constant naming the store; it is also the text expected in the outcome's list of
        // failures.
        const char *store;
        // Puts an obstacle where the store must write. It reads the fixture's paths when it is
        // called, so it uses those of the current round.
        std::function<void()> block;
    };
    const std::vector<Case> cases = {
        // A folder where the current sidecar's new name goes.
        {DocumentPast::kNotes,
         [&] {
             // Only the current sidecar's target is taken, yet the stale one must stay behind too:
             // the store moves whole or not at all.
             fs::create_directories(fs::path(annotSidecarDir()) /
                                    (qmrStableHash(renamed) + "__1700000000-11.pdf"));
         }},
        // A file where the new document folder goes.
        {DocumentPast::kVersions,
         [&] { write(fs::path(versionStoreRoot()) / qmrStableHash(renamed), "not a folder"); }},
        // A folder where history.json's temporary file goes.
        {DocumentPast::kHistory,
         [&] { fs::create_directories(platform::Paths::supportDir() / "history.json.tmp" / "x"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.store);
        prepare();
        // Must follow prepare, which starts from a fresh home and would drop the obstacle.
        c.block();
        // Read after the obstacle is in place and before the move, to show later that a failed
        // write left the bytes alone.
        const auto history = platform::FileIO::read(platform::Paths::supportDir() / "history.json");
        const auto outcome = DocumentPast::moveAll(doc, renamed);
        // The list must name the blocked store and no other, so one failure may not stop the
        // stores that come after it.
        EXPECT_EQ(outcome.failed, std::vector<std::string>{c.store});
        // Made into strings so that the comparisons below go by text; two `const char *` values
        // would be compared by address.
        const std::string notesStore = DocumentPast::kNotes,
                          versionsStore = DocumentPast::kVersions;
        EXPECT_EQ(notesAt(doc), c.store == notesStore);
        // The folder planted under the new name does not count here, since filesIn takes regular
        // files only.
        EXPECT_EQ(notesAt(renamed), c.store != notesStore);
        EXPECT_EQ(versionsAt(doc), c.store == versionsStore);
        EXPECT_EQ(versionsAt(renamed), c.store != versionsStore);
        // No case blocks the links, so they must follow the document in every round.
        EXPECT_EQ(endOf("mine", "a"), renamed);
        const bool historyKept = c.store == std::string(DocumentPast::kHistory);
        if (historyKept) {
            EXPECT_EQ(platform::FileIO::read(platform::Paths::supportDir() / "history.json"),
                      history);
        }
        // Drops what is in memory, so that the rows checked next come from the file.
        reopenHistory();
        auto rows = HistoryStore::all();
        EXPECT_EQ(rowOf(rows, doc) != nullptr, historyKept);
        EXPECT_EQ(rowOf(rows, renamed) != nullptr, !historyKept);
        // Favorites have a file of their own but go with the history rows: when history.json
        // cannot be written, they keep the old path as well.
        EXPECT_EQ(HistoryStore::favorites(), std::vector<std::string>{historyKept ? doc : renamed});
        fs::remove_all(platform::Paths::supportDir() / "history.json.tmp");
    }
}

// Every step of a move, the process stopped there (a crash as far as the
// files know): each store holds the whole past under the old path or under
// the new one.
TEST_F(DocumentPastTest, AProcessStoppedAtAnyStepLeavesEachStoreWholeUnderOnePath) {
    // The earlier Final.pdf is needed so that the move passes through the merging steps too.
    prepare(true);
    std::vector<std::string> steps;
    // A first, undisturbed run collects the step names in order; their number then sets how many
    // processes are stopped below.
    PastMove::setStepObserver([&](std::string_view step) { steps.emplace_back(step); });
    ASSERT_TRUE(DocumentPast::moveAll(doc, renamed).ok());
    PastMove::setStepObserver({});
    // Guards the loop that follows: if steps were no longer reported, it would run fewer rounds,
    // or none, and still pass.
    for (const char *step : {"notes.named", "notes.named-all", "notes.removed", "versions.named",
                             "versions.merged", "history.rows", "history.favorites", "history"})
        ASSERT_TRUE(contains(steps, step)) << step;

    for (size_t stopAt = 0; stopAt < steps.size(); ++stopAt) {
        SCOPED_TRACE("stopped at step " + std::to_string(stopAt) + ", " + steps[stopAt]);
        // The state is rebuilt as for the first run, so that step number `stopAt` falls at the
        // same place in the move.
        prepare(true);
        // The child inherits the prepared stores in memory and shares the files, so what it writes
        // is seen by the parent while its memory is not.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            size_t reached = 0;
            PastMove::setStepObserver([&](std::string_view) {
                // `_exit` runs no destructors or exit handlers, so nothing gets flushed or tidied
                // up on the way out. With stopAt 2 the child ends inside the third report.
                if (reached++ == stopAt)
                    ::_exit(0);
            });
            // If the move finishes without reaching the step, the child ends with status 3, which
            // the parent tells apart from the 0 of a stop.
            DocumentPast::moveAll(doc, renamed);
            ::_exit(3);
        }
        int status = 0;
        // The parent must wait before it looks at the files, or it would read them in the middle
        // of the move.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the step was not reached";

        // Both sides may be true at once, when the files already have their new names and the old
        // ones are not yet removed. Only a past complete under neither path is a failure.
        EXPECT_TRUE(notesAt(doc) || notesAt(renamed));
        EXPECT_TRUE(versionsAt(doc) || versionsAt(renamed));
        const std::string end = endOf("mine", "a");
        EXPECT_TRUE(end == doc || end == renamed) << end;
        // The parent still holds the history from before the move and must read what the child
        // left on disk.
        reopenHistory();
        auto rows = HistoryStore::all();
        const HistoryRow *moved = rowOf(rows, renamed);
        // Final.pdf had a row before the move, so finding one proves nothing. Once the old row is
        // gone, the new one must show the joined count, 2 + 1 = 3.
        EXPECT_TRUE(rowOf(rows, doc) || (moved && moved->count == 3));
        EXPECT_TRUE(contains(HistoryStore::favorites(), doc) ||
                    contains(HistoryStore::favorites(), renamed));
        EXPECT_TRUE(contains(HistoryStore::pinnedPaths(), doc) ||
                    contains(HistoryStore::pinnedPaths(), renamed));
    }
}

} // namespace
