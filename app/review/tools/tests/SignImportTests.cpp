// Signatures and pictures from files, the folder view setting and a page's
// own close, through the installed commands of a reader tab.
#include "PageOpsTestUtil.h"
#include "app/review/tools/FolderViewSetting.h"
#include "app/review/tools/SignSave.h"
#include "app/support/ConfigDocument.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/InkPicture.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Pictures reach the page as data URLs that start with this text. The tests check it and cut it
// off before they decode the rest.
const std::string kPngPrefix = "data:image/png;base64,";

// Binary mode keeps picture bytes and line ends exactly as given. The stream is a temporary, so
// the file is flushed and closed when the statement ends, before the code under test opens it.
void writeBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// What one evaluated script handed to the page function `function`, decoded
// from its JSON text; none when the script does not call it.
std::optional<std::string> argumentOf(const std::string &script, const std::string &function) {
    // The scripts test that a function exists and then call it inside braces, as in
    // "if(window.f){f(...)}". Looking for "{f(" finds the call itself and not the mention in the
    // test.
    const std::string call = "{" + function + "(";
    auto at = script.find(call);
    // The subtraction below works on unsigned sizes. A script too short to hold the two closing
    // characters must leave here, or the length would wrap around to a huge number.
    if (at == std::string::npos || script.size() < at + call.size() + 2)
        return std::nullopt;
    // The last two characters, ")}", are cut off. What remains has to be one JSON value: a call
    // with two arguments does not parse and counts as none.
    auto text = script.substr(at + call.size(), script.size() - at - call.size() - 2);
    // With exceptions turned off, bad JSON gives a discarded value. That is not a string, so the
    // caller gets none instead of a throw.
    auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

} // namespace

class SignImportTest : public PageOpsTest {
protected:
    void SetUp() override {
        PageOpsTest::SetUp();
        SignSave::install();
    }
    std::vector<std::string> scripts(ReviewWC &wc) { return page(wc).evaluatedScripts(); }
    // The last script the page got that calls one of the import functions or
    // the toast.
    std::string lastAnswer(ReviewWC &wc) {
        // Walks from the newest script back, so other scripts sent after the answer do not hide
        // it. With no match the result is empty text, for which argumentOf gives none.
        auto all = scripts(wc);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->find("Native(") != std::string::npos || it->find("__qmrToast(") != std::string::npos)
                return *it;
        return "";
    }
    // Sends the command through the tab's navigation decision, then settles, so callers can look
    // at the page's scripts straight after it.
    void send(ReviewWC &wc, const std::string &verb) {
        wc.decidePolicyFor(command("qeliz://" + verb));
        settle();
    }
};

