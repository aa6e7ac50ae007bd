// Signing every same-form copy of a sign run, over a fake page and the manual
// clock: the folder, the names, the walk, the watchdog and the summary.
#include "PageOpsTestUtil.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/tools/SignApplyAll.h"
#include "app/review/tools/SignSave.h"
#include "platform/FileIO.h"
#include "platform/SystemLog.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// A 30 x 12 opaque blue stamp: the buffer starts at zero, then each four-byte RGBA pixel gets 200
// in its blue byte and 255 in its alpha. The result is bare base64 without a data-URL prefix, the
// form in which the fake page hands over its mark. The encoder's result is dereferenced unchecked,
// so the bitmap has to stay encodable.
std::string stampPng() {
    platform::image::Bitmap b;
    b.width = 30;
    b.height = 12;
    b.rgba.assign(static_cast<size_t>(b.width) * b.height * 4, 0);
    for (size_t i = 0; i < b.rgba.size(); i += 4) {
        b.rgba[i + 2] = 200;
        b.rgba[i + 3] = 255;
    }
    return platform::crypto::base64Encode(*platform::image::encodePNG(b));
}

// Plays both outside parties of a sign run. The application side is a set of host callbacks that
// write into the recording fields below, and the page side is the responder from runTab. A test
// starts a run with applyAll, then stands in for each loaded page by calling signSave with
// `auto=1`, and finally compares the files in `out`, the toasts and the recordings.
class SignApplyAllTest : public PageOpsTest {
protected:
    void SetUp() override {
        PageOpsTest::SetUp();
        SignSave::install();
        // The bridge host is copied, changed in one callback and set again, so whatever
        // PageOpsTest::SetUp put into the other callbacks stays. Building a fresh one here would
        // drop them. The same goes for the ReviewWCHost below.
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.scoreAskRecordWin = [this](const std::string &win) { wins.push_back(win); };
        setReviewBridgeHost(bridge);
        ReviewWCHost host = reviewWCHost();
        // The sign-run loader as the application delegate runs it, without
        // the window chrome: the tab shows the run's current document.
        host.loadSignRunDoc = [this](ReviewWC &w) {
            // The index is recorded before it is used, and it counts from zero over the whole run:
            // 1 is the second document. The caller must have set signRunIndex to a valid position
            // in signRunPaths, because neither is checked here.
            loaded.push_back(w.signRunIndex);
            const std::string path = w.signRunPaths[w.signRunIndex];
            w.sourcePaths = {path};
            w.loadReader(address(path, path));
        };
        host.terminateApp = [this] { ++quits; };
        host.noteSigningRun = [this](ReviewWC &, bool running) { liveWork.push_back(running); };
        setReviewWCHost(host);
        out = dir / "out";
        fs::create_directory(out);
        // The environment belongs to the process, so a value from the shell or from another test
        // could turn an interactive run into a headless one. TearDown clears the same names again,
        // which also covers a test that left early on a failed ASSERT.
        for (const char *name : {"QMR_TEST", "QMR_TEST_DIR", "QMR_TEST_SIGNAPPLY"})
            unsetenv(name);
    }
    void TearDown() override {
        for (const char *name : {"QMR_TEST", "QMR_TEST_DIR", "QMR_TEST_SIGNAPPLY"})
            unsetenv(name);
        PageOpsTest::TearDown();
    }

