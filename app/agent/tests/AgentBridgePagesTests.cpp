// The page routes over real small PDFs and images: a plan previewed, then
// executed by its id once and only once; refusals and clarifying answers;
// the input errors answered before any work is queued; combined images
// named beside the first image.
#include "app/agent/AgentBridge.h"
#include "app/pagecommands/PageCommandParser.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Drives the static route handlers directly, with no bridge object, token or socket between. A
// test writes its inputs into its own scratch folder, calls a route through call(), and reads
// output files back with pagesOf(). Work that a route queues runs only when call() drains the
// manual dispatcher.
class PageRoutesTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    fs::path dir = qmtest::makeScratchDir("pageroutes");

    std::string pdf(int pages, const std::string& name) {
        return qmtest::PdfFixture::pages(pages).write(dir / name).string();
    }
    // Writes an opaque white image. Four bytes a pixel, so 30 by 20 fills 2400 bytes.
    void png(const std::string& name, int width, int height) {
        platform::image::Bitmap bm;
        bm.width = width;
        bm.height = height;
        bm.rgba.assign(size_t(width) * size_t(height) * 4, 255);
        std::ofstream(dir / name, std::ios::binary) << *platform::image::encodePNG(bm);
    }

    // Calls a route and runs the queues until it answered; counts the answers.
    json call(void (*route)(const AgentQuery&, AgentReply), const AgentQuery& query, size_t* queued = nullptr) {
        // The reply callback holds a reference to this local, so the queues must be drained before
        // the function returns.
        std::vector<json> answers;
        route(query, [&answers](json answer) { answers.push_back(std::move(answer)); });
        // Read between the route's return and the first queued job, the one moment that tells an
        // immediate answer from queued work. Zero means that the route posted nothing.
        if (queued) *queued = dispatcher->pendingJobs();
        dispatcher->runUntilIdle();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. With no answer the caller gets a null json, and its own checks then fail too.
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? json() : answers.front();
    }
    json pagecmd(const AgentQuery& query, size_t* queued = nullptr) {
        return call(&AgentBridge::handlePageCmd, query, queued);
    }
    json combine(const std::string& paths) { return call(&AgentBridge::handleCombineImages, {{"paths", paths}}); }
    // An unreadable file gives -1, which matches no expected page count.
    static int pagesOf(const std::string& path) {
        auto opened = platform::pdf::PdfDocument::open(path);
        return opened.document ? opened.document->pageCount() : -1;
    }
};

TEST_F(PageRoutesTest, PreviewThenDoneThenAlreadyUsed) {
    const std::string doc = pdf(5, "Report.pdf");
    // Taken before the first route call, so a change by either the preview or the execution would
    // show.
    const auto before = fs::last_write_time(doc);

    json preview = pagecmd({{"path", doc}, {"text", "rotate page 2 left"}});
    ASSERT_EQ(preview["kind"], "preview") << preview.dump();
    EXPECT_EQ(preview["ok"], true);
    ASSERT_TRUE(preview["id"].is_string());
    ASSERT_EQ(preview["outputs"].size(), 1u);
    EXPECT_TRUE(preview["summary"].is_string() && !preview["summary"].get<std::string>().empty());
    EXPECT_TRUE(preview["detail"].is_string());
    // The path promised by the preview. The execution must write exactly this file, not choose a
    // name again.
    const std::string planned = preview["outputs"][0];
    EXPECT_FALSE(fs::exists(planned)) << "a preview writes nothing";

    // The id wins over any text sent with it.
    json done = pagecmd({{"path", doc}, {"id", preview["id"]}, {"text", "delete page 1"}});
    ASSERT_EQ(done["kind"], "done") << done.dump();
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["outputs"], json::array({planned}));
    // Five pages show that the planned rotation ran. The text sent along, "delete page 1", would
    // have left four.
    EXPECT_EQ(pagesOf(planned), 5);
    EXPECT_EQ(fs::path(planned).parent_path(), dir);
    EXPECT_EQ(fs::last_write_time(doc), before) << "the original is never changed";

    json again = pagecmd({{"path", doc}, {"id", preview["id"]}});
    EXPECT_EQ(again["ok"], false);
    EXPECT_EQ(again["kind"], "error");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with this
    // sentence".
    EXPECT_EQ(again["error"].get<std::string>().rfind("That preview was already used or has expired", 0), 0u)
        << again.dump();
    // Just ok, kind and error: a spent id brings back no outputs or summary of the earlier run.
    EXPECT_EQ(again.size(), 3u);
}

TEST_F(PageRoutesTest, ExactCommandsAndTheirErrors) {
    const std::string doc = pdf(3, "Three.pdf");
    json preview = pagecmd({{"path", doc}, {"cmd", R"({"op":"rotate","pages":[1],"degrees":90})"}});
    EXPECT_EQ(preview["kind"], "preview") << preview.dump();

    // In turn: an object without an op, text that is not JSON, pages given as a string, and JSON
    // that is a list instead of an object.
    for (const char* bad : {R"({"pages":[1]})", "rotate", R"({"op":"rotate","pages":"1"})", "[1]"}) {
        json answer = pagecmd({{"path", doc}, {"cmd", bad}});
        // Comparing the whole object also shows that this error has no kind, unlike the one for a
        // spent id.
        EXPECT_EQ(answer, (json{{"ok", false}, {"error", "cmd is not a valid page command"}})) << bad;
    }

    // The runner's refusal passes through as a refuse, not an error.
    json refused = pagecmd({{"path", doc}, {"cmd", R"({"op":"delete","pages":[1,2,3]})"}});
    // The command itself is well formed, so ok stays true. Only its effect, all three pages gone,
    // is turned down.
    EXPECT_EQ(refused, (json{{"ok", true}, {"kind", "refuse"}, {"message", "That would remove every page."}}));
}

