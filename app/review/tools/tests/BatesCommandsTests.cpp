// The Bates commands of a review window: the stampable files of a folder and
// their pages, the survey the Bates page gets, and a run from the page's
// settings through the question to the report, against a fake page.
#include "app/library/bates/BatesManifest.h"
#include "app/review/tools/BatesPageCalls.h"
#include "app/review/tools/ToolWindowVerbs.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "app/support/ConfigDocument.h"
#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

// The tests drive a window on the folder "Production". They set `settings`, send a command URL and
// read the answer from the scripts evaluated on the fake page, while the base class records the
// questions asked and supplies the answers to them.
class BatesCommandsTest : public PageOpsTest {
protected:
    fs::path folder;
    std::shared_ptr<ReviewWC> wc;
    std::string settings; // what the page holds in __qmrBatesConfig

    void SetUp() override {
        PageOpsTest::SetUp();
        ToolWindowVerbs::install();
        folder = dir / "Production";
        fs::create_directories(folder);
        // The window is opened as a reader on the folder, and the two flags then turn it into a
        // Bates window. This has to happen before the first command is sent.
        wc = readerTab(folder.string());
        wc->isReader = false;
        wc->isBates = true;
        // The responder reads `settings` at the time of each call, so a test can change the
        // settings between two commands. The script is compared as a whole: if the window asks in
        // other words, it gets null instead of the settings.
        page(*wc).evaluateResponder = [this](const std::string &script) {
            if (script == "window.__qmrBatesConfig || ''")
                return platform::ScriptResult::success(settings);
            return platform::ScriptResult::success(nullptr);
        };
    }

    void writePng(const fs::path &path, int w, int h) {
        // The width is widened before the multiplication so that the buffer size is not computed
        // in int. Each pixel takes four bytes.
        platform::image::Bitmap bitmap{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4, 200)};
        auto png = platform::image::encodePNG(bitmap);
        // An ASSERT leaves only this helper, not the test that called it, so the test goes on
        // after a failure here.
        ASSERT_TRUE(png);
        ASSERT_TRUE(platform::FileIO::writeAtomic(path, *png).ok);
    }
    void writePdf(const fs::path &path, int pages) { qmtest::PdfFixture::pages(pages).write(path); }

    // Sends a command through the window's router, as the page does.
    void send(const std::string &url) {
        wc->decidePolicyFor(command(url));
        settle();
    }
    // The payloads the page's function got, in order.
    std::vector<json> calls(const std::string &function) {
        std::vector<json> out;
        const std::string head = "if(window." + function + ")try{" + function + "(";
        for (const auto &script : page(*wc).evaluatedScripts()) {
            if (script.rfind(head, 0) != 0)
                continue;
            // Both the head and the closing text are cut off by length, so the payload is what
            // lies between them whatever characters it contains.
            std::string body = script.substr(head.size(), script.size() - head.size() - std::string(")}catch(e){}").size());
            out.push_back(json::parse(body, nullptr, false));
        }
        return out;
    }
    // Without any call this is a JSON null, for which contains() is false, so a test that looks
    // for a key fails in an orderly way.
    json lastDone() {
        auto done = calls("qmrBatesDone");
        return done.empty() ? json() : done.back();
    }
    std::vector<std::string> dialogTitles() const {
        std::vector<std::string> titles;
        for (const auto &d : dialogs)
            titles.push_back(d.title);
        return titles;
    }
};