    std::string form(const std::string &name) { return writeDoc(2, name); }
    // A tab showing the first of `run` (a sign run when it holds more than
    // one), whose page keeps one mark and describes it as `spec`.
    std::shared_ptr<ReviewWC> runTab(const std::vector<std::string> &run,
                                     nlohmann::json spec = "[{\"mark\":1}]") {
        // The tab is opened on the first document directly, not through loadSignRunDoc, which is
        // why index 0 does not show up in `loaded`.
        auto wc = tabFor(run.front());
        // A single document leaves signRunPaths untouched, so the tab counts as being outside a
        // run. The index is set either way.
        if (run.size() > 1)
            wc->signRunPaths = run;
        wc->signRunIndex = 0;
        const auto marks =
            nlohmann::json::array({{{"page", 1}, {"rect", {10, 10, 60, 30}}, {"png", stampPng()}}});
        // Scripts are matched by their exact text, so a changed spelling in the product falls
        // through to the null answer and the page then seems to have no marks. The first script
        // yields the marks to draw into the current document, the second the description that is
        // carried to the other copies. `marks` and `spec` are captured by value because the
        // responder is called long after runTab has returned.
        page(*wc).evaluateResponder = [marks, spec](const std::string &script) {
            if (script == "window.__qmrSignMarks || ''")
                return platform::ScriptResult::success(marks);
            if (script == "window.__qmrSignExport ? __qmrSignExport() : ''")
                return platform::ScriptResult::success(spec);
            return platform::ScriptResult::success(nullptr);
        };
        return wc;
    }
    // Sends the command through the verb table as a page's link would. The fallback runs only when
    // no handler is registered for `signsave`, which would mean that SignSave::install() was not
    // in effect. The query goes in as it is, so names with spaces or brackets must be
    // percent-encoded by the caller. Because settle() comes last, tests can check results straight
    // after the call.
    void signSave(ReviewWC &wc, const std::string &query) {
        ReviewVerbs::dispatch(
            ReviewCommand{"qeliz://signsave?" + query, "signsave", &wc, wc.web.get()},
            [](const ReviewCommand &) { FAIL() << "signsave is installed"; });
        settle();
    }
    // Starts the run from the first document; the folder chooser answers `out`.
    void applyAll(ReviewWC &wc, const std::string &name) {
        // The answer has to be queued before the command is sent, since the chooser is asked while
        // the command runs.
        panels->openAnswers.push_back({out.string()});
        signSave(wc, "name=" + name + "&applyall=1");
    }
    // The toasts of the page, as "<text>|hold" or "<text>|brief".
    static std::vector<std::string> toasts(qmtest::FakeWebView &web) {
        // Recovers the arguments by cutting off the head and the closing `)}` (the 2) and wrapping
        // the rest in brackets to make a JSON array. For example `__qmrToast("Could not save
        // b.",false)}` becomes `["Could not save b.",false]` and is reported as "Could not save
        // b.|brief". Order is kept and repeats are not merged, so comparing the whole vector also
        // proves that no further toast was shown.
        std::vector<std::string> found;
        const std::string head = "if(window.__qmrToast){__qmrToast(";
        for (const auto &s : web.evaluatedScripts()) {
            if (s.rfind(head, 0) != 0)
                continue;
            auto args = nlohmann::json::parse(
                "[" + s.substr(head.size(), s.size() - head.size() - 2) + "]");
            found.push_back(args[0].get<std::string>() + "|" +
                            (args[1].get<bool>() ? "hold" : "brief"));
        }
        return found;
    }
    std::string in(const std::string &name) const { return (out / name).string(); }
    std::string outName() const { return out.filename().string(); }

    // The folder the chooser answers with. in() and outName() read it at the time of the call, so
    // a test may point it elsewhere before it starts its run.
    fs::path out;
    std::vector<std::string> wins;
    // Run indexes in the order in which the loader was asked for them.
    std::vector<long long> loaded;
    // One entry for each call of noteSigningRun: true when a run begins, false when it ends.
    std::vector<bool> liveWork;
    int quits = 0;
};

