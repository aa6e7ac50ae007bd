/*
 * Runs the stamper end to end in scratch folders: PDFs and JPEGs go in, and the stamped copies,
 * the manifest and the load file are read back from disk. Folder makes the inputs and calls stamp;
 * expectShapes compares the result rows and passes each written copy to expectSoundCopy, which
 * runs the qpdf tool and looks for the label on every page. Numbering carries over from run to run
 * through the manifest in the output folder, so the order of runs within a test matters.
 */
#include "app/library/bates/BatesStamper.h"

#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/FileSizeLimit.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <regex>
#include <set>
#include <sys/file.h>
#include <unistd.h>

using namespace BatesStamper;
using qmtest::PdfFixture;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The output folder lies inside the input folder and is not created here, so a test can tell
// whether a run made it.
struct Folder {
    // Has to be declared before out, which is built from it: members are initialized in
    // declaration order.
    fs::path in;
    fs::path out;
    explicit Folder(const std::string& hint) : in(qmtest::makeScratchDir(hint)), out(in / "Bates-Stamped") {}

    std::string pdf(const std::string& name, int pages) const {
        return PdfFixture::pages(pages).write(in / name).string();
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(platform::FileIO::writeAtomic(in / name, bytes).ok);
        return (in / name).string();
    }
    std::string image(const std::string& name, int w, int h) const {
        // Four bytes per pixel, all 180, give an even picture. The cast comes first so that the
        // whole product is computed as size_t.
        platform::image::Bitmap bitmap{w, h, std::vector<std::uint8_t>(size_t(w) * h * 4, 180)};
        return file(name, *platform::image::encodeJPEG(bitmap, 80));
    }
    // Without an override the numbering follows the config's start and the folder's manifest; an
    // override asks for one exact first number.
    BatesRunResult run(const std::vector<std::string>& files, const BatesConfig& config = {},
                       std::optional<std::int64_t> override = {}, const Progress& progress = {}) const {
        return stamp(files, out.string(), config, override, progress);
    }
    // The raw text, not a decoded manifest, so that tests can show the file was left untouched
    // even when it does not parse.
    std::optional<std::string> manifestText() const { return platform::FileIO::read(out / manifestName); }
};

// What a person checks in a production: the copy is a sound PDF, it opens,
// and every page holds its own label.
void expectSoundCopy(const BatesDocResult& doc, const BatesConfig& config = {}) {
    SCOPED_TRACE(doc.output);
    // A failing ASSERT leaves this helper only; the calling test goes on.
    ASSERT_FALSE(doc.output.empty());
    // The double dash ends qpdf's options, so the path is taken as a file whatever it begins with.
    auto check = platform::Process::run({{"qpdf", "--check", "--", doc.output}});
    EXPECT_TRUE(check.succeeded()) << check.out << check.err;
    auto opened = platform::pdf::PdfDocument::open(doc.output);
    ASSERT_EQ(opened.status, platform::pdf::OpenStatus::Ok) << opened.reason;
    ASSERT_EQ(opened.document->pageCount(), doc.pages);
    for (int i = 0; i < doc.pages; ++i) {
        // Pages count from 0 and each takes one number: a two-page document that begins at 4 must
        // show the labels for 4 and 5.
        EXPECT_NE(opened.document->text(i).find(config.label(doc.begin + i)), std::string::npos) << i;
    }
}

// One expected result row. A skipped row has its old label and 0 pages; a failed row has the label
// it would have received and 0 pages.
struct Shape {
    std::string beginLabel, endLabel;
    std::int64_t pages;
    bool skipped;
    bool failed;
};

void expectShapes(const BatesRunResult& r, const std::vector<Shape>& shapes) {
    // Asserted first, because the loop uses one index for both lists.
    ASSERT_EQ(r.documents.size(), shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
        const auto& d = r.documents[i];
        SCOPED_TRACE(d.source);
        EXPECT_EQ(d.beginLabel, shapes[i].beginLabel);
        EXPECT_EQ(d.endLabel, shapes[i].endLabel);
        EXPECT_EQ(d.pages, shapes[i].pages);
        EXPECT_EQ(d.skipped, shapes[i].skipped);
        EXPECT_EQ(d.error.has_value(), shapes[i].failed);
        // A row names an output file exactly when it was neither skipped nor failed.
        EXPECT_EQ(d.output.empty(), shapes[i].skipped || shapes[i].failed);
        // Labels are checked with the default config, so the prefix and pad of the run must be the
        // defaults; a different start does no harm.
        if (!d.output.empty()) expectSoundCopy(d);
    }
}

