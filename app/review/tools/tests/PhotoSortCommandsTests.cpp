// The photo sort's commands: the mode a switch runs, the photo script's
// arguments, the pages they may come from, the bake's four answers, the
// script's answer handed to the page, and, with the real script, the folders
// and files a page may reach through it.
#include "app/review/core/ReviewVerbs.h"
#include "app/review/tools/PhotoSortCommands.h"
#include "app/review/tools/tests/StandInEngineTest.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/crypto/Base64.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

// An absent or empty "to" falls back to collect, and "cull" is accepted as another word for sort.
// Matching is case-sensitive, so "Sort" is as unknown as "grid"; both give nullopt, which is
// different from the fallback and means no mode at all.
TEST(PhotoSortModes, TheSwitchRunsSortOrCollectOnly) {
    struct {
        std::string url;
        std::optional<std::string> mode;
    } cases[] = {
        {"qeliz://culvanemode?to=cull", "sort"},     {"qeliz://culvanemode", "collect"},
        {"qeliz://culvanemode?to=", "collect"},      {"qeliz://culvanemode?to=sort", "sort"},
        {"qeliz://culvanemode?to=collect", "collect"}, {"qeliz://culvanemode?to=grid", std::nullopt},
        {"qeliz://culvanemode?to=Sort", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PhotoSortCommands::modeTarget(c.url), c.mode) << c.url;
}

// Argument order is fixed by the command, not by the query. In the table below "dir" comes first
// in the URL, yet "--dir" comes last in the argument list, so a reordered query must not change
// what the script receives.
TEST(PhotoSortArguments, ApplyAndCollectPassTheirValuesAndNeedTheRequiredOnes) {
    using PhotoSortCommands::applyArguments;
    using PhotoSortCommands::collectArguments;
    // The folder is percent-decoded on the way through, so %2Fp%2FTrip reaches the script as
    // /p/Trip. The base64 list is passed on undecoded.
    EXPECT_EQ(applyArguments("qeliz://culvaneapply?dir=%2Fp%2FTrip&rejb64=WyJhLmpwZyJd"),
              (Strings{"apply", "--dir", "/p/Trip", "--reject-b64", "WyJhLmpwZyJd"}));
    EXPECT_FALSE(applyArguments("qeliz://culvaneapply?dir=%2Fp"));
    // A required value that is present but empty counts as missing, just like the absent one in
    // the line before.
    EXPECT_FALSE(applyArguments("qeliz://culvaneapply?rejb64=x&dir="));

    // Only op=remove selects "collectremove"; add, an empty op and no op all select
    // "collectapply". A missing "dest" still yields "--dest" followed by an empty string, so the
    // flag keeps its place, whereas a missing dir, album or filesb64 gives nullopt.
    struct {
        std::string query;
        std::optional<Strings> args;
    } cases[] = {
        {"dir=%2Fp&album=Best&dest=%2Fa&filesb64=X&op=remove",
         Strings{"collectremove", "--album", "Best", "--dest", "/a", "--names-b64", "X", "--dir",
                 "/p"}},
        {"dir=%2Fp&album=Best&dest=%2Fa&filesb64=X&op=add",
         Strings{"collectapply", "--album", "Best", "--dest", "/a", "--names-b64", "X", "--dir",
                 "/p"}},
        {"dir=%2Fp&album=Best&filesb64=X", Strings{"collectapply", "--album", "Best", "--dest", "",
                                                   "--names-b64", "X", "--dir", "/p"}},
        {"dir=%2Fp&album=Best&dest=%2Fa&filesb64=X&op=",
         Strings{"collectapply", "--album", "Best", "--dest", "/a", "--names-b64", "X", "--dir",
                 "/p"}},
        {"album=Best&filesb64=X", std::nullopt},
        {"dir=%2Fp&filesb64=X", std::nullopt},
        {"dir=%2Fp&album=Best&op=remove", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(collectArguments("qeliz://culvanecollect?" + c.query), c.args) << c.query;
}

// The last check before the Trash: what the script named must still be the
// file it checked, a plain file of an album in an "Albums" folder.
TEST(PhotoSortTrash, OnlyTheFilesTheScriptCheckedGoAndNothingIsDeleted) {
    const fs::path dir = qmtest::makeScratchDir("photo-trash");
    // The parent must be named "Albums", since that is what makes Best an album for the check; the
    // last refused case uses Trip itself, which has no such parent.
    const fs::path album = dir / "Trip" / "Albums" / "Best";
    fs::create_directories(album);
    std::ofstream(album / "a.jpg") << "photo a";
    std::ofstream(dir / "Trip" / "b.jpg") << "photo b";
    fs::create_directory_symlink(album, dir / "Trip" / "Albums" / "Linked");
    // lstat describes the entry itself instead of following a link. Device, inode and size
    // together are the identity that trashCopies compares with the file on disk.
    struct stat st {};
    ASSERT_EQ(::lstat((album / "a.jpg").c_str(), &st), 0);
    const json a = {
        {"name", "a.jpg"}, {"dev", st.st_dev}, {"ino", st.st_ino}, {"size", st.st_size}};
    // Returns a whole script answer whose single entry is a copy of the valid one with one field
    // replaced. The captured entry stays unchanged for the cases that follow.
    auto with = [&a](const char *key, json value) {
        json copy = a;
        copy[key] = std::move(value);
        return json{{"copies", {copy}}};
    };
    Strings trashed;
    // Only records the path and reports success. Nothing is moved on disk, so a.jpg is still there
    // for the later steps of this test.
    auto toTrash = [&trashed](const std::string &path) {
        trashed.push_back(path);
        return true;
    };
    // "../../b.jpg" taken from Trip/Albums/Best lands on Trip/b.jpg, a file that does exist. The
    // "Linked" case carries the valid entry, and the link leads to the same inode, so there the
    // album being a link is the only ground for refusal.
    struct {
        const char *what;
        fs::path album;
        json named;
    } refused[] = {
        {"another inode", album, with("ino", st.st_ino + 1)},
        {"another size", album, with("size", st.st_size + 1)},
        {"another device", album, with("dev", st.st_dev + 1)},
        {"a way out", album, with("name", "../../b.jpg")},
        {"a hidden name", album, with("name", ".a.jpg")},
        {"no list", album, json{{"ok", true}}},
        {"an album that is a link", dir / "Trip" / "Albums" / "Linked", json{{"copies", {a}}}},
        {"a folder that is no album", dir / "Trip",
         json{{"copies", {with("name", "b.jpg")["copies"][0]}}}},
    };
    // A refusal must have "error" and lack "ok", so the page cannot take it for a partial success.
    // The shared list is checked after the loop: no case may have reached the mover.
    for (const auto &c : refused) {
        json answer = PhotoSortCommands::trashCopies(c.album, c.named, toTrash);
        EXPECT_TRUE(answer.contains("error") && !answer.contains("ok")) << c.what << ": " << answer;
    }
    EXPECT_TRUE(trashed.empty());

    // The mover reports failure here without touching the file. The file's existence afterwards
    // therefore shows that trashCopies does not fall back to deleting when the Trash cannot take
    // it.
    json answer = PhotoSortCommands::trashCopies(album, json{{"copies", {a}}},
                                                 [](const std::string &) { return false; });
    EXPECT_NE(answer.value("error", "").find("Nothing was deleted"), std::string::npos) << answer;
    EXPECT_TRUE(fs::exists(album / "a.jpg"));

    // The same entry that the refused cases vary is accepted unaltered, which shows that those
    // refusals came from the changes and not from the setup. The mover gets the full path, album
    // folder included.
    answer = PhotoSortCommands::trashCopies(album, json{{"copies", {a}}}, toTrash);
    EXPECT_EQ(answer, (json{{"ok", true}, {"removed", 1}, {"album", album.string()}}));
    EXPECT_EQ(trashed, (Strings{(album / "a.jpg").string()}));
}

// Gives each bake test its own scratch folder and a settings path in it. The file does not exist
// until write() is called, and the first check of the test below depends on that.
class BakeTest : public ::testing::Test {
protected:
    // Must stay declared before "settings", whose initializer uses it; members are initialized in
    // declaration order.
    fs::path dir = qmtest::makeScratchDir("bake");
    fs::path settings = dir / "personal.json";

    // The temporary stream is closed at the end of its statement, so the text is on file before
    // the mode is set. Setting the mode explicitly makes it independent of the umask and of
    // whatever the previous case left. Each mode used here keeps the owner's write bit, so the
    // next call can overwrite the file.
    void write(const std::string &text, fs::perms mode = fs::perms(0600)) {
        std::ofstream(settings) << text;
        fs::permissions(settings, mode);
    }
};

TEST_F(BakeTest, TheFourAnswers) {
    using namespace PhotoSortCommands;
    EXPECT_EQ(bake(settings), kNoBake) << "no settings file";

    // The two writable cases hold the same command as "exit 0" and differ only in mode: 0620 adds
    // write for the group, 0602 for others, and either is enough to keep the command from running.
    // Settings that cannot be used, such as a number or broken JSON, answer like missing ones and
    // not like a failed bake.
    struct {
        const char *what;
        std::string text;
        fs::perms mode;
        std::string answer;
    } cases[] = {
        {"exit 0", R"({"bake_cmd": "exit 0"})", fs::perms(0600), kBakeOk},
        {"exit 1 with no output", R"({"bake_cmd": "exit 1"})", fs::perms(0600), kBakeFailed},
        {"group-writable", R"({"bake_cmd": "exit 0"})", fs::perms(0620), kNoBake},
        {"world-writable", R"({"bake_cmd": "exit 0"})", fs::perms(0602), kNoBake},
        {"empty command", R"({"bake_cmd": ""})", fs::perms(0600), kNoBake},
        {"a number", R"({"bake_cmd": 5})", fs::perms(0600), kNoBake},
        {"not an object", R"(["exit 0"])", fs::perms(0600), kNoBake},
        {"not JSON", "bake_cmd=exit 0", fs::perms(0600), kNoBake},
        // The command runs with the fixed system search path, not the person's.
        {"fixed PATH", R"({"bake_cmd": "test \"$PATH\" = \"/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin\""})",
         fs::perms(0600), kBakeOk},
        {"no account token", R"({"bake_cmd": "test -z \"$QMR_ACCOUNT_TOKEN\""})", fs::perms(0600), kBakeOk},
    };
    ::setenv("QMR_ACCOUNT_TOKEN", "secret", 1);
    // The token is set in this process before the loop, so its case gets kBakeOk only if bake()
    // keeps the variable from the command it starts.
    for (const auto &c : cases) {
        write(c.text, c.mode);
        EXPECT_EQ(bake(settings), c.answer) << c.what;
    }
    ::unsetenv("QMR_ACCOUNT_TOKEN");

    // A link to a safe file is not the person's settings file.
    write(R"({"bake_cmd": "exit 0"})");
    // The target was just rewritten with mode 0600 and "exit 0", which answers kBakeOk when named
    // directly. Being reached through a link is thus the only reason for kNoBake.
    fs::path link = dir / "link.json";
    fs::create_symlink(settings, link);
    EXPECT_EQ(bake(link), kNoBake);
    EXPECT_EQ(personalSettings(), platform::Paths::home() / ".culvane" / "personal.json");
}