TEST_F(BatesCommandsTest, StampableFilesAreTheFolderEntriesOfTheNineKindsInCodePointOrder) {
    // The entries differ in one respect each: capitals in the extension, a leading dot, an
    // unlisted extension, none at all, two extensions, contents that are no image, and folders
    // with and without a document's name.
    writePdf(folder / "b.PDF", 3);
    writePng(folder / "A.png", 4, 3);
    writePdf(folder / ".hidden.pdf", 2);
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "notes.txt", "x").ok);
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "scan", "no extension").ok);
    writePng(folder / "10.jpeg.png", 2, 2);
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "c.heic", "not decoded by the survey").ok);
    fs::create_directories(folder / "scans.pdf"); // a folder named like a document
    fs::create_directories(folder / "sub");
    writePdf(folder / "sub" / "deep.pdf", 1);

    const std::string f = folder.string();
    auto list = ReviewWC::batesInputList(f);
    // Digits sort before capitals and capitals before small letters, so "10" comes before "A" and
    // "A" before "b". Only the last extension counts, hidden files are left out, and the folder
    // "sub" is not searched.
    EXPECT_EQ(list, (Strings{f + "/10.jpeg.png", f + "/A.png", f + "/b.PDF", f + "/c.heic", f + "/scans.pdf"}));
    // In the order of the list: each image counts as one page, even the .heic file that holds only
    // text, and b.PDF brings its three.
    EXPECT_EQ(ReviewWC::batesPageCount(list), 1 + 1 + 3 + 1 + 0) << "the folder named scans.pdf adds nothing";
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ReviewWC::batesInputList((dir / "missing").string()).empty());
    EXPECT_EQ(ReviewWC::batesInputExts(),
              (Strings{"pdf", "jpg", "jpeg", "png", "tif", "tiff", "heic", "gif", "bmp"}));
}

TEST_F(BatesCommandsTest, TheReportCountsSkippedAndFailedAndStampingNothingIsAnError) {
    BatesRunResult run;
    run.stampedCount = 3;
    run.pageCount = 7;
    run.beginLabel = "ABC000001";
    run.endLabel = "ABC000007";
    run.outputDir = "/p/Bates-Stamped";
    run.manifestPath = "/p/Bates-Stamped/quillmar-bates-manifest.json";
    run.csvPath = "/p/Bates-Stamped/quillmar-bates-loadfile.csv";
    // The report takes the stamped count from the run but works out skipped and failed from the
    // documents: entries 1 and 3 give two skipped, and no entry has an error yet.
    run.documents.resize(5);
    run.documents[1].skipped = run.documents[3].skipped = true;
    EXPECT_EQ(BatesPageCalls::report(run),
              (json{{"stamped", 3}, {"pages", 7}, {"skipped", 2}, {"failed", 0}, {"beginLabel", "ABC000001"},
                    {"endLabel", "ABC000007"}, {"outputDir", "/p/Bates-Stamped"},
                    {"manifest", "/p/Bates-Stamped/quillmar-bates-manifest.json"},
                    {"csv", "/p/Bates-Stamped/quillmar-bates-loadfile.csv"}}));
    // An error on one document raises the failed count but does not turn the report into an error,
    // because other documents were stamped. The record error is a key of its own, present only
    // when it is set.
    run.documents[4].error = "Could not read or stamp this document.";
    run.recordError = "The audit manifest could not be written.";
    json withFaults = BatesPageCalls::report(run);
    EXPECT_EQ(withFaults["failed"], 1);
    EXPECT_EQ(withFaults["recordError"], "The audit manifest could not be written.")
        << "copies without their record are told, never silent";

    struct Case {
        std::optional<std::string> error;
        std::string told;
    } cases[] = {{std::nullopt, "Nothing could be stamped."},
                 {"Every document was already stamped in this folder.",
                  "Every document was already stamped in this folder."}};
    // With nothing stamped, the answer has the error as its only key: the run's own message if
    // there is one, otherwise the general sentence.
    for (const auto &c : cases) {
        BatesRunResult none;
        none.documents.resize(2);
        none.error = c.error;
        EXPECT_EQ(BatesPageCalls::report(none), (json{{"error", c.told}}));
    }

    // The text becomes a string literal inside a script, so quotes are escaped, and "<" and "/"
    // are rewritten so that "</script>" cannot end a script element. The ellipsis passes through
    // unchanged. The expected value is a raw string, so its backslashes are real characters.
    EXPECT_EQ(BatesPageCalls::progress("Stamping \"Q\" </script>\u2026", 2, 5),
              R"(if(window.qmrBatesProgress)try{qmrBatesProgress("Stamping \"Q\" \u003c\/script>…",2,5)}catch(e){})");
    // The byte 0xff cannot occur in valid UTF-8, so the payload has no JSON form and the result is
    // an empty script.
    EXPECT_EQ(BatesPageCalls::call("qmrBatesDone", json{{"error", std::string("\xff")}}), "")
        << "nothing is called with a payload that cannot be encoded";
}