// Files of the output folder other than the manifest and the load file.
std::set<std::string> copiesIn(const fs::path& dir) {
    // Being sorted, the set makes comparisons independent of directory order. Names with a leading
    // dot are included, so a leftover temporary file would show.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name != manifestName && name != csvName)
            names.insert(name);
    }
    return names;
}

} // namespace

TEST(BatesStamper, NumbersRunOnAcrossDocumentsAndRuns) {
    Folder f("bates-runs");
    auto a = f.pdf("a.pdf", 3);
    auto b = f.pdf("B.PDF", 2);
    auto notes = f.file("notes.txt", "not a document");
    auto aBytes = platform::FileIO::read(a);
    std::vector<std::string> progress;
    // The text file between the two PDFs gets no row and is left out of the progress total, which
    // is 2. The upper-case extension of B.PDF is accepted.
    auto first = f.run({a, notes, b}, {}, {}, [&](const std::string& m, std::int64_t i, std::int64_t n) {
        progress.push_back(m + " " + std::to_string(i) + "/" + std::to_string(n));
    });
    ASSERT_FALSE(first.error) << *first.error;
    EXPECT_FALSE(first.recordError);
    expectShapes(first, {{"ABC000001", "ABC000003", 3, false, false}, {"ABC000004", "ABC000005", 2, false, false}});
    EXPECT_EQ(first.stampedCount, 2);
    EXPECT_EQ(first.pageCount, 5);
    EXPECT_EQ(first.beginLabel, "ABC000001");
    EXPECT_EQ(first.endLabel, "ABC000005");
    EXPECT_EQ(first.outputDir, f.out.string());
    EXPECT_EQ(first.manifestPath, (f.out / manifestName).string());
    EXPECT_EQ(first.csvPath, (f.out / csvName).string());
    EXPECT_EQ(first.documents[0].output, (f.out / "ABC000001.pdf").string());
    EXPECT_EQ(progress, (std::vector<std::string>{"Stamping a.pdf… 1/2", "Stamping B.PDF… 2/2",
                                                  "Wrote audit manifest. 2/2"}));
    Manifest m = loadManifest(f.out);
    // Three pages and two pages use 1 to 5, so the next run begins at 6.
    EXPECT_EQ(m.nextNumber, 6);
    ASSERT_EQ(m.runs.size(), 1u);
    EXPECT_EQ(m.runs[0].documents.size(), 2u);
    EXPECT_EQ(m.sources, (std::map<std::string, std::string>{{a, "ABC000001"}, {b, "ABC000004"}}));

    // Start 1 again: the folder goes on after its largest number; old
    // sources are skipped with the label they were given.
    auto c = f.pdf("c.pdf", 1);
    auto second = f.run({a, c});
    ASSERT_FALSE(second.error);
    expectShapes(second, {{"ABC000001", "ABC000001", 0, true, false}, {"ABC000006", "ABC000006", 1, false, false}});
    // The skipped row takes no number in this run, hence 0, although its label is filled in from
    // the manifest.
    EXPECT_EQ(second.documents[0].begin, 0);

    // A start above the largest number is taken as it is.
    BatesConfig later;
    // The next free number is 7, so starting at 100 leaves 7 to 99 unused, and numbering then goes
    // on from 102.
    later.start = 100;
    auto third = f.run({f.pdf("d.pdf", 2)}, later);
    expectShapes(third, {{"ABC000100", "ABC000101", 2, false, false}});

    m = loadManifest(f.out);
    EXPECT_EQ(m.nextNumber, 102);
    ASSERT_EQ(m.assigned.size(), 3u);
    EXPECT_EQ(m.assigned[1].begin, 6);
    EXPECT_EQ(m.runs[2].settings.start, 100);
    // The begin of a run is the number it really used: the second run was configured to start at 1
    // but began at 6.
    EXPECT_EQ(m.runs[1].begin, m.assigned[1].begin);
    auto csv = platform::FileIO::read(f.out / csvName);
    ASSERT_TRUE(csv);
    EXPECT_EQ(*csv, "BegBates,EndBates,Pages,OriginalFile,StampedFile\n"
                    "ABC000001,ABC000003,3,\"a.pdf\",\"ABC000001.pdf\"\n"
                    "ABC000004,ABC000005,2,\"B.PDF\",\"ABC000004.pdf\"\n"
                    "ABC000006,ABC000006,1,\"c.pdf\",\"ABC000006.pdf\"\n"
                    "ABC000100,ABC000101,2,\"d.pdf\",\"ABC000100.pdf\"\n");
    // Stamping works on copies, so after three runs the source must still have the bytes read
    // before the first.
    EXPECT_EQ(platform::FileIO::read(a), aBytes);
}