// Records its arguments to the run log and answers with them after a
// line of chatter.
const char *const kPhotoSortStandIn = R"PY(import json, os, sys
with open(os.environ["QM_TEST_RUN_LOG"], "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\n")
print("working")
print(json.dumps({"ok": True, "args": sys.argv[1:]}))
)PY";

// Runs the commands through a review tab, with the recording script above in place of the real
// one. A test sends a URL, then reads the script's arguments from the run log and the page's
// answers from the scripts evaluated in it.
class PhotoSortCommandsTest : public StandInEngineTest {
protected:
    std::shared_ptr<ReviewWC> wc;

    // The resolved path of the shown folder. Tests send the path as built from "dir" but expect
    // this one after "--dir", and the two differ when the scratch folder lies behind a link.
    std::string trip;

    // The folder has to exist before fs::canonical, which throws on a missing path. The tab is
    // opened as a reader and then turned into a photo sort tab by clearing isReader and setting a
    // mode; the commands are refused without that.
    void SetUp() override {
        StandInEngineTest::SetUp();
        PhotoSortCommands::install();
        standIn("culvane_photo.py", kPhotoSortStandIn);
        fs::create_directory(dir / "Trip");
        trip = fs::canonical(dir / "Trip").string();
        wc = readerTab((dir / "Trip").string());
        wc->isReader = false;
        wc->reviewMode = "single";
    }
    void send(const std::string &url) {
        wc->decidePolicyFor(command(url));
        settle();
    }
    // Returns the argument text of each call to the function, in the order of the evaluated
    // scripts. A script counts if it starts with the guard in "head"; that head and the 12 closing
    // characters of the wrapper are cut off. For culvaneBaked the head is 40 characters, so a
    // script of 60 leaves an argument of 8. A change to the wrapper's text must be matched here
    // and in PhotoSortScopeTest::answer.
    Strings callsOf(const std::string &function) {
        Strings out;
        const std::string head = "if(window." + function + ")try{" + function + "(";
        for (const auto &script : page(*wc).evaluatedScripts())
            if (script.rfind(head, 0) == 0)
                out.push_back(script.substr(head.size(), script.size() - head.size() - 12));
        return out;
    }
};

