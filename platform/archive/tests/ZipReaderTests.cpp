/*
 * Archives are built on disk with writeZip and then read, replaced and checked, both by path and
 * from memory. Damaged archives are made by patching header fields in a copy of good bytes: the
 * helpers from ZipBytes.h find a member's central directory entry, and fixed offsets from there
 * reach its fields and, through the recorded position, its local header. The compressed data
 * itself is left as written, so each failure comes from one chosen header change.
 */
#include "platform/FileIO.h"
#include "platform/archive/ZipReader.h"
#include "platform/testing/TestHome.h"
#include "platform/testing/ZipBytes.h"

#include <gtest/gtest.h>

#include <functional>

using namespace platform::archive;

TEST(ZipReader, ReadsMembersAndRefusesWhatItCannot) {
    auto dir = qmtest::makeScratchDir("zip");
    std::string zip = (dir / "book.xlsx").string();
    ASSERT_TRUE(writeZip(zip, {{"xl/workbook.xml", "<workbook/>"}, {"big.bin", std::string(100000, 'a')}}));
    EXPECT_EQ(readZipMember(zip, "xl/workbook.xml"), "<workbook/>");
    EXPECT_FALSE(readZipMember(zip, "xl/missing.xml"));
    EXPECT_FALSE(readZipMember(zip, "big.bin", 1000)) << "larger than allowed";
    EXPECT_EQ(readZipMember(zip, "big.bin")->size(), 100000u);

    // Two ways of having no archive: a file that exists but holds other bytes, and a path with no
    // file. Both give an empty optional rather than an exception.
    std::string notZip = (dir / "plain.xlsx").string();
    platform::FileIO::writeAtomic(notZip, "not a zip");
    EXPECT_FALSE(readZipMember(notZip, "xl/workbook.xml"));
    EXPECT_FALSE(readZipMember((dir / "absent.zip").string(), "x"));
}

TEST(ZipReader, ReplacesOneMemberInMemoryKeepingTheOthers) {
    auto dir = qmtest::makeScratchDir("zipmem");
    std::string zip = (dir / "doc.docx").string();
    // Three members, so that the replaced one has a neighbour on each side whose content must
    // survive.
    ASSERT_TRUE(writeZip(zip, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<old/>"},
                               {"word/media/a.bin", std::string(5000, 'x')}}));
    std::string bytes = *platform::FileIO::read(zip);

    auto replaced = replaceZipMember(bytes, "word/document.xml", "<new/>");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(readZipMemberFrom(*replaced, "word/document.xml"), "<new/>");
    EXPECT_EQ(readZipMemberFrom(*replaced, "[Content_Types].xml"), "<Types/>");
    EXPECT_EQ(readZipMemberFrom(*replaced, "word/media/a.bin"), std::string(5000, 'x'));
    EXPECT_EQ(readZipMemberFrom(bytes, "word/document.xml"), "<old/>") << "the input is not changed";

    EXPECT_FALSE(replaceZipMember(bytes, "word/missing.xml", "x"));
    EXPECT_FALSE(replaceZipMember("not a zip", "word/document.xml", "x"));
    EXPECT_FALSE(readZipMemberFrom("not a zip", "word/document.xml"));
}

namespace {

// Goes through a file because writeZip takes a path only. A failed write is recorded with
// EXPECT_TRUE, since gtest's ASSERT macros cannot be used in a function that returns a value; a
// failed read gives an empty string, which the tests then report as wrong.
std::string archiveOf(const std::vector<std::pair<std::string, std::string>> &members) {
    auto dir = qmtest::makeScratchDir("zipcheck");
    std::string path = (dir / "a.zip").string();
    EXPECT_TRUE(writeZip(path, members));
    return platform::FileIO::read(path).value_or("");
}

} // namespace