TEST(BatesStamper, ARunOfOnlyStampedSourcesChangesNothing) {
    Folder f("bates-again");
    auto a = f.pdf("a.pdf", 1);
    ASSERT_FALSE(f.run({a}).error);
    // Kept as text, so that even an empty run entry or a new timestamp would show as a difference.
    auto manifest = f.manifestText();
    auto csv = platform::FileIO::read(f.out / csvName);
    auto again = f.run({a});
    // Having nothing left to do is reported as an error, not as a run with zero documents.
    EXPECT_EQ(again.error, "Every document was already stamped in this folder.");
    EXPECT_EQ(again.stampedCount, 0);
    EXPECT_EQ(again.beginLabel, "");
    EXPECT_EQ(f.manifestText(), manifest);
    EXPECT_EQ(platform::FileIO::read(f.out / csvName), csv);
    EXPECT_EQ(copiesIn(f.out), (std::set<std::string>{"ABC000001.pdf"}));
}

TEST(BatesStamper, AStartIsRefusedWhenAnyNumberOfTheRunIsTaken) {
    Folder f("bates-collide");
    ASSERT_FALSE(f.run({f.pdf("five.pdf", 5)}).error); // assigns 1-5
    auto three = f.pdf("three.pdf", 3);
    BatesConfig atTen;
    atTen.start = 10;
    ASSERT_FALSE(f.run({three}, atTen).error); // assigns 10-12
    auto manifest = f.manifestText();

    auto two = f.pdf("two.pdf", 2);
    auto four = f.pdf("four.pdf", 4);
    // The range of the whole run is checked before anything is written. Two and four pages from 6
    // need 6 to 11, which meets 10–12, although two.pdf alone would fit. The message names the
    // first taken number and offers 13, one past the largest end.
    struct Case {
        std::vector<std::string> files;
        // Unlike a configured start, which is moved up past the largest number, an override is
        // taken literally and refused if it does not fit.
        std::int64_t override;
        const char* message; // nullptr: accepted
    } cases[] = {
        {{two}, 4, "Bates ABC000004 is already assigned (ABC000001–ABC000005). Start at ABC000013 or later."},
        {{two}, 1, "Bates ABC000001 is already assigned (ABC000001–ABC000005). Start at ABC000013 or later."},
        // The first number is free, the run would reach the second range.
        {{four}, 8, "Bates ABC000010 is already assigned (ABC000010–ABC000012). Start at ABC000013 or later."},
        {{two, four}, 6, "Bates ABC000010 is already assigned (ABC000010–ABC000012). Start at ABC000013 or later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override);
        auto r = f.run(c.files, {}, c.override);
        EXPECT_EQ(r.error, c.message);
        // The collision field repeats the error text and so sets this refusal apart from others,
        // such as an unreadable manifest, which leave it empty.
        EXPECT_EQ(r.collision, c.message);
        EXPECT_TRUE(r.documents.empty());
        EXPECT_EQ(f.manifestText(), manifest);
    }
    EXPECT_EQ(copiesIn(f.out), (std::set<std::string>{"ABC000001.pdf", "ABC000010.pdf"}));

    // Exactly the gap between the ranges fits.
    auto fits = f.run({four}, {}, 6);
    ASSERT_FALSE(fits.error);
    expectShapes(fits, {{"ABC000006", "ABC000009", 4, false, false}});
}

TEST(BatesStamper, ADocumentThatFailsKeepsItsNumberForTheNext) {
    Folder f("bates-locked");
    auto a = f.pdf("a.pdf", 2);
    // Opening this file needs a password the stamper is not given, so its row has to fail.
    auto locked = PdfFixture::pages(1).userPassword("pw").write(f.in / "locked.pdf").string();
    // Begins with the JPEG marker bytes but holds no picture data, so it is let in as an image and
    // fails in its own row.
    auto broken = f.file("broken.jpg", "\xFF\xD8\xFF not really a picture");
    auto c = f.pdf("c.pdf", 1);
    auto r = f.run({a, locked, broken, c});
    ASSERT_FALSE(r.error);
    // a.pdf takes 1 and 2. Both failing documents show 3, the number they would have had, and
    // c.pdf then really gets 3, so failures leave no gap in the numbering.
    expectShapes(r, {{"ABC000001", "ABC000002", 2, false, false},
                     {"ABC000003", "ABC000003", 0, false, true},
                     {"ABC000003", "ABC000003", 0, false, true},
                     {"ABC000003", "ABC000003", 1, false, false}});
    EXPECT_EQ(r.documents[1].error, "Could not read or stamp this document.");
    EXPECT_EQ(r.documents[1].begin, 3);
    EXPECT_EQ(r.stampedCount, 2);
    // Nothing half-written stays behind.
    EXPECT_EQ(copiesIn(f.out), (std::set<std::string>{"ABC000001.pdf", "ABC000003.pdf"}));
    // A failed source is not recorded, so a later run tries it again.
    EXPECT_EQ(loadManifest(f.out).sources.count(locked), 0u);

    Folder g("bates-nothing");
    // When every document fails there is no range to record, so neither the manifest nor the load
    // file is written.
    auto none = g.run({g.file("x.pdf", "%PDF-1.4 nothing")});
    EXPECT_EQ(none.error, "Nothing could be stamped.");
    EXPECT_FALSE(fs::exists(g.out / manifestName));
    EXPECT_FALSE(fs::exists(g.out / csvName));
}

// A disk that fills while a stamped copy is written: that document's row
// fails and is not counted, and nothing part-written is published or left.
TEST(BatesStamper, ACopyThatRunsOutOfRoomFailsItsRowAndLeavesNothing) {
    Folder f("bates-full");
    auto small = f.pdf("small.pdf", 1);
    auto fixture = PdfFixture::pages(30);
    // The pictures make this file much larger than small.pdf, which the limit below depends on.
    for (auto &page : fixture.pageList())
        page.picture = true;
    auto large = fixture.write(f.in / "large.pdf").string();
    const auto largeSize = fs::file_size(large);
    // Checks the setup itself: the limit is half the large file, and it must leave ample room for
    // the small copy and the records.
    ASSERT_GT(largeSize / 2, fs::file_size(small) * 4);

    // Declared outside the block so that the checks below run after the limit object is gone.
    BatesRunResult r;
    {
        qmtest::FileSizeLimit full(largeSize / 2);
        // Without a working limit both copies would be written and the test would say nothing.
        ASSERT_TRUE(full.set());
        r = f.run({small, large});
    }

    // One failed row does not fail the run: the copy of small.pdf is kept and counted.
    ASSERT_FALSE(r.error) << *r.error;
    ASSERT_EQ(r.documents.size(), 2u);
    EXPECT_FALSE(r.documents[0].error);
    EXPECT_EQ(r.documents[1].error, "Could not read or stamp this document.");
    EXPECT_EQ(r.stampedCount, 1);
    EXPECT_EQ(copiesIn(f.out), (std::set<std::string>{"ABC000001.pdf"}));
    // Searching backwards from position 0 can match only at the very start, so this tests whether
    // a name begins with the temporary prefix.
    for (const auto &entry : fs::directory_iterator(f.out))
        EXPECT_EQ(entry.path().filename().string().rfind(".quillmar-bates-", 0), std::string::npos)
            << entry.path();
}

TEST(BatesStamper, CopiesNamedAfterTheirSourceNeverReplaceAFile) {
    Folder f("bates-names");
    BatesConfig byName;
    byName.nameByBates = false;
    // Only the last extension is dropped: x.png.jpg becomes x.png.pdf. Then x.png would become
    // x.pdf, which the first copy already uses, so it gets x-2.pdf.
    auto r = f.run({f.pdf("x.pdf", 1), f.image("x.png.jpg", 40, 30), f.image("x.png", 40, 30)}, byName);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.documents[0].output, (f.out / "x.pdf").string());
    EXPECT_EQ(r.documents[1].output, (f.out / "x.png.pdf").string());
    EXPECT_EQ(r.documents[2].output, (f.out / "x-2.pdf").string());

    Folder g("bates-names-existing");
    fs::create_directories(g.out);
    ASSERT_TRUE(platform::FileIO::writeAtomic(g.out / "x.pdf", "someone else's file").ok);
    ASSERT_TRUE(platform::FileIO::writeAtomic(g.out / "x-2.pdf", "another").ok);
    // Both names end up as x.pdf. That and x-2.pdf are taken by files no run has made, so the
    // counter moves on to 3 for the first copy and 4 for the second.
    auto s = g.run({g.pdf("x.pdf", 1), g.image("x.png", 120, 60)}, byName);
    ASSERT_FALSE(s.error);
    EXPECT_EQ(s.documents[0].output, (g.out / "x-3.pdf").string());
    EXPECT_EQ(s.documents[1].output, (g.out / "x-4.pdf").string());
    EXPECT_EQ(platform::FileIO::read(g.out / "x.pdf"), "someone else's file");
    EXPECT_EQ(platform::FileIO::read(g.out / "x-2.pdf"), "another");
    expectShapes(s, {{"ABC000001", "ABC000001", 1, false, false}, {"ABC000002", "ABC000002", 1, false, false}});
}

