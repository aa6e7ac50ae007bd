// Every writer of a file, on a disk that fills while it writes.
#include "PageOpsTestUtil.h"
#include "app/library/bates/BatesStamper.h"
#include "app/pagecommands/PageTools.h"
#include "app/review/tools/CopySave.h"
#include "app/support/ConfigDocument.h"
#include "app/support/LinksStore.h"
#include "app/support/VersionStore.h"
#include "platform/testing/FileSizeLimit.h"

#include <map>

namespace fs = std::filesystem;

namespace {

// Every file under the folders, with its size and a digest of its bytes.
std::map<fs::path, std::string> contentsOf(const std::vector<fs::path> &folders) {
    std::map<fs::path, std::string> out;
    for (const auto &folder : folders) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) {
                auto bytes = platform::FileIO::read(it->path()).value_or("<unreadable>");
                out[it->path()] = std::to_string(bytes.size()) + " bytes, " +
                                  std::to_string(std::hash<std::string>{}(bytes));
            } else
                out[it->path()] = "<folder>";
        }
    }
    return out;
}

// What a writer told its caller.
struct Outcome {
    bool saidItFailed = false; // the person or the caller was told
    bool countedAsDone = false;
};

struct Writer {
    std::string name;
    std::vector<fs::path> folders; // where its output, or a part of it, would lie
    std::function<Outcome()> write;
    // The room left on the disk, when less than half the document: a writer
    // of many small files fails at its first.
    std::size_t room = 0;
    // A cache tells no one: a write it loses is redone on the next read.
    bool silentByDesign = false;
};

// A disk that fills mid-write leaves every file as it was and no part-written
// file behind, says so, and counts nothing as done: page edits in place, new
// files of page operations and page commands, saved copies, Bates copies,
// version snapshots, settings, the links list and the OCR cache.
TEST_F(PageOpsTest, EveryWriterOnAFullDiskKeepsWhatWasThereLeavesNoPartAndSaysSo) {
    auto fixture = qmtest::PdfFixture::pages(30);
    for (auto &page : fixture.pageList())
        page.picture = true;
    const std::string doc = fixture.write(dir / "Doc.pdf").string();
    const auto docBytes = platform::FileIO::read(doc);
    ASSERT_TRUE(docBytes);
    // Room for well under half of any copy of the document.
    const std::size_t room = docBytes->size() / 2;
    const std::string large(docBytes->size(), 'x');
    updateConfig([](ConfigDict &d) { d["pageops_confirm"] = false; });
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    auto lastCall = [&] {
        auto calls = pageCalls(web);
        return calls.empty() ? std::string() : calls.back();
    };

    const fs::path elsewhere = qmtest::makeScratchDir("full-disk-out");
    const fs::path existingCopy = elsewhere / "Copy.pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(existingCopy, "the copy saved before").ok);
    const fs::path settings = elsewhere / "config.json";
    ASSERT_TRUE(platform::FileIO::writeAtomic(settings, R"({"kept":true})").ok);
    ASSERT_TRUE(saveLinks(nlohmann::json::array()).ok);
    const fs::path linksFolder = fs::path(linksStorePath()).parent_path();
    ReviewWC::ocrCacheWrite(doc, {{1, "cached before"}});
    const fs::path versions = versionStoreDir(doc);
    const fs::path stamped = elsewhere / "Stamped";
    fs::create_directories(stamped);

    const Writer writers[] = {
        {"a page edit in place",
         {dir},
         [&] {
             pageop(*wc, "op=rotate&page=1");
             return Outcome{lastCall().ends_with("|bad"), lastCall().starts_with("done:")};
         }},
        {"extracted pages replacing a saved file",
         {dir, elsewhere},
         [&] {
             panels->saveAnswers.push_back(existingCopy.string());
             pageop(*wc, "op=extract&pages=1-30");
             return Outcome{lastCall().ends_with("|bad"), lastCall().ends_with("|ok")};
         }},
        {"split pages into a folder",
         {dir, elsewhere},
         [&] {
             panels->openAnswers.push_back({elsewhere.string()});
             pageop(*wc, "op=split");
             return Outcome{lastCall().ends_with("|bad"), lastCall().ends_with("|ok")};
         },
         512},
        {"a page command's new file",
         {dir},
         [&] {
             auto result = PageTools::publishNew(PageTools::NewItem::file(
                 (dir / "Doc made.pdf").string(), PageTools::Payload::document(reopen(doc))));
             return Outcome{!result.ok && !result.failure.message.empty(), result.ok};
         }},
        {"a saved copy over an earlier one",
         {dir, elsewhere},
         [&] {
             auto outcome = CopySave::write({doc}, existingCopy.string(), *docBytes);
             return Outcome{!outcome.error.empty(),
                            outcome.kind == CopySave::Outcome::Kind::written};
         }},
        {"a Bates copy",
         {dir, elsewhere},
         [&] {
             auto run = BatesStamper::stamp({doc}, stamped.string(), BatesConfig{});
             bool said = run.error || (!run.documents.empty() && run.documents[0].error);
             return Outcome{said, run.stampedCount > 0};
         }},
        {"a version snapshot",
         {dir, versions},
         [&] {
             bool made = snapshotVersionFile(doc);
             return Outcome{!made, made};
         }},
        {"settings",
         {elsewhere},
         [&] {
             bool written =
                 qmrWriteAtomic(R"({"big":")" + large + R"("})", settings.string(), "settings");
             return Outcome{!written, written};
         }},
        {"the links list",
         {linksFolder},
         [&] {
             auto written = saveLinks(nlohmann::json::object({{"big", large}}));
             return Outcome{!written.ok && !written.error.empty(), written.ok};
         }},
        {"the OCR cache",
         {ReviewWC::ocrCacheDir()},
         [&] {
             ReviewWC::ocrCacheWrite(doc, {{1, large}});
             auto cached = ReviewWC::ocrCacheRead(doc);
             return Outcome{false, cached && cached->at(1) == large};
         },
         0,
         true},
    };
    for (const auto &writer : writers) {
        SCOPED_TRACE(writer.name);
        const auto before = contentsOf(writer.folders);
        Outcome outcome;
        {
            qmtest::FileSizeLimit full(writer.room ? writer.room : room);
            ASSERT_TRUE(full.set());
            outcome = writer.write();
        }
        d->runUntilIdle();
        EXPECT_EQ(contentsOf(writer.folders), before)
            << "every file as it was, nothing new or part-written";
        EXPECT_EQ(platform::FileIO::read(doc), docBytes);
        EXPECT_FALSE(outcome.countedAsDone);
        if (!writer.silentByDesign) {
            EXPECT_TRUE(outcome.saidItFailed);
        }
    }
    EXPECT_EQ(ReviewWC::ocrCacheRead(doc),
              (std::map<long long, std::string>{{1, "cached before"}}));
}

} // namespace