TEST_F(SignApplyAllTest, EverySameFormCopyIsSignedIntoTheChosenFolder) {
    const std::string a = form("a.pdf"), b = form("b.pdf"), c = form("c.pdf"), d2 = form("d.pdf");
    // The odd one out: it has its own page dimensions, while the other four documents all come
    // from form(). It sits in the middle of the run so that skipping it leaves a gap in the loaded
    // indexes.
    const std::string wide =
        qmtest::PdfFixture::pages(2, 792, 612).write(dir / "wide.pdf").string();
    const auto before = platform::FileIO::read(a);
    auto wc = runTab({a, b, wide, c, d2});
    auto &web = page(*wc);

    applyAll(*wc, "a");
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_TRUE(panels->openRequests[0].chooseFolders);
    EXPECT_EQ(panels->openRequests[0].prompt, "Save signed copies here");
    ASSERT_TRUE(fs::exists(in("a (signed).pdf")));
    EXPECT_EQ(wc->signApplyDest, out.string());
    // The description is kept as the text the page returned, not as parsed JSON: `spec` is a JSON
    // string that happens to hold an array.
    EXPECT_EQ(wc->signApplySpec, std::string("[{\"mark\":1}]"));
    EXPECT_EQ(wc->signApplyQueue, (std::vector<std::string>{c, d2}))
        << "b is loading, wide is another form";
    EXPECT_TRUE(wc->signApplyPending);
    // By the time the first save has settled, a's copy is written and b, at index 1, is already
    // loading. That is why b is no longer in the queue.
    EXPECT_EQ(loaded, std::vector<long long>{1});
    EXPECT_EQ(wc->loadedPdfParam(), b);

    // Each copy's page sends its signed copy back; the next one loads.
    for (const char *name : {"b", "c", "d"})
        signSave(*wc, std::string("name=") + name + "&auto=1");
    // Index 2 is the wide document, so the walk goes from 1 straight to 3.
    EXPECT_EQ(loaded, (std::vector<long long>{1, 3, 4}));
    const std::vector<std::string> written{in("a (signed).pdf"), in("b (signed).pdf"),
                                           in("c (signed).pdf"), in("d (signed).pdf")};
    for (const auto &path : written) {
        EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_TRUE(web.evaluatedContaining("qmrSignSaveDone(" + BridgeValues::quote(path)))
            << path;
    }
    EXPECT_EQ(filesStarting("", out).size(), 4u) << "nothing else, no temporary file left";
    EXPECT_EQ(platform::FileIO::read(a), before) << "the originals are never written";
    EXPECT_EQ(wc->lastSignedSavePath, written.back());
    EXPECT_EQ(wins, std::vector<std::string>{"sign"}) << "one win for the run";
    EXPECT_TRUE(panels->saveRequests.empty());

    EXPECT_EQ(toasts(web), std::vector<std::string>{"4 signed copies in " + outName() +
                                                    ". The originals are untouched.|brief"});
    ASSERT_EQ(workspace->revealed.size(), 1u);
    // The files are revealed in one call, in the order in which they were written, rather than one
    // call for each copy.
    EXPECT_EQ(workspace->revealed[0], written);
    // All state of the run has to be gone at the end. A destination left behind would make the
    // next `auto=1` save look like part of a run.
    EXPECT_FALSE(wc->signApplyDest || wc->signApplySpec || wc->signApplyPending);
    EXPECT_TRUE(wc->signApplyQueue.empty() && wc->signApplyDone().empty());
    // The live-work record saw the run begin once and end once.
    EXPECT_EQ(liveWork, (std::vector<bool>{true, false}));

    // The last copy's watchdog finds the run over and keeps quiet.
    d->advance(platform::seconds(60));
    EXPECT_EQ(toasts(web).size(), 1u);
}

TEST_F(SignApplyAllTest, ADocumentOutsideARunIsWrittenAloneWithTheOneCopySummary) {
    const std::string a = form("Lease.pdf");
    auto wc = runTab({a});
    applyAll(*wc, "Lease");
    EXPECT_TRUE(fs::exists(in("Lease (signed).pdf")));
    // With nothing else to sign, the run begins and ends within one command, and no document is
    // loaded.
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(toasts(page(*wc)), std::vector<std::string>{"1 signed copy in " + outName() +
                                                          ". The originals are untouched.|brief"});
    EXPECT_EQ(workspace->revealed,
              std::vector<std::vector<std::string>>{{in("Lease (signed).pdf")}});
}

