// Refreshes that come from the folder watcher and the reader's poll, in real
// windows under the virtual display: a file written beside a form with a typed
// value, the form itself rewritten by another program, and a tool tab whose own
// output lands in its folder. The watcher's quiet period is shortened; the
// events are the file system's own.
#include "app/menus/tools/ToolWindows.h"
#include "app/review/core/FolderWatcher.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FormFixture.h"
#include "platform/testing/PdfFixture.h"

#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class RefreshOnTheDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        FolderWatcher::setQuietPeriod(platform::seconds(0.3));
        dir = qmtest::makeScratchDir("refresh-desktop");
        logAtStart = log().size();
        ToolWindowServices services;
        services.filePanels = std::make_shared<qmtest::FakeFilePanels>();
        services.record = [](const std::string &) {};
        ToolWindows::setShared(std::make_shared<ToolWindows>(*routes, destinations, services));
    }
    void TearDown() override {
        ToolWindows::setShared(nullptr);
        FolderWatcher::setQuietPeriod(std::nullopt);
        ReaderDesktopTest::TearDown();
    }

    static std::string log() {
        return platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value_or("");
    }
    // What reader.log gained since the test began.
    std::string newLog() const {
        std::string all = log();
        return all.size() > logAtStart ? all.substr(logAtStart) : std::string();
    }
    // Writes files beside `folder`'s documents until the log says the
    // watcher reported a change (the watch is set up on its own thread, so a
    // first file may come before it).
    bool folderChangeHeard(const fs::path &folder, const std::string &name,
                           const std::function<bool()> &otherwise = {}) {
        for (int i = 0; i < 8; ++i) {
            platform::FileIO::writeAtomic(folder / (name + std::to_string(i)), "hi\n");
            if (pumpUntil(
                    [&] {
                        return newLog().find("folder change") != std::string::npos ||
                               (otherwise && otherwise());
                    },
                    4))
                return true;
        }
        return false;
    }
    std::string formPdf() {
        const std::string bytes = qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(),
                                                         {qmtest::textField("Name", "", 680)});
        const std::string path = (dir / "form.pdf").string();
        EXPECT_TRUE(platform::FileIO::writeAtomic(path, bytes).ok);
        return path;
    }
    // Opens the form and types "Ada" into its field with real keys.
    void openAndType(const std::string &path) {
        ASSERT_TRUE(open(path));
        ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
        ASSERT_EQ(settled("document.querySelectorAll('.annotationLayer input').length", 1), 1);
        ASSERT_TRUE(clickOn(".annotationLayer .textWidgetAnnotation input"));
        ASSERT_TRUE(pumpUntil(
            [&] {
                return evaluate("document.activeElement && document.activeElement.tagName") ==
                       "INPUT";
            },
            10));
        ASSERT_TRUE(qmtest::gtk::typeText("Ada"));
        ASSERT_EQ(settled(kField, "Ada"), "Ada");
        // Marks this page: a reload would bring a page without it.
        evaluate("window.__sameDocument = 1; true");
        ASSERT_TRUE(pumpUntil([&] { return wc->watcher != nullptr; }, 10))
            << "content " << wc->hasContent << ", watched " << wc->watchedPaths.size()
            << ", polling " << (wc->pollTimer && wc->pollTimer->isActive());
    }
    static constexpr const char *kField =
        "document.querySelector('.annotationLayer .textWidgetAnnotation input').value";

    fs::path dir;
    size_t logAtStart = 0;
};

TEST_F(RefreshOnTheDesktop, AFileWrittenBesideAFormLeavesItsTypedValue) {
    openAndType(formPdf());
    ASSERT_TRUE(folderChangeHeard(dir, "x.txt")) << newLog();
    pumpUntil([] { return false; }, 1); // a reload, had one started, would be under way
    EXPECT_EQ(newLog().find("refresh (folder change)"), std::string::npos) << newLog();
    EXPECT_NE(newLog().find("form.pdf itself is unchanged"), std::string::npos) << newLog();
    EXPECT_EQ(evaluate("window.__sameDocument === 1"), true) << "the reader reloaded";
    EXPECT_EQ(evaluate(kField), "Ada");
    EXPECT_TRUE(questions.empty());
}