// Drops nine files on one tab and checks which page function answers and with what. A picture
// comes as a PNG data URL, a PDF as its plain base64 bytes, and a refused file as a toast with the
// reason.
TEST_F(SignImportTest, ADroppedFileGoesToThePageAsASignatureOrAReason) {
    // The size limit for a PDF includes its end: 10,000,000 bytes still go to the page, and one
    // byte more is refused.
    const std::string bigPdf(10'000'000, 'P');
    // 4000 by 300 must come out as 1600 by 120, which is a factor of 0.4 on both sides. The two
    // smaller pictures keep their size, so nothing is scaled up.
    writeBytes(dir / "wide.png", qmtest::inkPng(4000, 300));
    writeBytes(dir / "line.png", qmtest::inkPng(1, 5));
    writeBytes(dir / "small.png", qmtest::inkPng(120, 40));
    writeBytes(dir / "Sig.PDF", "%PDF-1.4 signature");
    writeBytes(dir / "exact.pdf", bigPdf);
    writeBytes(dir / "over.pdf", bigPdf + "P");
    writeBytes(dir / "notes.txt", "not a picture\n");
    writeBytes(dir / "fake.png", "not a picture either");
    struct Case {
        std::string file;
        std::string function; // the page function that gets the file
        int width = 0, height = 0; // of a PNG answer
        std::string pdf;           // the bytes of a PDF answer
    } cases[] = {
        {"wide.png", "qmrSignImportNative", 1600, 120},
        {"line.png", "qmrSignImportNative", 1, 5},
        {"small.png", "qmrSignImportNative", 120, 40},
        {"Sig.PDF", "qmrSignImportPdfNative", 0, 0, "%PDF-1.4 signature"},
        {"exact.pdf", "qmrSignImportPdfNative", 0, 0, bigPdf},
        {"over.pdf", "__qmrToast"},
        {"notes.txt", "__qmrToast"},
        {"fake.png", "__qmrToast"},
        {"missing.png", "__qmrToast"},
    };
    // For fake.png the content decides, not the ending. A file that does not exist gets the same
    // reason as one that is no picture.
    const std::map<std::string, std::string> reasons = {
        {"over.pdf", "Could not read that PDF."},
        {"notes.txt", "That file is not an image or a PDF."},
        {"fake.png", "That file is not an image or a PDF."},
        {"missing.png", "That file is not an image or a PDF."},
    };
    auto wc = tabFor(writeDoc(1));
    for (const auto &c : cases) {
        // The drop route of the reader's Sign mode.
        reviewWCHost().signImportDropped(*wc, (dir / c.file).string(), *wc->web);
        auto answer = argumentOf(lastAnswer(*wc), c.function);
        ASSERT_TRUE(answer) << c.file << ": " << lastAnswer(*wc).substr(0, 120);
        if (c.function == "__qmrToast") {
            EXPECT_EQ(*answer, reasons.at(c.file)) << c.file;
        } else if (c.function == "qmrSignImportPdfNative") {
            // The decoder gives an optional, so text that is not base64 compares unequal here and
            // needs no check of its own.
            EXPECT_EQ(platform::crypto::base64Decode(*answer), c.pdf) << c.file;
        } else {
            ASSERT_EQ(answer->rfind(kPngPrefix, 0), 0u) << c.file;
            auto png = platform::crypto::base64Decode(answer->substr(kPngPrefix.size()));
            ASSERT_TRUE(png) << c.file;
            auto decoded = platform::image::decode(*png);
            ASSERT_TRUE(decoded) << c.file;
            EXPECT_EQ(decoded->width, c.width) << c.file;
            EXPECT_EQ(decoded->height, c.height) << c.file;
            // Scaled, not cropped: the ink still fills the left half.
            if (c.width > 1) {
                // The first column must be dark and the last one light. Cutting 4000 columns down
                // to the first 1600 would leave nothing but ink, as the ink reaches column 2000,
                // and the second check would fail. A picture one pixel wide has no light side to
                // test.
                EXPECT_LT(decoded->pixel(0, 0)[0], 60) << c.file;
                EXPECT_GT(decoded->pixel(c.width - 1, 0)[0], 200) << c.file;
            }
        }
    }
}

TEST_F(SignImportTest, TheChoosersAskForTheirKindsAndAnswerTheirOwnFunctions) {
    writeBytes(dir / "stamp.png", qmtest::inkPng(3200, 800));
    writeBytes(dir / "broken.jpg", "no picture");
    auto wc = tabFor(writeDoc(1));

    // The answer has to be queued before the command is sent, because the chooser opens while the
    // command runs.
    panels->openAnswers.push_back({(dir / "stamp.png").string()});
    send(*wc, "signimport");
    // Stops the test here if no chooser opened, since the lines below index the first request.
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests[0].title,
              "Choose your signature: an image or a PDF. The white background comes off automatically.");
    EXPECT_FALSE(panels->openRequests[0].multiple);
    EXPECT_FALSE(panels->openRequests[0].chooseFolders);
    EXPECT_EQ(panels->openRequests[0].extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif", "gif",
                                        "webp", "bmp", "pdf"}));
    EXPECT_EQ(panels->parents[0], wc->window()->hostWindow());
    auto signature = argumentOf(lastAnswer(*wc), "qmrSignImportNative");
    ASSERT_TRUE(signature);
    auto png = platform::image::decode(*platform::crypto::base64Decode(signature->substr(kPngPrefix.size())));
    ASSERT_TRUE(png);
    // 3200 by 800 is halved to 1600 by 400, the same width limit as for a dropped file.
    EXPECT_EQ(png->width, 1600);
    EXPECT_EQ(png->height, 400);

    panels->openAnswers.push_back({(dir / "stamp.png").string()});
    send(*wc, "editimage");
    ASSERT_EQ(panels->openRequests.size(), 2u);
    EXPECT_EQ(panels->openRequests[1].title, "Choose an image to place on the page.");
    // The picture chooser must not offer PDFs, while the signature chooser above does.
    EXPECT_EQ(std::count(panels->openRequests[1].extensions.begin(),
                         panels->openRequests[1].extensions.end(), "pdf"),
              0);
    auto picture = argumentOf(lastAnswer(*wc), "qmrImageImportNative");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->rfind(kPngPrefix, 0), 0u);

    panels->openAnswers.push_back({(dir / "broken.jpg").string()});
    send(*wc, "editimage");
    EXPECT_EQ(argumentOf(lastAnswer(*wc), "__qmrToast"), "Could not read that image.");

    // A cancelled chooser sends nothing.
    const size_t before = scripts(*wc).size();
    panels->openAnswers.push_back({});
    send(*wc, "signimport");
    send(*wc, "editimage");
    // Three choosers came before and two now, so both commands did open one.
    EXPECT_EQ(panels->openRequests.size(), 5u);
    const auto all = scripts(*wc);
    // Looks just at scripts added since `before`, as the earlier answers also contain "Native(".
    EXPECT_EQ(countContaining(std::vector<std::string>(all.begin() + before, all.end()), "Native("), 0);
}

