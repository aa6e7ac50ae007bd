// The folder organizer and the photo sort from end to end: real review
// windows under the virtual display, the real engine scripts, and the pages
// driven through their own controls (the Tools menu, Plan, Organize, Undo;
// the photo grid's keys and Apply). The kit's question is answered
// "confirmed" by the fixture.
#include "app/menus/tools/ToolWindows.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/image/ImageCodec.h"
#include "platform/gtk/web/AdwAppearance.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

// Every file under a folder with its bytes, and every folder.
std::map<std::string, std::string> contents(const fs::path &folder) {
    // Keys are paths relative to the folder, so two snapshots taken at different times compare
    // with ==. An added, missing, renamed or altered file makes them differ.
    std::map<std::string, std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(entry.path(), folder).string();
        // Folders get an entry of their own, so an empty folder left behind also breaks equality
        // between two snapshots.
        if (entry.is_directory()) {
            out[rel] = "(folder)";
        } else {
            // Binary mode and stream buffer iterators keep each byte, whitespace included, which
            // the byte-for-byte comparisons rely on.
            std::ifstream in(entry.path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

// Adds the organizer's surroundings to the reader fixture: scripted file panels, a scratch folder,
// and a shared ToolWindows built on the fixture's own routes and destinations. The helpers read
// the page through the base class, and the tests reassign wc when another window becomes the one
// to look at.
class OrganizeOnTheDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        // This comes before the base SetUp, so the in-memory settings are in place before the
        // desktop is brought up and before the colour scheme is set below.
        qmtest::gtk::useDesktopSettingsInMemory();
        ReaderDesktopTest::SetUp();
        // A skip inside the base SetUp only leaves that function. Without this check the rest
        // would run on, down to dereferencing routes.
        if (IsSkipped())
            return;
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        platform::gtk::installAdwAppearance();
        // A copy of the kept host is changed and installed. The same panels object also goes into
        // the tool services below, so a chooser requested through either one lands in the same
        // fake.
        ReviewWCHost host = keptHost;
        host.filePanels = panels;
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("organize-desktop");
        ToolWindowServices services;
        services.filePanels = panels;
        services.record = [](const std::string &) {};
        ToolWindows::setShared(std::make_shared<ToolWindows>(*routes, destinations, services));
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body at once, possibly with an engine still running, so
        // its process group is killed here. TearDown also runs after a skipped SetUp, when wc may
        // be null.
        if (wc && wc->engineRun)
            wc->engineRun->signalGroup(SIGKILL);
        // The shared object was built from the fixture's routes and destinations, so it is dropped
        // before the base class takes its own state down.
        ToolWindows::setShared(nullptr);
        ReaderDesktopTest::TearDown();
    }
    // Reads once without waiting, so call it only after something else has settled the page. A
    // result that is not a string becomes "(none)", which keeps failure messages printable.
    std::string text(const std::string &id) {
        auto t = evaluate("document.getElementById('" + id + "').textContent");
        return t.is_string() ? t.get<std::string>() : std::string("(none)");
    }
    // Unlike text(), this waits through settled() for the element to lose its hidden state, so it
    // can directly follow a click.
    bool shown(const std::string &id) {
        return settled("!document.getElementById('" + id + "').hidden", true) == true;
    }

    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    fs::path dir;
};

TEST_F(OrganizeOnTheDesktop, ThePagePlansOrganizesAndUndoesFromTheReadersToolsMenu) {
    const fs::path folder = dir / "Inbox";
    fs::create_directories(folder);
    // The path is kept because this document is the one opened in the reader, and its parent
    // folder is what the organizer must pick up.
    const std::string scratch = qmtest::PdfFixture::pages(2).write(folder / "scratch.pdf").string();
    qmtest::PdfFixture::pages(1).write(folder / "invoice_2024-03-05.pdf");
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "Dear Sam.txt", "Dear Sam,\nKind regards").ok);
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "report 2023.01.31.md", "findings").ok);
    // Fifth file in the folder, but not a document: the page must count four and leave this one
    // out of its list.
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "photo.png", "not a document").ok);
    // Baseline for two later checks: planning changes nothing, and undo restores everything.
    const auto before = contents(folder);

    // The reader on a document of the folder; Tools ▸ Organize this folder…
    ASSERT_TRUE(open(scratch));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_EQ(settled("!document.getElementById('toolsmenu').hidden", true), true);
    ASSERT_TRUE(clickOn("#toolsmenu"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate("!!document.querySelector('.qmr-menu')") == true; }, 10));
    EXPECT_EQ(evaluate("document.querySelector('.qmr-menu [data-id=tool-organize]').textContent"),
              "Organize this folder\u2026");
    EXPECT_EQ(evaluate("document.querySelector('.qmr-menu [data-id=tool-sort]').textContent"),
              "Sort photos in a folder\u2026");
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=tool-organize]"));
    ASSERT_TRUE(pumpUntil([&] { return windows.size() == 2; }, 20));
    EXPECT_TRUE(panels->openRequests.empty()) << "the document's folder needs no chooser";

    // From here the checks and clicks address the organizer window, no longer the reader.
    wc = windows.back();
    EXPECT_TRUE(wc->isOrganize);
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{folder.string()});
    EXPECT_EQ(settled("document.getElementById('summary').textContent", "4 documents in this folder."),
              "4 documents in this folder.");
    EXPECT_EQ(evaluate("[...document.querySelectorAll('#files li')].map(li => li.textContent).join('|')"),
              "Dear Sam.txt|invoice_2024-03-05.pdf|report 2023.01.31.md|scratch.pdf");
    EXPECT_EQ(text("foldername"), "Inbox");
    snapshotByDataTheme("organize-folder");

    // Plan: a preview of three moves; nothing changes yet.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#plan", "!document.getElementById('progress').hidden || "
                                                 "!document.getElementById('preview').hidden", true));
    // The click above is satisfied by either progress or preview, because a quick plan may already
    // have hidden the progress again. Only this wait requires the finished preview.
    ASSERT_TRUE(shown("preview")) << text("problem");
    EXPECT_EQ(evaluate("document.querySelectorAll('#moves li').length"), 3);
    EXPECT_NE(text("moves").find("Invoices/2024-03-05 invoice.pdf"), std::string::npos) << text("moves");
    EXPECT_EQ(contents(folder), before);
    snapshotByDataTheme("organize-plan");

    // One move left out by its box, then Organize: asked, then done.
    ASSERT_TRUE(clickOn("#moves li:nth-child(3) input"));
    // The cleared box is confirmed before Organize is clicked, so the run takes two of the three
    // moves.
    ASSERT_EQ(settled("document.querySelector('#moves li:nth-child(3) input').checked", false), false);
    ASSERT_TRUE(clickOn("#organize"));
    ASSERT_TRUE(shown("report")) << text("problem");
    EXPECT_EQ(questions, std::vector<std::string>{"Organize \u201CInbox\u201D?"});
    EXPECT_EQ(text("reporthead"), "Moved 2 files.");
    const auto organized = contents(folder);
    EXPECT_EQ(organized.at("Invoices/2024-03-05 invoice.pdf"), before.at("invoice_2024-03-05.pdf"));
    // The old name must be gone as well, which tells a move from a copy.
    EXPECT_EQ(organized.count("invoice_2024-03-05.pdf"), 0u);
    EXPECT_EQ(organized.at("scratch.pdf"), before.at("scratch.pdf"));
    const fs::path log = platform::Paths::supportDir() / "Organizer Log";
    EXPECT_EQ(std::distance(fs::directory_iterator(log), fs::directory_iterator()), 1);
    // rfind with position 0 works as a "starts with" test: it returns npos unless the name begins
    // with the prefix.
    for (const auto &entry : fs::directory_iterator(platform::Paths::tempDir()))
        EXPECT_EQ(entry.path().filename().string().rfind("qmr-organize-plan-", 0), std::string::npos)
            << "no plan file is left: " << entry.path();
    // Four documents less the two moved into subfolders leaves two at the top level.
    EXPECT_EQ(settled("document.querySelectorAll('#files li').length", 2), 2) << "the list is read again";
    snapshotByDataTheme("organize-applied");

    // Undo: one click puts the folder back byte for byte.
    ASSERT_TRUE(clickOn("#undo"));
    EXPECT_EQ(settled("document.getElementById('reporthead').textContent", "Put back 2 files. The folder is as it was."),
              "Put back 2 files. The folder is as it was.")
        << text("problem");
    // Since folders are entries too, this also fails if an emptied folder such as Invoices stays
    // behind.
    EXPECT_EQ(contents(folder), before);
    EXPECT_EQ(questions.size(), 1u) << "undo asks nothing";
    EXPECT_EQ(evaluate("document.getElementById('undo').hidden"), true);
}