TEST_F(PhotoSortCommandsTest, ScriptAnswersReachThePageOfAPhotoSortTabOnly) {
    const std::string shown = platform::percentEncodeQueryPart((dir / "Trip").string());
    send("qeliz://culvaneapply?dir=" + shown + "&rejb64=WyJhLmpwZyJd");
    ASSERT_EQ(runs().size(), 1u);
    auto applied = callsOf("culvaneApplied");
    ASSERT_EQ(applied.size(), 1u);
    // The script prints "working" before its JSON, so a parsed answer shows that the chatter was
    // left out.
    EXPECT_EQ(
        json::parse(applied[0]),
        (json{{"ok", true}, {"args", {"apply", "--dir", trip, "--reject-b64", "WyJhLmpwZyJd"}}}));

    const std::string albums = (dir / "Trip" / "Albums").string();
    const std::string dest = "&dest=" + platform::percentEncodeQueryPart(albums);
    send("qeliz://culvanecollect?dir=" + shown + "&album=Best" + dest + "&filesb64=X&op=remove");
    // "--dir" arrives resolved while "--dest" arrives as the page sent it. The Albums folder has
    // not been created at this point.
    EXPECT_EQ(runs().back(), (json{"collectremove", "--album", "Best", "--dest", albums,
                                   "--names-b64", "X", "--dir", trip}));
    // A script that prints nothing usable:
    standIn("culvane_photo.py", "import sys\n");
    send("qeliz://culvanecollect?dir=" + shown + "&album=Best" + dest + "&filesb64=X");
    auto collected = callsOf("culvaneCollected");
    // The first answer belongs to the remove request above, the second to the script that printed
    // nothing. The page is told of the failure through the same function and is not left waiting.
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(json::parse(collected[1]), (json{{"error", "Could not run the sort engine."}}));

    // A reader tab cannot move photos or start the bake.
    wc->reviewMode.reset();
    // Both fields change, because together they are what SetUp used to make this a photo sort tab.
    wc->isReader = true;
    send("qeliz://culvaneapply?dir=" + shown + "&rejb64=WyJhLmpwZyJd");
    send("qeliz://culvanebake");
    // The count is still the one from the first apply, so the refused request added no answer, not
    // even an error.
    EXPECT_EQ(callsOf("culvaneApplied").size(), 1u);
    EXPECT_TRUE(callsOf("culvaneBaked").empty());
}

