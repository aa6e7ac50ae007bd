// The qelthumb program itself, over real documents.
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/DeclaredImagePdf.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Runs the built program once, with `input` as its standard input and `args` after the program
// name. The 120-second limit turns a tool that hangs into a result with `timedOut` set, so the
// test can report it and carry on.
platform::ProcessResult qelthumb(const std::string &input, std::vector<std::string> args = {}) {
    platform::ProcessSpec spec;
    spec.argv = {qmtest::builtProgram("qelthumb")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdinData = input;
    spec.timeout = std::chrono::seconds(120);
    spec.killGrace = std::chrono::seconds(1);
    return platform::Process::run(spec);
}

// Only text that ends in a line break becomes an entry, so an unfinished last line is dropped:
// "b\na\nc" gives {"a", "b"}. Sorting makes the comparison independent of the order in which
// requests finish, and duplicates are kept.
std::vector<std::string> sortedLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

TEST(Qelthumb, WritesThumbnailsAndAnswersEveryRequestLine) {
    fs::path dir = qmtest::makeScratchDir("qelthumb");
    fs::path doc = qmtest::PdfFixture::pages(3).write(dir / "report one.pdf");
    std::ofstream(dir / "notes.txt") << "words";
    std::ofstream(dir / "kept.png") << "already here";
    auto d = [&](const char *name) { return (dir / name).string(); };

    // Seven lines go in but six answers are expected, because a line without a tab names no
    // request and gets no reply.
    std::string input = doc.string() + "\t" + d("a.png") + "\t64\n" +    // a PDF at 64 points
                        doc.string() + "\t" + d("b.png") + "\n" +        // the same source again
                        d("notes.txt") + "\t" + d("n.png") + "\n" +      // nothing to draw
                        d("missing.pdf") + "\t" + d("m.png") + "\n" +    // no such source
                        d("missing.pdf") + "\t" + d("kept.png") + "\n" + // destination exists
                        doc.string() + "\t" + d("no-folder/x.png") + "\n" + "no tab on this line\n";
    // The extra arguments must change nothing: requests come from standard input alone.
    auto run = qelthumb(input, {"--ignored", "arguments"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // Answers carry the source and not the destination, so one source can show both verdicts.
    // missing.pdf is OK only for kept.png, which already exists, and the PDF fails only for the
    // folder that is not there.
    EXPECT_EQ(sortedLines(run.out),
              (std::vector<std::string>{d("missing.pdf") + "\tFAIL", d("missing.pdf") + "\tOK",
                                        d("notes.txt") + "\tFAIL", doc.string() + "\tFAIL",
                                        doc.string() + "\tOK", doc.string() + "\tOK"}));

    auto small = platform::image::decode(*platform::FileIO::read(dir / "a.png"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->height, 128) << "64 points at two pixels a point";
    auto large = platform::image::decode(*platform::FileIO::read(dir / "b.png"));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->height, 1024) << "512 points when no size is given";
    EXPECT_EQ(platform::FileIO::read(dir / "kept.png"), "already here");
    EXPECT_FALSE(fs::exists(dir / "n.png"));
    EXPECT_FALSE(fs::exists(dir / "m.png"));
}

TEST(Qelthumb, EmptyInputExitsAtOnceWithNothing) {
    auto run = qelthumb("");
    EXPECT_TRUE(run.succeeded());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(Qelthumb, UnboundedSourcesAndSizesAnswerFailAndTheToolEnds) {
    fs::path dir = qmtest::makeScratchDir("qelthumb");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hold the tool until the timeout.
    ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    std::ofstream(dir / "huge.pdf") << qmtest::declaredImagePdf(100000, 100000);
    // Four by four pixels at four bytes each makes the 64 bytes. The picture itself is drawable,
    // so its three failures below must come from the sizes asked for.
    std::ofstream(dir / "picture.png")
        << *platform::image::encodePNG(platform::image::Bitmap{4, 4, std::vector<uint8_t>(64, 200)});
    auto d = [&](const char *name) { return (dir / name).string(); };

    // An unparsable size falls back to 512 points, which would let this picture succeed. Expecting
    // FAIL therefore also shows that 1e300, nan and -4 are taken as numbers and then refused.
    std::string input = d("pipe.pdf") + "\t" + d("a.png") + "\n" +  // a pipe nobody writes to
                        "/dev/zero\t" + d("b.png") + "\n" +         // never ends
                        d("huge.pdf") + "\t" + d("c.png") + "\n" +  // declares 10^10 pixels
                        d("picture.png") + "\t" + d("d.png") + "\t1e300\n" +
                        d("picture.png") + "\t" + d("e.png") + "\tnan\n" +
                        d("picture.png") + "\t" + d("f.png") + "\t-4\n";
    auto run = qelthumb(input);
    // Checked first and fatally, since the exit code and output of a killed run would only add
    // misleading failures.
    ASSERT_FALSE(run.timedOut) << "qelthumb did not end";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(sortedLines(run.out),
              (std::vector<std::string>{"/dev/zero\tFAIL", d("huge.pdf") + "\tFAIL",
                                        d("picture.png") + "\tFAIL", d("picture.png") + "\tFAIL",
                                        d("picture.png") + "\tFAIL", d("pipe.pdf") + "\tFAIL"}));
    for (const char *out : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"})
        EXPECT_FALSE(fs::exists(dir / out)) << out;
}
