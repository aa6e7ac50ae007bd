// A folder review in a real review window, as a person starts one, hands its
// group to the real group-writer page in the bridge's hidden view: the sync
// service on loopback receives one sealed group record and the three
// documents; reviewing the folder again in another tab adds nothing.
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/pairing/PairingV2.h"
#include "app/accounts/sync/GroupIdentity.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/ConfigDocument.h"
#include "platform/Defaults.h"
#include "platform/crypto/Aead.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/FakeSyncService.h"
#include "platform/testing/PdfFixture.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;

const std::string kLibraryCode = "HJKM-NPQR-STUV-WX23";

class GroupSyncReview : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        unsetenv("QMR_TEST");
        secrets = qmtest::FakeSecretStore::install();
        ASSERT_TRUE(PairCode::adopt(kLibraryCode));
        platform::Defaults::standard().set("syncServiceOrigin", sync.origin());
        cfgSetBool("library_sync", true);
    }
    void TearDown() override {
        platform::Defaults::standard().remove("syncServiceOrigin");
        ReaderDesktopTest::TearDown();
        secrets.reset();
    }

    // A review tab of `folder`, started as the opening routes start one.
    std::shared_ptr<ReviewWC> review(const fs::path &folder) {
        const fs::path start = qmtest::makeScratchDir("group-review-start") / "start.html";
        if (!platform::FileIO::writeAtomic(start, "<!doctype html><title>start</title>").ok)
            return nullptr;
        auto wc = ReviewWC::create(platform::fileURLForPath(start.string()));
        windows.push_back(wc);
        wc->loadReview({folder.string()}, std::nullopt);
        return wc;
    }

    std::shared_ptr<qmtest::FakeSecretStore> secrets;
    qmtest::FakeSyncService sync;
};

} // namespace

TEST_F(GroupSyncReview, ReviewingThreePdfsWritesOneSealedGroupAndTheDocumentsOnce) {
    const fs::path folder = qmtest::makeScratchDir("group-review") / "Lease papers";
    fs::create_directories(folder);
    std::vector<std::string> ids;
    for (const char *name : {"Lease.pdf", "Addendum.pdf", "Inventory.pdf"}) {
        const fs::path file = qmtest::PdfFixture::pages(1).info(name).write(folder / name);
        ids.push_back(GroupIdentity::docId(file.string()).value_or(""));
    }
    const auto keys = PairingV2::derive(kLibraryCode);
    ASSERT_TRUE(keys);
    const std::string groupRecord = "group:" + GroupIdentity::groupId(ids);

    ASSERT_TRUE(review(folder));
    auto arrived = [&] {
        auto records = sync.records(keys->token);
        return records.count(groupRecord) && records.count(ids[0]) && records.count(ids[1]) &&
               records.count(ids[2]);
    };
    ASSERT_TRUE(qmtest::gtk::pumpUntil(arrived, 90)) << "stored: " << sync.storedWrites().size();

    // The group record opens with the library's file key, under its own name only.
    const std::string blob = sync.records(keys->token).at(groupRecord);
    auto plain = PairingV2::openBlob(blob, groupRecord, keys->fileKey);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(PairingV2::openBlob(blob, "group:other", keys->fileKey));
    const auto group = nlohmann::json::parse(*plain);
    EXPECT_EQ(group.value("name", ""), "Lease papers");
    auto docs = group.value("docs", std::vector<std::string>{});
    std::sort(docs.begin(), docs.end());
    auto sortedIds = ids;
    std::sort(sortedIds.begin(), sortedIds.end());
    EXPECT_EQ(docs, sortedIds);
    // Each document is its file's bytes, sealed under its id.
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string stored = sync.records(keys->token).at(ids[i]);
        ASSERT_GT(stored.size(), 33u);
        auto bytes = platform::crypto::aes256GcmOpen(
            keys->fileKey, stored.substr(5, 12), stored.substr(17, stored.size() - 33),
            stored.substr(stored.size() - 16), "QMRE2|" + ids[i]);
        ASSERT_TRUE(bytes) << ids[i];
        EXPECT_EQ(GroupIdentity::sha256Hex(*bytes),
                  ids[i].substr(std::string("doc:sha256:").size()));
    }

    // The same folder in another tab: no document goes up again.
    const auto before = sync.records(keys->token);
    const size_t writesBefore = sync.storedWrites().size();
    ASSERT_TRUE(review(folder));
    qmtest::gtk::pumpUntil([] { return false; }, 5);
    const std::vector<std::string> writes = sync.storedWrites();
    const std::vector<std::string> again(writes.begin() + long(writesBefore), writes.end());
    for (const auto &write : again)
        EXPECT_EQ(write, keys->token + "|" + groupRecord) << "only the new tab's group record";
    auto after = sync.records(keys->token);
    ASSERT_EQ(after.size(), before.size());
    for (const auto &[name, blobBefore] : before)
        EXPECT_TRUE(after.count(name)) << name;
}
