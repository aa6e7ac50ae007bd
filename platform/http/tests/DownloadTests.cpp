// Downloads into a folder over real HTTPS from the loopback share host: the
// size cap at its exact edge, redirects by hand, trust, and that nothing
// partial is ever left behind.
#include "platform/http/Download.h"
#include "platform/http/Http.h"
#include "platform/http/TestTrust.h"

#include "platform/testing/FakeShareHost.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using qmtest::FakeShareHost;

namespace {

// 50 * 1024 * 1024 bytes. It is both the cap that shareDownload sets and the size of the "exact"
// scripts, so one byte more has to fail.
constexpr std::uint64_t kFiftyMiB = 52428800;

// Dot files are listed too, since directory_iterator skips only "." and "..", so a leftover hidden
// part file shows up here. The order is unspecified, which is why callers check only the count or
// emptiness.
std::vector<std::string> downloadFolderNames(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Redirect guard: rfind from position 0 is a prefix test. The slash after the host name ends it,
// so a longer host that merely begins with the same text does not match, and an http address fails
// on its scheme.
bool toShareHosts(const std::string &url) {
    return url.rfind(std::string("https://") + FakeShareHost::shareHost + "/", 0) == 0 ||
           url.rfind(std::string("https://") + FakeShareHost::appHost + "/", 0) == 0;
}

// Baseline request for these tests; a test that needs another limit or guard changes that one
// field on the returned copy. The folder has to exist already, because nothing here creates it.
platform::http::DownloadRequest shareDownload(const std::string &url, const fs::path &folder) {
    platform::http::DownloadRequest request;
    request.url = url;
    request.folder = folder;
    request.headers = {{"User-Agent", "Quillmar-Test"}};
    request.allowRedirect = toShareHosts;
    request.maxBytes = kFiftyMiB;
    request.idleTimeout = std::chrono::seconds(5);
    request.totalTimeout = std::chrono::seconds(60);
    return request;
}

} // namespace

TEST(Download, FiftyMiBIsSavedAndOneByteMoreIsRefusedAnnouncedOrNot) {
    FakeShareHost host;
    // Each size is served in two forms, because the cap must hold both when the length is
    // announced up front and when only counting the arriving bytes reveals it.
    host.script("exact", FakeShareHost::pdf(kFiftyMiB));
    host.script("exactchunk", FakeShareHost::pdf(kFiftyMiB, true));
    host.script("over", FakeShareHost::pdf(kFiftyMiB + 1));
    host.script("overchunk", FakeShareHost::pdf(kFiftyMiB + 1, true));

    for (const char *id : {"exact", "exactchunk"}) {
        SCOPED_TRACE(id);
        // A fresh folder for each round, so the count of one at the end can only mean this round's
        // staged file.
        fs::path folder = qmtest::makeScratchDir("download");
        auto result = platform::http::download(shareDownload(FakeShareHost::url(id), folder));
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.bytes, kFiftyMiB);
        ASSERT_TRUE(result.staged.has_value());
        EXPECT_EQ(result.staged->parent_path(), folder);
        EXPECT_EQ(fs::file_size(*result.staged), kFiftyMiB);
        std::string name = result.staged->filename().string();
        // rfind limited to position 0 returns 0 only when the name starts with the prefix.
        EXPECT_EQ(name.rfind(".download-", 0), 0u) << name; // hidden
        EXPECT_EQ(name.substr(name.size() - 5), ".part");
        struct stat info {};
        ASSERT_EQ(::stat(result.staged->c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group or others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(downloadFolderNames(folder).size(), 1u);
    }
    for (const char *id : {"over", "overchunk"}) {
        SCOPED_TRACE(id);
        fs::path folder = qmtest::makeScratchDir("download");
        auto result = platform::http::download(shareDownload(FakeShareHost::url(id), folder));
        EXPECT_FALSE(result.ok);
        // tooLarge tells a refusal by size apart from other failures, which also leave ok false.
        EXPECT_TRUE(result.tooLarge);
        EXPECT_FALSE(result.staged.has_value());
        EXPECT_TRUE(downloadFolderNames(folder).empty());
    }
}

TEST(Download, RedirectsAreFollowedOnlyWhereAllowedAndALoopStops) {
    FakeShareHost host;
    // Crosses from the share host to the app host, both of which toShareHosts accepts.
    host.script("hop", FakeShareHost::redirect(FakeShareHost::url("doc", FakeShareHost::appHost)));
    host.script("doc", FakeShareHost::pdf(4000));
    host.script("foreign", FakeShareHost::redirect("https://elsewhere.example/f/doc?dl=1"));
    host.script("plain", FakeShareHost::redirect(std::string("http://") + FakeShareHost::appHost +
                                                 "/f/doc?dl=1"));
    host.script("relative", FakeShareHost::redirect("/f/doc?dl=1", 307));
    // The first request goes to the default host; from then on the app host's answer points back
    // at itself, so only the redirect limit can end it.
    host.script("loop",
                FakeShareHost::redirect(FakeShareHost::url("loop", FakeShareHost::appHost)));

    fs::path folder = qmtest::makeScratchDir("redirects");
    auto followed = platform::http::download(shareDownload(FakeShareHost::url("hop"), folder));
    ASSERT_TRUE(followed.ok) << followed.error;
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.redirects, 1);
    EXPECT_EQ(followed.finalUrl, FakeShareHost::url("doc", FakeShareHost::appHost));
    ASSERT_TRUE(followed.staged.has_value());
    EXPECT_EQ(fs::file_size(*followed.staged), 4000u);
    // The folder is shared by the whole test and must be empty at its end, so each successful
    // download is removed once checked.
    fs::remove(*followed.staged);
    auto seen = host.requests();
    // One request for the first address and one for its target. The assertion also guards the
    // seen[1] reads below.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].host, FakeShareHost::appHost);
    EXPECT_EQ(seen[1].path, "/f/doc");
    EXPECT_EQ(seen[1].userAgent, "Quillmar-Test");

    // A relative Location resolves against the address it came from.
    auto relative = platform::http::download(shareDownload(FakeShareHost::url("relative"), folder));
    EXPECT_TRUE(relative.ok && relative.status == 200) << relative.error;
    // The result stays on the host that sent the redirect, unlike the "hop" case, which ends on
    // the app host.
    EXPECT_EQ(relative.finalUrl, FakeShareHost::url("doc"));
    if (relative.staged)
        fs::remove(*relative.staged);

    for (const char *id : {"foreign", "plain"}) {
        SCOPED_TRACE(id);
        auto refused = platform::http::download(shareDownload(FakeShareHost::url(id), folder));
        // A redirect the guard turns down is not a failure: the 302 itself comes back as the
        // completed answer, with no hop counted and no file kept.
        EXPECT_TRUE(refused.ok) << refused.error;
        EXPECT_EQ(refused.status, 302);
        EXPECT_EQ(refused.redirects, 0);
        EXPECT_FALSE(refused.staged.has_value());
    }

    // The host's record keeps growing across the test, so the loop's requests are counted as a
    // difference.
    size_t before = host.requests().size();
    auto loop = platform::http::download(shareDownload(FakeShareHost::url("loop"), folder));
    EXPECT_TRUE(loop.ok) << loop.error;
    EXPECT_EQ(loop.status, 302);
    // Ten redirects are followed, which makes eleven requests with the first one. The eleventh
    // answer is again a 302 and is returned as it stands.
    EXPECT_EQ(loop.redirects, 10);
    EXPECT_EQ(host.requests().size() - before, 11u);
    EXPECT_FALSE(loop.staged.has_value());

    // Without a guard nothing is followed.
    auto request = shareDownload(FakeShareHost::url("hop"), folder);
    request.allowRedirect = nullptr;
    auto unguarded = platform::http::download(request);
    EXPECT_EQ(unguarded.status, 302);
    EXPECT_FALSE(unguarded.staged.has_value());
    EXPECT_TRUE(downloadFolderNames(folder).empty());
}

TEST(Download, OtherStatusesKeepNoFileAndHeadersComeBack) {
    FakeShareHost host;
    auto gone = FakeShareHost::status(410, "<html>gone</html>");
    host.script("gone", gone);
    auto named = FakeShareHost::pdf(100);
    named.headers.emplace_back("Content-Disposition", "attachment; filename=\"Lease.pdf\"");
    host.script("named", named);
    fs::path folder = qmtest::makeScratchDir("statuses");

    auto answer = platform::http::download(shareDownload(FakeShareHost::url("gone"), folder));
    // An error status still counts as a completed exchange. Its HTML body must not end up in the
    // folder, though, so staged stays empty.
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.status, 410);
    EXPECT_FALSE(answer.staged.has_value());
    EXPECT_TRUE(downloadFolderNames(folder).empty());

