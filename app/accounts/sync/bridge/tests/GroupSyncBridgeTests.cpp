// The group sync bridge against a recording web view: queuing until the page
// has loaded, what each page call carries, one upload at a time with the size
// and content checks, the answers that count as success, thumbnail batches,
// and the library sync switch.
#include "app/accounts/sync/bridge/GroupSyncBridge.h"

#include "app/support/ConfigDocument.h"
#include "app/support/ProcessValues.h"
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/crypto/Digest.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Member = GroupSyncBridge::Member;
using nlohmann::json;

// The bridge hands the code and the library id through to the page as they are, so the tests only
// check that they arrive unchanged.
const std::string kCode = "ABCD-EFGH-JKMN-PQ23";
const std::string kLib = "qm2-0123456789abcdef0123456789abcdef";

// A one-page PDF whose content stream pads it to exactly `size` bytes.
std::string bridgeTestPdfOfSize(std::size_t size) {
    // Builds the whole file for a given padding. The total length depends on the padding twice
    // over: through the spaces themselves and through the digits of /Length and startxref.
    auto build = [](std::size_t padding) {
        std::string pdf = "%PDF-1.4\n";
        std::vector<std::size_t> offsets;
        auto object = [&](const std::string &body) {
            // The offset is noted before the object is appended, since the cross-reference table
            // needs the position of its first byte. The object's number is the count after the
            // push, so the first object is 1.
            offsets.push_back(pdf.size());
            pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
        };
        object("<< /Type /Catalog /Pages 2 0 R >>");
        object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
        object("<< /Length " + std::to_string(padding) + " >>\nstream\n" +
               std::string(padding, ' ') + "\nendstream");
        // Taken before the table is appended, because startxref must point at the word "xref".
        std::size_t xref = pdf.size();
        pdf += "xref\n0 5\n0000000000 65535 f \n";
        for (std::size_t offset : offsets) {
            // Offsets are padded to ten digits, which makes each table entry 20 bytes as the PDF
            // format requires. The table's size thus stays the same whatever the padding.
            std::string digits = std::to_string(offset);
            pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
        }
        pdf +=
            "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return pdf;
    };
    std::size_t padding = 0;
    // Corrects the padding until the length settles. For 31457280 bytes the first round overshoots
    // by 12, because /Length grows from 1 to 8 digits and startxref from 3 to 8; the second round
    // takes those 12 off and the rest add 0. The subtraction may wrap below zero, which unsigned
    // arithmetic undoes in the addition.
    for (int round = 0; round < 4; ++round)
        padding += size - build(padding).size();
    std::string pdf = build(padding);
    EXPECT_EQ(pdf.size(), size);
    return pdf;
}

// Has to produce the same form that the upload check compares with, or each test file would count
// as changed.
std::string bridgeTestIdOf(const std::string &bytes) {
    return "doc:sha256:" + platform::crypto::sha256Hex(bytes);
}

class GroupSyncBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProcessValues();
        // Queued work stands still until a test runs the dispatcher, which lets the tests look at
        // the state between two steps.
        dispatcher = qmtest::ManualDispatcher::install();
        // The trailing slash is deliberate input: the address expected in the first test carries
        // the origin without it.
        platform::Defaults::standard().set("syncServiceOrigin", "http://127.0.0.1:4321/");
        cfgSetBool("library_sync", true);
        folder = qmtest::makeScratchDir("groupsync");
        // No test writes this file. Only its path matters, for the address that is loaded and for
        // the navigation check.
        page = (folder / "engine" / "groupwriter.html").string();
        bridge = std::make_shared<GroupSyncBridge>(
            factory, page, [this](const std::string &line) { logged.push_back(line); });
    }

    // A file in the scratch folder and its member entry (id of its bytes).
    Member file(const std::string &name, const std::string &bytes) {
        auto path = folder / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bridge can read it.
        std::ofstream(path, std::ios::binary) << bytes;
        return {path.string(), bridgeTestIdOf(bytes)};
    }

    qmtest::FakeWebView &view() { return factory->last(); }
    std::vector<qmtest::FakeWebView::AsyncCall> &calls() { return view().asyncCalls; }
    // The page function a call named, from its body.
    static std::string functionOf(const qmtest::FakeWebView::AsyncCall &call) {
        // Skips the 7 characters of "window." and reads up to the first bracket: "return await
        // window.__qmrPublishDoc(payload);" gives "__qmrPublishDoc".
        auto start = call.body.find("window.") + 7;
        return call.body.substr(start, call.body.find('(') - start);
    }
    static json payloadOf(const qmtest::FakeWebView::AsyncCall &call) {
        // The argument is a string holding JSON text, not a JSON object, so it has to be parsed
        // once more.
        return json::parse(call.arguments.at("payload").get<std::string>());
    }
    // The order matters: the first run lets the queued job create the view, finishLoad() then has
    // a view to act on, and the second run carries out what the waiting jobs queued in turn.
    void loaded() {
        dispatcher->runUntilIdle();
        view().finishLoad();
        dispatcher->runUntilIdle();
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    // GoogleTest builds a new fixture for each test, so the factory, the bridge and the log lines
    // start afresh each time.
    std::shared_ptr<qmtest::FakeWebViewFactory> factory =
        std::make_shared<qmtest::FakeWebViewFactory>();
    std::filesystem::path folder;
    std::string page;
    std::shared_ptr<GroupSyncBridge> bridge;
    std::vector<std::string> logged;
};

