// Conversion, the edit probe, the grid view and the office view over a fake
// engine: each run is captured, the test writes what the script would have
// written into its answer file and lets the run end.
#include "OpenFakes.h"
#include "app/menus/opening/ConvertedOpening.h"
#include "app/menus/opening/OpenViewVerbs.h"
#include "app/support/ProcessValues.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace opentest;
using Strings = std::vector<std::string>;

namespace {

// Runs ConvertedOpening without starting a process. services.runs.start only stores each EngineRun
// with its completion as a PendingRun, and the opening goes no further until the test calls
// finish, which writes the answer file and then calls the completion. The tests then read what
// that left behind: strings on FakeTab and RecordingDestinations, the counted ids, the editor list
// and the reader log. Delayed steps wait for the ManualDispatcher installed in SetUp. The last
// test stands apart from the fixture and checks the log line built from a page's ready address.
struct PendingRun {
    EngineRun run;
    std::function<void(const std::string&)> done;
    // Returns a reference into the stored run, so a test that still needs the path after runs is
    // cleared must copy it. at() throws if the argument vector is shorter than three.
    const std::string& answerPath() const { return run.args.at(2); }
    // The script wrote `text` (none: it wrote nothing) and ended.
    void finish(const std::optional<std::string>& text) {
        if (text) platform::FileIO::writeAtomic(answerPath(), *text);
        // The completion gets the same "{}" whatever was written, so every difference between two
        // cases has to come from the answer file or from its absence.
        done("{}");
    }
};

// Gives back the whole log, including lines left by earlier cases of the same test. A missing or
// unreadable file reads as empty text, so a search in it finds nothing instead of throwing.
std::string readerLog() {
    return platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value_or("");
}

class ConvertedOpeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        // Installed before the opening exists, so that delayed work waits for advance() and a test
        // can step over seconds without sleeping.
        dispatcher = qmtest::ManualDispatcher::install();
        dir = qmtest::makeScratchDir("convert").string();
        officePage = dir + "/officeview.html";
        // The page must really exist on disk: openOfficeView returns false when it is missing,
        // which the last office test brings about by removing it.
        platform::FileIO::writeAtomic(officePage, "<!doctype html>");
        // Storing the completion and returning leaves the run pending. Several runs can therefore
        // be open at once, and a test can change or drop the tab before it lets one end.
        services.runs.start = [this](EngineRun run, std::function<void(const std::string&)> done) {
            runs.push_back({std::move(run), std::move(done)});
        };
        services.runs.script = [] { return std::string("/engine/ostrel_gen.py"); };
        services.scheme = [] { return std::string("dark"); };
        services.officePage = [this] { return officePage; };
        services.gridPage = [] { return std::string("/engine/vendor/pdfjs/gridview.html"); };
        services.record = [this](const std::string& id) { counted.push_back(id); };
        // Settings come from the env map instead of the process environment, so cases cannot
        // disturb each other. A name that is not in the map is nullopt, which differs from a name
        // set to empty text.
        services.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // Both editor callbacks write into one list, so a comparison with {"enter", "save"} checks
        // their order as well as their presence.
        services.enterEditor = [this](const std::shared_ptr<OpenTab>&) { editor.push_back("enter"); };
        services.saveEditor = [this](const std::shared_ptr<OpenTab>&) { editor.push_back("save"); };
    }
    // Built at the first call, after SetUp has filled services, and kept for the rest of the test.
    // The callbacks capture the fixture, so a later change to env or officePage still reaches the
    // same object.
    ConvertedOpening& opening() {
        if (!opening_) opening_ = std::make_unique<ConvertedOpening>(host, dest, services);
        return *opening_;
    }
    // Creates a real file whose content is a single "x" whatever its extension, so what a test
    // expects of a document depends on its name and not on its bytes. The same name gives the same
    // path again.
    std::string file(const std::string& name) {
        std::string path = dir + "/" + name;
        platform::FileIO::writeAtomic(path, "x");
        return path;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    FakeHost host;
    RecordingDestinations dest;
    ConvertedOpening::Services services;
    std::vector<PendingRun> runs;
    Strings counted, editor;
    std::map<std::string, std::string> env;
    std::string dir, officePage;
    // Declared last so that it is destroyed first, while the host, the destinations and the lists
    // its callbacks write to still exist.
    std::unique_ptr<ConvertedOpening> opening_;
};