TEST_F(BatesCommandsTest, ReadyDescribesTheFolderAndWhatItsOutputFolderAssigned) {
    writePdf(folder / "a.pdf", 3);
    writePng(folder / "B.png", 5, 5);
    writePdf(folder / ".hidden.pdf", 2);
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "notes.txt", "x").ok);
    fs::create_directories(folder / "sub");

    send("qeliz://batesready");
    json first = calls("qmrBatesInit").back();
    EXPECT_EQ(first["folder"], folder.string()) << "the window's folder when the page names none";
    EXPECT_EQ(first["name"], "Production");
    // Only a.pdf and B.png count, with 3 + 1 = 4 pages. The hidden file, the text file and the
    // subfolder are ignored.
    EXPECT_EQ(first["count"], 2);
    EXPECT_EQ(first["pages"], 4);
    EXPECT_TRUE(first.contains("ver"));
    // The keys are left out altogether rather than sent as null when there is no earlier run and
    // no error.
    for (const char *key : {"existingMax", "suggestedStart", "prefix", "err", "manifestError"})
        EXPECT_FALSE(first.contains(key)) << key;

    // Two earlier runs ending at 120 and 300.
    BatesStamper::Manifest manifest;
    BatesConfig smith;
    smith.prefix = "SMITH";
    manifest.runs.push_back(BatesStamper::ManifestRun("2026-01-01T00:00:00Z", smith, smith.settingsHash(), {}, 1,
                                                      120, smith.label(1), smith.label(120)));
    // The second range has no run entry of its own, so the highest number must come from the
    // assigned ranges and the prefix from the run. The next start is 300 + 1 = 301, and the gap
    // from 121 to 199 is not offered.
    manifest.assigned = {{1, 120, "2026-01-01T00:00:00Z"}, {200, 300, "2026-01-02T00:00:00Z"}};
    fs::path out = folder / "Bates-Stamped";
    fs::create_directories(out);
    // writeManifest returns something only when it fails, so a false result means that the
    // manifest was written.
    ASSERT_FALSE(BatesStamper::writeManifest(manifest, out.string()));
    send("qeliz://batesready?folder=" + platform::percentEncodeQueryPart(folder.string()));
    json second = calls("qmrBatesInit").back();
    EXPECT_EQ(second["existingMax"], 300);
    EXPECT_EQ(second["suggestedStart"], 301);
    EXPECT_EQ(second["prefix"], "SMITH");

    // A manifest that is there but does not read: no start is suggested.
    ASSERT_TRUE(platform::FileIO::writeAtomic(out / BatesStamper::manifestName, "{\"runs\": [").ok);
    send("qeliz://batesready");
    json damaged = calls("qmrBatesInit").back();
    EXPECT_EQ(damaged["manifestError"], BatesStamper::unreadableManifestMessage());
    EXPECT_FALSE(damaged.contains("suggestedStart"));

    // A missing folder and a path that names a file are refused alike. The answer repeats the
    // folder that was asked for and leaves out the counts.
    for (const std::string &bad : {(folder / "missing").string(), (folder / "a.pdf").string()}) {
        send("qeliz://batesready?folder=" + platform::percentEncodeQueryPart(bad));
        json refused = calls("qmrBatesInit").back();
        EXPECT_EQ(refused["err"], "That folder could not be opened.") << bad;
        EXPECT_EQ(refused["folder"], bad);
        EXPECT_FALSE(refused.contains("count"));
    }
}