TEST_F(GroupSyncBridgeTest, WorkBeforeTheLoadWaitsAndThenRunsInOrderInAPlainHiddenView) {
    Member doc = file("a.pdf", "%PDF-1.4 a");
    bridge->write("Case", {doc.second}, kCode, kLib, "grp-1", false);
    bridge->publishThumbs({{{"id", doc.second}, {"b64", "AAEC"}}}, kCode, kLib);
    bridge->publishDocs({doc}, kCode, kLib);
    dispatcher->runUntilIdle();

    // Three jobs have run on the main queue by now, yet they share one view, and since its load
    // has not finished none of them has called the page.
    ASSERT_EQ(factory->made.size(), 1u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(view().loads, std::vector<std::string>{platform::fileURLForPath(page) +
                                                     "?sync=http%3A//127.0.0.1%3A4321"});
    EXPECT_EQ(view().config().width, 8);
    EXPECT_EQ(view().config().height, 8);
    EXPECT_TRUE(view().config().unprivileged);
    EXPECT_TRUE(view().config().userScripts.empty());
    EXPECT_TRUE(view().config().schemes.empty());
    EXPECT_FALSE(view().hasMessageHandler("quillmar"));
    // The page's own address is allowed although it carries a query, as the policy compares the
    // path alone. Another file in the scratch folder is refused just like a web address.
    EXPECT_EQ(view().navigate(view().loads[0]), platform::NavigationPolicy::allow);
    EXPECT_EQ(view().navigate("https://example.com/"), platform::NavigationPolicy::cancel);
    EXPECT_EQ(view().navigate(platform::fileURLForPath((folder / "other.html").string())),
              platform::NavigationPolicy::cancel);

    loaded();
    ASSERT_EQ(calls().size(), 3u);
    EXPECT_EQ(calls()[0].body, "return await window.__qmrWriteGroup(payload);");
    EXPECT_EQ(calls()[1].body, "return await window.__qmrPublishThumbs(payload);");
    // Publishing documents begins with the question of which are missing, so no upload appears
    // until that is answered.
    EXPECT_EQ(calls()[2].body, "return await window.__qmrMissingDocs(payload);");
    EXPECT_EQ(payloadOf(calls()[0]), (json{{"name", "Case"},
                                           {"docs", {doc.second}},
                                           {"code", kCode},
                                           {"lib", kLib},
                                           {"groupId", "grp-1"},
                                           {"deleted", false}}));
    EXPECT_EQ(payloadOf(calls()[2]), (json{{"ids", {doc.second}}, {"lib", kLib}}));

    // Once loaded, work runs at once; the view is made once.
    bridge->write("Case", {}, kCode, kLib, "grp-1", true);
    dispatcher->runUntilIdle();
    ASSERT_EQ(calls().size(), 4u);
    EXPECT_EQ(payloadOf(calls()[3])["deleted"], true);
    EXPECT_EQ(factory->made.size(), 1u);
}

TEST_F(GroupSyncBridgeTest, NothingHappensWhenSyncIsOffOrEverythingIsPublished) {
    Member doc = file("a.pdf", "%PDF-1.4 a");
    cfgSetBool("library_sync", false);
    bridge->write("Case", {doc.second}, kCode, kLib, "grp-1", false);
    bridge->publishDocs({doc}, kCode, kLib);
    bridge->publishThumbs({{{"id", doc.second}, {"b64", "AAEC"}}}, kCode, kLib);
    dispatcher->runUntilIdle();
    // The switch is checked before anything is queued, so not even the view gets made.
    EXPECT_TRUE(factory->made.empty());

    cfgSetBool("library_sync", true);
    // With its only document marked, publishDocs has nothing left after filtering and queues no
    // job; the empty thumbnail list below stops in the same way.
    bridge->markDocPublished({doc.second});
    bridge->publishDocs({doc}, kCode, kLib);
    bridge->publishThumbs({}, kCode, kLib);
    dispatcher->runUntilIdle();
    EXPECT_TRUE(factory->made.empty()); // not even a view
}

TEST_F(GroupSyncBridgeTest, UploadsGoOneAtATimeAndSkipWhatIsTooLargeEmptyChangedOrGone) {
    // Exactly 31457280 bytes, the largest size still accepted. The next file is one byte longer
    // and must be refused.
    std::string exact = bridgeTestPdfOfSize(GroupSyncBridge::kMaxDocumentBytes);
    Member atLimit = file("at-limit.pdf", exact);
    Member overLimit = file("over-limit.pdf", exact + " ");
    Member empty = file("empty.pdf", "");
    Member changed = file("changed.pdf", "%PDF-1.4 before");
    // Overwrites the file after its id was taken, so the hash of the bytes on disk no longer
    // equals the id.
    std::ofstream(changed.first, std::ios::binary) << "%PDF-1.4 after the id was taken";
    Member gone{(folder / "gone.pdf").string(), bridgeTestIdOf("gone")};
    // Its id matches its bytes, so it passes the checks even though it is no PDF.
    Member notPdf = file("notes.pdf", "plain words");
    Member held = file("held.pdf", "%PDF-1.4 held");

    std::vector<Member> members{atLimit, overLimit, empty, changed, gone, notPdf, held};
    bridge->publishDocs(members, kCode, kLib);
    loaded();
    ASSERT_EQ(calls().size(), 1u);
    // The answer names every member but the held one, plus an id that was never asked for. That
    // extra id must not lead to an upload.
    json missing = json::array();
    for (const auto &member : members)
        if (member.second != held.second)
            missing.push_back(member.second);
    missing.push_back("doc:sha256:not-asked");
    view().answerAsyncCall(0, platform::ScriptResult::success(missing));
    dispatcher->runUntilIdle();
    EXPECT_TRUE(bridge->docAlreadyPublished(held.second)); // the library has it already

    // The first upload is in flight; nothing else goes until it is answered.
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(functionOf(calls()[1]), "__qmrPublishDoc");
    json first = payloadOf(calls()[1]);
    EXPECT_EQ(first["id"], atLimit.second);
    EXPECT_EQ(first["name"], "at-limit.pdf");
    EXPECT_EQ(first["pages"], 1);
    EXPECT_EQ(first["code"], kCode);
    EXPECT_EQ(first["lib"], kLib);
    // Base64 turns each started group of 3 bytes into 4 characters: (31457280 + 2) / 3 is 10485760
    // in whole numbers, times 4 gives 41943040.
    EXPECT_EQ(first["b64"].get<std::string>().size(), (exact.size() + 2) / 3 * 4);
    EXPECT_EQ(first["b64"].get<std::string>().find('\n'), std::string::npos);
    view().answerAsyncCall(1, platform::ScriptResult::success("ok"));
    // This run takes the chain through the four unusable files: each costs a hop to the utility
    // queue and back but makes no page call, so the next call seen is for notes.pdf.
    dispatcher->runUntilIdle();

    // Over the limit, empty, changed and gone are skipped; bytes that are no
    // PDF go up with 0 pages.
    ASSERT_EQ(calls().size(), 3u);
    json second = payloadOf(calls()[2]);
    EXPECT_EQ(second["id"], notPdf.second);
    EXPECT_EQ(second["pages"], 0);
    view().answerAsyncCall(2, platform::ScriptResult::success("ok"));
    dispatcher->runUntilIdle();
    EXPECT_EQ(calls().size(), 3u);
    EXPECT_TRUE(bridge->docAlreadyPublished(atLimit.second));
    EXPECT_TRUE(bridge->docAlreadyPublished(notPdf.second));
    // Skipped files stay unmarked, so they are looked at again at the next sync, and skipping them
    // writes nothing to the log.
    for (const auto &skipped : {overLimit, empty, changed, gone})
        EXPECT_FALSE(bridge->docAlreadyPublished(skipped.second)) << skipped.first;
    EXPECT_TRUE(logged.empty());
}

TEST_F(GroupSyncBridgeTest, OnlyTheAnswerOkMarksADocumentAndEveryOtherIsLogged) {
    struct Case {
        platform::ScriptResult answer;
        bool marked;
        std::string log;
    };
    Member doc = file("a.pdf", "%PDF-1.4 a");
    const std::vector<Case> cases = {
        {platform::ScriptResult::success("ok"), true, ""},
        {platform::ScriptResult::success("OK"), false,
         "Quillmar member sync: OK (" + doc.second + ")"},
        {platform::ScriptResult::success(nullptr), false,
         "Quillmar member sync: null (" + doc.second + ")"},
        {platform::ScriptResult::failure("The sync service answered 503"), false,
         "Quillmar member sync error: The sync service answered 503"},
    };
    // Each case needs a bridge of its own: after the first one the document is marked, and the
    // same bridge would filter it out. The fixture's factory is replaced too, because view() and
    // calls() read from it.
    for (const auto &c : cases) {
        auto fresh = std::make_shared<qmtest::FakeWebViewFactory>();
        factory = fresh;
        logged.clear();
        bridge = std::make_shared<GroupSyncBridge>(
            fresh, page, [this](const std::string &line) { logged.push_back(line); });
        bridge->publishDocs({doc}, kCode, kLib);
        loaded();
        // Call 0 is the question about missing documents and call 1 the upload whose answer is
        // under test.
        view().answerAsyncCall(0, platform::ScriptResult::success(json::array({doc.second})));
        dispatcher->runUntilIdle();
        ASSERT_EQ(calls().size(), 2u) << c.log;
        view().answerAsyncCall(1, c.answer);
        dispatcher->runUntilIdle();
        EXPECT_EQ(bridge->docAlreadyPublished(doc.second), c.marked) << c.log;
        EXPECT_EQ(logged,
                  c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
        // Unmarked, the next sync asks for it again.
        bridge->publishDocs({doc}, kCode, kLib);
        dispatcher->runUntilIdle();
        // A marked document is filtered out and the count stays at 2; an unmarked one brings a
        // third call, the new question about missing documents.
        EXPECT_EQ(calls().size(), c.marked ? 2u : 3u) << c.log;
    }
}

TEST_F(GroupSyncBridgeTest, AMissingAnswerThatIsNotAListIsAFailedRead) {
    Member a = file("a.pdf", "%PDF-1.4 a");
    Member b = file("b.pdf", "%PDF-1.4 b");
    // Three calls that succeed with the wrong shape and one that fails. The string "[]" is among
    // them because it looks like an empty list; taking it for one would mark both documents as
    // held.
    const std::vector<platform::ScriptResult> answers = {
        platform::ScriptResult::success(json{{"missing", json::array()}}),
        platform::ScriptResult::success("[]"),
        platform::ScriptResult::success(nullptr),
        platform::ScriptResult::failure("TypeError: window.__qmrMissingDocs is not a function"),
    };
    // The first round is published before the loop because the page loads just once; the later
    // rounds find it ready and need only a dispatcher run.
    bridge->publishDocs({a, b}, kCode, kLib);
    loaded();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i > 0) {
            bridge->publishDocs({a, b}, kCode, kLib);
            dispatcher->runUntilIdle();
        }
        ASSERT_EQ(calls().size(), i + 1);
        view().answerAsyncCall(i, answers[i]);
        dispatcher->runUntilIdle();
        EXPECT_EQ(calls().size(), i + 1) << i; // nothing uploaded
        EXPECT_FALSE(bridge->docAlreadyPublished(a.second)) << i;
        EXPECT_FALSE(bridge->docAlreadyPublished(b.second)) << i;
        EXPECT_EQ(logged.back(), "Quillmar member sync: library read failed");
    }
    // One line per answer, so no round logged twice or stayed silent.
    EXPECT_EQ(logged.size(), answers.size());
}