TEST_F(ConvertedOpeningTest, EachRunIsAnArgumentVectorWithItsOwnAnswerFileAndTimeLimit) {
    auto tab = std::make_shared<FakeTab>();
    // A shell would split this name at the spaces, end the command at the semicolon and expand the
    // variable. Comparing args[1] with it further down shows that it arrives unchanged.
    const std::string doc = file("Report; rm -rf $HOME.docx");
    opening().convertToPDF(tab, doc, std::nullopt, std::nullopt);
    opening().editProbe(tab, doc);
    // None of the three runs is finished. They stay in runs in the order of the calls, and the
    // table below is matched to them by index, so both orders must change together.
    opening().openGrid(file("t.csv"));
    ASSERT_EQ(runs.size(), 3u);
    const struct {
        const char* flag;
        const char* prefix;
        int seconds;
    } expected[] = {{"--to-pdf", ".topdf-", 120}, {"--edit-probe", ".editprobe-", 30}, {"--grid-json", ".grid-", 30}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].flag);
        const EngineRun& run = runs[i].run;
        EXPECT_EQ(run.script, "/engine/ostrel_gen.py");
        EXPECT_EQ(run.interpreter, "/usr/bin/python3");
        ASSERT_EQ(run.args.size(), 3u);
        EXPECT_EQ(run.args[0], expected[i].flag);
        EXPECT_EQ(fs::path(run.args[2]).parent_path(), fs::path(kArchive));
        // rfind with start position 0 can only match at the beginning, which makes this a
        // starts-with test. The part of the name after the prefix is left open.
        EXPECT_EQ(fs::path(run.args[2]).filename().string().rfind(expected[i].prefix, 0), 0u);
        EXPECT_EQ(fs::path(run.args[2]).extension(), ".json");
        EXPECT_EQ(run.timeLimit, std::chrono::seconds(expected[i].seconds));
    }
    // The path goes over as one argument, never through a shell.
    EXPECT_EQ(runs[0].run.args[1], doc);
    // Both runs concern the same document and can be pending together. With a shared answer file,
    // one completion could read or remove what belongs to the other.
    EXPECT_NE(runs[0].answerPath(), runs[1].answerPath());
}

