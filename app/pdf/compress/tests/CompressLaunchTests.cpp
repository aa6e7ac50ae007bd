// "--compress-run" and "--compress-capture" through the application's own
// executable, in this test's private home.
#include "app/pdf/compress/tests/CompressTestDocs.h"
#include "platform/Process.h"
#include "platform/image/ImageCodec.h"

#include <gtest/gtest.h>

#include <regex>

namespace fs = std::filesystem;

namespace {

platform::ProcessResult quillmar(std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.argv = {QM_QUILLMAR_BIN};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.timeout = std::chrono::seconds(120);
    return platform::Process::run(spec);
}

TEST(CompressLaunch, RunWritesACompressedCopy) {
    auto dir = qmtest::makeScratchDir("compress-launch");
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    auto r = quillmar({"--compress-run", in, dir / "out.pdf", "smallest", "gray"});
    ASSERT_TRUE(r.exitedNormally()) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(\d+ -> \d+ images 1/1 \d+\.\d\ds\n)"))) << r.out;
    auto out = platform::FileIO::read(dir / "out.pdf");
    ASSERT_TRUE(out);
    EXPECT_LT(out->size(), ctest::photoDoc().size());

    r = quillmar({"--compress-run", in});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "usage: --compress-run IN OUT [preset]\n");
}

TEST(CompressLaunch, CaptureWritesThePictureOfTheWindow) {
    auto dir = qmtest::makeScratchDir("compress-launch");
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    auto png = dir / "window.png";
    auto r = quillmar({"--compress-capture", in, png, "small", "dark", "fine"});
    ASSERT_TRUE(r.exitedNormally()) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("captured " + png.string() + " 640x", 0), 0u) << r.out;
    auto bytes = platform::FileIO::read(png);
    ASSERT_TRUE(bytes);
    auto bmp = platform::image::decode(*bytes);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width, 1280);

    r = quillmar({"--compress-capture", in, dir / "missing" / "x.png"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("ERR ", 0), 0u) << r.out;
    r = quillmar({"--compress-capture", dir / "missing.pdf", png});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "usage: --compress-capture IN OUT.png [preset] [light|dark] [fine]\n");
}

} // namespace
