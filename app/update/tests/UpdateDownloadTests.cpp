// The download and its gates: archives and keys are made here at test time,
// the download runs over the loopback HTTPS fake.
#include "app/update/VKUpdateDownload.h"

#include "UpdateBuildSupport.h"
#include "UpdateTestSupport.h"

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/testing/FakeShareHost.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <cstdio>

namespace {

using namespace qmupdatetest;

// Drives the update download from an offered archive to a staged build, and checks which gate
// stops each bad offer. The usual path is makeBuild, sign, dlTestZipTree, then verifiedDownload,
// reached through verifyFile for file URLs or directly for the loopback host. SetUp makes two key
// pairs and installs the public half of one as the running copy's release key, so the other can
// play a stranger. Key, limits and resources folder are process-wide, so TearDown puts them back
// and removes the staged folders.
class UpdateDownloadTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        resources = scratch / "resources";
        fs::create_directories(resources);
        releasePem = scratch / "release.pem";
        // The public half goes into the resources folder, where the running copy looks for its
        // release key. The stranger's public half below is written outside it and so stays unknown
        // to the gates.
        const std::string pub = dlTestMakeKey(releasePem, resources / "update-signing.pub");
        strangerPem = scratch / "stranger.pem";
        dlTestMakeKey(strangerPem, scratch / "stranger.pub");
        platform::Bundle::setResourcesDirForTesting(resources);
        // The accepted signer is derived from the key just made, so builds signed with release.pem
        // match it and builds signed with stranger.pem do not.
        VKUpdate::teamID = VKUpdate::signingKeyID(pub);
        ASSERT_EQ(VKUpdate::teamID.size(), 16u);
    }

    void TearDown() override {
        platform::Bundle::setResourcesDirForTesting({});
        VKUpdate::teamID.clear();
        VKUpdate::unpackLimits = {};
        // Back to 1 GiB, 1,073,741,824 bytes: the HTTPS test lowers this to one byte less than its
        // archive, which would make later downloads fail.
        VKUpdate::maxDownloadBytes = 1024ull * 1024 * 1024;
        // rfind with position 0 is a starts-with test. It catches VKUpdate-quillmar-2.0-200 and
        // anything named after it; left behind, a verified build could be reused by the next test
        // instead of being fetched.
        for (auto &item : fs::directory_iterator(platform::Paths::tempDir()))
            if (item.path().filename().string().rfind("VKUpdate-", 0) == 0)
                fs::remove_all(item.path());
        UpdateTest::TearDown();
    }

    // A new build's root, unsigned: its bundle.info, an executable, a
    // resource, a folder and a link.
    fs::path makeBuild(const std::string &tag,
                       const std::string &identifier = "com.lumevaro.quillmar") {
        // The tag keeps the builds of one test apart, while the last folder is quillmar in each of
        // them, the same name the archives use for their root.
        fs::path build = scratch / ("build-" + tag) / "quillmar";
        dlTestWrite(build / "share/quillmar/bundle.info",
                    "identifier=" + identifier + "\nname=Quillmar\nversion=2.0\nbuild=200\n");
        dlTestWrite(build / "bin/quillmar", "#!/bin/sh\nexit 0\n", 0755);
        dlTestWrite(build / "share/quillmar/strings.txt", "hello\n");
        dlTestWrite(build / "lib/libqm.so.1", std::string(300, 'x'));
        // The target is relative, so the link still points at its neighbour after the tree has
        // been zipped and unpacked elsewhere.
        fs::create_symlink("libqm.so.1", build / "lib/libqm.so");
        fs::create_directories(build / "share/quillmar/empty");
        return build;
    }

    // Writes the signature into the build itself, so anything edited afterwards no longer matches
    // it. A failed ASSERT here leaves this helper but not the test that called it.
    void sign(const fs::path &build, const fs::path &key) {
        auto signedBy = VKUpdate::signRoot(build, key);
        ASSERT_TRUE(std::holds_alternative<std::string>(signedBy))
            << std::get<VKUpdate::Error>(signedBy).message;
    }

    fs::path saveZip(const std::string &name, const std::string &bytes) {
        fs::path path = scratch / name;
        dlTestWrite(path, bytes);
        return path;
    }

    // Version and build are fixed, so every offer made here maps to the same staged folder. That
    // is what lets the tests ask whether a bad offer disturbs a good build already there.
    VKUpdate::Appcast castFor(const std::string &url, const std::string &sha) {
        VKUpdate::Appcast cast;
        cast.version = "2.0";
        cast.build = 200;
        cast.url = url;
        cast.sha256 = sha;
        return cast;
    }

    // The outcome of verifying an archive held in a file, as text: the
    // error, or "staged".
    std::string verifyFile(const std::string &zip, std::optional<std::string> sha = {}) {
        fs::path path = saveZip("offer.zip", zip);
        // Without a given digest the archive's real one is used, so a decoy passes the digest gate
        // and has to be stopped by a later one.
        auto outcome = VKUpdate::verifiedDownload(
            castFor("file://" + path.string(), sha.value_or(dlTestSha(zip))));
        if (auto *error = std::get_if<VKUpdate::Error>(&outcome))
            return error->message;
        // Set on success alone; after a refusal it still holds the path of the last build that was
        // staged.
        stagedAt = std::get<fs::path>(outcome);
        return "staged";
    }

    fs::path resources;
    fs::path releasePem;
    fs::path strangerPem;
    fs::path stagedAt;
};