TEST_F(ConvertedOpeningTest, ConversionCompletions) {
    // The rows fix the order of the decision. A non-empty pdf whose address can be made loads the
    // reader. Otherwise a converter that is exactly false, with a type the office view shows,
    // gives the office view, and the rest becomes a review run. So deck.pptx and notes.txt end in
    // review although converter is false, and memo.docx does too when converter is the text "no".
    const struct {
        const char* name;
        const char* document;
        std::optional<std::string> answer;
        bool addressFails;
        std::string expect; // "reader", "office" or "review"
    } cases[] = {
        {"a PDF loads the reader", "memo.docx", R"({"pdf":"/cache/memo.pdf","converter":true})", false, "reader"},
        {"pptx without converter: a review run", "deck.pptx", R"({"pdf":"","converter":false})", false, "review"},
        {"docx without converter: the office view", "memo.docx", R"({"converter":false})", false, "office"},
        {"no address for the PDF, no converter", "memo.docx", R"({"pdf":"/cache/memo.pdf","converter":false})", true,
         "office"},
        {"an empty pdf is no PDF", "memo.docx", R"({"pdf":"","converter":true})", false, "review"},
        {"converter not a Boolean counts as present", "memo.docx", R"({"pdf":"","converter":"no"})", false, "review"},
        {"unparsable answer", "memo.docx", std::string("{\"pdf\":"), false, "review"},
        {"a list is not an answer", "memo.docx", std::string(R"(["/cache/memo.pdf"])"), false, "review"},
        {"no answer at all (stopped at its limit)", "memo.docx", std::nullopt, false, "review"},
        {"txt without converter: not an office type", "notes.txt", R"({"converter":false})", false, "review"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runs.clear();
        counted.clear();
        dest.calls.clear();
        host.addressFails = c.addressFails;
        auto tab = std::make_shared<FakeTab>();
        // The tab starts as a reader, so the later checks for false prove that the completion
        // cleared the flag and did not merely leave it alone.
        tab->reader = true;
        const std::string doc = file(c.document);
        // Page 3 and the verb have to survive the wait for the run: in the reader case they must
        // reappear as page=3 verb=sign in the load that the completion makes.
        opening().convertToPDF(tab, doc, 3, std::string("sign"));
        ASSERT_EQ(runs.size(), 1u);
        const std::string answer = runs[0].answerPath();
        runs[0].finish(c.answer);
        EXPECT_FALSE(fs::exists(answer)) << "the answer file is removed in every case";
        // Only a document that shows joins the recent items.
        EXPECT_EQ(std::count(dest.calls.begin(), dest.calls.end(), "recent " + doc),
                  c.expect == "review" ? 0 : 1)
            << ::testing::PrintToString(dest.calls);
        ASSERT_FALSE(tab->calls.empty());
        const std::string& last = tab->calls.back();
        if (c.expect == "reader") {
            EXPECT_EQ(last, "reader pdf=/cache/memo.pdf orig=" + doc + " page=3 verb=sign");
            EXPECT_TRUE(tab->reader);
        } else if (c.expect == "office") {
            EXPECT_EQ(last.rfind("page file://", 0), 0u) << last;
            EXPECT_NE(last.find(" readable=" + doc), std::string::npos);
            EXPECT_TRUE(tab->office);
            EXPECT_FALSE(tab->reader);
            EXPECT_EQ(counted, Strings{"doc.office"});
            EXPECT_NE(readerLog().find("office view: memo.docx opens in the built-in viewer (no LibreOffice on this computer)"),
                      std::string::npos);
        } else {
            EXPECT_EQ(last, "review " + doc);
            EXPECT_FALSE(tab->reader);
            EXPECT_FALSE(tab->office);
        }
    }
}

TEST_F(ConvertedOpeningTest, AClosedTabGetsNothingButTheAnswerStillGoes) {
    auto tab = std::make_shared<FakeTab>();
    opening().convertToPDF(tab, file("memo.docx"), std::nullopt, std::nullopt);
    opening().editProbe(tab, dir + "/memo.docx");
    // The stored completions are still in runs when this is checked at the end, so a completion
    // that held the tab strongly would keep it from expiring.
    std::weak_ptr<FakeTab> weak = tab;
    tab.reset();
    for (auto& run : runs) {
        const std::string answer = run.answerPath();
        // One text serves both runs: it has the pdf key for the conversion and the editable and
        // why keys for the probe.
        run.finish(R"({"pdf":"/cache/memo.pdf","editable":true,"why":[]})");
        EXPECT_FALSE(fs::exists(answer));
    }
    EXPECT_TRUE(weak.expired());
}

TEST_F(ConvertedOpeningTest, ProbeAnswersAreStoredAsFarAsTheyAreWellFormed) {
    using Probe = std::optional<std::pair<bool, Strings>>;
    // An answer that parses is always stored, but each field falls back on its own: an editable
    // that is not a Boolean becomes false, and a why that is not a list of texts becomes empty.
    // ["tables",3] therefore gives an empty list and not {"tables"}. Without a parsable answer the
    // probe stays unset, which is different from a stored false.
    const struct {
        std::optional<std::string> answer;
        Probe stored;
    } cases[] = {
        {R"({"editable":true,"why":[]})", std::make_pair(true, Strings{})},
        {R"({"editable":false,"why":["tables","pictures"]})", std::make_pair(false, Strings{"tables", "pictures"})},
        {R"({"editable":"yes","why":"tables"})", std::make_pair(false, Strings{})},
        {R"({"editable":false,"why":["tables",3]})", std::make_pair(false, Strings{})},
        {std::string("not json"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(none)"));
        runs.clear();
        auto tab = std::make_shared<FakeTab>();
        opening().editProbe(tab, file("memo.docx"));
        ASSERT_EQ(runs.size(), 1u);
        const std::string answer = runs[0].answerPath();
        runs[0].finish(c.answer);
        EXPECT_EQ(tab->probe, c.stored);
        EXPECT_FALSE(fs::exists(answer));
    }
}

TEST_F(ConvertedOpeningTest, TestLaunchesEnterTheEditorOnlyWhenAsked) {
    // "1" enters the editor only when why is empty, "2" enters in spite of a reason, and "3"
    // enters and then saves. An unset variable or another text such as "yes" does nothing, even
    // for an editable document.
    const struct {
        std::optional<std::string> value;
        const char* why;
        Strings expected;
    } cases[] = {
        {std::nullopt, "[]", {}},
        {"1", "[]", {"enter"}},
        {"1", R"(["tables"])", {}},
        {"2", R"(["tables"])", {"enter"}},
        {"3", "[]", {"enter", "save"}},
        {"yes", "[]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)") + std::string(" ") + c.why);
        runs.clear();
        editor.clear();
        env.clear();
        if (c.value) env["QMR_TEST_AUTOEDIT"] = *c.value;
        auto tab = std::make_shared<FakeTab>();
        opening().editProbe(tab, file("memo.docx"));
        runs[0].finish(std::string(R"({"editable":true,"why":)") + c.why + "}");
        dispatcher->advance(std::chrono::milliseconds(2900));
        EXPECT_TRUE(editor.empty()) << "not before three seconds";
        // 2900 + 100 brings the clock to the 3000 ms at which entering may happen. The further
        // 1500 ms leave time for the save that follows it, and both are checked together at 4500
        // ms.
        dispatcher->advance(std::chrono::milliseconds(100));
        dispatcher->advance(std::chrono::milliseconds(1500));
        EXPECT_EQ(editor, c.expected);
    }
}

TEST_F(ConvertedOpeningTest, GridTabsGetTheAnswerOrTheErrorObject) {
    // A valid answer is stored unchanged, while a missing file, markup and bytes that are not
    // UTF-8 are all replaced by kGridError. The grid page is loaded in every case, so it is the
    // page that shows the failure.
    const struct {
        std::optional<std::string> answer;
        std::string stored;
    } cases[] = {
        {R"({"rows":[["a","b"]],"total_rows":1})", R"({"rows":[["a","b"]],"total_rows":1})"},
        {std::nullopt, ConvertedOpening::kGridError},
        {std::string("<script>alert(1)</script>"), ConvertedOpening::kGridError},
        {std::string("\xff\xfe not UTF-8"), ConvertedOpening::kGridError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        runs.clear();
        // openGrid makes its own tab, unlike the conversion and the probe, which are handed one.
        // Without clearing, the size check would fail from the second case on.
        host.tabs.clear();
        const std::string table = file("data.tab");
        opening().openGrid(table);
        ASSERT_EQ(host.tabs.size(), 1u);
        auto tab = host.tabs.back();
        EXPECT_TRUE(tab->grid);
        EXPECT_FALSE(tab->reader);
        EXPECT_EQ(tab->sources, Strings{table});
        EXPECT_EQ(tab->title, "data.tab");
        EXPECT_EQ(tab->calls.back(), "spinner") << "the loading page shows while the run works";
        ASSERT_EQ(runs.size(), 1u);
        runs[0].finish(c.answer);
        EXPECT_EQ(tab->gridJSON, c.stored);
        EXPECT_EQ(tab->calls.back(), "page file:///engine/vendor/pdfjs/gridview.html?theme=dark");
    }
    // dest.calls is not cleared between the cases, so the four entries come from four tables. A
    // table whose run failed still joins the recent items, whereas a conversion that ends in
    // review does not.
    EXPECT_EQ(std::count_if(dest.calls.begin(), dest.calls.end(),
                            [](const std::string& c) { return c.rfind("recent ", 0) == 0; }),
              4);
}

TEST_F(ConvertedOpeningTest, OfficeViewTakesATabOnlyForWhatItShows) {
    EXPECT_FALSE(opening().openOfficeView(file("book.xlsm"), "no spreadsheet app on this computer"));
    EXPECT_TRUE(host.tabs.empty()) << "no tab is taken for a kind the view does not show";

    // The ampersand would end the query value early if it went over raw. The expected address has
    // it as %26 and the spaces as %20, giving name=Q1%20%26%20Q2.xls.
    const std::string book = file("Q1 & Q2.xls");
    ASSERT_TRUE(opening().openOfficeView(book, "no spreadsheet app on this computer"));
    ASSERT_EQ(host.tabs.size(), 1u);
    auto tab = host.tabs.back();
    EXPECT_TRUE(tab->office);
    EXPECT_FALSE(tab->reader);
    EXPECT_EQ(tab->sources, Strings{book});
    EXPECT_NE(std::find(tab->calls.begin(), tab->calls.end(), "stamp " + book), tab->calls.end())
        << "the file is stamped as loaded, so that only its own changes reload the view";
    EXPECT_EQ(counted, Strings{"doc.office"});
    const std::string expectedURL = "page file://" + officePage + "?file=" + platform::percentEncodeQueryPart(book) +
                                    "&name=Q1%20%26%20Q2.xls&theme=dark readable=" + book;
    EXPECT_NE(std::find(tab->calls.begin(), tab->calls.end(), expectedURL), tab->calls.end());
    EXPECT_EQ(tab->calls.back(), "front");
    EXPECT_NE(readerLog().find("office view: Q1 & Q2.xls opens in the built-in viewer (no spreadsheet app on this "
                               "computer)"),
              std::string::npos);

    fs::remove(officePage);
    EXPECT_FALSE(opening().openOfficeView(file("memo.docx"), "x"));
    EXPECT_EQ(host.tabs.size(), 1u) << "a missing page is found before a tab is taken";
}

TEST(OfficeReadyLine, NamesTheDocumentAndWhatThePageSaid) {
    // Only ok=1 counts as rendered, so ok=true is reported as a failure. Each absent part has its
    // own filler: "?" for the document and the kind, nothing for the detail, and "unknown error"
    // for err.
    const struct {
        const char* url;
        bool withDocument;
        const char* line;
    } cases[] = {
        {"qeliz://officeready?ok=1&kind=xlsx&detail=2%20sheets", true, "office view: rendered Budget.xlsx (xlsx, 2 sheets)"},
        {"qeliz://officeready?ok=1", true, "office view: rendered Budget.xlsx (?, )"},
        {"qeliz://officeready?ok=true", true, "office view: could not read Budget.xlsx (unknown error)"},
        {"qeliz://officeready?ok=0&err=bad%20zip", true, "office view: could not read Budget.xlsx (bad zip)"},
        {"qeliz://officeready?ok=1&kind=docx", false, "office view: rendered ? (docx, )"},
        {"qeliz://officeready?ok=true&err=x", false, "office view: could not read ? (x)"},
        // A page's text cannot start a log line of its own.
        {"qeliz://officeready?ok=0&err=bad%0A2026-01-01%2000:00:00%20identity:%20ready", true,
         "office view: could not read Budget.xlsx (bad 2026-01-01 00:00:00 identity: ready)"},
        {"qeliz://officeready?ok=1&kind=x%0D%0Ay&detail=a%E2%80%A8b%E2%80%A9c", true,
         "office view: rendered Budget.xlsx (x  y, a b c)"},
    };
    for (const auto& c : cases) {
        const Strings sources = c.withDocument ? Strings{"/docs/Budget.xlsx"} : Strings{};
        // Each line-breaking character becomes one space. %0D%0A is two characters, so x%0D%0Ay
        // reads "x  y" with two spaces, and the encoded U+2028 and U+2029 are replaced in the same
        // way.
        EXPECT_EQ(OpenViewVerbs::officeReadyLine(c.url, sources), c.line) << c.url;
    }
}

} // namespace