    auto saved = platform::http::download(shareDownload(FakeShareHost::url("named"), folder));
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.header("Content-Disposition"), "attachment; filename=\"Lease.pdf\"");
    // The length the server declared, equal here to the 100 bytes scripted.
    EXPECT_EQ(saved.announced, 100u);
    // If nothing was staged, the empty path names no file and remove just returns false, where
    // dereferencing the optional would be undefined.
    fs::remove(saved.staged.value_or(fs::path()));
}

TEST(Download, ACertificateFromAnotherCAIsRefused) {
    FakeShareHost trusted;
    FakeShareHost stranger(false); // its own CA, trusted by nobody
    stranger.script("doc", FakeShareHost::pdf(1000));
    // Pairs the CA of one host with the port of the other. Names and connections therefore work as
    // usual, and the certificate chain is the only thing that can fail.
    platform::http::setTestTrust(platform::http::TestTrust{
        trusted.caFile(),
        {{FakeShareHost::shareHost, stranger.port()}, {FakeShareHost::appHost, stranger.port()}}});
    fs::path folder = qmtest::makeScratchDir("stranger");
    auto result = platform::http::download(shareDownload(FakeShareHost::url("doc"), folder));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(result.staged.has_value());
    EXPECT_TRUE(downloadFolderNames(folder).empty());
    // The TLS handshake comes before any HTTP, so a refused certificate means the server never
    // sees a request.
    EXPECT_TRUE(stranger.requests().empty());
}