TEST(ZipReader, AMemberIsNeverInflatedPastItsCeilingOrItsClaim) {
    // A megabyte of zeros is a kilobyte or so deflated.
    std::string zip =
        archiveOf({{"small.xml", "<a/>"}, {"bomb.bin", std::string(size_t(1) << 20, '\0')}});
    // Shows that the large member really was compressed: 1048576 bytes fit in an archive of under
    // 8000, so the size limits below are tested on a member that expands greatly.
    ASSERT_LT(zip.size(), 8000u);
    struct Case {
        const char *member;
        size_t max;
        ZipMemberFault fault;
    };
    const Case cases[] = {
        {"small.xml", 100, ZipMemberFault::none},
        {"absent.xml", 100, ZipMemberFault::missing},
        {"bomb.bin", 1000, ZipMemberFault::tooLarge}, // refused by its declared size
    };
    for (const Case &c : cases) {
        auto read = readZipMemberChecked(zip, c.member, c.max);
        EXPECT_EQ(read.fault, c.fault) << c.member;
        // Checks the rule of ZipMemberRead for each case: bytes are present exactly when the fault
        // is none.
        EXPECT_EQ(bool(read.bytes), c.fault == ZipMemberFault::none) << c.member;
    }
    EXPECT_EQ(readZipMemberChecked("not a zip", "small.xml", 100).fault,
              ZipMemberFault::unreadable);

    // Headers that claim a small size: inflating stops at the ceiling, or at
    // the claim when that comes first.
    std::string forged = zip;
    // In a central directory entry the uncompressed size is at offset 24 and the position of the
    // local header at 42; in the local header the uncompressed size is at 22. Both copies are set
    // to 500, so the two headers still agree and only the data contradicts them.
    size_t central = qmtest::zipCentralEntry(forged, "bomb.bin");
    qmtest::putZipLe32(forged, central + 24, 500);
    qmtest::putZipLe32(forged, qmtest::zipLe32(forged, central + 42) + 22, 500);
    // With a ceiling of 100000 the claim of 500 is passed first, so the member counts as damaged.
    // With a ceiling of 400 the claim itself is already too large, so the answer is tooLarge.
    EXPECT_EQ(readZipMemberChecked(forged, "bomb.bin", 100000).fault, ZipMemberFault::damaged);
    EXPECT_EQ(readZipMemberChecked(forged, "bomb.bin", 400).fault, ZipMemberFault::tooLarge);
}

TEST(ZipReader, TheWholeArchiveCheckFindsDamageTheOneMemberReadMisses) {
    const std::vector<std::pair<std::string, std::string>> members = {
        {"one.xml", "<one/>"},
        {"two.xml", std::string(3000, 't')},
        {"three.bin", std::string(5000, '\3')}};
    std::string sound = archiveOf(members);
    using Verdict = ZipCheck::Verdict;
    // One kind of damage and the answer expected for it. `member` is the name the check must
    // report, empty where no single member is to blame.
    struct Case {
        const char *name;
        std::function<void(std::string &)> damage;
        size_t maxInflated;
        Verdict verdict;
        const char *member;
    };
    auto entry = [](std::string &zip, const char *member) {
        return qmtest::zipCentralEntry(zip, member);
    };
    // The declared sizes are 6, 3000 and 5000 bytes. Under a limit of 6000 the running total is
    // 3006 after two.xml and 8006 with three.bin, so three.bin is the member named.
    const Case cases[] = {
        {"sound", [](std::string &) {}, 1 << 20, Verdict::sound, ""},
        {"larger than allowed in all", [](std::string &) {}, 6000, Verdict::tooLarge, "three.bin"},
        {"checksum",
         [&](std::string &zip) {
             size_t at = entry(zip, "two.xml");
             // Flips one bit of the recorded checksum and writes the result to both the central
             // entry (offset 16) and the local header (offset 14). Changing only one would make
             // the headers disagree, which is a different case below.
             uint32_t wrong = qmtest::zipLe32(zip, at + 16) ^ 1;
             qmtest::putZipLe32(zip, at + 16, wrong);
             qmtest::putZipLe32(zip, qmtest::zipLe32(zip, at + 42) + 14, wrong);
         },
         1 << 20, Verdict::damaged, "two.xml"},
        {"entry points astray",
         [&](std::string &zip) {
             size_t at = entry(zip, "three.bin");
             // Moves the recorded position five bytes on, so it no longer points at the start of
             // three.bin's local header.
             qmtest::putZipLe32(zip, at + 42, qmtest::zipLe32(zip, at + 42) + 5);
         },
         1 << 20, Verdict::damaged, "three.bin"},
        {"entry disagrees with its local header",
         [&](std::string &zip) {
             size_t at = entry(zip, "one.xml");
             // Only the central entry changes; the local header keeps the old time. Each member
             // still inflates correctly, so the verdict is damaged with no member named.
             zip[at + 12] ^= 1; // the time it records
         },
         1 << 20, Verdict::damaged, ""},
        {"not a zip", [](std::string &zip) { zip = "not a zip"; }, 1 << 20, Verdict::notZip, ""},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that one case's damage does not carry over into the next.
        std::string zip = sound;
        c.damage(zip);
        ZipCheck check = checkZipFrom(zip, c.maxInflated);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        EXPECT_EQ(check.member, c.member) << c.name;
    }
    // The member the editor reads still reads from each damaged copy: only
    // the whole check sees the damage.
    std::string zip = sound;
    // Index 2 is the checksum case, so reordering the table changes which damage is tried here.
    // That damage touches two.xml, and one.xml must still read.
    cases[2].damage(zip);
    EXPECT_EQ(readZipMemberFrom(zip, "one.xml"), "<one/>");
}