TEST(BatesStamper, AScanBecomesOnePageOfItsPixelSize) {
    Folder f("bates-scan");
    auto r = f.run({f.image("scan.JPG", 250, 120)});
    ASSERT_FALSE(r.error);
    expectShapes(r, {{"ABC000001", "ABC000001", 1, false, false}});
    auto copy = platform::pdf::PdfDocument::open(r.documents[0].output).document;
    // One pixel becomes one point, so a 250 by 120 picture gives a page box of the same numbers
    // with its corner at 0, 0.
    EXPECT_EQ(*copy->box(0, platform::pdf::PageBox::Media), (platform::pdf::Rect{0, 0, 250, 120}));
}

TEST(BatesStamper, RunsThatCannotStartAreRefusedBeforeWritingAnything) {
    Folder f("bates-refused");
    auto a = f.pdf("a.pdf", 1);

    // Neither file is a PDF or an image, and this is settled before the output folder is created,
    // so no folder and no manifest path result.
    auto onlyOthers = f.run({f.file("notes.txt", "x"), f.file("letter.docx", "x")});
    EXPECT_EQ(onlyOthers.error, "No PDFs or images to stamp.");
    EXPECT_FALSE(fs::exists(f.out));
    EXPECT_TRUE(onlyOthers.manifestPath.empty());

    BatesConfig cyrillic;
    cyrillic.prefix = "ДЕЛО";
    auto badPrefix = f.run({a}, cyrillic);
    // The run hands on the text of the prefix check unchanged.
    EXPECT_EQ(badPrefix.error, batesPrefixProblem("ДЕЛО"));
    EXPECT_FALSE(fs::exists(f.out));

    // A plain file stands where the output folder should be, so the folder cannot be made.
    auto notAFolder = stamp({a}, f.file("plain", "x"), {});
    EXPECT_EQ(notAFolder.error, "Could not create the output folder.");

    // A manifest that does not read would restart numbering at 1: refused,
    // and the file stays as it was.
    fs::create_directories(f.out);
    std::string damaged = "{\"tool\": \"Quillmar Bates\", \"schema\": 1, \"runs\": [";
    ASSERT_TRUE(platform::FileIO::writeAtomic(f.out / manifestName, damaged).ok);
    auto unreadable = f.run({a});
    EXPECT_EQ(unreadable.error, unreadableManifestMessage());
    EXPECT_FALSE(unreadable.collision);
    EXPECT_EQ(f.manifestText(), damaged);
    EXPECT_TRUE(copiesIn(f.out).empty());
    // Has to go before the next case, or the runs below would be refused for the manifest and not
    // reach the lock.
    fs::remove(f.out / manifestName);

    // Another run holds the folder.
    int held = ::open(f.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto busy = f.run({a});
    ASSERT_TRUE(busy.error);
    EXPECT_NE(busy.error->find("Another Bates run"), std::string::npos);
    EXPECT_TRUE(copiesIn(f.out).empty());
    ::close(held);
    // Closing the only descriptor gives up the lock, and the same source can then be stamped.
    EXPECT_FALSE(f.run({a}).error);
}

TEST(BatesStamper, AManifestOrLoadFileThatCannotBeWrittenIsReported) {
    struct Case {
        const char* blocked; // made a folder while the run works
        const char* says;
        bool manifestWritten;
    } cases[] = {
        {"quillmar-bates-manifest.json", "audit manifest could not be saved", false},
        {"quillmar-bates-loadfile.csv", "load file could not be saved", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        Folder f("bates-record");
        std::vector<std::string> messages;
        // The callback puts a folder in the way once the run is under way. A folder at the
        // manifest's name before the start would make the manifest unreadable and the run would be
        // refused. Repeated calls do no harm, since create_directories accepts an existing folder.
        auto r = f.run({f.pdf("a.pdf", 1)}, {}, {}, [&](const std::string& m, std::int64_t, std::int64_t) {
            messages.push_back(m);
            fs::create_directories(f.out / c.blocked);
        });
        // A record that cannot be saved goes into recordError and leaves error empty, because the
        // copies are made and counted.
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.stampedCount, 1);
        ASSERT_TRUE(r.recordError);
        EXPECT_NE(r.recordError->find(c.says), std::string::npos) << *r.recordError;
        EXPECT_TRUE(fs::exists(r.documents[0].output)); // the copy stays
        EXPECT_EQ(fs::is_regular_file(f.out / manifestName), c.manifestWritten);
        // The closing message depends on the manifest alone: it is sent even when the load file
        // fails.
        EXPECT_EQ(messages.back() == "Wrote audit manifest.", c.manifestWritten);
    }
}

TEST(BatesStamper, AForeignWritersToolAndSchemaAreKept) {
    Folder f("bates-foreign");
    fs::create_directories(f.out);
    // Starting from an encoded empty manifest supplies the required keys, since a manifest lacking
    // one does not decode.
    json manifest = json::parse(Manifest().encode());
    manifest["tool"] = "Other Bates Tool";
    manifest["schema"] = 2;
    manifest["assigned"] = json::array({{{"begin", 1}, {"end", 40}, {"timestamp", "2025-05-05T05:05:05Z"}}});
    manifest["nextNumber"] = 41;
    ASSERT_TRUE(platform::FileIO::writeAtomic(f.out / manifestName, manifest.dump()).ok);
    // Another schema number is no reason for refusal as long as the keys read. Numbering goes on
    // at 41, after the recorded 1–40, and tool and schema are written back as found.
    auto r = f.run({f.pdf("a.pdf", 1)});
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.beginLabel, "ABC000041");
    json written = json::parse(*f.manifestText());
    EXPECT_EQ(written["tool"], "Other Bates Tool");
    EXPECT_EQ(written["schema"], 2);
    // The earlier range is kept and the new one, 41 to 41, is added after it.
    EXPECT_EQ(written["assigned"].size(), 2u);
    EXPECT_EQ(written["nextNumber"], 42);
    EXPECT_EQ(written["runs"][0]["settingsHash"], "f349b472");
    std::string stampedAt = written["runs"][0]["timestamp"];
    // The timestamp is in whole seconds and ends in Z, the ISO 8601 sign for UTC.
    EXPECT_TRUE(std::regex_match(stampedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << stampedAt;
}

TEST(BatesStamper, ALabelNeverLeadsOutOfTheFolderOrPastTheLargestNumber) {
    Folder f("bates-hostile");
    BatesConfig climbing;
    climbing.prefix = "../up/";
    auto r = f.run({f.pdf("a.pdf", 1)}, climbing);
    ASSERT_FALSE(r.error);
    // Slashes become hyphens in the file name only, so ../up/000001 turns into the plain name
    // ..-up-000001.pdf, while the label keeps the prefix as given.
    EXPECT_EQ(r.documents[0].output, (f.out / "..-up-000001.pdf").string());
    EXPECT_EQ(r.documents[0].beginLabel, "../up/000001");
    EXPECT_FALSE(fs::exists(f.in / "up"));

    Folder g("bates-overflow");
    auto two = g.pdf("two.pdf", 2);
    // Two pages from INT64_MAX - 1 would use up the largest number and leave no value for
    // nextNumber, so the run is refused. Starting one lower uses INT64_MAX - 2 and INT64_MAX - 1,
    // and nextNumber is then exactly INT64_MAX.
    auto tooFar = g.run({two}, {}, INT64_MAX - 1);
    ASSERT_TRUE(tooFar.error);
    EXPECT_TRUE(tooFar.documents.empty());
    auto fits = g.run({two}, {}, INT64_MAX - 2);
    ASSERT_FALSE(fits.error);
    EXPECT_EQ(loadManifest(g.out).nextNumber, INT64_MAX);
}