TEST_F(OrganizeOnTheDesktop, ThePhotoSortPageRejectsByKeyboardAndAppliesIntoRejected) {
    const fs::path folder = dir / "Trip";
    fs::create_directories(folder);
    // Each shade fills all four bytes of every pixel, 120 × 80 × 4 = 38400 bytes, so the three
    // files differ in content.
    const std::pair<const char *, std::uint8_t> photos[] = {{"a.png", 60}, {"b.png", 140}, {"c.png", 220}};
    for (const auto &[name, shade] : photos) {
        platform::image::Bitmap bitmap{120, 80, std::vector<std::uint8_t>(120 * 80 * 4, shade)};
        ASSERT_TRUE(platform::FileIO::writeAtomic(folder / name, *platform::image::encodePNG(bitmap)).ok);
    }

    const fs::path start = dir / "start.html";
    ASSERT_TRUE(platform::FileIO::writeAtomic(start, "<!doctype html><title>start</title>").ok);
    // The window is created directly here, so the test adds it to windows itself. It starts on a
    // plain page and loadReview then turns it to the folder.
    wc = ReviewWC::create(platform::fileURLForPath(start.string()));
    windows.push_back(wc);
    wc->loadReview({folder.string()}, std::string("single"));
    ASSERT_EQ(settled("document.querySelectorAll('figure[data-name]').length", 3, 60), 3)
        << qmtest::pageState(*wc->web);
    EXPECT_EQ(text("count"), "0 kept \u00b7 0 rejected \u00b7 3 in all");

    // K keeps the first and moves on; X rejects the second.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "figure[data-name='a.png']",
                                   "document.activeElement.dataset.name === 'a.png'", true));
    // The click itself marks the photo; K makes it kept whatever it was.
    // A key right after a click can be lost on a loaded display: pressed
    // again until the page took it.
    auto press = [&](unsigned key, const std::string &script, const nlohmann::json &want) {
        // Success is judged by the page's state, not by the key having been sent. Up to three
        // presses are made, each followed by its own wait, and false means the state never came.
        for (int attempt = 0; attempt < 3; ++attempt) {
            qmtest::gtk::pressKey(key);
            if (settled(script, want, 3) == want)
                return true;
        }
        return false;
    };
    // Focus moving from a.png to b.png is the evidence that K was taken. It must come first,
    // because X then acts on the focused photo.
    ASSERT_TRUE(press(XK_k, "document.activeElement.dataset.name", "b.png"));
    // c.png stays unmarked, so the counts are 1 kept and 1 rejected out of 3.
    ASSERT_TRUE(press(XK_x, "document.getElementById('count').textContent", "1 kept \u00b7 1 rejected \u00b7 3 in all"))
        << evaluate("document.getElementById('count').textContent");
    snapshotByDesktopScheme("photo-sort");

    ASSERT_TRUE(clickOn("#apply"));
    EXPECT_EQ(settled("document.getElementById('msg').textContent",
                      "Moved 1 photo to \u201cRejected\u201d. Nothing was deleted."),
              "Moved 1 photo to \u201cRejected\u201d. Nothing was deleted.");
    EXPECT_TRUE(fs::exists(folder / "Rejected" / "b.png"));
    EXPECT_FALSE(fs::exists(folder / "b.png"));
    EXPECT_TRUE(fs::exists(folder / "a.png"));
    // Three photos less the rejected one: the grid drops b.png without a new load from the test.
    EXPECT_EQ(evaluate("document.querySelectorAll('figure[data-name]').length"), 2);

    // Collect: the other mode, a photo picked and copied into an album.
    ASSERT_TRUE(clickOn("#to-collect"));
    ASSERT_EQ(settled("!!document.getElementById('album')", true, 60), true);
    EXPECT_EQ(wc->reviewMode, std::optional<std::string>("collect"));
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#album", "Best"));
    ASSERT_TRUE(clickOn("figure[data-name='c.png']"));
    // The pick must have registered before Add is clicked, since Add copies what is picked into
    // the album typed above.
    ASSERT_EQ(settled("document.getElementById('count').textContent", "1 photo picked"), "1 photo picked");
    snapshotByDesktopScheme("photo-collect");
    ASSERT_TRUE(clickOn("#add"));
    EXPECT_EQ(settled("document.getElementById('msg').textContent", "Copied 1 photo into \u201cBest\u201d."),
              "Copied 1 photo into \u201cBest\u201d.");
    EXPECT_TRUE(fs::exists(folder / "Albums" / "Best" / "c.png"));
    EXPECT_TRUE(fs::exists(folder / "c.png")) << "collecting copies";
}

} // namespace
