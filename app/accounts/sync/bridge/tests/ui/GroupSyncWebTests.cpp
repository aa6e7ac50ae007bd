// The real group-writer page in the bridge's hidden view against the sync
// service on loopback: the group record and the documents arrive sealed under
// the library's file key, a second run sends nothing, a version 1 library
// gets nothing, and the page reaches no origin but the sync service's.
#include "app/accounts/pairing/PairingV2.h"
#include "app/accounts/sync/GroupIdentity.h"
#include "app/accounts/sync/bridge/GroupSyncBridge.h"
#include "app/support/ConfigDocument.h"
#include "app/support/EngineLocators.h"
#include "app/support/ProcessValues.h"
#include "platform/Defaults.h"
#include "platform/crypto/Aead.h"
#include "platform/crypto/Digest.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/FakeSyncService.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using nlohmann::json;

// The dashes and lower case are one way to type the code; the sealing test below enters the same
// letters with spaces and gets them back upper-cased with the separators removed.
const std::string kV2Code = "abcd-efgh-jkmn-pq23";

// A small PDF of `pages` pages whose text makes its bytes its own.
std::string groupSyncWebPdf(int pages, const std::string &mark) {
    // The mark goes into a comment line near the top, so two files with the same page count still
    // differ in bytes and therefore in content id.
    std::string pdf = "%PDF-1.4\n% " + mark + "\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string &body) {
        // The offset is taken before the object's text is appended, and the list's new length
        // doubles as the object number, so numbers run from 1 in call order. The catalog must
        // therefore be made first and the page tree second, because the "2 0 R" and "1 0 R"
        // references are fixed text.
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    // Pages follow the catalog and the tree, so their numbers start at 3: two pages give "3 0 R 4
    // 0 R ".
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(3 + i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i)
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    std::size_t xref = pdf.size();
    // The count includes the free entry 0, so a one-page file with three objects writes "0 4".
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        // Each entry is exactly 20 bytes, with the offset padded to ten digits. With the mark
        // "member 1" the first object starts at 20 (9 bytes of header line, 11 of comment line)
        // and is written as 0000000020. The padding needs offsets of at most ten digits.
        std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The plaintext bytes of a stored blob, opened for `record` (binary too).
std::optional<std::string> openStored(const std::string &blob, const std::string &record,
                                      const std::string &key) {
    // The layout is a 5-byte magic, a 12-byte nonce, the ciphertext and a 16-byte tag, so 33 bytes
    // are overhead. A blob of just that length would hold an empty plaintext and is turned down
    // too.
    if (blob.size() <= 33 || blob.compare(0, 5, "QMRE2") != 0)
        return std::nullopt;
    // The record name is passed as associated data, so a blob opens only under the name it was
    // sealed for; one moved to another record fails authentication.
    return platform::crypto::aes256GcmOpen(key, blob.substr(5, 12),
                                           blob.substr(17, blob.size() - 33),
                                           blob.substr(blob.size() - 16), "QMRE2|" + record);
}

// Each test gets its own loopback service, and SetUp points the sync origin setting at it before a
// bridge or page exists. Work on the page finishes only while the main loop runs, which is why the
// tests wait through pumpUntil and not by sleeping.
class GroupSyncWeb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        setProcessValues();
        bound = platform::gtk::bindMainQueue();
        platform::Defaults::standard().set("syncServiceOrigin", sync.origin());
        cfgSetBool("library_sync", true);
        page = groupWriterHTMLPath();
        ASSERT_TRUE(std::filesystem::exists(page)) << page;
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when the queue was never bound, so the flag
        // decides whether there is anything to undo.
        if (bound)
            platform::gtk::unbindMainQueue();
    }

    // The group-writer page on its own in a hidden view like the bridge's,
    // loaded; null when it did not load.
    std::shared_ptr<platform::gtk::GtkWebView> loadedPage() {
        platform::WebViewConfig config;
        config.width = 8;
        config.height = 8;
        config.unprivileged = true;
        auto view = std::make_shared<platform::gtk::GtkWebView>(config);
        bool loaded = false;
        view->setLoadFinishedHandler([&](const std::string &) { loaded = true; });
        view->loadUrl(GroupSyncBridge::pageAddress(page, sync.origin()));
        if (!qmtest::gtk::pumpUntil([&] { return loaded; }, 60))
            return nullptr;
        // The handler holds a reference to the local flag, so it has to be removed before the view
        // outlives this function.
        view->setLoadFinishedHandler({});
        return view;
    }

    // Every bridge made here logs into the same list, so in a test with two bridges an empty list
    // speaks for both.
    std::shared_ptr<GroupSyncBridge> makeBridge() {
        return std::make_shared<GroupSyncBridge>(
            std::make_shared<platform::gtk::GtkWebViewFactory>(), page,
            [this](const std::string &line) { logged.push_back(line); });
    }

    qmtest::FakeSyncService sync;
    bool bound = false;
    std::string page;
    std::vector<std::string> logged;
};