TEST_F(BatesCommandsTest, ApplyStampsTheWindowsFolderWithThePageSettingsAfterAsking) {
    writePdf(folder / "a.pdf", 2);
    fs::path elsewhere = dir / "Elsewhere";
    fs::create_directories(elsewhere);
    writePdf(elsewhere / "x.pdf", 1);

    // The prefix has blanks and a line break around it, which must be trimmed before it goes into
    // labels. The padding and the font size are missing, so the checks on the manifest below show
    // their defaults, 6 and 10.
    settings = R"({"prefix":"  SMITH \n","position":"middle"})";
    // The page names another folder: the window's own is stamped all the same.
    send("qeliz://batesapply?folder=" + platform::percentEncodeQueryPart(elsewhere.string()));
    EXPECT_EQ(dialogTitles(), Strings{"Stamp 1 document?"});
    ASSERT_EQ(dialogs.size(), 1u);
    // The question names the window's folder, so the user is not shown the folder from the URL.
    EXPECT_NE(dialogs[0].message.find("inside \u201CProduction\u201D"), std::string::npos) << dialogs[0].message;
    json done = lastDone();
    ASSERT_TRUE(done.contains("stamped")) << done.dump();
    EXPECT_EQ(done["stamped"], 1);
    EXPECT_EQ(done["pages"], 2);
    EXPECT_EQ(done["beginLabel"], "SMITH000001");
    EXPECT_EQ(done["endLabel"], "SMITH000002");
    // The run reports the resolved path, which differs from `folder` when the temporary directory
    // is reached through a symbolic link, so the expected path is resolved too.
    EXPECT_EQ(done["outputDir"], fs::canonical(folder).string() + "/Bates-Stamped");
    EXPECT_TRUE(fs::exists(folder / "Bates-Stamped" / "SMITH000001.pdf"));
    EXPECT_FALSE(fs::exists(elsewhere / "Bates-Stamped"));
    auto manifest = BatesStamper::loadManifest((folder / "Bates-Stamped").string());
    ASSERT_EQ(manifest.runs.size(), 1u);
    EXPECT_EQ(manifest.runs[0].settings.position, "bottomRight") << "an unknown position stamps bottom right";
    EXPECT_EQ(manifest.runs[0].settings.pad, 6);
    EXPECT_EQ(manifest.runs[0].settings.fontSize, 10);
    EXPECT_TRUE(page(*wc).evaluatedContaining("qmrBatesProgress(\"Stamping a.pdf\u2026\",1,1)"));

    // Again: every document is already stamped.
    send("qeliz://batesapply");
    EXPECT_EQ(lastDone(), (json{{"error", "Every document was already stamped in this folder."}}));
}

// A refusal has to come before the question, so that nobody confirms a run that cannot start. Each
// case therefore checks the answer, the absence of a dialog and the absence of an output folder.
TEST_F(BatesCommandsTest, RefusalsReachThePageBeforeAnyQuestion) {
    struct Case {
        const char *what;
        std::string settings;
        bool withFiles;
        std::string error;
    } cases[] = {
        {"a prefix of spaces", R"({"prefix":"   "})", true, "Enter a prefix for the production."},
        {"a folder without documents", R"({"prefix":"ABC"})", false, "No PDFs or images to stamp in this folder."},
        {"a prefix the label font cannot show", R"({"prefix":"\u8bc1\u636e"})", true,
         *batesPrefixProblem("\xe8\xaf\x81\xe6\x8d\xae")},
    };
    for (const auto &c : cases) {
        // Every case starts from an empty folder, so neither a document nor an output folder from
        // the case before can affect it.
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.withFiles)
            writePdf(folder / "a.pdf", 1);
        settings = c.settings;
        dialogs.clear();
        send("qeliz://batesapply");
        EXPECT_EQ(lastDone(), (json{{"error", c.error}})) << c.what;
        EXPECT_TRUE(dialogs.empty()) << c.what;
        EXPECT_FALSE(fs::exists(folder / "Bates-Stamped")) << c.what;
    }

    // Settings that are not an object: the page is not answered at all.
    writePdf(folder / "a.pdf", 1);
    // Earlier refusals are still among the recorded calls, so silence is shown by a count that
    // does not grow.
    for (const std::string bad : {"", "[1]", "{broken"}) {
        const size_t before = calls("qmrBatesDone").size();
        settings = bad;
        send("qeliz://batesapply");
        EXPECT_EQ(calls("qmrBatesDone").size(), before) << bad;
    }
}

