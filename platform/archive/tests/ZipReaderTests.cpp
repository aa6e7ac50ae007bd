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