TEST_F(SignImportTest, TheFolderViewSettingTakesOnlyKnownModes) {
    updateConfig([](ConfigDict &c) { c["folder_view"] = "list"; });
    struct Case {
        std::string query;
        std::string stored;
    } cases[] = {
        {"?mode=grid", "grid"},     {"?mode=column", "column"}, {"?mode=filmstrip", "filmstrip"},
        {"?mode=list", "list"},     {"?mode=Grid", "list"},     {"?mode=GRID", "list"},
        {"?mode=tiles", "list"},    {"?mode=", "list"},         {"?mode", "list"},
        {"", "list"},               {"?view=grid", "list"},     {"?mode=grid%20", "list"},
    };
    auto wc = tabFor(writeDoc(1));
    for (const auto &c : cases) {
        // Goes back to "list" before each case, so a refused mode shows as "list" and a mode
        // stored by the case before cannot pass for this one. Case counts, and a trailing %20 is
        // not trimmed away.
        updateConfig([](ConfigDict &config) { config["folder_view"] = "list"; });
        wc->decidePolicyFor(command("qeliz://setview" + c.query));
        EXPECT_EQ(loadConfig().value("folder_view", ""), c.stored) << c.query;
    }
    // Other settings stay as they were.
    updateConfig([](ConfigDict &config) { config["auto_refresh"] = false; });
    wc->decidePolicyFor(command("qeliz://setview?mode=filmstrip"));
    EXPECT_EQ(loadConfig().value("folder_view", ""), "filmstrip");
    // The fallback is true, so a lost auto_refresh would read as true and fail the check.
    EXPECT_EQ(loadConfig().value("auto_refresh", true), false);
    EXPECT_TRUE(FolderViewSetting::accepts("grid"));
    EXPECT_FALSE(FolderViewSetting::accepts("Filmstrip"));
}

TEST_F(SignImportTest, CloseNowEndsTheReaderWithoutAskingThePage) {
    auto wc = tabFor(writeDoc(1));
    // A page that would ask for time to flush: closenow does not ask it.
    page(*wc).evaluateResponder = [](const std::string &script) -> platform::ScriptResult {
        if (script.find("__qmrFlush") != std::string::npos)
            return {true, 1, ""};
        return {true, nullptr, ""};
    };
    // Counted after the tab is set up, so scripts from opening it do not matter below.
    const size_t before = page(*wc).evaluatedScripts().size();
    wc->decidePolicyFor(command("qeliz://closenow"));
    EXPECT_TRUE(wc->readerClosing);
    EXPECT_TRUE(static_cast<qmtest::FakeTabWindow &>(*wc->window()).closed());
    auto after = page(*wc).evaluatedScripts();
    // Keeps the scripts sent from the command on. Neither a flush nor a capture of the view may be
    // among them.
    std::vector<std::string> sent(after.begin() + before, after.end());
    EXPECT_EQ(countContaining(sent, "__qmrFlush"), 0);
    EXPECT_EQ(countContaining(sent, "__qmrCaptureView"), 0);
}
