// When a review tab hands its group to group sync and what it hands over, on
// a manual clock with a recording target in place of the bridge.
#include "ReaderRoadTestUtil.h"
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/sync/GroupIdentity.h"
#include "app/review/core/GroupSyncTarget.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/PdfFixture.h"

#include <cstdlib>
#include <set>

namespace {

namespace fs = std::filesystem;

// Each callback of the target appends to a list here, so a test reads off what was handed over and
// how often. The documents are real PDF files in a scratch folder, because their ids depend on
// their bytes. The pairing code sits in a fake secret store, and a test can remove it to act as an
// unpaired computer.
class GroupSyncSchedulingTest : public ReaderRoadTest {
protected:
    struct Written {
        std::string name;
        std::vector<std::string> ids;
        std::string lib, groupId;
        bool deleted = true;
    };
    std::vector<Written> writes;
    std::vector<std::vector<GroupSyncTarget::ThumbItem>> thumbBatches;
    // One entry per call; the second half of each pair is the document's id.
    std::vector<std::vector<std::pair<std::string, std::string>>> docCalls;
    std::vector<std::string> thumbnailsMade; // paths rendered
    // Ids the target reports as already published; a test fills it to have their thumbnails
    // skipped.
    std::set<std::string> thumbsPublished;
    fs::path dir;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        // This computer's pairing code, kept where a person's is: the keyring.
        secrets = qmtest::FakeSecretStore::install();
        secrets->write(PairCode::kService, PairCode::kAccount, "ABCD2345");
        // The id cache is not part of the fixture, so it is emptied to keep results of an earlier
        // test out of this one.
        GroupIdentity::clearDocIdCache();
        dir = qmtest::makeScratchDir("group-sync");
        GroupSyncTarget t;
        t.write = [this](const std::string &name, const std::vector<std::string> &ids,
                         const std::string &, const std::string &lib, const std::string &groupId,
                         bool deleted) {
            writes.push_back({name, ids, lib, groupId, deleted});
        };
        t.publishThumbs = [this](const std::vector<GroupSyncTarget::ThumbItem> &items,
                                 const std::string &,
                                 const std::string &) { thumbBatches.push_back(items); };
        t.publishDocs = [this](const std::vector<std::pair<std::string, std::string>> &members,
                               const std::string &,
                               const std::string &) { docCalls.push_back(members); };
        t.thumbAlreadyPublished = [this](const std::string &id) {
            return thumbsPublished.count(id) > 0;
        };
        t.pageOneThumbnail = [this](const std::string &path) -> std::optional<std::string> {
            thumbnailsMade.push_back(path);
            return "jpeg:" + fs::path(path).filename().string();
        };
        setGroupSyncTarget(std::move(t));
    }
    void TearDown() override {
        // The callbacks capture this fixture, so the target is replaced while its members still
        // exist.
        setGroupSyncTarget({});
        secrets.reset();
        ReaderRoadTest::TearDown();
    }

    // A folder review tab over `folder` (its run already started).
    std::shared_ptr<ReviewWC> reviewTab(const fs::path &folder) {
        auto wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
        // Set by hand, since no review is run here; without it runGroupSync hands nothing over.
        wc->hasContent = true;
        wc->sourcePaths = {folder.string()};
        return wc;
    }
    // `count` distinct one-page PDFs in a new folder `name`.
    fs::path folderOf(const std::string &name, int count) {
        fs::path folder = dir / name;
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i)
            addPdf(folder, i);
        return folder;
    }
    // Files count from 0, so addPdf(folder, n) on a folder made with n files adds a new one and
    // does not overwrite.
    static void addPdf(const fs::path &folder, int i) {
        char file[32];
        std::snprintf(file, sizeof file, "doc-%03d.pdf", i);
        // The title differs, so every file has bytes of its own.
        qmtest::PdfFixture::pages(1).info("doc " + std::to_string(i)).write(folder / file);
    }
    void runAll() { d->runUntilIdle(); }
};

} // namespace

// Each call puts the wait back. The calls fall at 0, 0.25 and 0.5 s, so the run is due at 1.1 s:
// nothing has happened at 1.05 s, and one run has at 1.15 s.
TEST_F(GroupSyncSchedulingTest, SeveralCallsInHalfASecondRunOnce0_6SecondsAfterTheLast) {
    auto wc = reviewTab(folderOf("Lease", 2));
    wc->scheduleGroupSync();
    d->advance(platform::seconds(0.25));
    wc->scheduleGroupSync();
    d->advance(platform::seconds(0.25));
    wc->scheduleGroupSync();
    d->advance(platform::seconds(0.55));
    // Finishes whatever is ready at this moment, so an empty list means that the run has not
    // begun, not that it is still under way.
    runAll();
    EXPECT_TRUE(docCalls.empty()) << "nothing before 0.6 s after the last call";
    d->advance(platform::seconds(0.1));
    runAll();
    ASSERT_EQ(docCalls.size(), 1u);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].name, "Lease");
    EXPECT_FALSE(writes[0].deleted);
    // The fallback "?" turns a failed derivation into a plain mismatch instead of reading an empty
    // optional.
    EXPECT_EQ(writes[0].lib, GroupIdentity::deriveLibrary("ABCD2345").value_or("?"));
    EXPECT_EQ(writes[0].groupId, GroupIdentity::groupId(writes[0].ids));
    EXPECT_EQ(docCalls[0].size(), 2u);
}