TEST_F(SignApplyAllTest, MarksThePageCannotDescribeSaveThisDocumentAloneThroughTheSavePanel) {
    const std::string a = form("Lease.pdf"), b = form("Copy.pdf");
    for (const nlohmann::json &spec :
         {nlohmann::json("[]"), nlohmann::json(""), nlohmann::json(nullptr)}) {
        // The fake panels live across the three passes, so their requests are cleared to let the
        // counts below speak for one pass alone.
        panels->saveRequests.clear();
        panels->openRequests.clear();
        // Gives each pass its own target file. The string "[]" and null both dump to four
        // characters, the first because of its quotes, so the leading is_null digit is what
        // separates them: single-04.pdf and single-14.pdf.
        const std::string target = (dir / ("single-" + std::to_string(spec.is_null()) +
                                           std::to_string(spec.dump().size()) + ".pdf"))
                                       .string();
        auto wc = runTab({a, b}, spec);
        panels->saveAnswers.push_back(target);
        signSave(*wc, "name=Lease&suggest=Other&applyall=1");
        ASSERT_EQ(panels->saveRequests.size(), 1u) << spec;
        EXPECT_EQ(panels->saveRequests[0].suggestedName, "Lease (signed).pdf")
            << "the name, not suggest";
        EXPECT_TRUE(panels->openRequests.empty()) << "no folder is asked for";
        EXPECT_TRUE(fs::exists(target)) << spec;
        EXPECT_EQ(wc->lastSignedSavePath, target);
        EXPECT_FALSE(wc->signApplyDest);
        EXPECT_TRUE(loaded.empty());
        EXPECT_EQ(toasts(page(*wc)),
                  std::vector<std::string>{
                      "Could not read the placed marks, so only this copy will be saved.|brief"});
    }
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(SignApplyAllTest, ACanceledFolderOrAFirstCopyThatCannotBeWrittenStartsNothing) {
    const std::string a = form("a.pdf"), b = form("b.pdf");
    auto wc = runTab({a, b});
    // An empty answer plays the user closing the folder chooser.
    panels->openAnswers.push_back({});
    signSave(*wc, "name=a&applyall=1");
    EXPECT_EQ(toasts(page(*wc)),
              std::vector<std::string>{
                  "Canceled: nothing was written. Your marks are still placed.|brief"});

    auto again = runTab({a, b});
    // Asserted, because with a folder that can still be written to, the save would succeed and the
    // test would check the wrong path.
    ASSERT_TRUE(lockFolder(out, true));
    applyAll(*again, "a");
    lockFolder(out, false);
    EXPECT_EQ(toasts(page(*again)), std::vector<std::string>{"Could not save the file.|brief"});
    for (const auto &tab : {wc, again}) {
        EXPECT_FALSE(tab->signApplyDest);
        EXPECT_FALSE(tab->lastSignedSavePath);
    }
    EXPECT_TRUE(loaded.empty());
    EXPECT_TRUE(fs::is_empty(out));
    // A run is reported as live work only after its first copy has been written, so neither
    // attempt leaves a begin without an end.
    EXPECT_TRUE(liveWork.empty());
}

TEST_F(SignApplyAllTest, ACopyThatCannotBeWrittenStopsTheWalkWithWhatWasWritten) {
    const std::string a = form("a.pdf"), b = form("b.pdf"), c = form("c.pdf");
    auto wc = runTab({a, b, c});
    applyAll(*wc, "a");
    ASSERT_EQ(loaded, std::vector<long long>{1});
    ASSERT_TRUE(lockFolder(out, true));
    signSave(*wc, "name=b&auto=1");
    lockFolder(out, false);
    // Two toasts in this order: the brief one names the copy that failed, then the summary, which
    // is held on screen, counts only what was written. a's copy stays and is still revealed.
    EXPECT_EQ(toasts(page(*wc)),
              (std::vector<std::string>{"Could not save b.|brief",
                                        "Stopped after 1 signed copy in " + outName() + ".|hold"}));
    EXPECT_EQ(loaded, std::vector<long long>{1}) << "c is never loaded";
    EXPECT_EQ(filesStarting("", out), std::vector<std::string>{"a (signed).pdf"});
    EXPECT_FALSE(wc->signApplyDest);
    EXPECT_TRUE(wc->signApplyQueue.empty());
    EXPECT_EQ(workspace->revealed, std::vector<std::vector<std::string>>{{in("a (signed).pdf")}});
}

// The clock runs as follows: b starts loading at 0 s and comes back at 30 s, when c starts. At 50
// s the walk must still be alive, although b's watchdog has come due. At 80 s c has been out for
// 50 s and the walk must have stopped. The checks therefore hold only for a limit above 30 and up
// to 50 seconds, and a change of the limit needs new steps here.
TEST_F(SignApplyAllTest, TheWatchdogStopsOnlyWhenNoCopyCameSinceItWasArmed) {
    const std::string a = form("a.pdf"), b = form("b.pdf"), c = form("c.pdf");
    auto wc = runTab({a, b, c});
    applyAll(*wc, "a");
    d->advance(platform::seconds(30));
    signSave(*wc, "name=b&auto=1"); // b came back in time; c loads
    ASSERT_EQ(loaded, (std::vector<long long>{1, 2}));

    // The echo sends log lines to stderr, where the capture can see them. Both must be on before
    // the clock moves, since the watchdog logs during advance().
    platform::SystemLog::setEcho(true);
    ::testing::internal::CaptureStderr();
    d->advance(platform::seconds(20)); // b's watchdog is due, and finds a newer one
    EXPECT_TRUE(wc->signApplyDest) << "still walking";
    EXPECT_TRUE(toasts(page(*wc)).empty());
    d->advance(platform::seconds(30)); // c never came back
    const std::string log = ::testing::internal::GetCapturedStderr();
    platform::SystemLog::setEcho(false);

    EXPECT_NE(log.find("[qmr] apply-to-copies: c.pdf never came back, stopping the walk"),
              std::string::npos)
        << log;
    EXPECT_EQ(toasts(page(*wc)),
              std::vector<std::string>{"Stopped after 2 signed copies in " + outName() + ".|hold"});
    EXPECT_FALSE(wc->signApplyDest);
    EXPECT_FALSE(wc->signApplyPending);
    EXPECT_EQ(liveWork, (std::vector<bool>{true, false}));

    // A copy that comes back after the stop is an ordinary save now.
    panels->saveAnswers.push_back(std::nullopt);
    // With the destination cleared, `auto=1` no longer writes by itself but asks through the save
    // panel. The queued nullopt declines it, so the folder keeps its two files.
    signSave(*wc, "name=c&auto=1");
    EXPECT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(filesStarting("", out).size(), 2u);
}

TEST_F(SignApplyAllTest, CopyNamesNeverReplaceAnythingAndKeepTheirOwnWords) {
    // The rules behind the table: an "[unsigned]" marker is replaced, a signed marker already in
    // the name is kept with its number, and a taken name moves on to the next free number. With 2
    // and 3 taken, "Lease (signed 2)" becomes "(signed 4)". Square brackets turn into round ones,
    // so "Offer [Signed 2].pdf" does not block "Offer (signed 2).pdf". Path separators and leading
    // dots cannot lead out of the folder.
    struct Case {
        std::vector<std::string> existing;
        std::string name, expected;
    } cases[] = {
        {{}, "Lease", "Lease (signed).pdf"},
        {{}, "Lease [unsigned]", "Lease (signed).pdf"},
        {{"Lease (signed).pdf"}, "Lease", "Lease (signed 2).pdf"},
        {{"Lease (signed).pdf", "Lease (signed 2).pdf"}, "Lease", "Lease (signed 3).pdf"},
        {{}, "Lease (signed 2)", "Lease (signed 2).pdf"},
        {{"Lease (signed 2).pdf"}, "Lease (signed 2)", "Lease (signed 3).pdf"},
        {{"Lease (signed 2).pdf", "Lease (signed 3).pdf"},
         "Lease (signed 2)",
         "Lease (signed 4).pdf"},
        {{"Offer [Signed 2].pdf"}, "Offer [Signed 2]", "Offer (signed 2).pdf"},
        {{"Offer [Signed 2].pdf", "Offer (signed 2).pdf"},
         "Offer [Signed 2]",
         "Offer (signed 3).pdf"},
        {{}, "../../etc/passwd", "etc-passwd (signed).pdf"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A new folder for each case, so that files made for one case do not take names in the
        // next.
        const fs::path folder = dir / ("names-" + std::to_string(n++));
        fs::create_directory(folder);
        for (const auto &e : c.existing)
            platform::FileIO::writeAtomic(folder / e, "x");
        EXPECT_EQ(ReviewWC::applyCopyPath(folder.string(), c.name), (folder / c.expected).string())
            << c.name;
    }
    // A link that leads nowhere still holds its name.
    const fs::path linked = dir / "linked";
    fs::create_directory(linked);
    // std::filesystem::exists follows links and reports false for this one, so the name check has
    // to look at the link itself. Otherwise the name would count as free.
    fs::create_symlink(dir / "nowhere.pdf", linked / "Lease (signed).pdf");
    EXPECT_EQ(ReviewWC::applyCopyPath(linked.string(), "Lease"),
              (linked / "Lease (signed 2).pdf").string());
}

TEST_F(SignApplyAllTest, TwoCopiesOfOneNameBesideAnExistingSignedCopyAllLandBesideIt) {
    // The run writes into the documents' own folder, where one document is
    // already named as a signed copy and another signed copy exists.
    out = dir;
    // Worked through: a finds "(signed)" taken by itself and "(signed 2)" by the kept file, so it
    // gets 3. b drops "[unsigned]" and finds 1 to 3 taken, so it gets 4, and c gets 5. Three
    // sources, the kept file and three copies make the seven names expected below.
    const std::string a = form("Lease (signed).pdf"), b = form("Lease [unsigned].pdf"),
                      c = form("Lease.pdf");
    ASSERT_TRUE(platform::FileIO::writeAtomic(dir / "Lease (signed 2).pdf", "keep").ok);
    const auto source = platform::FileIO::read(a);
    auto wc = runTab({a, b, c});
    applyAll(*wc, "Lease%20(signed)");
    signSave(*wc, "name=Lease%20%5Bunsigned%5D&auto=1");
    signSave(*wc, "name=Lease&auto=1");
    EXPECT_EQ(
        filesStarting("Lease", dir),
        (std::vector<std::string>{"Lease (signed 2).pdf", "Lease (signed 3).pdf",
                                  "Lease (signed 4).pdf", "Lease (signed 5).pdf",
                                  "Lease (signed).pdf", "Lease [unsigned].pdf", "Lease.pdf"}));
    EXPECT_EQ(platform::FileIO::read(a), source) << "a source is never written over";
    EXPECT_EQ(platform::FileIO::read(dir / "Lease (signed 2).pdf"),
              std::optional<std::string>("keep"));
    EXPECT_EQ(toasts(page(*wc)).back(), "3 signed copies in " + dir.filename().string() +
                                            ". The originals are untouched.|brief");
}

TEST_F(SignApplyAllTest, AutoWithoutARunIsAnOrdinarySave) {
    const std::string a = form("Lease.pdf");
    auto wc = runTab({a});
    const fs::path target = dir / "Lease (signed).pdf";
    panels->saveAnswers.push_back(target.string());
    // `auto=1` only has its special meaning while a run is going on. Here no run was started, so
    // the save panel is asked once and `out` stays empty.
    signSave(*wc, "name=Lease&auto=1");
    EXPECT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_TRUE(panels->openRequests.empty());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(wc->lastSignedSavePath, target.string());
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(SignApplyAllTest, AHeadlessRunLogsItsEndQuitsHalfASecondLaterAndShowsNothing) {
    const std::string a = form("a.pdf"), b = form("b.pdf");
    setenv("QMR_TEST", "1", 1);
    // The documents are given as one list joined by colons. The variables are set before the tab
    // exists, so the whole run takes place under them.
    setenv("QMR_TEST_SIGNAPPLY", (a + ":" + b).c_str(), 1);
    setenv("QMR_TEST_DIR", out.c_str(), 1);
    EXPECT_TRUE(qmrSignApplyHeadless());
    auto wc = runTab({a, b});

    platform::SystemLog::setEcho(true);
    ::testing::internal::CaptureStderr();
    // signSave is called directly instead of applyAll, so no chooser answer is queued and the
    // folder can only come from QMR_TEST_DIR.
    signSave(*wc, "name=a&applyall=1");
    signSave(*wc, "name=b&auto=1");
    const std::string log = ::testing::internal::GetCapturedStderr();
    platform::SystemLog::setEcho(false);

    EXPECT_TRUE(panels->openRequests.empty()) << "QMR_TEST_DIR answered the folder prompt";
    EXPECT_NE(log.find("[qmr] QMR_TEST_DIR answered the folder prompt: " + out.string()),
              std::string::npos);
    EXPECT_NE(log.find("[qmr] QMR_TEST_SIGNAPPLY DONE n=2 failed=0 folder=" + outName()),
              std::string::npos)
        << log;
    EXPECT_EQ(filesStarting("", out),
              (std::vector<std::string>{"a (signed).pdf", "b (signed).pdf"}));
    EXPECT_TRUE(workspace->revealed.empty()) << "a headless run shows nothing";
    EXPECT_EQ(quits, 0);
    // The two steps bracket the half second: nothing at 0.49 s, one quit at 0.51 s. The delay
    // starts when the last copy is done, and the exact count shows that the application is asked
    // to quit only once.
    d->advance(platform::seconds(0.49));
    EXPECT_EQ(quits, 0);
    d->advance(platform::seconds(0.02));
    EXPECT_EQ(quits, 1);

    // Only "1" is a test launch.
    setenv("QMR_TEST", "0", 1);
    EXPECT_FALSE(qmrSignApplyHeadless());
    // QMR_TEST goes back to "1" so that the last check depends on QMR_TEST_SIGNAPPLY alone.
    setenv("QMR_TEST", "1", 1);
    setenv("QMR_TEST_SIGNAPPLY", "", 1);
    EXPECT_FALSE(qmrSignApplyHeadless());
}

} // namespace