TEST(Download, ADroppedConnectionOrASilentServerLeavesNothing) {
    FakeShareHost host;
    auto dropped = FakeShareHost::pdf(200000);
    // The connection ends after 70000 of 200000 bytes, so part of the body has already arrived
    // when the transfer fails and has to be cleaned up.
    dropped.dropAfter = 70000;
    host.script("dropped", dropped);
    auto drip = FakeShareHost::pdf(200000);
    drip.stall = std::chrono::seconds(20);
    host.script("drip", drip);
    fs::path folder = qmtest::makeScratchDir("broken");

    auto cut = platform::http::download(shareDownload(FakeShareHost::url("dropped"), folder));
    EXPECT_FALSE(cut.ok);
    // A cut connection must not be reported as a timeout, which callers could otherwise confuse
    // with the silent server below.
    EXPECT_FALSE(cut.timedOut);
    EXPECT_FALSE(cut.staged.has_value());
    EXPECT_TRUE(downloadFolderNames(folder).empty());

    auto request = shareDownload(FakeShareHost::url("drip"), folder);
    // One idle second is far below both the 20 second stall and the 60 second total limit, so the
    // timeout seen here comes from the idle rule.
    request.idleTimeout = std::chrono::seconds(1);
    auto silent = platform::http::download(request);
    EXPECT_FALSE(silent.ok);
    EXPECT_TRUE(silent.timedOut);
    EXPECT_FALSE(silent.staged.has_value());
    EXPECT_TRUE(downloadFolderNames(folder).empty());
}

TEST(Download, OnlyHttpAndHttpsAndAFolderThatTakesFiles) {
    fs::path folder = qmtest::makeScratchDir("schemes");
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "no-scheme"}) {
        auto result = platform::http::download(shareDownload(url, folder));
        EXPECT_FALSE(result.ok) << url;
        EXPECT_FALSE(result.error.empty());
    }
    auto missing = platform::http::download(
        shareDownload(FakeShareHost::url("doc"), folder / "no" / "such" / "folder"));
    EXPECT_FALSE(missing.ok);
    // Also shows that missing parent folders are not created: a new "no" directory would be listed
    // here.
    EXPECT_TRUE(downloadFolderNames(folder).empty());
}

TEST(Download, TheTestTrustAlsoReachesPlainRequests) {
    {
        // The host installs its trust when built and removes it when destroyed. The inner block
        // ends its life before the final check.
        FakeShareHost host;
        host.script("small", FakeShareHost::pdf(20));
        // perform takes no trust settings of its own; it reaches the fake's host name only because
        // the installed trust applies to it as well.
        auto answer = platform::http::perform({.url = FakeShareHost::url("small")});
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body.substr(0, 5), "%PDF-");
        EXPECT_EQ(answer.body.size(), 20u);
    }
    EXPECT_FALSE(platform::http::testTrust().has_value()); // removed with the host
}
