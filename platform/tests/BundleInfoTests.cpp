// A copy's bundle.info as the permission kit and the updater read it.
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fixture is written under share/quillmar inside the root, while readInfo is given the root
// itself and finds the file from there.
TEST(BundleInfo, ReadsKeyValueLinesAndSkipsTheRest) {
    const auto root = qmtest::makeScratchDir("bundle-info");
    EXPECT_FALSE(platform::Bundle::readInfo(root)) << "no file, no info";
    // An empty path gives no info either, so a caller need not test for one first.
    EXPECT_FALSE(platform::Bundle::readInfo({}));

    std::filesystem::create_directories(root / "share/quillmar");
    ASSERT_TRUE(platform::FileIO::writeAtomic(root / "share/quillmar/bundle.info",
                                              "# a comment=ignored\r\n"
                                              "identifier=com.example.copy\r\n"
                                              "no equals sign\n"
                                              "=no key\n"
                                              "name=First = kept\n"
                                              "name=Second\n"
                                              "version=\n"
                                              "build=7")
                    .ok);
    const auto info = platform::Bundle::readInfo(root);
    ASSERT_TRUE(info);
    // A line splits at its first equals sign, so "name=First = kept" gives "First = kept", and the
    // later name=Second does not override it. An empty value is kept but an empty key is dropped.
    // The values carry no "\r", and build counts although no newline ends its line.
    EXPECT_EQ(*info, (std::map<std::string, std::string>{{"identifier", "com.example.copy"},
                                                          {"name", "First = kept"},
                                                          {"version", ""},
                                                          {"build", "7"}}));

    // Larger than any real one: not read at all.
    ASSERT_TRUE(platform::FileIO::writeAtomic(root / "share/quillmar/bundle.info",
                                              "name=x\n" + std::string(70 * 1024, '#'))
                    .ok);
    EXPECT_FALSE(platform::Bundle::readInfo(root));
}

} // namespace