TEST_F(BatesCommandsTest, TheQuestionCanBeCancelledOrTurnedOff) {
    writePdf(folder / "a.pdf", 1);
    writePdf(folder / "b.pdf", 1);
    // The naming switch is given as the number 0 rather than false and still turns off naming by
    // label. The start of 50 makes the first label ABC000050.
    settings = R"({"prefix":"ABC","nameByBates":0,"start":50})";
    answers = {VKDialogResult::Kind::canceled};
    send("qeliz://batesapply");
    EXPECT_EQ(dialogTitles(), Strings{"Stamp 2 documents?"});
    EXPECT_EQ(lastDone(), (json{{"error", "Nothing was stamped."}}));
    EXPECT_FALSE(fs::exists(folder / "Bates-Stamped"));

    // The alternate answer does two things: it stamps now, and it saves the setting that stops the
    // question from being asked again. The saved setting makes open settings pages refresh once.
    answers = {VKDialogResult::Kind::alternate};
    send("qeliz://batesapply");
    EXPECT_TRUE(cfgBool("pageops_skip_bates", false));
    EXPECT_EQ(settingsRefreshes, 1);
    EXPECT_EQ(lastDone()["beginLabel"], "ABC000050");
    EXPECT_TRUE(fs::exists(folder / "Bates-Stamped" / "a.pdf")) << "named after the source";

    // Asked no more: a new document is stamped straight away, after the others.
    writePdf(folder / "c.pdf", 1);
    send("qeliz://batesapply");
    // The two dialogs are the cancelled one and the one answered with the alternate choice; the
    // third run added none.
    EXPECT_EQ(dialogs.size(), 2u);
    // The settings still say 50, but a.pdf and b.pdf already hold 50 and 51, so the new document
    // continues at 52. Those two are the skipped ones.
    EXPECT_EQ(lastDone()["beginLabel"], "ABC000052");
    EXPECT_EQ(lastDone()["skipped"], 2);
}

TEST_F(BatesCommandsTest, ARunThatEndsAfterItsWindowClosedTellsNobody) {
    writePdf(folder / "a.pdf", 1);
    settings = R"({"prefix":"ABC"})";
    // Called directly because send() would settle and let the run finish before the window is
    // released.
    wc->batesApply("qeliz://batesapply", *wc->web);
    // This shared pointer keeps the web view alive after the window has gone, so its scripts can
    // still be read.
    auto web = wc->web;
    const size_t before = static_cast<qmtest::FakeWebView &>(*web).evaluatedScripts().size();
    wc.reset(); // the window is gone before the run is
    settle();
    // Stamping goes on without its window, unlike the file tools on chosen files, where a run
    // whose window has closed does not start.
    EXPECT_TRUE(fs::exists(folder / "Bates-Stamped" / "ABC000001.pdf")) << "the run completes";
    auto scripts = static_cast<qmtest::FakeWebView &>(*web).evaluatedScripts();
    // Only scripts added after the window was released are examined, and only the final report is
    // ruled out.
    for (size_t i = before; i < scripts.size(); ++i)
        EXPECT_EQ(scripts[i].find("qmrBatesDone"), std::string::npos) << scripts[i];
}

} // namespace