TEST_F(GroupSyncWeb, TheGroupAndItsDocumentsReachTheLibrarySealedAndOnlyOnce) {
    auto keys = PairingV2::derive(kV2Code);
    ASSERT_TRUE(keys);
    const std::string lib = keys->token;
    auto folder = qmtest::makeScratchDir("groupsync-web");
    std::vector<GroupSyncBridge::Member> members;
    std::vector<std::string> ids;
    std::map<std::string, std::string> bytesOf;
    // Page count, file name and position move together: ids[0] is "member 1.pdf" with one page.
    // The docinfo check below relies on this when it expects i + 1 for both.
    for (int pages : {1, 2, 3}) {
        auto path = folder / ("member " + std::to_string(pages) + ".pdf");
        std::string bytes = groupSyncWebPdf(pages, "member " + std::to_string(pages));
        std::ofstream(path, std::ios::binary) << bytes;
        auto id = GroupIdentity::docId(path.string());
        ASSERT_TRUE(id);
        members.emplace_back(path.string(), *id);
        ids.push_back(*id);
        bytesOf[*id] = bytes;
    }
    const std::string groupId = GroupIdentity::groupId(ids);

    auto bridge = makeBridge();
    bridge->write("Case files", ids, kV2Code, lib, groupId, false);
    bridge->publishThumbs({{{"id", ids[0]}, {"b64", "/9j/4AAQ"}}}, kV2Code, lib);
    bridge->publishDocs(members, kV2Code, lib);
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            // The group record is looked up at the service itself, while documents and the cover
            // are asked of the bridge. Only ids[0] was given a cover.
            return bridge->docAlreadyPublished(ids[0]) && bridge->docAlreadyPublished(ids[1]) &&
                   bridge->docAlreadyPublished(ids[2]) && bridge->thumbAlreadyPublished(ids[0]) &&
                   sync.records(lib).count("group:" + groupId);
        },
        120))
        << (logged.empty() ? "" : logged.back());
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(logged.empty()) << logged.front();

    auto records = sync.records(lib);
    // One group record, a document and a docinfo record for each of three members, and one cover:
    // 8 in all.
    EXPECT_EQ(records.size(), 1u + 3u * 2u + 1u);
    auto group =
        PairingV2::openBlob(records.at("group:" + groupId), "group:" + groupId, keys->fileKey);
    ASSERT_TRUE(group);
    EXPECT_EQ(
        json::parse(*group),
        (json{{"groupId", groupId}, {"name", "Case files"}, {"docs", ids}, {"deleted", false}}));
    // The same blob and key under another record name must not open, which shows that the name is
    // bound into the seal.
    EXPECT_FALSE(PairingV2::openBlob(records.at("group:" + groupId), "group:other", keys->fileKey));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(openStored(records.at(ids[i]), ids[i], keys->fileKey), bytesOf[ids[i]]);
        auto info = openStored(records.at("docinfo:" + ids[i]), "docinfo:" + ids[i], keys->fileKey);
        ASSERT_TRUE(info);
        EXPECT_EQ(json::parse(*info), (json{{"name", "member " + std::to_string(i + 1) + ".pdf"},
                                            {"pages", int(i) + 1}}));
    }
    // The eight base64 characters sent decode to these six bytes. The explicit length is needed
    // because the fifth byte is zero and would end a C string early.
    EXPECT_EQ(openStored(records.at("thumb:" + ids[0]), "thumb:" + ids[0], keys->fileKey),
              std::string("\xff\xd8\xff\xe0\x00\x10", 6));

    // Again in this run: the bridge knows, and the page hears nothing.
    const auto writes = sync.storedWrites().size();
    const auto requests = sync.http().requests().size();
    bridge->publishDocs(members, kV2Code, lib);
    // The condition is never true, so this runs the loop for the full half second and gives a
    // stray request time to show up; the false result is expected.
    qmtest::gtk::pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(sync.http().requests().size(), requests);

    // After a restart the page asks the library once, and uploads nothing.
    auto restarted = makeBridge();
    // A new bridge has no memory of what the first one published, so it has to learn from the
    // service that the documents are already there.
    restarted->publishDocs(members, kV2Code, lib);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return restarted->docAlreadyPublished(ids[2]); }, 60));
    qmtest::gtk::pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(sync.storedWrites().size(), writes);
    int queries = 0;
    for (const auto &request : sync.http().requestsTo("/v1/missing"))
        queries += request.method == "POST";
    // One query from the first run and one from the restart. Counting only POST leaves out the
    // browser's OPTIONS preflights to the same path.
    EXPECT_EQ(queries, 2);
    for (const auto &request : sync.http().requests()) {
        // A preflight carries no Authorization header, so only the real requests can be held to
        // the library's token.
        if (request.method != "OPTIONS") {
            EXPECT_EQ(request.header("authorization"), "Bearer " + lib) << request.path;
        }
    }
    EXPECT_TRUE(logged.empty());
}

