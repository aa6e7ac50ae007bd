/*
 * Runs OpeningRoutes against the recording fakes, with real files, settings, logs and version
 * snapshots inside a test home. Items enter through applicationOpen, handle, openReader, runEngine
 * or the folder pickers, and the outcome is read from four places: the destinations' calls, the
 * host's tabs, the counted ids and the posted notices. Most tests are tables that build a fresh
 * Rig per row, because these lists only grow. Files on disk and the log are shared by the rows of
 * one test and reset between tests.
 */
#include "OpenFakes.h"
#include "app/menus/opening/OpenedURL.h"
#include "platform/url/UrlComponents.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/ConfigDocument.h"
#include "app/support/StableHash.h"
#include "app/support/VersionStore.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "app/support/ProcessValues.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace opentest;
using Strings = std::vector<std::string>;

namespace {

// One set of fakes and the routes over them; fresh for every case.
struct Rig {
    // The host and destinations are declared before routes because members are built in this order
    // and routes is constructed over both.
    FakeHost host;
    RecordingDestinations dest;
    OpeningRoutes routes{host, dest};
    Strings counted;
    std::vector<VKNoticeContent> notices;
    Rig() {
        // Both hooks capture this, so a copied Rig would still write into the lists of the first
        // one. Each test builds its Rig in place.
        routes.record = [this](const std::string& id) { counted.push_back(id); };
        routes.postNotice = [this](VKNoticeContent c) { notices.push_back(std::move(c)); };
    }
    std::shared_ptr<FakeTab> lastMade() const {
        // Checking made first keeps a tab added by hand from being taken for one a route created.
        // The answer is right as long as no tab is added by hand after the route has run.
        return host.made.empty() ? nullptr : host.tabs.back();
    }
};

std::string routesReaderLog() {
    // A log that was not written reads as empty text, so a search for a line fails normally.
    return platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value_or("");
}

Strings loadingPagesLeft() {
    Strings out;
    std::error_code ec;
    // With an error code the iterator does not throw: a folder that cannot be read gives an empty
    // list.
    for (const auto& e : fs::directory_iterator(platform::Paths::workingDir(), ec))
        if (e.path().filename().string().rfind(".loading-", 0) == 0) out.push_back(e.path());
    return out;
}

class OpeningRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings, log, snapshots and sidecars would otherwise carry over from the previous test
        // and change its counts.
        qmtest::resetTestHome();
        setProcessValues(); // the working folder inside the test home
        dir = qmtest::makeScratchDir("open").string();
        // All of these start with the same PDF-like bytes whatever their extension, so the
        // different routes expected below follow from the name and not from the content.
        for (const char* name : {"a.pdf", "b.pdf", "notes.docx", "legacy.doc", "data.csv",
                                 "book.xlsx", "page.html", "page.htm", "archive.zip"})
            std::ofstream(fs::path(dir) / name) << "%PDF-1.4 bytes of " << name;
        fs::create_directories(fs::path(dir) / "Folder");
        // A folder with a document's name, to show that being a folder outweighs the extension.
        fs::create_directories(fs::path(dir) / "Bundle.pdf");
    }
    // Joins the text without tidying it, so p("./a.pdf") stays a different spelling of p("a.pdf").
    std::string p(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

} // namespace

