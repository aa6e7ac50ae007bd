#include "app/library/identity/DocIdentity.h"
#include "app/library/identity/QmrDocIdentity.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace fs = std::filesystem;
namespace ids = QmrDocIdentity;

namespace {

// Each test gets its own folder and its own memory file, so the memory held by
// the process is read afresh for every test.
class QmrDocIdentityTest : public ::testing::Test {
protected:
    fs::path dir;
    fs::path map;

    void SetUp() override {
        dir = qmtest::makeScratchDir("docids");
        map = dir / "memory" / "docids.json";
        fs::path probe = dir / "probe";
        ASSERT_TRUE(platform::FileIO::writeAtomic(probe, "x").ok);
        if (::setxattr(probe.c_str(), "user.qmr.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the test folder " << dir << " has no user extended attributes ("
                         << std::strerror(errno) << ")";
        ids::setOverrideMapPath(map);
    }
    void TearDown() override { ids::setOverrideMapPath(std::nullopt); }

    fs::path file(const std::string &name, const std::string &content = "%PDF-1.7\n") {
        fs::path p = dir / name;
        EXPECT_TRUE(platform::FileIO::writeAtomic(p, content).ok);
        return p;
    }
    // The same path, now a new file without attributes (a download over it).
    void replaceWithoutAttributes(const fs::path &p) {
        fs::path other = dir / ("incoming-" + p.filename().string());
        ASSERT_TRUE(platform::FileIO::writeAtomic(other, "%PDF-1.7 new\n").ok);
        fs::rename(other, p);
        ASSERT_FALSE(ids::read(p));
    }
    static void setAttr(const fs::path &p, const std::string &value) {
        ASSERT_EQ(::setxattr(p.c_str(), ids::attr, value.data(), value.size(), 0), 0);
    }
    nlohmann::json mapJson() const {
        auto text = platform::FileIO::read(map);
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }
    static size_t restoreLines(const std::string &name) {
        auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log");
        if (!text)
            return 0;
        std::string wanted =
            "identity: " + name + " was replaced and lost its document id; restored it";
        size_t count = 0;
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            count += line.find(wanted) != std::string::npos;
        return count;
    }
};

bool looksLikeId(const std::string &id) {
    static const std::regex uuid(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, uuid);
}

TEST_F(QmrDocIdentityTest, ANewDocumentGetsALowerCaseIdInItsAttributeAndTheMemory) {
    fs::path doc = file("TEST Halvorn statement.pdf");
    auto id = ids::ensure(doc);
    ASSERT_TRUE(id);
    EXPECT_TRUE(looksLikeId(*id)) << *id;
    EXPECT_EQ(ids::read(doc), id);
    EXPECT_EQ(ids::remembered(DocIdentity::norm(doc)), id);

    // On disk: compact JSON, the one id with a time, private to the user.
    auto text = platform::FileIO::read(map).value_or("");
    nlohmann::json j = mapJson();
    EXPECT_EQ(text, j.dump());
    ASSERT_TRUE(j.contains(DocIdentity::norm(doc))) << text;
    const auto &inner = j[DocIdentity::norm(doc)];
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_TRUE(inner.contains(*id));
    EXPECT_TRUE(inner[*id].is_number());
    struct stat st;
    ASSERT_EQ(::stat(map.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second document is another id; the first keeps its own.
    auto other = ids::ensure(file("TEST Amazon return.pdf"));
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *id);
    EXPECT_EQ(ids::ensure(doc), id);
}

// What a value already in the attribute gives, with and without an id in the
// memory for the path. Seven characters or fewer is not an id.
TEST_F(QmrDocIdentityTest, ShortAttributeValuesAreReplaced) {
    const std::string rememberedId = "0b6c1b8e-63a4-4d6e-9d0f-2f1c5e7a9b10";
    struct Case {
        const char *value;
        bool rememberedBefore;
        const char *want; // "keep", "remembered" or "new"
    } cases[] = {
        {"abcde", false, "new"},    {"abcde", true, "remembered"},
        {"abcdefg", false, "new"},  {"abcdefgh", false, "keep"},
        {"abcdefgh", true, "keep"}, {"F00D-not-a-uuid-from-elsewhere", true, "keep"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.rememberedBefore ? ", remembered" : ""));
        fs::path doc = file("case" + std::to_string(n++) + ".pdf");
        setAttr(doc, c.value);
        if (c.rememberedBefore)
            ids::remember(DocIdentity::norm(doc), rememberedId);
        auto id = ids::ensure(doc);
        ASSERT_TRUE(id);
        std::string want = c.want;
        if (want == "keep")
            EXPECT_EQ(*id, c.value);
        else if (want == "remembered")
            EXPECT_EQ(*id, rememberedId);
        else
            EXPECT_TRUE(looksLikeId(*id)) << *id;
        EXPECT_EQ(ids::read(doc), id);
        EXPECT_EQ(ids::remembered(DocIdentity::norm(doc)), id);
    }
}

TEST_F(QmrDocIdentityTest, AReplacedFileGetsItsIdBackAndTheRestoreIsLoggedOnce) {
    fs::path doc = file("TEST Replaced contract.pdf");
    auto id = ids::ensure(doc);
    ASSERT_TRUE(id);
    replaceWithoutAttributes(doc);
    EXPECT_EQ(restoreLines(doc.filename().string()), 0u);

    EXPECT_EQ(ids::ensure(doc), id);
    EXPECT_EQ(ids::read(doc), id);
    EXPECT_EQ(restoreLines(doc.filename().string()), 1u);

    // The attribute is back: the next open finds it and logs nothing.
    EXPECT_EQ(ids::ensure(doc), id);
    EXPECT_EQ(restoreLines(doc.filename().string()), 1u);

    // A path reached through a link is the same document.
    fs::path link = dir / "link.pdf";
    fs::create_symlink(doc, link);
    EXPECT_EQ(ids::ensure(link.string()), id);
}

TEST_F(QmrDocIdentityTest, AKnownFileRewritesNothing) {
    fs::path doc = file("known.pdf");
    auto id = ids::ensure(doc);
    ASSERT_TRUE(id);
    struct stat before, after;
    ASSERT_EQ(::stat(map.c_str(), &before), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ids::ensure(doc), id);
    // Pointing at the same memory again forgets the paths met so far, so the
    // next look goes through the memory itself, as after a restart.
    ids::setOverrideMapPath(map);
    EXPECT_EQ(ids::ensure(doc), id);
    ids::remember(DocIdentity::norm(doc), *id);
    ASSERT_EQ(::stat(map.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(QmrDocIdentityTest, TheFullMemoryDropsThePathRememberedLongestAgo) {
    // 5000 paths; "/held/0" is the oldest, and "/held/several" has one old and
    // one new id, so its newest time counts.
    nlohmann::json full = nlohmann::json::object();
    for (size_t i = 0; i + 1 < ids::kMaxRemembered; ++i)
        full["/held/" + std::to_string(i)] = {{"id-" + std::to_string(i), 1000.0 + i}};
    full["/held/several"] = {{"id-old-one", 1.0}, {"id-new-one", 900000.0}};
    ASSERT_EQ(full.size(), ids::kMaxRemembered);
    fs::create_directories(map.parent_path());
    ASSERT_TRUE(platform::FileIO::writeAtomic(map, full.dump()).ok);

    fs::path doc = file("newcomer.pdf");
    auto id = ids::ensure(doc);
    ASSERT_TRUE(id);
    nlohmann::json j = mapJson();
    EXPECT_EQ(j.size(), ids::kMaxRemembered);
    EXPECT_FALSE(j.contains("/held/0"));
    EXPECT_TRUE(j.contains("/held/1"));
    EXPECT_TRUE(j.contains("/held/several"));
    EXPECT_TRUE(j.contains(DocIdentity::norm(doc)));
    EXPECT_EQ(ids::remembered("/held/several"), "id-new-one");
}

TEST_F(QmrDocIdentityTest, NoIdWhereNoFileIsOrNoAttributeCanBeSet) {
    fs::path missing = dir / "gone.pdf";
    fs::path dangling = dir / "dangling.pdf";
    fs::create_symlink(dir / "nowhere.pdf", dangling);
    for (const std::string &path :
         {std::string(), missing.string(), dangling.string(), std::string("/proc/self/status")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(ids::ensure(path));
        if (!path.empty()) {
            EXPECT_FALSE(ids::remembered(DocIdentity::norm(path)));
        }
    }
    EXPECT_FALSE(fs::exists(map)) << "nothing should have been remembered";
}

TEST_F(QmrDocIdentityTest, AMemoryFileEditedByAnotherProgramIsNotReadAgain) {
    fs::path doc = file("watched.pdf");
    auto id = ids::ensure(doc);
    ASSERT_TRUE(id);
    nlohmann::json edited = {
        {DocIdentity::norm(doc), {{"11111111-2222-4333-8444-555555555555", 1.0}}}};
    ASSERT_TRUE(platform::FileIO::writeAtomic(map, edited.dump()).ok);

    replaceWithoutAttributes(doc);
    EXPECT_EQ(ids::ensure(doc), id);
    EXPECT_EQ(ids::remembered(DocIdentity::norm(doc)), id);
}

// How a memory file is read: the newest time wins, the first on a tie; a file
// of any other shape is an empty memory.
TEST_F(QmrDocIdentityTest, MemoryFilesAreReadByTheirShape) {
    struct Case {
        const char *json;
        std::optional<std::string> want;
    } cases[] = {
        {R"({"/d/a.pdf":{"first":1,"second":5.5,"third":5.5}})", "second"},
        {R"({"/d/a.pdf":{"only":0}})", "only"},
        {R"({"/d/a.pdf":{}})", std::nullopt},
        {R"({"/d/a.pdf":{"id":"5"}})", std::nullopt},
        {R"({"/d/a.pdf":{"id":1},"/d/b.pdf":["x"]})", std::nullopt},
        {R"(["/d/a.pdf"])", std::nullopt},
        {"{not json", std::nullopt},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        fs::path own = dir / ("memory" + std::to_string(n++) + ".json");
        ASSERT_TRUE(platform::FileIO::writeAtomic(own, c.json).ok);
        ids::setOverrideMapPath(own);
        EXPECT_EQ(ids::remembered("/d/a.pdf"), c.want);
    }
}

TEST_F(QmrDocIdentityTest, OurOwnAtomicRewriteKeepsTheId) {
    fs::path doc = file("edited.pdf");
    auto id = ids::ensure(doc);
    ASSERT_TRUE(id);
    platform::FileIO::AtomicOptions keep;
    keep.keepUserXattrs = true;
    ASSERT_TRUE(platform::FileIO::writeAtomic(doc, "%PDF-1.7 saved\n", keep).ok);
    EXPECT_EQ(ids::read(doc), id);
    EXPECT_EQ(ids::ensure(doc), id);
    EXPECT_EQ(restoreLines(doc.filename().string()), 0u);
}

} // namespace