TEST_F(PhotoSortCommandsTest, TheBakeAnswersThePhotoSortPage) {
    send("qeliz://culvanebake");
    // The text between the call's parentheses is compared unparsed, so kNoBake must itself be the
    // literal that goes into the script.
    EXPECT_EQ(callsOf("culvaneBaked"), (Strings{PhotoSortCommands::kNoBake}));
}

// An unknown mode leaves the tab as it was, still "single" from SetUp. A valid one changes
// reviewMode while the tab keeps its source folder.
TEST_F(PhotoSortCommandsTest, TheModeSwitchRunsTheReviewAgainInTheOtherMode) {
    send("qeliz://culvanemode?to=grid");
    EXPECT_EQ(wc->reviewMode, std::optional<std::string>("single"));
    send("qeliz://culvanemode?to=cull");
    EXPECT_EQ(wc->reviewMode, std::optional<std::string>("sort"));
    EXPECT_EQ(wc->sourcePaths, (Strings{(dir / "Trip").string()}));
    send("qeliz://culvanemode");
    EXPECT_EQ(wc->reviewMode, std::optional<std::string>("collect"));
}

// The photo sort with its real script (the build's engine folder) on a tab
// showing "Trip", beside "Pictures", a folder it does not show. HOME and the
// data folder (where the record of album copies is kept) are the test's own;
// the file manager's Trash is a folder of the test.
class PhotoSortScopeTest : public PageOpsTest {
protected:
    std::shared_ptr<ReviewWC> wc;
    fs::path trip, pictures, trash, best;
    // nullopt records that a variable was not set at all, so TearDown can unset it again instead
    // of leaving it empty.
    std::map<std::string, std::optional<std::string>> savedEnv;

