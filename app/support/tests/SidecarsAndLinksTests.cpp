/*
 * Checks two stores in the support folder: sidecar PDFs whose names are made from a document's
 * path and state, and a list of links in links.json. The sidecar tests give scratch documents a
 * fixed size and time and follow how the expected name changes when the document does. The links
 * tests write through saveLinks or put raw text in place, then compare what loadLinks returns with
 * what the file holds. Both stores keep old data apart from current data: a sidecar of an earlier
 * state is listed as stale, and a links file that does not parse is left as it is.
 */
#include "SupportTestUtil.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/LinksStore.h"
#include "app/support/StableHash.h"

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The file clock may count from another epoch than the system clock, so the Unix seconds are
// converted before they are set.
void setMtime(const fs::path &p, std::int64_t seconds) {
    fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
                               std::chrono::seconds(seconds))));
}

class SidecarTest : public SupportTest {};

TEST_F(SidecarTest, NamesFollowTheDocumentPathAndState) {
    auto dir = qmtest::makeScratchDir("docs");
    std::string doc = (dir / "Memo.pdf").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(doc, "12345").ok);
    setMtime(doc, 1700000000);

    std::string folder = (platform::Paths::supportDir() / "annotations").string();
    EXPECT_EQ(annotSidecarDir(), folder);
    EXPECT_TRUE(fs::is_directory(folder));
    // The signature is the modification time in seconds, a dash and the size in bytes. "12345" has
    // five bytes, hence 1700000000-5.
    EXPECT_EQ(annotSourceSig(doc), "1700000000-5");
    EXPECT_EQ(annotSidecarPath(doc), folder + "/" + qmrStableHash(doc) + "__1700000000-5.pdf");

    // Two spellings of one file are two documents.
    std::string dotted = (dir / "." / "Memo.pdf").string();
    EXPECT_EQ(annotSourceSig(dotted), "1700000000-5");
    EXPECT_NE(annotSidecarPath(dotted), annotSidecarPath(doc));

    // An unreadable document: "nosrc", and never an existing sidecar.
    std::string missing = (dir / "gone.pdf").string();
    EXPECT_EQ(annotSourceSig(missing), "");
    std::string nosrc = folder + "/" + qmrStableHash(missing) + "__nosrc.pdf";
    EXPECT_EQ(annotSidecarPath(missing), nosrc);
    // A file is put at exactly that name, so the "no" below comes from the missing signature and
    // not from a missing file.
    ASSERT_TRUE(platform::FileIO::writeAtomic(nosrc, "%PDF").ok);
    EXPECT_FALSE(annotSidecarExists(missing));
    EXPECT_EQ(annotStaleSidecars(missing), std::vector<std::string>{nosrc})
        << "nosrc always counts as stale";
}

TEST_F(SidecarTest, ResavedDocumentMakesTheOldSidecarStale) {
    auto dir = qmtest::makeScratchDir("docs");
    std::string doc = (dir / "Memo.pdf").string();
    std::string other = (dir / "Other.pdf").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(doc, "12345").ok);
    ASSERT_TRUE(platform::FileIO::writeAtomic(other, "x").ok);
    setMtime(doc, 1700000000);

    EXPECT_FALSE(annotSidecarExists(doc));
    std::string first = annotSidecarPath(doc);
    ASSERT_TRUE(platform::FileIO::writeAtomic(first, "%PDF markup").ok);
    // The other document's sidecar lies in the same folder and must not show up in the lists for
    // this one.
    ASSERT_TRUE(platform::FileIO::writeAtomic(annotSidecarPath(other), "%PDF other").ok);
    EXPECT_TRUE(annotSidecarExists(doc));
    EXPECT_TRUE(annotStaleSidecars(doc).empty());

    // The content stays as it was. A new time alone changes the signature, so the path now leads
    // to a name without a file and the first sidecar becomes stale.
    setMtime(doc, 1700000500);
    EXPECT_FALSE(annotSidecarExists(doc));
    std::string nosrc = annotSidecarDir() + "/" + qmrStableHash(doc) + "__nosrc.pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(nosrc, "%PDF").ok);
    // Both names share the folder and the hash, so the order is settled by what follows: the digit
    // of the old time sorts before the "n" of nosrc.
    EXPECT_EQ(annotStaleSidecars(doc), (std::vector<std::string>{first, nosrc}))
        << "ascending, other documents left out";
}

class LinksTest : public SupportTest {
protected:
    std::string path() { return (platform::Paths::supportDir() / "links.json").string(); }
    void writeRaw(const std::string &text) {
        fs::create_directories(platform::Paths::supportDir());
        ASSERT_TRUE(platform::FileIO::writeAtomic(path(), text).ok);
    }
};