TEST_F(GroupSyncBridgeTest, ThumbnailsGoInBatchesOfEightAndOnlyAcceptedBatchesAreMarked) {
    std::vector<GroupSyncBridge::ThumbItem> items;
    // 17 is two full batches and one left over, which exercises the shortened last batch as well.
    for (int i = 0; i < 17; ++i)
        items.push_back({{"id", "doc:sha256:" + std::to_string(i)}, {"b64", "AAEC"}});
    items[16].erase("id"); // an item without an id is sent, never marked
    bridge->publishThumbs(items, kCode, kLib);
    loaded();
    ASSERT_EQ(calls().size(), 3u); // all three at once, without waiting
    std::vector<std::size_t> sizes;
    for (const auto &call : calls()) {
        EXPECT_EQ(functionOf(call), "__qmrPublishThumbs");
        json payload = payloadOf(call);
        EXPECT_EQ(payload["code"], kCode);
        EXPECT_EQ(payload["lib"], kLib);
        sizes.push_back(payload["items"].size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 1}));
    // The second batch starts at item 8, so no item is lost or repeated where two batches meet.
    EXPECT_EQ(payloadOf(calls()[1])["items"][0], (json{{"b64", "AAEC"}, {"id", "doc:sha256:8"}}));

    // A null answer counts as success here, whereas a document needs the word "ok": for thumbnails
    // it is enough that the call did not fail.
    view().answerAsyncCall(0, platform::ScriptResult::success(nullptr));
    view().answerAsyncCall(1, platform::ScriptResult::failure("The sync service answered 500"));
    view().answerAsyncCall(2, platform::ScriptResult::success(nullptr));
    // Ids 0 to 7 belong to the accepted first batch and 8 to 15 to the failed second one. Checking
    // both ends of each shows that marking follows the batch borders.
    EXPECT_TRUE(bridge->thumbAlreadyPublished("doc:sha256:0"));
    EXPECT_TRUE(bridge->thumbAlreadyPublished("doc:sha256:7"));
    EXPECT_FALSE(bridge->thumbAlreadyPublished("doc:sha256:8"));
    EXPECT_FALSE(bridge->thumbAlreadyPublished("doc:sha256:15"));
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Quillmar cover backfill error: The sync service answered 500"});
}

TEST_F(GroupSyncBridgeTest, AFailedGroupWriteIsLoggedAndWithoutASyncServiceThePageGetsNoOrigin) {
    // Replaces the origin from SetUp with plain http on a host that is not loopback. That is not
    // accepted as an origin, so the address below has no "sync" item.
    platform::Defaults::standard().set("syncServiceOrigin", "http://sync.example.com");
    bridge->write("Case", {"doc:sha256:1"}, "ABCDEFGH", "qmr-0", "grp-1", false);
    loaded();
    EXPECT_EQ(view().loads, std::vector<std::string>{platform::fileURLForPath(page)});
    ASSERT_EQ(calls().size(), 1u);
    // The group write itself still reaches the page without an origin; the refusal comes back as
    // the page's answer, and the bridge logs it behind its own prefix.
    view().answerAsyncCall(
        0, platform::ScriptResult::failure("No sync service is set up on this computer"));
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Quillmar group sync error: No sync service is set up on this computer"});
}

} // namespace