TEST_F(GroupSyncWeb, AVersion1LibraryGetsNoRecordsAndNoRequests) {
    const std::string v1Code = "ABCDEFGH";
    auto lib = GroupIdentity::deriveLibrary(v1Code);
    ASSERT_TRUE(lib);
    auto folder = qmtest::makeScratchDir("groupsync-v1");
    auto path = folder / "one.pdf";
    std::ofstream(path, std::ios::binary) << groupSyncWebPdf(1, "v1");
    auto id = GroupIdentity::docId(path.string());
    ASSERT_TRUE(id);

    auto bridge = makeBridge();
    bridge->write("Case", {*id}, v1Code, *lib, "grp-1", false);
    bridge->publishThumbs({{{"id", *id}, {"b64", "/9j/4AAQ"}}}, v1Code, *lib);
    bridge->publishDocs({{path.string(), *id}}, v1Code, *lib);
    // Three lines are due, one from each of the three calls above. The short wait that follows
    // would expose an extra line or a late request.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return logged.size() >= 3; }, 120));
    qmtest::gtk::pumpUntil([] { return false; }, 0.3);
    // The three calls may report in any order, so the lines are sorted to match the alphabetical
    // list expected below.
    std::sort(logged.begin(), logged.end());
    // The page's error as the web view reports it.
    const std::string why =
        "Error: This library was made with a version 1 pair code; the online library "
        "takes records only from version 2 codes, so nothing was written";
    EXPECT_EQ(logged, (std::vector<std::string>{"Quillmar cover backfill error: " + why,
                                                "Quillmar group sync error: " + why,
                                                "Quillmar member sync: library read failed"}));
    EXPECT_TRUE(sync.http().requests().empty());
    EXPECT_TRUE(sync.records(*lib).empty());
    EXPECT_TRUE(sync.storedWrites().empty());
    // A refused document must not be remembered as published.
    EXPECT_FALSE(bridge->docAlreadyPublished(*id));
}

TEST_F(GroupSyncWeb, ThePageConnectsToTheSyncServiceAndNowhereElse) {
    qmtest::FakeHttpService elsewhere;
    elsewhere.route("GET", "/probe", [](const qmtest::FakeRequest &) {
        auto reply = qmtest::FakeReply::json(200, "{}");
        reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
        return reply;
    });
    sync.setUsage("qm2-probe", 4);
    auto view = loadedPage();
    ASSERT_TRUE(view);

    auto fetchFrom = [&](const std::string &url) {
        std::optional<platform::ScriptResult> result;
        // fetch rejects only when no usable response arrives; an HTTP error status would still
        // come back as a number. "blocked" therefore never stands for a plain 4xx or 5xx answer.
        view->callAsyncJavaScript(
            "try { const r = await fetch(url, {headers: {'Authorization': 'Bearer qm2-probe'}});"
            " return r.status; } catch (e) { return 'blocked'; }",
            json{{"url", url}}, [&](const platform::ScriptResult &r) { result = r; });
        EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return result.has_value(); }, 30));
        // After a timeout this is a null value, which equals neither 200 nor "blocked", so the
        // caller's check fails as well.
        return result ? result->value : json();
    };
    EXPECT_EQ(fetchFrom(sync.origin() + "/v1/usage"), 200);
    EXPECT_EQ(fetchFrom(elsewhere.url("/probe")), "blocked");
    // A cross-origin refusal could also yield "blocked" after contacting the server. An empty
    // request list shows that nothing left the page, not even a preflight.
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(sync.usageRequests(), std::vector<std::string>{"qm2-probe"});
}

TEST_F(GroupSyncWeb, ThePagesSealingPassesTheNativePairingSelfTest) {
    auto view = loadedPage();
    ASSERT_TRUE(view);

    std::optional<platform::ScriptResult> sealed;
    view->callAsyncJavaScript("return await window.__qmrSealVector(code, record, plain);",
                              json{{"code", "abcd efgh jkmn pq23"},
                                   {"record", "doc:sha256:0123"},
                                   {"plain", "Grüße, a sealed record ✓"}},
                              [&](const platform::ScriptResult &r) { sealed = r; });
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return sealed.has_value(); }, 60));
    ASSERT_TRUE(sealed->ok) << sealed->error;
    json vectors = sealed->value;
    ASSERT_TRUE(vectors.is_object());
    // The page reports the code in its normal form, without spaces and in upper case.
    EXPECT_EQ(vectors["code"], "ABCDEFGHJKMNPQ23");
    // A version 1 code's library id, computed here from its definition.
    vectors["v1_code"] = "ABCDEFGH";
    // The id is "qmr-" plus the first 32 of the digest's 64 hex digits, 36 characters together.
    // Hashing it here keeps the expected value independent of the pairing code under test.
    vectors["v1_token"] =
        "qmr-" + platform::crypto::sha256Hex("tessvale-link-q7:ABCDEFGH").substr(0, 32);
    auto file = qmtest::makeScratchDir("pair-vectors") / "vectors.json";
    std::ofstream(file) << vectors.dump();

    testing::internal::CaptureStdout();
    int status = PairingV2::selftestCLI(file.string());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << printed;
    // The newlines on both sides require "PASS all" to be a whole line with output before it, so
    // the words inside a longer line do not count.
    EXPECT_NE(printed.find("\nPASS all\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("FAIL"), std::string::npos) << printed;
}

} // namespace