TEST_F(PageRoutesTest, PlainRequestsClarifyAndReadTheSelection) {
    const std::string doc = pdf(5, "Five.pdf");
    // The options are compared with the parser's own list, so a new canonical phrase needs no
    // change here.
    const json fixed = {{"ok", true},
                        {"kind", "clarify"},
                        {"question", "Not a page command. Send one of the canonical phrases."},
                        {"options", PageCommandParser::canonicalForms()}};
    EXPECT_EQ(pagecmd({{"path", doc}}), fixed);

    // "selection=2,x,,4" is pages 2 and 4: extracting the selection plans a
    // two-page file; the same request with only page 2 plans one page.
    json two = pagecmd({{"path", doc}, {"text", "extract the selection"}, {"selection", "2,x,,4"}});
    // Planned before the first preview is executed, so the run below also shows that a later
    // preview leaves an earlier id usable.
    json one = pagecmd({{"path", doc}, {"text", "extract the selection"}, {"selection", "2"}});
    ASSERT_EQ(two["kind"], "preview") << two.dump();
    ASSERT_EQ(one["kind"], "preview") << one.dump();
    json made = pagecmd({{"path", doc}, {"id", two["id"]}});
    ASSERT_EQ(made["kind"], "done") << made.dump();
    // The items "x" and the empty one were dropped: of "2,x,,4" only 2 and 4 were extracted.
    EXPECT_EQ(pagesOf(made["outputs"][0]), 2);
}

TEST_F(PageRoutesTest, InputErrorsComeBeforeAnyWork) {
    const std::string doc = pdf(2, "Two.pdf");
    std::ofstream(dir / "report.txt") << "text";
    std::ofstream(dir / "broken.pdf") << "not a pdf";
    const json pathError = {{"ok", false}, {"error", "path must be an existing .pdf"}};
    for (const std::string& path : {std::string(), (dir / "report.txt").string(), (dir / "missing.pdf").string()}) {
        // Starts at a value no check expects, so a 0 afterwards must have been stored by call().
        size_t queued = 99;
        EXPECT_EQ(pagecmd({{"path", path}, {"text", "rotate page 1 left"}}, &queued), pathError) << path;
        EXPECT_EQ(queued, 0u) << "answered before queueing: " << path;
    }
    // This file exists and ends in .pdf, so it passes the path check and fails only when opened,
    // hence the other message.
    EXPECT_EQ(pagecmd({{"path", (dir / "broken.pdf").string()}, {"text", "rotate page 1 left"}}),
              (json{{"ok", false}, {"error", "Quillmar couldn\u2019t read this PDF"}}));

    // "~" is expanded before the check.
    const fs::path inHome = qmtest::testHome() / "Home Copy.pdf";
    // Overwriting keeps the copy from failing when the test home already holds a file of this
    // name.
    fs::copy_file(doc, inHome, fs::copy_options::overwrite_existing);
    EXPECT_EQ(pagecmd({{"path", "~/Home Copy.pdf"}, {"text", "rotate page 1 left"}})["kind"], "preview");
}

TEST_F(PageRoutesTest, CombinedImagesAreNamedBesideTheFirst) {
    png("a.png", 30, 20);
    png("b.png", 20, 30);
    png("scan.PNG", 10, 10);
    const std::string a = (dir / "a.png").string(), b = (dir / "b.png").string();

    // The doubled bar leaves an empty piece between the two paths. It is skipped, so two pages
    // come out, not an error.
    json first = combine(a + "||" + b);
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(first["kind"], "done");
    EXPECT_EQ(first["pages"], 2);
    EXPECT_EQ(first["outputs"], json::array({(dir / "a (combined).pdf").string()}));
    EXPECT_EQ(pagesOf((dir / "a (combined).pdf").string()), 2);

    json second = combine(a + "|" + b);
    // The same pair again: the first result still holds the plain name, so the new file gets " 2"
    // instead of replacing it.
    EXPECT_EQ(second["outputs"], json::array({(dir / "a (combined) 2.pdf").string()}));

    // One image alone is named with "(PDF)" rather than "(combined)". The upper-case extension is
    // accepted and taken off the name.
    json single = combine((dir / "scan.PNG").string());
    EXPECT_EQ(single["outputs"], json::array({(dir / "scan (PDF).pdf").string()}));
    EXPECT_EQ(single["pages"], 1);
}

TEST_F(PageRoutesTest, CombineRefusesWhatIsNotAnImage) {
    png("a.png", 4, 4);
    std::ofstream(dir / "fake.png") << "not really a png";
    const std::string a = (dir / "a.png").string();
    const json pathsError = {{"ok", false}, {"error", "paths must be existing images, separated by |"}};
    // No path at all, only empty pieces, an existing file that is no image, and a good image
    // joined with one that was not created.
    for (const std::string& paths : {std::string(), std::string("|"), pdf(1, "a.pdf"), a + "|" + (dir / "b.png").string()})
        EXPECT_EQ(combine(paths), pathsError) << paths;

    // The name and existence of fake.png pass the first check, so the refusal comes from decoding
    // and has its own text.
    EXPECT_EQ(combine(a + "|" + (dir / "fake.png").string()),
              (json{{"ok", false}, {"error", "Quillmar couldn\u2019t read one of those images"}}));
    // The first image was readable, yet one bad partner leaves no partial file behind.
    EXPECT_FALSE(fs::exists(dir / "a (combined).pdf"));
}

} // namespace