TEST_F(OpeningRoutesTest, EntrySendsEachItemByItsSchemeKindAndCount) {
    struct {
        const char* what;
        Strings items;
        Strings calls;
        Strings counted;
        size_t tabs;
        // Expected return value: true once a file is routed or a Finder or share handler reports
        // success. An account link is delivered but leaves it false.
        bool didOpen;
    } cases[] = {
        {"two PDFs open as one document set", {p("a.pdf"), p("b.pdf")},
         {"set " + p("a.pdf") + "," + p("b.pdf")}, {"doc.open"}, 0, true},
        {"a PDF and a Word document are a set too", {p("a.pdf"), p("notes.docx")},
         {"set " + p("a.pdf") + "," + p("notes.docx")}, {"doc.open"}, 0, true},
        {"a missing PDF joins the set without a count of its own", {p("a.pdf"), p("gone.pdf")},
         {"set " + p("a.pdf") + "," + p("gone.pdf")}, {"doc.open"}, 0, true},
        {"a PDF and a folder go one by one, in order", {p("a.pdf"), p("Folder")},
         {"recent " + p("a.pdf"), "run " + p("Folder")}, {"doc.open", "folder.review"}, 1, true},
        {"the folder first", {p("Folder"), p("a.pdf")},
         {"run " + p("Folder"), "recent " + p("a.pdf")}, {"folder.review", "doc.open"}, 1, true},
        {"a PDF and a table go one by one", {p("a.pdf"), p("data.csv")},
         {"recent " + p("a.pdf"), "grid " + p("data.csv")}, {"doc.open", "doc.open", "doc.grid"}, 1, true},
        {"the same PDF twice, as path and link, opens once",
         {p("a.pdf"), platform::fileURLForPath(p("a.pdf")), p("./a.pdf")},
         {"recent " + p("a.pdf")}, {"doc.open"}, 1, true},
        {"a web link is refused, the file beside it opens", {"https://example.com/a.pdf", p("a.pdf")},
         {"recent " + p("a.pdf")}, {"doc.open"}, 1, true},
        {"only refused links open nothing", {"https://example.com/x.pdf", "docs/rel.pdf"}, {}, {}, 0, false},
        {"a Finder request after a share link is still handled first",
         {"quillmar://share/AbC12x?h=x", "qeliz://finder?action=open&path=%2Fa.pdf"},
         {"finder qeliz://finder?action=open&path=%2Fa.pdf", "share quillmar://share/AbC12x?h=x"}, {}, 0, true},
        {"other qeliz links are ignored", {"qeliz://cancel", "QELIZ://retry"}, {}, {}, 0, false},
        {"an account link goes to the account callback", {"quillmar://auth?code=c&state=s"},
         {"account quillmar://auth?code=c&state=s"}, {}, 0, false},
        {"a quillmar link with no host goes to the account callback, not the refusal",
         {"quillmar:pair?code=123"}, {"account quillmar:pair?code=123"}, {}, 0, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        EXPECT_EQ(rig.routes.applicationOpen(c.items), c.didOpen) << c.what;
        EXPECT_EQ(rig.dest.calls, c.calls) << c.what;
        EXPECT_EQ(rig.counted, c.counted) << c.what;
        EXPECT_EQ(rig.host.made.size(), c.tabs) << c.what;
        EXPECT_TRUE(rig.notices.empty()) << c.what;
    }
}

// The reason shown depends on the link: no usable code, no service set up, or another service
// named. The last is reported as such even though no service is set up here.
TEST_F(OpeningRoutesTest, InvalidShareLinkIsRefusedWithItsNoticeSayingWhy) {
    const std::string instead = " Ask the sender for the share\u2019s web address and open it in your browser.";
    struct Case {
        const char *link;
        std::string body;
    };
    // This computer has no share service set up.
    const Case cases[] = {
        {"quillmar://SHARE/../../etc",
         "The link has no share code after \u201cquillmar://share/\u201d (5 to 10 letters and digits): check "
         "that all of it was copied, or open the share\u2019s web address in your browser."},
        {"quillmar://share/AbC12x?t=Lease",
         "Sharing online is not set up on this computer, so the shared document cannot be downloaded here." +
             instead},
        {"quillmar://share/AbC12x?h=elsewhere.example",
         "The link names a service other than this computer\u2019s share service, so nothing was downloaded." +
             instead},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        Rig rig;
        rig.dest.shareLinksValid = false;
        // The account link behind the refused one shows that a refusal does not stop the remaining
        // items, and it leaves the result false, so the false cannot hide an opened file.
        EXPECT_FALSE(rig.routes.applicationOpen({c.link, "quillmar://auth?x=1"}));
        EXPECT_EQ(rig.dest.calls, Strings{"account quillmar://auth?x=1"});
        ASSERT_EQ(rig.notices.size(), 1u);
        EXPECT_EQ(rig.notices[0].title, "That share link could not be opened");
        EXPECT_EQ(rig.notices[0].body, c.body);
        EXPECT_EQ(rig.notices[0].tone, VKNoticeTone::caution);
        EXPECT_EQ(rig.notices[0].id, "share-open");
    }
    EXPECT_NE(routesReaderLog().find("share link refused: not a Quillmar share address: Sharing online is not set up"),
              std::string::npos);
}

TEST_F(OpeningRoutesTest, EntryNotesReceivedFilesAndRefusedLinksWithoutTheirText) {
    Rig rig;
    // The refused link sits between the two files, yet the log numbers them 1 of 2 and 2 of 2:
    // only accepted files are counted. Its query must stay out of the log.
    rig.routes.applicationOpen({p("a.pdf"), "https://example.com/?token=SECRET", p("Folder")});
    std::string log = routesReaderLog();
    EXPECT_NE(log.find("open: received " + p("a.pdf") + " (1 of 2)"), std::string::npos) << log;
    EXPECT_NE(log.find("open: received " + p("Folder") + " (2 of 2)"), std::string::npos) << log;
    EXPECT_NE(log.find("open: refused a link of scheme \"https\""), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

// Counting depends on more than the route. A PDF that does not exist is still counted, as the
// reader takes it, while a zip that does not exist is handed on uncounted. "page.html" goes to the
// web destination without a count, but "page.htm" is treated like other files.
TEST_F(OpeningRoutesTest, HandleRoutesOneFileByKind) {
    struct {
        std::string name;
        Strings calls; // "%" stands for the path
        Strings counted;
        size_t tabs;
    } cases[] = {
        {"a.pdf", {"recent %"}, {"doc.open"}, 1},
        {"gone.pdf", {"recent %"}, {"doc.open"}, 1}, // the reader reports a missing file
        {"data.csv", {"grid %"}, {"doc.open", "doc.grid"}, 0},
        {"book.xlsx", {"app %"}, {"doc.open"}, 0},
        {"page.html", {"web %"}, {}, 0},
        {"page.htm", {"run %"}, {"doc.open"}, 0},
        {"Folder", {"run %"}, {"folder.review"}, 0},
        {"Bundle.pdf", {"run %"}, {"folder.review"}, 0}, // a folder, whatever its name
        {"archive.zip", {"run %"}, {"doc.open"}, 0},
        {"gone.zip", {"run %"}, {}, 0},
        {"notes.docx", {"unconvertible %"}, {"doc.open"}, 0}, // no converter: no tab
    };
    for (const auto& c : cases) {
        Rig rig;
        const std::string path = p(c.name);
        rig.routes.handle(path);
        Strings want;
        // Works on a copy because replace changes the string: "grid %" becomes "grid " plus the
        // full path. Each expected call needs its "%", since replace throws when find has found
        // nothing.
        for (auto call : c.calls) want.push_back(call.replace(call.find('%'), 1, path));
        EXPECT_EQ(rig.dest.calls, want) << c.name;
        EXPECT_EQ(rig.counted, c.counted) << c.name;
        EXPECT_EQ(rig.host.made.size(), c.tabs) << c.name;
    }
}

TEST_F(OpeningRoutesTest, PdfOpensInANewReaderTabWithSnapshotAndAddress) {
    Rig rig;
    rig.routes.handle(p("a.pdf"));
    auto tab = rig.lastMade();
    ASSERT_TRUE(tab);
    ASSERT_EQ(rig.host.made.size(), 1u);
    // Must stop the test on failure, because the loading path is dereferenced just below.
    ASSERT_TRUE(tab->loading);
    EXPECT_EQ(rig.host.made[0], platform::fileURLForPath(*tab->loading)) << "the tab starts on its loading page";
    EXPECT_TRUE(fs::exists(*tab->loading));
    EXPECT_TRUE(tab->content);
    EXPECT_TRUE(tab->reader);
    EXPECT_TRUE(tab->pdfEditable);
    EXPECT_EQ(tab->sources, Strings{p("a.pdf")});
    EXPECT_TRUE(tab->set.empty());
    EXPECT_EQ(tab->represented, p("a.pdf"));
    EXPECT_EQ(tab->title, "a.pdf");
    // The whole list is compared, so the order is fixed: the file is stamped and the title synced
    // before the window comes forward, and the reader address is loaded last. Both paths are equal
    // here because no annotated copy exists.
    EXPECT_EQ(tab->calls, (Strings{"stamp " + p("a.pdf"), "syncTitle", "front",
                                   "reader pdf=" + p("a.pdf") + " orig=" + p("a.pdf")}));
    EXPECT_EQ(listVersionSnapshots(p("a.pdf")).size(), 1u) << "a version snapshot is taken";
}

TEST_F(OpeningRoutesTest, PageAndVerbReachTheReaderAddress) {
    Rig rig;
    // The arguments after the path are page, saved view, set paths and verb; the view and the set
    // are left empty here.
    rig.routes.openReader(p("a.pdf"), 3, std::nullopt, {}, std::string("fill"));
    ASSERT_TRUE(rig.lastMade());
    EXPECT_EQ(rig.lastMade()->calls.back(),
              "reader pdf=" + p("a.pdf") + " orig=" + p("a.pdf") + " page=3 verb=fill");
}

TEST_F(OpeningRoutesTest, CurrentAnnotationCopyIsServedAndStaleOnesAreLogged) {
    const std::string doc = p("a.pdf");
    {
        Rig rig; // a copy made on an earlier state only
        // The name shares the document's hash but ends differently from what annotSidecarPath
        // gives for the file as it is now, so this copy counts as stale.
        std::ofstream(fs::path(annotSidecarDir()) / (qmrStableHash(doc) + "__1-1.pdf")) << "old";
        rig.routes.openReader(doc);
        EXPECT_EQ(rig.lastMade()->calls.back(), "reader pdf=" + doc + " orig=" + doc);
        EXPECT_NE(routesReaderLog().find("annotations: 1 stale sidecar(s) for a.pdf, serving the current document"),
                  std::string::npos);
    }
    {
        Rig rig; // and now a copy of the current state
        // The stale copy from the block above is still on disk, so this also shows that the
        // current copy is chosen over it.
        std::ofstream(annotSidecarPath(doc)) << "annotated";
        rig.routes.openReader(doc);
        // The annotated copy is what the reader displays, while orig keeps naming the document
        // itself.
        EXPECT_EQ(rig.lastMade()->calls.back(), "reader pdf=" + annotSidecarPath(doc) + " orig=" + doc);
    }
}

// openReader makes its own check for these types, so calling it directly does not force them into
// a reader tab. Nothing is counted either, whereas handle counts the same files.
TEST_F(OpeningRoutesTest, OpenReaderSendsSpreadsheetsAndTablesToTheirOwnDestinations) {
    Rig rig;
    rig.routes.openReader(p("book.xlsx"));
    rig.routes.openReader(p("data.csv"));
    EXPECT_EQ(rig.dest.calls, (Strings{"app " + p("book.xlsx"), "grid " + p("data.csv")}));
    EXPECT_TRUE(rig.host.made.empty());
    EXPECT_TRUE(rig.counted.empty());
}

// The probe is asked before the conversion starts, and only for the docx, not for the older doc.
// The tab is already marked as a reader with content while it waits, but it holds just a spinner.
TEST_F(OpeningRoutesTest, ConvertedDocumentShowsItsLoadingPageWhileConversionRuns) {
    struct {
        std::string name;
        bool probed;
    } cases[] = {{"notes.docx", true}, {"legacy.doc", false}};
    for (const auto& c : cases) {
        Rig rig;
        rig.dest.converts = true;
        const std::string path = p(c.name);
        rig.routes.openReader(path, 2, std::nullopt, {}, std::string("read"));
        auto tab = rig.lastMade();
        ASSERT_TRUE(tab) << c.name;
        Strings want; // recorded once the conversion shows something
        if (c.probed) want.push_back("probe " + path);
        // The missing "(no tab)" mark matters: it shows that the tab given to the conversion was
        // alive at the time of the call.
        want.push_back("convert " + path + " page=2 verb=read");
        EXPECT_EQ(rig.dest.calls, want) << c.name;
        EXPECT_TRUE(tab->content && tab->reader) << c.name;
        EXPECT_FALSE(tab->pdfEditable) << "the edit probe decides for converted types";
        EXPECT_TRUE(tab->loading) << c.name;
        EXPECT_EQ(tab->calls.back(), "spinner") << "no reader load before the conversion answers";
        EXPECT_TRUE(listVersionSnapshots(path).empty()) << "only PDFs are snapshot";
    }
}

// A tab is reused only if it is a reader, has a window and has this document as its single source.
// Paths are compared after tidying, so "/./Folder/../a.pdf" finds "/a.pdf". Failing one of these
// conditions leads to a new tab.
TEST_F(OpeningRoutesTest, DocumentAlreadyOpenInAReaderTabComesToTheFront) {
    struct {
        const char* what;
        std::string handed;
        bool reader;
        Strings sources;
        platform::WindowId window;
        bool reused;
    } cases[] = {
        {"same path", p("a.pdf"), true, {p("a.pdf")}, 7, true},
        {"another spelling", dir + "/./Folder/../a.pdf", true, {p("a.pdf")}, 7, true},
        {"a converted type", p("notes.docx"), true, {p("notes.docx")}, 7, true},
        {"a tab without a window", p("a.pdf"), true, {p("a.pdf")}, 0, false},
        {"a folder review of it", p("a.pdf"), false, {p("a.pdf")}, 7, false},
        {"a set tab naming two", p("a.pdf"), true, {p("a.pdf"), p("b.pdf")}, 7, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Needed by the docx row: without a converter the document would be turned away as
        // unconvertible.
        rig.dest.converts = true;
        auto open = rig.host.addTab(true, c.reader, c.sources, c.window);
        rig.routes.handle(c.handed);
        EXPECT_EQ(open->calls == Strings{"front"}, c.reused) << c.what;
        // addTab leaves made empty, so made tells reuse from a new tab in both directions.
        EXPECT_EQ(rig.host.made.empty(), c.reused) << c.what;
        EXPECT_EQ(rig.counted, Strings{"doc.open"}) << c.what << ": counted either way";
        if (c.reused) {
            EXPECT_TRUE(rig.dest.calls.empty()) << c.what << ": no second conversion";
        }
    }
}

// Only the exact word "window" keeps windows apart. A missing value, other capitals or a number
// all fall back to tabs.
TEST_F(OpeningRoutesTest, OpenInSettingDecidesWhetherANewWindowBecomesATab) {
    struct {
        const char* what;
        std::optional<nlohmann::json> value;
        bool tabbed;
    } cases[] = {
        {"missing", std::nullopt, true},
        {"tab", "tab", true},
        {"window", "window", false},
        {"another word", "Window", true},
        {"not a string", 42, true},
    };
    for (const auto& c : cases) {
        ConfigDict cfg = loadConfig();
        // Rows share one settings file, so the value of the previous row has to go before the next
        // is written.
        cfg.erase("open_in");
        if (c.value) cfg["open_in"] = *c.value;
        saveConfig(cfg);
        Rig rig;
        // This tab has content and shows another document, so it is neither filled as an empty
        // window nor found as already open. A new tab has to be made.
        auto key = rig.host.addTab(true, true, {p("b.pdf")}, 7);
        rig.host.key = key;
        rig.routes.handle(p("a.pdf"));
        ASSERT_TRUE(rig.lastMade()) << c.what;
        // The first tab made by the host gets window 100, and the key tab records its joining.
        EXPECT_EQ(key->calls == Strings{"tab+100"}, c.tabbed) << c.what;
        EXPECT_EQ(key->calls.empty(), !c.tabbed) << c.what;
    }
}

TEST_F(OpeningRoutesTest, KeyDocumentWindowFallsBackToMainThenLastVisibleTab) {
    struct {
        const char* what;
        bool key, main;
        bool lastVisible;
        int expected; // index into {key, main, first, last}; -1 none
    } cases[] = {
        {"key window", true, true, true, 0},
        {"main window", false, true, true, 1},
        {"last visible tab", false, false, true, 3},
        {"an invisible last tab is passed over", false, false, false, 2},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto first = rig.host.addTab(true, true, {p("a.pdf")}, 1);
        auto last = rig.host.addTab(true, true, {p("b.pdf")}, 2);
        rig.host.addTab(true, true, {p("c.pdf")}, 0); // no window: never chosen
        // With the last tab hidden and the third without a window, the search has to go back to
        // the first tab, which is index 2.
        last->visible = c.lastVisible;
        // These two are not in the host's tab list, so they can be found only as key or main
        // window.
        auto k = std::make_shared<FakeTab>();
        auto m = std::make_shared<FakeTab>();
        if (c.key) rig.host.key = k;
        if (c.main) rig.host.main = m;
        // Holds base pointers so that the comparison is by identity: the same tab object, not one
        // that looks alike.
        std::shared_ptr<OpenTab> want[] = {k, m, first, last};
        EXPECT_EQ(rig.routes.keyReview(), want[c.expected]) << c.what;
    }
    Rig none;
    EXPECT_EQ(none.routes.keyReview(), nullptr);
}

TEST_F(OpeningRoutesTest, KeyWindowWithoutContentIsReusedInsteadOfANewTab) {
    Rig rig;
    // No content but a real window, which is what allows the route to fill this tab.
    auto fresh = rig.host.addTab(false, false, {}, 9);
    rig.host.key = fresh;
    rig.routes.handle(p("a.pdf"));
    EXPECT_TRUE(rig.host.made.empty());
    EXPECT_TRUE(loadingPagesLeft().empty()) << "no loading page is written for a reused tab";
    EXPECT_TRUE(fresh->content && fresh->reader);
    EXPECT_EQ(fresh->sources, Strings{p("a.pdf")});
    EXPECT_EQ(fresh->calls.back(), "reader pdf=" + p("a.pdf") + " orig=" + p("a.pdf"));
}

// The limit counts characters, not bytes. With 61 two-byte letters the text is 122 bytes long and
// the log must keep 60 letters, or 120 bytes; a cut at 60 bytes would keep only 30. The tab itself
// still gets the uncut state.
TEST_F(OpeningRoutesTest, ViewStateIsQueuedWholeAndLoggedCutToSixtyCharacters) {
    struct {
        std::string view;
        std::string logged;
    } cases[] = {
        {"{\"page\":4}", "{\"page\":4}"},
        {std::string(60, 'v') + "TAIL", std::string(60, 'v')},
    };
    std::string accents;
    for (int i = 0; i < 61; ++i) accents += "\xC3\xA9"; // é, two bytes each
    std::string sixty = accents.substr(0, 120);
    for (const auto& c : cases) {
        Rig rig;
        rig.routes.openReader(p("a.pdf"), std::nullopt, c.view);
        EXPECT_EQ(rig.lastMade()->viewRestore, c.view);
        // The newline is part of the search on purpose: without it, a line that was not cut at all
        // would match too.
        EXPECT_NE(routesReaderLog().find("view restore: queued " + c.logged + "\n"), std::string::npos) << c.view;
    }
    Rig rig;
    rig.routes.openReader(p("a.pdf"), std::nullopt, accents);
    EXPECT_NE(routesReaderLog().find("view restore: queued " + sixty + "\n"), std::string::npos)
        << "cut by characters, never inside one";
}

// A list holding one path is dropped, so a single document does not look like a set; two paths are
// kept in their order.
TEST_F(OpeningRoutesTest, SetPathsAreKeptOnlyForARealSet) {
    Rig one, two;
    one.routes.openReader(p("a.pdf"), std::nullopt, std::nullopt, {p("a.pdf")});
    two.routes.openReader(p("a.pdf"), std::nullopt, std::nullopt, {p("a.pdf"), p("b.pdf")});
    EXPECT_TRUE(one.lastMade()->set.empty());
    EXPECT_EQ(two.lastMade()->set, (Strings{p("a.pdf"), p("b.pdf")}));
}

TEST_F(OpeningRoutesTest, NoReaderAddressKeepsTheTabAndTellsThePerson) {
    Rig rig;
    rig.host.addressFails = true;
    rig.routes.openReader(p("a.pdf"));
    auto tab = rig.lastMade();
    ASSERT_TRUE(tab);
    EXPECT_TRUE(tab->content && tab->reader);
    EXPECT_EQ(tab->sources, Strings{p("a.pdf")});
    // Other window calls may still happen here; only a reader load is ruled out, as there is no
    // address to load.
    for (const auto& call : tab->calls) EXPECT_NE(call.rfind("reader ", 0), 0u) << call;
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0].title, "That document could not be opened");
    EXPECT_NE(rig.notices[0].body.find("a.pdf"), std::string::npos);
}

TEST_F(OpeningRoutesTest, WithoutReviewWindowsTheDocumentIsOnlyNoted) {
    Rig rig;
    rig.host.canMake = false;
    rig.routes.handle(p("a.pdf"));
    EXPECT_NE(routesReaderLog().find("open: no review window to show " + p("a.pdf")), std::string::npos);
    // The loading page is written before the host is asked for a tab, so it has to be deleted
    // again when none can be made.
    EXPECT_TRUE(loadingPagesLeft().empty()) << "the unused loading page is removed";
}

// runEngine keeps a mixed list together in one "run" hand-over, unlike applicationOpen, which
// splits documents and folders. Counts are per kind, not per path: two PDFs and a folder give one
// "doc.open" and one "folder.review". A given mode goes straight to "run", and only "single" and
// "rank" have a count of their own.
TEST_F(OpeningRoutesTest, PathRouterCountsAndDispatchesByModeAndCount) {
    struct {
        const char* what;
        Strings paths;
        std::optional<std::string> mode;
        bool agent;
        Strings calls;
        Strings counted;
    } cases[] = {
        {"sort mode", {p("Folder")}, "single", false, {"run " + p("Folder") + " mode=single"}, {"folder.sort"}},
        {"rank mode", {p("Folder")}, "rank", false, {"run " + p("Folder") + " mode=rank"}, {"folder.rank"}},
        {"other modes count nothing", {p("a.pdf")}, "flip", false, {"run " + p("a.pdf") + " mode=flip"}, {}},
        {"the agent opening counts nothing", {p("a.pdf")}, std::nullopt, true, {"recent " + p("a.pdf")}, {}},
        {"one folder", {p("Folder")}, std::nullopt, false, {"run " + p("Folder")}, {"folder.review"}},
        {"one table", {p("data.csv")}, std::nullopt, false, {"grid " + p("data.csv")}, {"doc.open", "doc.grid"}},
        {"one spreadsheet", {p("book.xlsx")}, std::nullopt, false, {"app " + p("book.xlsx")}, {"doc.open"}},
        {"documents and a folder", {p("a.pdf"), p("b.pdf"), p("Folder")}, std::nullopt, false,
         {"run " + p("a.pdf") + "," + p("b.pdf") + "," + p("Folder")}, {"doc.open", "folder.review"}},
        {"two documents", {p("a.pdf"), p("notes.docx")}, std::nullopt, false,
         {"set " + p("a.pdf") + "," + p("notes.docx")}, {"doc.open"}},
        {"nothing", {}, std::nullopt, false, {"run "}, {}},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Opening by the agent suppresses the counts but not the route, so the PDF is still
        // recorded as recent.
        rig.host.agent = c.agent;
        rig.routes.runEngine(c.paths, c.mode);
        EXPECT_EQ(rig.dest.calls, c.calls) << c.what;
        EXPECT_EQ(rig.counted, c.counted) << c.what;
    }
}

TEST_F(OpeningRoutesTest, FolderPickersStartAReviewInTheirMode) {
    const std::string f1 = p("Folder"), f2 = p("Bundle.pdf");
    {
        Rig rig; // cancelled: nothing
        rig.routes.openFolder();
        EXPECT_EQ(rig.host.asked, Strings{"Review"});
        EXPECT_TRUE(rig.dest.calls.empty());
    }
    {
        Rig rig;
        rig.host.chosen = Strings{f1, f2};
        rig.routes.openFolder();
        rig.routes.openBrowse();
        rig.routes.pick(std::string("rank"));
        // The three pickers differ only in their mode: openFolder passes none, openBrowse passes
        // "flip" and pick passes on what it was given.
        EXPECT_EQ(rig.dest.calls, (Strings{"run " + f1 + "," + f2, "run " + f1 + "," + f2 + " mode=flip",
                                           "run " + f1 + "," + f2 + " mode=rank"}));
    }
}

// In a folder review, chosen folders are added behind those already open, without repeats. In
// other cases the choice starts a review of its own.
TEST_F(OpeningRoutesTest, AddFoldersJoinsTheFolderReviewOrStartsOne) {
    const std::string f1 = p("Folder"), f2 = p("Bundle.pdf");
    const std::string asked =
        "Add | Add folders to the current view (they join the folders already open on the left).";
    {
        Rig rig;
        auto review = rig.host.addTab(true, false, {f1}, 5);
        review->folderReview = true;
        rig.host.key = review;
        // One folder that is already open and one chosen twice, so both kinds of repeat are
        // covered in a single choice.
        rig.host.chosen = Strings{f1, f2, f2};
        rig.routes.addFoldersToReview();
        EXPECT_EQ(rig.host.asked, Strings{asked});
        EXPECT_EQ(review->calls, Strings{"review " + f1 + "," + f2});
        // The recent list gets the choice as it was made, repeats included; only the review's own
        // list is reduced to one entry per folder.
        EXPECT_EQ(rig.dest.calls, Strings{"recent " + f1 + "," + f2 + "," + f2});
    }
    {
        Rig rig; // only folders already open: nothing
        auto review = rig.host.addTab(true, false, {f1}, 5);
        review->folderReview = true;
        rig.host.key = review;
        rig.host.chosen = Strings{f1};
        rig.routes.addFoldersToReview();
        // With nothing new to add, the review is not loaded again and nothing is noted as recent.
        EXPECT_TRUE(review->calls.empty());
        EXPECT_TRUE(rig.dest.calls.empty());
    }
    {
        Rig rig; // the key tab is a reader: a review of its own
        rig.host.key = rig.host.addTab(true, true, {p("a.pdf")}, 5);
        rig.host.chosen = Strings{f1};
        rig.routes.addFoldersToReview();
        EXPECT_EQ(rig.dest.calls, Strings{"run " + f1});
        // The reader tab is left alone: no reload and no front call.
        EXPECT_TRUE(rig.host.key->calls.empty());
    }
    {
        Rig rig; // cancelled
        rig.routes.addFoldersToReview();
        EXPECT_TRUE(rig.dest.calls.empty());
    }
}