TEST_F(RefreshOnTheDesktop, TheFormRewrittenWhileAValueIsTypedAsksFirst) {
    std::vector<std::string> asked;
    QMMenuKit::runModal = [&](const VKDialogContent &content, const VKMenuStyle &, void *) {
        asked.push_back(content.title + " | " + content.message);
        return VKDialogResult::canceled(); // "Keep My Changes"
    };
    const std::string path = formPdf();
    openAndType(path);
    ASSERT_TRUE(pumpUntil([&] { return wc->window()->isKey(); }, 10))
        << "the reader is the tab in use";
    // Another program rewrites the document.
    auto bytes = platform::FileIO::read(path);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(
        platform::FileIO::writeAtomic(path, *bytes + "\n% rewritten by another program\n").ok);

    ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }, 30)) << newLog();
    EXPECT_NE(asked[0].find("\u201cform.pdf\u201d changed on disk"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("form entries"), std::string::npos) << asked[0];
    pumpUntil([] { return false; }, 4); // more poll ticks over the same version
    EXPECT_EQ(asked.size(), 1u) << "asked once for one version";
    EXPECT_EQ(newLog().find("refresh (poll): form.pdf"), std::string::npos) << newLog();
    EXPECT_EQ(evaluate("window.__sameDocument === 1"), true) << "the reader reloaded";
    EXPECT_EQ(evaluate(kField), "Ada");
}

// A Bates or Redact tab, the reader in use beside it, and a file of the
// tool's own kind of output written into the tool's folder.
TEST_F(RefreshOnTheDesktop, AToolTabsOutputNeitherReplacesItNorTakesTheFront) {
    struct Case {
        const char *what;
        std::function<void(const fs::path &, const std::string &)> openTool;
        fs::path output;
        bool ReviewWC::*flag;
    } cases[] = {
        {"Bates",
         [](const fs::path &folder, const std::string &) {
             ToolWindows::shared()->openBatesFolder(folder.string());
         },
         "Bates-Stamped/Contract_000001.pdf", &ReviewWC::isBates},
        {"Redact",
         [](const fs::path &, const std::string &doc) {
             ToolWindows::shared()->openRedactFile(doc);
         },
         "Contract (redacted).pdf", &ReviewWC::isRedact},
    };
    const std::string other = qmtest::PdfFixture::pages(1).write(dir / "Other.pdf").string();
    for (const auto &c : cases) {
        const fs::path folder = dir / c.what;
        fs::create_directories(folder);
        const std::string doc =
            qmtest::PdfFixture::pages(2).write(folder / "Contract.pdf").string();
        c.openTool(folder, doc);
        std::shared_ptr<ReviewWC> tool;
        for (const auto &w : windows)
            if ((*w).*c.flag)
                tool = w;
        ASSERT_TRUE(tool) << c.what;
        wc = tool;
        ASSERT_TRUE(
            pumpUntil([&] { return !tool->web->isLoading() && tool->watcher != nullptr; }, 20))
            << c.what;
        const std::string toolPage = tool->web->url();
        evaluate("window.__sameDocument = 1; true");

        // The person goes on reading another document in a tab of its own.
        ASSERT_TRUE(OpeningRoutes(*routes, destinations).applicationOpen({other})) << c.what;
        std::shared_ptr<ReviewWC> inUse;
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (const auto &w : windows)
                    if (w->isReader && !w->sourcePaths.empty() && w->sourcePaths.front() == other &&
                        qmtest::readerDisplayed(*w))
                        inUse = w;
                return inUse != nullptr;
            },
            30))
            << c.what;
        ASSERT_NE(inUse, tool);
        inUse->window()->makeKeyAndOrderFront();
        ASSERT_TRUE(pumpUntil([&] { return inUse->window()->isSelected(); }, 10)) << c.what;
        logAtStart = log().size();

        // The tool's output, then the change heard (or the tab replaced).
        fs::create_directories((folder / c.output).parent_path());
        ASSERT_TRUE(platform::FileIO::writeAtomic(folder / c.output, "%PDF-1.7 output\n").ok);
        ASSERT_TRUE(folderChangeHeard((folder / c.output).parent_path(), ".partial-output",
                                      [&] { return tool->web->url() != toolPage; }))
            << c.what << ": " << newLog();
        pumpUntil([] { return false; }, 1);
        EXPECT_EQ(tool->web->url(), toolPage) << c.what << ": the tool page was replaced";
        EXPECT_EQ(qmtest::evaluate(*tool, "window.__sameDocument === 1"), true) << c.what;
        EXPECT_EQ(qmtest::evaluate(*tool, "!!document.getElementById('__upd')"), false)
            << c.what << ": a refresh note over nothing that changed";
        EXPECT_TRUE(inUse->window()->isSelected()) << c.what << ": the tab in use lost the front";
        EXPECT_FALSE(tool->window()->isSelected()) << c.what;
    }
}

} // namespace
