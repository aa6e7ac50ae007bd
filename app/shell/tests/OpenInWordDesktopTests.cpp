// Open in <application> from end to end: a generated .docx opened through the
// application's own route in the real reader page, a recording desktop entry
// set as the default for the type in this test's own desktop folders, and a
// real click on the page's button. The entry must receive exactly the
// document's path. Without the office suite (the reader shows the document
// converted) the test says so and is skipped.
#include "app/shell/ShellOpenDestinations.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/TestHome.h"
#include "platform/testing/WordFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

constexpr const char* kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

class OpenInWordDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        if (platform::Process::which("soffice").empty())
            GTEST_SKIP() << "soffice is not installed on this computer (scripts/bootstrap installs it)";
        dir = qmtest::makeScratchDir("open-in-word");
        installRecorder();
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        shell = std::make_unique<ShellOpenDestinations>(*routes, [](const std::vector<std::string>&) {});
    }
    void TearDown() override {
        if (!shell) return;
        ReaderDesktopTest::TearDown();
        shell.reset();
    }

    // A desktop entry that writes its arguments, one a line, to args.txt, made
    // the default for DOCX in desktop folders of this test's own.
    void installRecorder() {
        fs::path data = dir / "data", config = dir / "config";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        fs::path script = dir / "record-args";
        ASSERT_TRUE(platform::FileIO::writeAtomic(
                        script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                    (dir / "args.part").string() + "'\nmv '" + (dir / "args.part").string() + "' '" +
                                    (dir / "args.txt").string() + "'\n")
                        .ok);
        fs::permissions(script, fs::perms::owner_all);
        platform::image::Bitmap icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
        for (size_t i = 0; i < icon.rgba.size(); i += 4) {
            icon.rgba[i] = 0x2b;
            icon.rgba[i + 1] = 0x57;
            icon.rgba[i + 2] = 0x9a;
            icon.rgba[i + 3] = 0xff;
        }
        ASSERT_TRUE(platform::FileIO::writeAtomic(dir / "writer.png", *platform::image::encodePNG(icon)).ok);
        ASSERT_TRUE(platform::FileIO::writeAtomic(data / "applications" / "qmtest-recording-writer.desktop",
                                                  "[Desktop Entry]\nType=Application\nName=Recording Writer\n"
                                                  "Exec=" + script.string() + " %f\nIcon=" + (dir / "writer.png").string() +
                                                  "\nMimeType=" + kDocxType + ";\nTerminal=false\n")
                        .ok);
        ASSERT_TRUE(platform::FileIO::writeAtomic(config / "mimeapps.list",
                                                  std::string("[Default Applications]\n") + kDocxType +
                                                      "=qmtest-recording-writer.desktop\n")
                        .ok);
    }
    bool openFile(const std::string& file) {
        if (!OpeningRoutes(*routes, *shell).applicationOpen({file}) || windows.empty()) return false;
        wc = windows.back();
        return true;
    }

    fs::path dir;
    std::unique_ptr<ShellOpenDestinations> shell;
};

TEST_F(OpenInWordDesktop, TheButtonHandsTheDocumentToTheDesktopsWordProcessor) {
    fs::path doc = dir / "Quarterly Report.docx";
    ASSERT_TRUE(qmtest::writeDocxFixture(doc));
    ASSERT_TRUE(openFile(doc.string()));
    // The conversion runs a real office suite on a loaded machine.
    ASSERT_TRUE(qmtest::readerDisplayed(*wc, 240)) << qmtest::readerLogText();
    ASSERT_EQ(settled("!document.getElementById('wordbtn').hidden", true), true);
    EXPECT_EQ(evaluate("document.getElementById('wordbtn').textContent"), "Open in Recording Writer");
    EXPECT_EQ(evaluate("document.getElementById('wordbtn').getAttribute('aria-label')"), "Open in Recording Writer");
    EXPECT_EQ(evaluate("document.querySelector('#wordbtn img').src.startsWith('data:image/png;base64,')"), true);
    snapshotBothThemes("reader-open-in-word");

    fs::path args = dir / "args.txt";
    bool received = false;
    for (int attempt = 0; attempt < 3 && !received; ++attempt) {
        ASSERT_TRUE(clickOn("#wordbtn"));
        received = pumpUntil([&] { return fs::exists(args); }, 10);
    }
    ASSERT_TRUE(received) << qmtest::readerLogText();
    EXPECT_EQ(platform::FileIO::read(args), doc.string() + "\n");
}

} // namespace