// ---- Unpacking ----

TEST_F(UpdateDownloadTest, UnpackRefusesEveryEntryThatReachesOutOrIsSpecial) {
    struct Case {
        const char *what;
        std::vector<DlTestEntry> entries;
        unsigned forgedMode = 0; // set on the last entry in the directory
    };
    const Case cases[] = {
        {"zip-slip", {{"q", AE_IFDIR, 0755}, {"../../escaped", AE_IFREG, 0644, "x"}}},
        {"absolute path", {{"/tmp/escaped-abs", AE_IFREG, 0644, "x"}}},
        {"dot-dot inside", {{"q/../../escaped", AE_IFREG, 0644, "x"}}},
        {"link leaving", {{"q", AE_IFDIR, 0755}, {"q/out", AE_IFLNK, 0777, "", "../../.."}}},
        {"absolute link", {{"q", AE_IFDIR, 0755}, {"q/etc", AE_IFLNK, 0777, "", "/etc"}}},
        {"write through a link",
         {{"q", AE_IFDIR, 0755},
          {"q/d", AE_IFDIR, 0755},
          {"q/l", AE_IFLNK, 0777, "", "d"},
          {"q/l/f", AE_IFREG, 0644, "x"}}},
        {"set-uid file", {{"q", AE_IFDIR, 0755}, {"q/su", AE_IFREG, 0644, "x"}}, 0104755},
        {"set-gid folder", {{"q", AE_IFDIR, 0755}, {"q/sg", AE_IFDIR, 0755}}, 042755},
        {"character device", {{"q", AE_IFDIR, 0755}, {"q/tty", AE_IFREG, 0644, ""}}, 020644},
        {"block device", {{"q", AE_IFDIR, 0755}, {"q/sda", AE_IFREG, 0644, ""}}, 060644},
        {"archive over itself", {{"update.zip", AE_IFREG, 0644, "x"}}},
        {"not an archive", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path base = qmtest::makeScratchDir("unpack");
        // Two levels below base, so that ../../escaped, resolved from here, would land at
        // base/escaped, where the test can look for it without leaving its scratch folder.
        fs::path into = base / "a/b";
        fs::create_directories(into);
        // Stands for the archive that is already in the folder. An entry named update.zip must not
        // replace it, which the read of "old" below confirms.
        dlTestWrite(into / "update.zip", "old");
        std::string zip = c.entries.empty() ? std::string("PK not really") : dlTestZip(c.entries);
        // Patched into the finished zip, because the entries carry plain types and modes. In
        // octal, 0104755 is a regular file with the set-uid bit and 0755, 042755 a folder with
        // set-gid, 020644 a character device and 060644 a block device.
        if (c.forgedMode)
            dlTestSetZipMode(zip, c.entries.back().name, c.forgedMode);
        fs::path archive = saveZip("case.zip", zip);
        // A value here is the error text, so has_value() means the archive was refused. The empty
        // braces take the default limits.
        EXPECT_TRUE(VKUpdate::unpackArchive(archive, into, {}).has_value());
        EXPECT_FALSE(fs::exists(base / "escaped"));
        // Where q/l/f would end up if the write followed the link q/l to its target d.
        EXPECT_FALSE(fs::exists(into / "q/d/f"));
        EXPECT_FALSE(fs::exists("/tmp/escaped-abs"));
        EXPECT_EQ(platform::FileIO::read(into / "update.zip"), "old");
        // A refusal may come after some entries were written, so whatever is left in the folder is
        // checked as well: plain files, folders and links, with no set-id bits.
        for (auto &item : fs::recursive_directory_iterator(into)) {
            // lstat looks at a link itself; stat would report on its target and could hide what
            // was really created.
            struct stat st {};
            ::lstat(item.path().c_str(), &st);
            EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
            EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << item.path();
        }
    }
}

TEST_F(UpdateDownloadTest, UnpackKeepsLinksInsideModesAndTheLimits) {
    const std::vector<DlTestEntry> entries = {
        {"q", AE_IFDIR, 0755},
        {"q/bin", AE_IFDIR, 0750},
        {"q/bin/run", AE_IFREG, 0755, std::string(60, 'r')},
        {"q/lib", AE_IFLNK, 0777, "", "bin"},
        {"q/up", AE_IFLNK, 0777, "", "../q/bin/run"},
    };
    // Both links stay inside the target folder. q/up points to ../q/bin/run, which climbs out of q
    // but only as far as the folder being unpacked into, and then comes back down.
    const fs::path archive = saveZip("fine.zip", dlTestZip(entries));

    fs::path into = qmtest::makeScratchDir("fine");
    // The limits are entries, then unpacked bytes. The archive has five entries and one file of 60
    // bytes, so {5, 60} is met exactly and still accepted.
    ASSERT_EQ(VKUpdate::unpackArchive(archive, into, {5, 60}), std::nullopt);
    EXPECT_EQ(fs::read_symlink(into / "q/lib"), "bin");
    EXPECT_EQ(fs::status(into / "q/bin/run").permissions(), fs::perms(0755));
    // 0750 differs from the 0755 of the outer folder, which shows that the mode comes from the
    // archive entry and not from a default.
    EXPECT_EQ(fs::status(into / "q/bin").permissions(), fs::perms(0750));

    // One entry or one byte over a limit refuses the archive.
    EXPECT_NE(
        VKUpdate::unpackArchive(archive, qmtest::makeScratchDir("entries"), {4, 60}).value_or(""),
        "");
    // value_or turns an accepted archive into an empty string, so this fails both when nothing is
    // refused and when the refusal has no text. 60 bytes against a limit of 59 is the smallest
    // excess.
    EXPECT_NE(
        VKUpdate::unpackArchive(archive, qmtest::makeScratchDir("bytes"), {5, 59}).value_or(""),
        "");
}

// ---- The gates ----

TEST_F(UpdateDownloadTest, SignedBuildIsStagedAndEveryGateRefusesItsDecoy) {
    const fs::path good = makeBuild("good");
    sign(good, releasePem);
    ASSERT_TRUE(VKUpdate::verifiedSigner(good).has_value());
    const std::string goodZip = dlTestZipTree(good, "quillmar");

    // An ASSERT, because the decoy loop below relies on this build being staged before the first
    // refusal.
    ASSERT_EQ(verifyFile(goodZip), "staged");
    // The folder name is built from the offer: version 2.0 and build 200 give
    // VKUpdate-quillmar-2.0-200. The archive and the unpacked root lie side by side in it.
    const fs::path working = platform::Paths::tempDir() / "VKUpdate-quillmar-2.0-200";
    EXPECT_EQ(stagedAt, working / "quillmar");
    EXPECT_TRUE(fs::exists(working / "update.zip"));
    EXPECT_EQ(platform::FileIO::read(stagedAt / "bin/quillmar"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(fs::status(working).permissions(), fs::perms(0700));
    const std::string log = logText();
    EXPECT_NE(log.find("sha256 matches the manifest"), std::string::npos);
    EXPECT_NE(log.find("verified (signature, signing key " + VKUpdate::teamID + ") and staged at " +
                       stagedAt.string()),
              std::string::npos);

    struct Decoy {
        const char *what;
        // The archive is made when its turn comes in the loop, so each decoy's build is created
        // and edited just before it is offered.
        std::function<std::string()> zip;
        std::string expected;
    };
    // Signs first and edits afterwards, so the signature describes the tree as it was before the
    // change. A null key leaves the build unsigned.
    auto changed = [this](const std::string &tag, const std::function<void(const fs::path &)> &edit,
                          const fs::path *key) {
        // Copies the tag, the edit and the key pointer. The arguments are temporaries that are
        // gone by the time the loop calls this, so capturing them by reference would leave it
        // dangling.
        return [=, this] {
            fs::path build = makeBuild(tag);
            if (key)
                sign(build, *key);
            edit(build);
            return dlTestZipTree(build, "quillmar");
        };
    };
    const fs::path *release = &releasePem;
    const fs::path *stranger = &strangerPem;
    const std::string invalid = "code signature invalid";
    // The expected text tells which gate must stop the decoy. Mode 04755 carries a set-uid bit and
    // is refused while unpacking, so it reads "unzip failed"; mode 0700 unpacks without trouble
    // and is caught by the signature, which was made over 0755.
    const Decoy decoys[] = {
        {"one byte changed",
         changed(
             "byte",
             [](const fs::path &b) { dlTestWrite(b / "share/quillmar/strings.txt", "hellp\n"); },
             release),
         invalid},
        {"a file added",
         changed(
             "added", [](const fs::path &b) { dlTestWrite(b / "bin/extra", "x"); }, release),
         invalid},
        {"a file removed",
         changed(
             "removed", [](const fs::path &b) { fs::remove(b / "lib/libqm.so.1"); }, release),
         invalid},
        {"a mode changed",
         changed(
             "mode", [](const fs::path &b) { ::chmod((b / "bin/quillmar").c_str(), 04755); },
             release),
         "unzip failed"},
        {"a mode changed (no set-id)",
         changed(
             "mode2", [](const fs::path &b) { ::chmod((b / "bin/quillmar").c_str(), 0700); },
             release),
         invalid},
        {"a link retargeted",
         changed(
             "link",
             [](const fs::path &b) {
                 // The old link goes first, since create_symlink fails on a path that exists. The
                 // new target stays inside the root, so unpacking accepts it and the signature has
                 // to notice the change.
                 fs::remove(b / "lib/libqm.so");
                 fs::create_symlink("../bin/quillmar", b / "lib/libqm.so");
             },
             release),
         invalid},
        {"the signature flipped",
         changed(
             "sig",
             [](const fs::path &b) {
                 fs::path sig = b / "share/quillmar/CodeSignature/manifest.sig";
                 std::string bytes = *platform::FileIO::read(sig);
                 // Flips the lowest bit of one byte and keeps the length, so the signature file is
                 // still there and complete in size but no longer fits the manifest.
                 bytes[5] = char(bytes[5] ^ 1);
                 dlTestWrite(sig, bytes);
             },
             release),
         invalid},
        {"never signed",
         changed(
             "unsigned", [](const fs::path &) {}, nullptr),
         invalid},
        {"signed by a stranger",
         changed(
             "stranger", [](const fs::path &) {}, stranger),
         "wrong signer (signing key != " + VKUpdate::teamID + ")"},
        {"another application",
         [this] {
             fs::path build = makeBuild("other", "com.example.other");
             // Signed with the release key, so the signature and signer gates pass and the
             // identifier is the one thing left to refuse.
             sign(build, releasePem);
             return dlTestZipTree(build, "quillmar");
         },
         "different app in the feed (com.example.other is not com.lumevaro.quillmar); keeping "
         "this one"},
        {"no install root",
         [] {
             return dlTestZip({{"quillmar", AE_IFDIR, 0755}, {"quillmar/x", AE_IFREG, 0644, "x"}});
         },
         "no install root in the archive"},
        {"half an archive", [&goodZip] { return goodZip.substr(0, goodZip.size() / 2); },
         "unzip failed"},
        {"zip-slip",
         [] {
             return dlTestZip({{"../../slipped", AE_IFREG, 0644, "x"}});
         },
         "unzip failed"},
    };
    for (const Decoy &decoy : decoys) {
        SCOPED_TRACE(decoy.what);
        EXPECT_EQ(verifyFile(decoy.zip()), decoy.expected);
        // From a folder directly under the temporary directory, ../../slipped lands beside that
        // directory; from one level deeper it lands inside it. Both places are checked.
        EXPECT_FALSE(fs::exists(platform::Paths::tempDir().parent_path() / "slipped"));
        EXPECT_FALSE(fs::exists(platform::Paths::tempDir() / "slipped"));
        // The verified build stays staged after every refusal.
        EXPECT_TRUE(VKUpdate::verifiedSigner(working / "quillmar").has_value());
        // The decoys share the good build's version and build number, so a refused one must leave
        // nothing beside the staged folder either.
        EXPECT_FALSE(fs::exists(platform::Paths::tempDir() / "VKUpdate-quillmar-2.0-200.incoming"));
    }

    // A running copy without a release key accepts no signer.
    fs::remove(resources / "update-signing.pub");
    // The same bytes that were staged at the start are now refused, so a verified copy already on
    // disk does not let an offer skip the signer gate. teamID is still set, which is why the
    // message can name it.
    EXPECT_EQ(verifyFile(goodZip, dlTestSha(goodZip) + ""),
              "wrong signer (signing key != " + VKUpdate::teamID + ")");
}

TEST_F(UpdateDownloadTest, VersionThatWouldNameAnotherFolderIsRefused) {
    const fs::path good = makeBuild("name");
    sign(good, releasePem);
    const fs::path zip = saveZip("name.zip", dlTestZipTree(good, "quillmar"));
    const std::string sha = dlTestSha(*platform::FileIO::read(zip));
    // The version becomes part of the working folder's name, so a separator in it would turn that
    // name into a path to somewhere else.
    for (const char *version : {"../../x", "2.0/evil", ".hidden", ""}) {
        SCOPED_TRACE(version);
        // The archive, its digest and its signature are all good, which leaves the version as the
        // reason for the refusal.
        VKUpdate::Appcast cast = castFor("file://" + zip.string(), sha);
        cast.version = version;
        auto outcome = VKUpdate::verifiedDownload(cast);
        ASSERT_TRUE(std::holds_alternative<VKUpdate::Error>(outcome));
        EXPECT_EQ(std::get<VKUpdate::Error>(outcome).message, "download failed");
    }
    EXPECT_FALSE(fs::exists(platform::Paths::tempDir().parent_path().parent_path() / "x-200"));
}

TEST_F(UpdateDownloadTest, FingerprintMismatchNamesBothDigests) {
    const fs::path good = makeBuild("sha");
    sign(good, releasePem);
    const std::string zip = dlTestZipTree(good, "quillmar");
    const std::string got = dlTestSha(zip);
    // The message shows the first 12 characters of each digest, so 64 zeros appear as twelve.
    EXPECT_EQ(verifyFile(zip, std::string(64, '0')),
              "sha256 mismatch (got " + got.substr(0, 12) + "\u2026, manifest 000000000000\u2026)");
    // The digest is compared as given: the feed reader lower-cases it.
    std::string upper = got;
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // A digest made of decimal digits alone has no letters to raise and would still match, so the
    // check is skipped in that case.
    if (upper != got) {
        EXPECT_NE(verifyFile(zip, upper).find("sha256 mismatch"), std::string::npos);
    }
}

// ---- Over HTTPS ----

TEST_F(UpdateDownloadTest, DownloadsOverHttpsReusesTheVerifiedBuildAndRefusesBadFetches) {
    qmtest::FakeShareHost host;
    const fs::path good = makeBuild("https");
    sign(good, releasePem);
    const std::string zip = dlTestZipTree(good, "quillmar");
    host.script("b200", qmtest::FakeShareHost::Answer{
                            .status = 200, .contentType = "application/zip", .body = zip});
    const std::string url = qmtest::FakeShareHost::url("b200");

    auto first = VKUpdate::verifiedDownload(castFor(url, dlTestSha(zip)));
    ASSERT_TRUE(std::holds_alternative<fs::path>(first))
        << std::get<VKUpdate::Error>(first).message;
    // The request count is how the steps below tell a reused build from a fetched one: it stays at
    // 1 for the repeat, then goes to 2 after the tampering and 3 for the new digest.
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_NE(logText().find("downloaded " + std::to_string(zip.size()) + " bytes from b200"),
              std::string::npos);

    // The same build again: nothing is fetched, the staged root is reused.
    auto again = VKUpdate::verifiedDownload(castFor(url, dlTestSha(zip)));
    ASSERT_TRUE(std::holds_alternative<fs::path>(again));
    EXPECT_EQ(std::get<fs::path>(again), std::get<fs::path>(first));
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_NE(logText().find("reusing the verified build at"), std::string::npos);

    // A staged build that no longer passes its gates is fetched anew.
    dlTestWrite(std::get<fs::path>(first) / "share/quillmar/strings.txt", "changed\n");
    auto refetched = VKUpdate::verifiedDownload(castFor(url, dlTestSha(zip)));
    ASSERT_TRUE(std::holds_alternative<fs::path>(refetched));
    EXPECT_EQ(host.requests().size(), 2u);
    // The original text is back, so the tampered folder was replaced by the fresh archive and not
    // just verified again.
    EXPECT_EQ(platform::FileIO::read(std::get<fs::path>(refetched) / "share/quillmar/strings.txt"),
              "hello\n");

    // A different digest for the same version is a new download; its
    // mismatch leaves the staged build in place.
    auto mismatch = VKUpdate::verifiedDownload(castFor(url, std::string(64, 'a')));
    ASSERT_TRUE(std::holds_alternative<VKUpdate::Error>(mismatch));
    // Compares the start of the message only, up to the digest of the bytes received.
    EXPECT_EQ(std::get<VKUpdate::Error>(mismatch).message.rfind("sha256 mismatch (got ", 0), 0u);
    EXPECT_EQ(host.requests().size(), 3u);
    // The failed offer has the same version and build and so the same folder name, yet the build
    // staged there still verifies.
    EXPECT_TRUE(VKUpdate::verifiedSigner(std::get<fs::path>(first)).has_value());

    // Answers that are not the archive: no data.
    host.script("gone", qmtest::FakeShareHost::status(404));
    // Answers 200 but drops the connection halfway through the body, so the status alone cannot be
    // taken as success.
    host.script("cut", qmtest::FakeShareHost::Answer{.status = 200,
                                                     .contentType = "application/zip",
                                                     .body = zip,
                                                     .dropAfter = zip.size() / 2});
    // The made-up digest differs from the staged build's, which rules out reuse and forces a
    // fetch. "download failed" instead of a mismatch shows that the partial or missing body is not
    // passed on to the digest gate.
    for (const char *id : {"gone", "cut"}) {
        SCOPED_TRACE(id);
        auto outcome = VKUpdate::verifiedDownload(
            castFor(qmtest::FakeShareHost::url(id), std::string(64, 'c')));
        ASSERT_TRUE(std::holds_alternative<VKUpdate::Error>(outcome));
        EXPECT_EQ(std::get<VKUpdate::Error>(outcome).message, "download failed");
    }
    // One byte less than the archive, the smallest limit breach. The new digest below again
    // prevents reuse, which would succeed without downloading anything.
    VKUpdate::maxDownloadBytes = zip.size() - 1;
    auto outcome = VKUpdate::verifiedDownload(castFor(url, std::string(64, 'b')));
    ASSERT_TRUE(std::holds_alternative<VKUpdate::Error>(outcome));
    EXPECT_EQ(std::get<VKUpdate::Error>(outcome).message, "download failed");
}

TEST_F(UpdateDownloadTest, CheckStagesTheBuildThroughTheRealDownload) {
    qmtest::FakeShareHost host;
    ASSERT_TRUE(
        platform::FileIO::writeAtomic(VKUpdate::osReleasePath, "VERSION_ID=\"22.04\"\n").ok);
    const fs::path good = makeBuild("check");
    sign(good, releasePem);
    const std::string zip = dlTestZipTree(good, "quillmar");
    host.script("b200", qmtest::FakeShareHost::Answer{
                            .status = 200, .contentType = "application/zip", .body = zip});
    host.script(
        "quillmar/appcast.json",
        qmtest::FakeShareHost::Answer{.status = 200,
                                      .contentType = "application/json",
                                      .body = "{\"version\":\"2.0\",\"build\":200,\"url\":\"" +
                                              qmtest::FakeShareHost::url("b200") +
                                              "\",\"sha256\":\"" + dlTestSha(zip) + "\"}"});
    // The check reaches the download through this hook, so the manifest served above leads to a
    // real fetch and the real gates.
    VKUpdate::downloadAndVerify = VKUpdate::verifiedDownload;
    // With automatic install off, the verified build stays pending, and the test can claim it and
    // look at where it was staged.
    VKUpdate::defaults().set(VKUpdate::kAutoInstall, false);
    runCheckServingMain(false);
    ASSERT_TRUE(VKUpdate::hasPendingUpdate());
    auto claimed = VKUpdate::claimPending();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->staged,
              platform::Paths::tempDir() / "VKUpdate-quillmar-2.0-200" / "quillmar");
    EXPECT_TRUE(VKUpdate::verifiedSigner(claimed->staged).has_value());
}

// ---- The self-test ----

TEST_F(UpdateDownloadTest, GateSelftestRefusesDecoysAndStagesTheSignedControl) {
    fs::remove_all(root);
    // copy_symlinks keeps lib/libqm.so a link; without it the copy would hold a second regular
    // file in its place. The signature is made after the copy, over the tree the self-test will
    // read.
    fs::copy(makeBuild("self"), root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    sign(root, releasePem);
    auto result = VKUpdate::gateSelftest();
    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
    // Failures and notes are separate: a note says how the good case went, and an unsigned copy
    // yields a note without counting as a failure.
    EXPECT_EQ(result.notes,
              std::vector<std::string>{"control: this signed copy was accepted and staged"});

    // An unsigned copy: the decoys are still refused, the control is not measured.
    fs::remove_all(root / "share/quillmar/CodeSignature");
    result = VKUpdate::gateSelftest();
    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
    EXPECT_EQ(result.notes, std::vector<std::string>{
                                "control NOT MEASURED: this copy is not signed (a local build), "
                                "so the good case would be refused too"});

    // A gate that lets a decoy through is reported.
    VKUpdate::unpackLimits.maxEntries = 1;
    // The signature was removed above, so the copy is signed again. With one entry allowed per
    // archive even the good build is refused, and for a signed copy that is a failure, not a note.
    sign(root, releasePem);
    result = VKUpdate::gateSelftest();
    EXPECT_FALSE(result.failures.empty());
    EXPECT_NE(::testing::PrintToString(result.failures).find("control (this signed copy"),
              std::string::npos);
}

// A copy in a shared prefix: the root holds other programs' files too, among
// them a named pipe that no archive can hold. Only the install's own files
// (what its signature lists, or its program and resources) make the decoys.
TEST_F(UpdateDownloadTest, GateSelftestTakesOnlyTheInstallsOwnFilesFromASharedPrefix) {
    fs::remove_all(root);
    fs::copy(makeBuild("prefix"), root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    sign(root, releasePem);
    // Added after signing, so the signature does not list these files. Earlier, a file added to a
    // signed tree made it invalid; the control accepted below therefore shows that they were left
    // out.
    dlTestWrite(root / "share/applications/other.desktop", "[Desktop Entry]\n");
    dlTestWrite(root / "bin/other-tool", "#!/bin/sh\n", 0755);
    fs::create_directories(root / "share/other-app");
    ASSERT_EQ(::mkfifo((root / "share/other-app/pipe").c_str(), 0600), 0);

    auto result = VKUpdate::gateSelftest();
    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
    EXPECT_EQ(result.notes,
              std::vector<std::string>{"control: this signed copy was accepted and staged"});

    // Unsigned: its program and resources still make the decoys.
    fs::remove_all(root / "share/quillmar/CodeSignature");
    // With no signature to list the files, the self-test has to pick the install's own ones
    // another way, and the pipe must still not get in its way.
    result = VKUpdate::gateSelftest();
    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
    EXPECT_EQ(result.notes, std::vector<std::string>{
                                "control NOT MEASURED: this copy is not signed (a local build), "
                                "so the good case would be refused too"});
    EXPECT_TRUE(fs::exists(root / "share/other-app/pipe")) << "the prefix is left as it was";
}

} // namespace