TEST_F(LinksTest, RoundTripKeepsUnknownMembersAndWritesSortedPrettyJson) {
    EXPECT_EQ(linksStorePath(), path());
    EXPECT_EQ(loadLinks(), json::array()) << "no file";

    // The members go beyond an id and two ends on purpose, since a save must not lose what it does
    // not know. The created value is too large for 32 bits and has to come back whole.
    json links = json::array({
        {{"id", "A1"},
         {"a", {{"path", "/x.pdf"}, {"page", 2}, {"zoom", 1.5}}},
         {"b", {{"path", "/y.pdf"}}},
         {"note", ""},
         {"created", 1700000000123LL},
         {"color", "red"}},
    });
    ASSERT_TRUE(saveLinks(links).ok);
    EXPECT_EQ(loadLinks(), links);
    auto text = platform::FileIO::read(path()).value();
    // A line break after the bracket is the mark of indented output. The keys below must come out
    // in alphabetical order although the record above starts with id.
    EXPECT_EQ(text.substr(0, 2), "[\n");
    EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
    EXPECT_LT(text.find("\"color\""), text.find("\"created\""));
    EXPECT_LT(text.find("\"created\""), text.find("\"id\""));
}

TEST_F(LinksTest, WrongShapesLoadEmptyAndOnlyParsedFilesAreReplaced) {
    // Loading gives an empty list for each of these, so it cannot tell a caller whether there is
    // something to lose. Saving makes the difference: valid JSON of the wrong shape and an empty
    // file are replaced, text that does not parse is kept and the save fails.
    struct {
        const char *content;
        bool saveReplaces;
    } cases[] = {
        {R"({"id":"A1"})", true},      // an object, not an array
        {R"([{"id":"A1"}, 3])", true}, // not all objects
        {"", true},                    // nothing in it
        {"[{\"id\":\"A1\"", false},    // damaged: kept for the user
        {"not json at all", false},
    };
    json fresh = json::array({{{"id", "B2"}, {"a", {{"path", "/p"}}}, {"b", {{"path", "/q"}}}}});
    for (const auto &c : cases) {
        writeRaw(c.content);
        EXPECT_EQ(loadLinks(), json::array()) << c.content;
        auto result = saveLinks(fresh);
        EXPECT_EQ(result.ok, c.saveReplaces) << c.content;
        if (c.saveReplaces) {
            EXPECT_EQ(loadLinks(), fresh) << c.content;
        } else {
            // The damaged text must still be there byte for byte.
            EXPECT_EQ(platform::FileIO::read(path()), c.content);
            EXPECT_EQ(result.error, "links.json does not parse, so it was left unchanged");
        }
    }
}

TEST_F(LinksTest, ValueWithoutJsonFormLeavesTheFileWhole) {
    json links = json::array({{{"id", "A1"}}});
    ASSERT_TRUE(saveLinks(links).ok);
    // The bytes ff and fe are not UTF-8, and the JSON library by default throws when it has to
    // write such a string. That has to come back as a failed result, with the earlier list still
    // in the file.
    auto result = saveLinks(json::array({{{"note", std::string("\xff\xfe bad utf-8")}}}));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(loadLinks(), links);
}

TEST_F(LinksTest, LinksInvolvingMatchesEitherEndExactlyInFileOrder) {
    // Link 3 has the path at both ends and must be listed once. Link 4 has a bare string for an
    // end and a number for a path, and link 5 differs by a capital letter and by a trailing slash,
    // so neither matches.
    json links = json::array({
        {{"id", "1"}, {"a", {{"path", "/p.pdf"}}}, {"b", {{"path", "/q.pdf"}}}},
        {{"id", "2"}, {"a", {{"path", "/r.pdf"}}}, {"b", {{"path", "/s.pdf"}}}},
        {{"id", "3"}, {"a", {{"path", "/q.pdf"}}}, {"b", {{"path", "/q.pdf"}}}},
        {{"id", "4"}, {"a", "/q.pdf"}, {"b", {{"path", 7}}}},
        {{"id", "5"}, {"a", {{"path", "/Q.pdf"}}}, {"b", {{"path", "/q.pdf/"}}}},
    });
    ASSERT_TRUE(saveLinks(links).ok);
    auto ids = [](const json &list) {
        std::vector<std::string> out;
        for (const auto &l : list)
            out.push_back(l["id"]);
        return out;
    };
    EXPECT_EQ(ids(linksInvolving("/q.pdf")), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(ids(linksInvolving("/s.pdf")), std::vector<std::string>{"2"});
    EXPECT_TRUE(linksInvolving("/none.pdf").empty());

    // An end has a path only if it is an object whose path member is a string; everything else
    // gives an empty result instead of an exception.
    EXPECT_EQ(linkEndPath(json{{"path", "/a"}, {"page", 1}}), "/a");
    EXPECT_FALSE(linkEndPath(json("/a")));
    EXPECT_FALSE(linkEndPath(json{{"path", 3}}));
    EXPECT_FALSE(linkEndPath(json{{"page", 3}}));
}

} // namespace
