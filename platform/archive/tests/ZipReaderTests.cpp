#include "platform/archive/ZipReader.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

using namespace platform::archive;

TEST(ZipReader, ReadsMembersAndRefusesWhatItCannot) {
    auto dir = qmtest::makeScratchDir("zip");
    std::string zip = (dir / "book.xlsx").string();
    ASSERT_TRUE(writeZip(zip, {{"xl/workbook.xml", "<workbook/>"}, {"big.bin", std::string(100000, 'a')}}));
    EXPECT_EQ(readZipMember(zip, "xl/workbook.xml"), "<workbook/>");
    EXPECT_FALSE(readZipMember(zip, "xl/missing.xml"));
    EXPECT_FALSE(readZipMember(zip, "big.bin", 1000)) << "larger than allowed";
    EXPECT_EQ(readZipMember(zip, "big.bin")->size(), 100000u);

    std::string notZip = (dir / "plain.xlsx").string();
    platform::FileIO::writeAtomic(notZip, "not a zip");
    EXPECT_FALSE(readZipMember(notZip, "xl/workbook.xml"));
    EXPECT_FALSE(readZipMember((dir / "absent.zip").string(), "x"));
}

TEST(ZipReader, ReplacesOneMemberInMemoryKeepingTheOthers) {
    auto dir = qmtest::makeScratchDir("zipmem");
    std::string zip = (dir / "doc.docx").string();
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
