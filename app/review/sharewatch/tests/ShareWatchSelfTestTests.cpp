/*
 * Exercises the two modes that drive the watch from outside the application's normal running:
 * selftest, which prints PASS lines, and probe, which takes a link from QMR_PROBE_SHARE and
 * carries one file through a real change. The probe waits by calling a step function given to it,
 * so each test plays the main loop there, moving the clock and answering for the hidden page. Both
 * modes touch state shared by the whole process, such as environment variables, the identity map
 * and stored secrets, so the tests also check that it is put back.
 */
#include "ShareWatchTestKit.h"
#include "app/library/identity/QmrDocIdentity.h"
#include "platform/crypto/Digest.h"
#include "platform/testing/FakeSecretStore.h"

#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;
namespace SW = QmrShareWatch;

namespace {

// Replaces the secret store before SetUp runs, since the member is initialised with the fixture.
// The variable and the identity map path outlive a test, so TearDown clears them for the next one.
class ShareWatchModesTest : public ShareWatchTest {
protected:
    std::unique_ptr<qmtest::FakeSecretStore> secrets = qmtest::FakeSecretStore::install();
    void TearDown() override {
        ::unsetenv("QMR_PROBE_SHARE");
        QmrDocIdentity::setOverrideMapPath(std::nullopt);
        ShareWatchTest::TearDown();
    }
    static std::vector<std::string> linesOf(const std::string &text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(ShareWatchModesTest, TheSelfTestPassesAndLeavesTheUsersListAlone) {
    SW::watch("/users/own.pdf", "abcde");
    // The raw bytes of the stored list, compared again at the end, so even a rewrite with other
    // formatting would show.
    const auto userList = platform::FileIO::read(SW::storePath());
    ASSERT_TRUE(userList);

    // Its temporary folder goes under TMPDIR, here one of the test's own.
    const fs::path temp = qmtest::makeScratchDir("tmp");
    const char *oldTmp = std::getenv("TMPDIR");
    // Copied into a string because setenv may make the pointer from getenv invalid. An unset
    // variable is kept apart from an empty one, so it can be unset again.
    const std::optional<std::string> savedTmp =
        oldTmp ? std::optional<std::string>(oldTmp) : std::nullopt;
    ::setenv("TMPDIR", temp.c_str(), 1);
    std::ostringstream out;
    const int status = SW::selftest(out);
    // Put back before the first ASSERT that follows, which would leave the test early and let the
    // changed folder leak into others.
    if (savedTmp)
        ::setenv("TMPDIR", savedTmp->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(status, 0) << out.str();
    EXPECT_TRUE(fs::is_empty(temp));
    auto lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), 16u) << out.str();
    // Stops before the last line, which is the summary: 15 checks and 1 closing line make the 16.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("PASS  ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[8], "PASS  copying over the file (same inode, new size/time) is a change");
    EXPECT_EQ(lines[11], "PASS  measured premise: replacing the file removes the identity stamp");
    EXPECT_EQ(lines.back(), "share-watch selftest: all passed");

    EXPECT_EQ(platform::FileIO::read(SW::storePath()), userList);
    EXPECT_FALSE(SW::overridePath());
    EXPECT_FALSE(QmrDocIdentity::overrideMapPath());
    EXPECT_TRUE(SW::entry("/users/own.pdf"));
}

TEST_F(ShareWatchModesTest, TheProbeWantsThreePieces) {
    const std::string file = writeFile("p.pdf", "%PDF-1.7 p");
    // Empty pieces do not count, so the third value has only an id and an address despite its
    // three bars. Four pieces are refused as well, and so is an id with a space and an exclamation
    // mark.
    for (const char *value :
         {"", "abcde|https://s.example/s/abcde", "abcde||https://s.example/s/abcde|", "a|b|c|d",
          "bad id!|https://s.example/s/x|tok"}) {
        ::setenv("QMR_PROBE_SHARE", value, 1);
        std::ostringstream out;
        // The step does nothing, so the probe has to refuse before it starts waiting. It returns 2
        // here, apart from the 1 of a probe that ran and failed.
        EXPECT_EQ(SW::probe(
                      file, file, [] {}, out),
                  2)
            << value;
        EXPECT_EQ(out.str(), "probe: set QMR_PROBE_SHARE=<id>|<url>|<deleteToken>\n") << value;
    }
    EXPECT_EQ(SW::count(), 0);
    EXPECT_TRUE(secrets->items().empty());
}

TEST_F(ShareWatchModesTest, TheProbeRunsTheHiddenReaderOnceAndCleansUp) {
    QmrDocIdentity::setOverrideMapPath(dir / "docids.json");
    const std::string file = writeFile("probe.pdf", "%PDF-1.7 first");
    const std::string next = writeFile("next.pdf", "%PDF-1.7 second, longer");
    ::setenv("QMR_PROBE_SHARE", "abcde||https://share.example/s/abcde|TOKEN-SECRET", 1);

    std::vector<std::string> seeds;
    bool tokenHeld = false;
    // Called over and over by the probe. Each call moves 0.2 s, and the answer is held until the
    // hidden page exists and listens for messages, as an earlier one would have no receiver.
    auto step = [&] {
        d->advance(platform::seconds(0.2));
        if (hidden->made.empty() || !hiddenPage().hasMessageHandler("quillmar"))
            return;
        for (const auto &s : hiddenPage().userScripts())
            seeds.push_back(s.source);
        // Looked up before the answer is posted, because the token is gone once the probe has
        // cleaned up.
        tokenHeld = secrets->items().count({"com.lumevaro.quillmar.shares", "abcde"}) == 1;
        hiddenPage().postMessage("quillmar",
                                 {{"action", "bgSyncDone"}, {"result", R"({"ok":true,"rev":2})"}});
    };
    std::ostringstream out;
    EXPECT_EQ(SW::probe(file, next, step, out), 0) << out.str();
    auto lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), 4u) << out.str();
    // Read after the probe, which copied another file over this one. It can still be compared with
    // the identity printed at the start because the probe restores it.
    const std::string docid = *QmrDocIdentity::read(file);
    EXPECT_EQ(lines[0].rfind("probe: record seeded for link abcde (identity " + docid.substr(0, 8) +
                                 ", fingerprint " +
                                 platform::crypto::sha256Hex("%PDF-1.7 first").substr(0, 8) + ")",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("probe: cp'd the next version over it; identity stamp now ", 0), 0u);
    EXPECT_EQ(
        lines[2],
        "probe (changed on disk, not open): link updated (rev 2)  raw={\"ok\":true,\"rev\":2}");
    EXPECT_EQ(lines[3], "probe: identity after: " + docid.substr(0, 8) + " (restored = true)");
    EXPECT_EQ(platform::FileIO::read(file), "%PDF-1.7 second, longer");

    // The seed names the link and never the token; the token was there for the run only.
    ASSERT_EQ(hidden->made.size(), 1u);
    const std::string seed = seeds.back();
    // The script first filters out a record with the same id and then puts the new one in front,
    // so seeding twice leaves one record for the link.
    EXPECT_EQ(seed.rfind("try{var a=JSON.parse(localStorage.getItem('qmrOnlineShares')||'[]')"
                         ".filter(function(s){return s.id!=='abcde'});a.unshift({",
                         0),
              0u)
        << seed;
    // The key is the first 40 of the 64 hex digits of the digest over the prefix and the
    // document's identity, so it follows the identity and not the path.
    EXPECT_NE(seed.find("\"srcKey\":\"" +
                        platform::crypto::sha256Hex("qmrdoc:v2:" + docid).substr(0, 40)),
              std::string::npos);
    EXPECT_NE(seed.find("\"title\":\"TEST share-watch probe\""), std::string::npos);
    EXPECT_EQ(seed.find("TOKEN-SECRET"), std::string::npos);
    EXPECT_EQ(seed.find("deleteToken"), std::string::npos);
    EXPECT_EQ(out.str().find("TOKEN-SECRET"), std::string::npos);
    EXPECT_FALSE(logHas("TOKEN-SECRET"));
    EXPECT_TRUE(tokenHeld);
    EXPECT_TRUE(secrets->items().empty());
    EXPECT_FALSE(SW::probeSeedJS());
    EXPECT_FALSE(SW::entry(file));
}

TEST_F(ShareWatchModesTest, AProbeWhoseRunTimesOutFailsAndKeepsAnEarlierToken) {
    QmrDocIdentity::setOverrideMapPath(dir / "docids.json");
    const std::string file = writeFile("late.pdf", "%PDF-1.7 first");
    const std::string next = writeFile("late-next.pdf", "%PDF-1.7 second, longer");
    // A token already stored under the same link id; the probe must put its own in that place and
    // give this one back afterwards.
    secrets->write("com.lumevaro.quillmar.shares", "fghij", "EARLIER");
    ::setenv("QMR_PROBE_SHARE", "fghij|https://share.example/s/fghij|TOKEN2", 1);
    std::ostringstream out;
    auto step = [&] {
        d->advance(platform::seconds(0.2));
        // Set once, as soon as the hidden page exists. Every script then fails, no result arrives,
        // and the run ends by its time limit.
        if (!hidden->made.empty() && !hiddenPage().evaluateResponder)
            hiddenPage().evaluateResponder = [](const std::string &) {
                return platform::ScriptResult::failure("no page");
            };
    };
    EXPECT_EQ(SW::probe(file, next, step, out), 1);
    EXPECT_NE(
        out.str().find(
            "probe (changed on disk, not open): not updated (status ?)  raw={\"timedOut\":true}"),
        std::string::npos)
        << out.str();
    EXPECT_EQ(secrets->items().at({"com.lumevaro.quillmar.shares", "fghij"}), "EARLIER");

    // A main loop that never runs the watch's work: it gives up after 180 s.
    const std::string third = writeFile("never.pdf", "%PDF-1.7 never");
    ::setenv("QMR_PROBE_SHARE", "klmno|https://share.example/s/klmno|TOKEN3", 1);
    std::ostringstream none;
    // Moves the clock itself instead of calling d->advance, so time passes while the scheduled
    // work stays undone. At 0.2 s a step, 180 s take about 900 calls.
    EXPECT_EQ(SW::probe(
                  third, next, [&] { d->manualClock().advance(platform::seconds(0.2)); }, none),
              1);
    EXPECT_NE(none.str().find("probe FAIL: the watch never ran the hidden reader"),
              std::string::npos)
        << none.str();
}

} // namespace