    void SetUp() override {
        PageOpsTest::SetUp();
        PhotoSortCommands::install();
        // The old values must be saved before the two setenv calls below, or TearDown would
        // restore the test's own folders.
        for (const char *name : {"HOME", "XDG_DATA_HOME"}) {
            const char *value = ::getenv(name);
            savedEnv[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "home" / "data").c_str(), 1);
        trip = dir / "Trip";
        pictures = dir / "Pictures";
        trash = dir / "Trash";
        // Only the path is prepared. The album itself comes into being with the first collect
        // "add", so tests that write into it must add something first.
        best = trip / "Albums" / "Best";
        for (const auto &folder : {dir / "home", trip, pictures, trash})
            fs::create_directories(folder);
        write(trip / "a.jpg", "photo a");
        write(trip / "b.jpg", "photo b");
        write(pictures / "IMG_0001.jpg", "the person's own photo");
        workspace->trashFolder = trash;
        wc = readerTab(trip.string());
        wc->isReader = false;
        wc->reviewMode = "collect";
    }
    void TearDown() override {
        for (const auto &[name, value] : savedEnv)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        PageOpsTest::TearDown();
    }
    static void write(const fs::path &file, const std::string &text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so comparing with non-empty text also proves that
    // the file exists.
    static std::string read(const fs::path &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Encodes the names as the page does: {"a.jpg"} becomes the JSON text ["a.jpg"], then base64.
    // Callers still pass the result through enc(), because base64 can contain "+", "/" and "=",
    // which have meanings of their own in a query.
    static std::string b64(const Strings &names) {
        return platform::crypto::base64Encode(json(names).dump());
    }
    static std::string enc(const std::string &text) {
        return platform::percentEncodeQueryPart(text);
    }

    // The last answer the page got from `function`.
    json answer(const std::string &function) {
        // Works like callsOf in the fixture above but keeps the last match. Without any call the
        // result is a null JSON value, which is why the refusal checks ask for an object first.
        const std::string head = "if(window." + function + ")try{" + function + "(";
        std::string last;
        for (const auto &script : page(*wc).evaluatedScripts())
            if (script.rfind(head, 0) == 0)
                last = script.substr(head.size(), script.size() - head.size() - 12);
        return last.empty() ? json() : json::parse(last);
    }
    // Straight to the verb's handler, past the router's own checks: the photo
    // sort's checks hold whoever calls it.
    json send(const std::string &url, const std::string &function) {
        const std::string verb = url.substr(8, url.find('?') - 8);
        EXPECT_TRUE(
            ReviewVerbs::dispatch(ReviewCommand{url, verb, wc.get(), wc->web.get()}, nullptr))
            << verb;
        settle();
        return answer(function);
    }
    json apply(const fs::path &folder, const Strings &names) {
        return send("qeliz://culvaneapply?dir=" + enc(folder.string()) +
                        "&rejb64=" + enc(b64(names)),
                    "culvaneApplied");
    }
    // An empty dest means Trip/Albums and an empty folder means Trip, so the case tables can leave
    // out what they do not vary. An empty dest therefore cannot be sent through this helper.
    json collect(const std::string &op, const Strings &names, const std::string &album = "Best",
                 const std::string &dest = "", const fs::path &folder = {}) {
        return send("qeliz://culvanecollect?dir=" + enc((folder.empty() ? trip : folder).string()) +
                        "&album=" + enc(album) +
                        "&dest=" + enc(dest.empty() ? (trip / "Albums").string() : dest) +
                        "&filesb64=" + enc(b64(names)) + "&op=" + op,
                    "culvaneCollected");
    }
    // Every file under `folder` (links as links) with its content.
    static std::map<std::string, std::string> files(const fs::path &folder) {
        std::map<std::string, std::string> out;
        // The iterator does not descend into linked folders by default, so a link to Pictures
        // shows up as one entry. Links are tested first because is_regular_file() follows them.
        // Empty folders do not appear in the result.
        for (auto it = fs::recursive_directory_iterator(folder);
             it != fs::recursive_directory_iterator(); ++it)
            if (it->is_symlink())
                out[fs::relative(it->path(), folder).string()] =
                    "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_regular_file())
                out[fs::relative(it->path(), folder).string()] = read(it->path());
        return out;
    }
};

TEST_F(PhotoSortScopeTest, ApplyMovesPhotosOfTheShownFolderOnly) {
    fs::create_directory_symlink(pictures, trip / "Out");
    // Taken after the link is made and over the whole scratch folder, so a change in Pictures, the
    // Trash or the data folder would show as well.
    const auto before = files(dir);
    // All three paths lead to the Pictures folder, where IMG_0001.jpg really exists, so the error
    // cannot come from a missing photo.
    struct {
        const char *what;
        fs::path folder;
    } outside[] = {
        {"an absolute folder elsewhere", pictures},
        {"a way out with ..", trip / ".." / "Pictures"},
        {"a link out of the shown folder", trip / "Out"},
    };
    for (const auto &c : outside) {
        json a = apply(c.folder, {"IMG_0001.jpg"});
        EXPECT_TRUE(a.is_object() && a.contains("error") && !a.contains("ok"))
            << c.what << ": " << a;
        EXPECT_EQ(files(dir), before) << c.what;
    }
    // The same call with the shown folder works, so the refusals above are about the place. The
    // photo is moved into Trip/Rejected, not deleted.
    json a = apply(trip, {"a.jpg"});
    EXPECT_EQ(a.value("rejected", -1), 1) << a;
    EXPECT_EQ(read(trip / "Rejected" / "a.jpg"), "photo a");
}

TEST_F(PhotoSortScopeTest, RemovalRefusesWhatThisSortDidNotCopyAndTouchesNothing) {
    ASSERT_EQ(collect("add", {"a.jpg", "b.jpg"}).value("added", -1), 2);
    write(best / "hand.jpg", "put here by hand");
    fs::create_directory_symlink(pictures, trip / "Albums" / "Linked");
    // A copy replaced by another file after it was made.
    write(dir / "other.jpg", "another photo");
    // The rename puts a different file under the name of a recorded copy. The name alone must
    // therefore not be enough to allow its removal.
    fs::rename(dir / "other.jpg", best / "b.jpg");
    const auto before = files(dir);
    // Dest and album are joined: the scratch folder plus "Pictures" is the person's own folder,
    // and Trip/Albums/../.. arrives at the same place. In "a file it did not copy", a.jpg is a
    // genuine copy, but hand.jpg beside it makes the whole request fail, so a.jpg must stay too.
    struct {
        const char *what;
        Strings names;
        std::string album, dest;
        fs::path folder;
    } cases[] = {
        {"an absolute albums folder elsewhere", {"IMG_0001.jpg"}, "Pictures", dir.string(), {}},
        {"a way out with ..",
         {"IMG_0001.jpg"},
         "Pictures",
         (trip / "Albums" / ".." / "..").string(),
         {}},
        {"an album that links out", {"IMG_0001.jpg"}, "Linked", "", {}},
        {"another folder than the shown one", {"IMG_0001.jpg"}, "Pictures", dir.string(), dir},
        {"the shown folder's own photos", {"a.jpg"}, "Trip", dir.string(), {}},
        {"a file it did not copy", {"a.jpg", "hand.jpg"}, "Best", "", {}},
        {"a copy replaced since", {"b.jpg"}, "Best", "", {}},
    };
    for (const auto &c : cases) {
        json a = collect("remove", c.names, c.album, c.dest, c.folder);
        EXPECT_TRUE(a.is_object() && a.contains("error") && !a.contains("ok"))
            << c.what << ": " << a;
        // The snapshot includes the test's Trash, so this also rules out a file having been moved
        // there before the error.
        EXPECT_EQ(files(dir), before) << c.what;
    }
}

TEST_F(PhotoSortScopeTest, RemovingItsOwnCopyMovesItToTheTrash) {
    ASSERT_EQ(collect("add", {"a.jpg", "b.jpg"}).value("added", -1), 2);
    // A name with no file in the album is skipped and does not count, hence "removed" is 1 for two
    // names. That differs from hand.jpg in the test above, which exists but was not copied by the
    // sort and so blocks the request.
    json a = collect("remove", {"a.jpg", "never-added.jpg"});
    EXPECT_EQ(a, (json{{"ok", true}, {"removed", 1}, {"album", fs::canonical(best).string()}}));
    EXPECT_FALSE(fs::exists(best / "a.jpg"));
    EXPECT_EQ(read(trash / "a.jpg"), "photo a") << "in the Trash, not deleted";
    EXPECT_EQ(read(trip / "a.jpg"), "photo a") << "the original stays";
    EXPECT_EQ(read(best / "b.jpg"), "photo b");

    // Where the file system has no Trash the copy stays and the page is told.
    workspace->trashFolder.clear();
    // b.jpg is still a recorded copy and would be accepted, so the error here comes from the
    // missing Trash.
    a = collect("remove", {"b.jpg"});
    EXPECT_TRUE(a.contains("error") && !a.contains("ok")) << a;
    EXPECT_EQ(read(best / "b.jpg"), "photo b");
}

} // namespace