// Four tabs that must hand over nothing: a reader, an organizer, one without content and, once the
// code is removed from the keyring, an ordinary one. The folder holds three PDFs, so a lack of
// members cannot be the reason.
TEST_F(GroupSyncSchedulingTest, ReaderAndToolTabsAndAComputerWithoutACodeHandNothingOver) {
    const fs::path folder = folderOf("Deeds", 3);
    auto reader = reviewTab(folder);
    reader->isReader = true;
    auto organizer = reviewTab(folder);
    organizer->isOrganize = true;
    auto empty = reviewTab(folder);
    empty->hasContent = false;
    // Calling runGroupSync directly skips the 0.6 s wait of scheduleGroupSync.
    for (auto *wc : {reader.get(), organizer.get(), empty.get()})
        wc->runGroupSync();
    runAll();
    secrets->remove(PairCode::kService, PairCode::kAccount);
    reviewTab(folder)->runGroupSync();
    runAll();
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(thumbnailsMade.empty()) << "the background part never ran";
    EXPECT_TRUE(docCalls.empty());
}

// One document makes no group, while two do, so no record is written. The thumbnail and the
// document still go out, and both must carry the same id or they could not be matched.
TEST_F(GroupSyncSchedulingTest, OnePdfGoesUpWithItsThumbnailButNoGroupRecord) {
    auto wc = reviewTab(folderOf("Single", 1));
    wc->runGroupSync();
    runAll();
    EXPECT_TRUE(writes.empty());
    ASSERT_EQ(thumbBatches.size(), 1u);
    ASSERT_EQ(thumbBatches[0].size(), 1u);
    EXPECT_EQ(thumbBatches[0][0].at("b64"), "jpeg:doc-000.pdf");
    ASSERT_EQ(docCalls.size(), 1u);
    EXPECT_EQ(thumbBatches[0][0].at("id"), docCalls[0][0].second);
    // rfind with position 0 returning 0 means that the id starts with this prefix.
    EXPECT_EQ(docCalls[0][0].second.rfind("doc:sha256:", 0), 0u);
}

// The tab keeps a signature of the group it last handled, so the second run has nothing to write.
// A third PDF changes the member ids, and with them the group id, which brings a second record.
TEST_F(GroupSyncSchedulingTest, AnUnchangedGroupIsWrittenOnceAndANewMemberWritesItAgain) {
    const fs::path folder = folderOf("Contracts", 2);
    auto wc = reviewTab(folder);
    wc->runGroupSync();
    runAll();
    wc->runGroupSync();
    runAll();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(docCalls.size(), 2u)
        << "the documents are offered every run; the bridge drops known ones";
    addPdf(folder, 2);
    wc->runGroupSync();
    runAll();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].ids.size(), 3u);
    EXPECT_NE(writes[1].groupId, writes[0].groupId);
}

// The signature is stored although no record goes out. Turning sync back on therefore writes
// nothing for the same members; the group has to change first.
TEST_F(GroupSyncSchedulingTest, WithSyncOffTheSignatureIsKeptAndNoRecordIsWritten) {
    cfgSetBool("library_sync", false);
    auto wc = reviewTab(folderOf("Off", 2));
    wc->runGroupSync();
    runAll();
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(wc->groupSyncSig.empty());
    // Thumbnails are still made; the bridge drops them and the documents itself.
    EXPECT_EQ(thumbnailsMade.size(), 2u);
    cfgSetBool("library_sync", true);
    wc->runGroupSync();
    runAll();
    EXPECT_TRUE(writes.empty()) << "the unchanged group was already signed for";
}

// Two limits apply: 200 of the 250 members are offered, and 60 thumbnails are considered. Two of
// those 60 are already published, so 60 - 2 = 58 are made; the skipped ones use up their places
// and no later member moves up.
TEST_F(GroupSyncSchedulingTest, AFolderOf250PdfsOffers200AndAtMost60Thumbnails) {
    const fs::path folder = folderOf("Big", 250);
    auto wc = reviewTab(folder);
    // Two members whose thumbnails the bridge already took are skipped.
    auto first = GroupIdentity::memberPDFs({folder.string()}, 200);
    // The first two members are chosen so that they fall among the 60 considered; further back,
    // the skip would not show in the count.
    thumbsPublished.insert(*GroupIdentity::docId(first[0]));
    thumbsPublished.insert(*GroupIdentity::docId(first[1]));
    wc->runGroupSync();
    runAll();
    ASSERT_EQ(docCalls.size(), 1u);
    EXPECT_EQ(docCalls[0].size(), 200u);
    EXPECT_EQ(thumbnailsMade.size(), 58u);
    ASSERT_EQ(thumbBatches.size(), 1u);
    EXPECT_EQ(thumbBatches[0].size(), 58u);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].name, "Big");
    EXPECT_EQ(writes[0].ids.size(), 200u);
}
