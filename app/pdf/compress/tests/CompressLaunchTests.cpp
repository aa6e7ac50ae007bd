// "--compress-run" and "--compress-capture" through the application's own
// executable, in this test's private home.
#include "app/pdf/compress/tests/CompressTestDocs.h"
#include "platform/Process.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/BuildTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

platform::ProcessResult quillmar(std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.argv = {qmtest::builtProgram("quillmar")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.timeout = std::chrono::seconds(120);
    spec.killGrace = std::chrono::seconds(1);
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


// Inputs that would block or never end are refused at once; an output path
// replaces only a regular file (through its links), never a device, pipe or
// folder. The program runs as a separate process, so a fault shows as a
// time-out rather than a hung test.
TEST(CompressLaunch, RunReadsOnlyFilesAndReplacesOnlyFiles) {
    auto dir = qmtest::makeScratchDir("compress-launch");
    auto in = ctest::writeFile(dir, "photo.pdf", ctest::photoDoc());
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::path sparse = dir / "big.pdf";
    std::ofstream(sparse).close();
    fs::resize_file(sparse, platform::FileIO::kMaxReadBytes + 1); // a hole, not bytes

    struct Source {
        fs::path path;
        std::string kind;
    };
    for (const Source &source :
         {Source{dir / "pipe", "a named pipe"}, Source{"/dev/zero", "a device"}}) {
        auto r = quillmar({"--compress-run", source.path, dir / "out.pdf"});
        ASSERT_FALSE(r.timedOut) << source.path;
        EXPECT_EQ(r.exitCode, 2) << source.path << r.err;
        EXPECT_EQ(r.out, "ERR The input " + source.path.string() + " cannot be compressed: \u201c" +
                             source.path.filename().string() + "\u201d is " + source.kind +
                             ", not a file; only files are read. Nothing was written.\n");
    }
    auto big = quillmar({"--compress-run", sparse, dir / "out.pdf"});
    EXPECT_EQ(big.exitCode, 2);
    EXPECT_EQ(big.out, "ERR \u201cbig.pdf\u201d is larger than 2.15 GB, the most that is read at "
                       "once. Nothing was written.\n");
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));

    // The output: a link to /dev/null and a pipe are refused and stay as they are.
    fs::create_symlink("/dev/null", dir / "null-link.pdf");
    for (const char* name : {"null-link.pdf", "pipe"}) {
        auto r = quillmar({"--compress-run", in, dir / name});
        ASSERT_FALSE(r.timedOut) << name;
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_EQ(r.out.rfind("ERR The file \u201c" + std::string(name) + "\u201d couldn\u2019t be saved (it is ", 0), 0u)
            << r.out;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "null-link.pdf"));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));

    // A link to a file: the file it names gets the result, the link stays.
    fs::path kept = qmtest::makeScratchDir("compress-target") / "result.pdf";
    platform::FileIO::writeAtomic(kept, "an older result");
    fs::create_symlink(kept, dir / "result-link.pdf");
    auto r = quillmar({"--compress-run", in, dir / "result-link.pdf"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(dir / "result-link.pdf"));
    EXPECT_EQ(platform::FileIO::read(kept).value_or("").rfind("%PDF-", 0), 0u);
}

} // namespace
