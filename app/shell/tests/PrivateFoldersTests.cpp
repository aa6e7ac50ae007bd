// The folders the application keeps for itself (the working folder and what
// is below it, the support and settings folders, the web views' data and
// cache) are 0700 and the files it writes there 0600 under an open umask,
// also when an earlier run left a folder open; a document the person saves
// where they chose keeps following the umask.
#include "app/library/history/HistoryCovers.h"
#include "app/menus/opening/EngineOpenRuns.h"
#include "app/review/tools/CopySave.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/VisualCompareShell.h"
#include "app/support/ConfigDocument.h"
#include "app/support/GeneratedPages.h"
#include "app/support/ProcessValues.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symbolic link reports its own mode, not its target's. A path that can't be read
// gives 0, which fails both the 0700 and the 0600 comparison. The 07777 mask keeps the set-id and
// sticky bits, so 02700 would not pass as 0700.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

class PrivateFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // Under 022 a folder requested as 0777 comes out 0755 and a file requested as 0666 comes
        // out 0644, so owner-only modes appear only when the code asks for them. The umask belongs
        // to the whole process, hence the saved value.
        saved_ = umask(022);
        setProcessValues();
    }
    void TearDown() override { umask(saved_); }
    mode_t saved_ = 0;
};

// Gives the delegate a fixed answer about disk access, so the welcome page doesn't depend on the
// machine running the test.
struct NoDiskAccess : ShellServices {
    bool hasFullDiskAccess() override { return false; }
};

// Both members are functions so that the paths are worked out inside the loop. The first folder
// listed is also deleted with its contents before each run, so the order of the list matters.
struct Case {
    const char* label;
    // Runs the code path; answers the files it wrote for the application.
    std::function<std::vector<fs::path>()> run;
    // The folders that path makes (the first is left open beforehand in the
    // second round).
    std::function<std::vector<fs::path>()> folders;
};

} // namespace

TEST_F(PrivateFolders, EveryFolderOfOursIsOwnerOnlyAndSoIsWhatIsWrittenThere) {
    const fs::path pdf = qmtest::makeScratchDir("docs") / "report.pdf";
    // The source document is deliberately 0644: a 0600 result further on can't have been carried
    // over from its mode.
    ASSERT_TRUE(platform::FileIO::writeAtomic(pdf, "%PDF-1.4 a document", 0644).ok);
    qmtest::FakeApplication app;
    auto delegate = std::make_shared<AppDelegate>(app, std::make_shared<NoDiskAccess>());
    auto work = [] { return fs::path(kArchive); };

    const Case cases[] = {
        {"a loading page", [] { return std::vector<fs::path>{newLoadingFile()}; },
         [&] { return std::vector<fs::path>{work()}; }},
        {"the welcome page",
         [&] { return std::vector<fs::path>{delegate->writeWelcomeFile(std::nullopt, std::nullopt)}; },
         [&] { return std::vector<fs::path>{work()}; }},
        {"a visual compare page",
         [&] { return std::vector<fs::path>{VisualCompareShell::writeVisualDiffPage(pdf.string(), pdf.string())}; },
         [&] { return std::vector<fs::path>{work()}; }},
        {"a conversion's answer folder and converted-copy cache",
         [&] {
             // The start callback launches nothing and never reports back, so the case covers only
             // folders made by the convertToPDF call itself and lists no files.
             EngineOpenRuns runs({.start = [](EngineRun, std::function<void(const std::string&)>) {},
                                  .script = [] { return std::string("/engine/ostrel_gen.py"); }});
             runs.convertToPDF(pdf.string(), [](std::optional<std::string>, bool) {});
             return std::vector<fs::path>{};
         },
         [&] { return std::vector<fs::path>{work(), work() / ".pdfcache"}; }},
        {"the history covers",
         [&] {
             // The picture callback calls done before it returns, so no event loop has to be
             // pumped for the cover to arrive.
             auto covers = HistoryCovers::collect(
                 {pdf.string()}, [](const std::string&, std::function<void(std::optional<std::string>)> done) {
                     done(std::string("\x89PNG picture"));
                 });
             std::vector<fs::path> files;
             for (const auto& [path, url] : covers) files.push_back(url.substr(std::string("file://").size()));
             // Without this count an empty result would pass, because the loop over files would
             // have nothing to check.
             EXPECT_EQ(files.size(), 1u);
             return files;
         },
         [&] { return std::vector<fs::path>{work() / ".covers", work()}; }},
        {"the settings",
         [] {
             saveConfig({{"pair_code", "PAIR-CODE"}});
             return std::vector<fs::path>{kConfigPath};
         },
         [] { return std::vector<fs::path>{platform::Paths::supportDir()}; }},
        {"the defaults store",
         [] {
             // The store's folder is deleted before each round while the process keeps running. In
             // the second round the key was already set to true, so the case also relies on set
             // writing the file again for an unchanged value.
             platform::Defaults::standard().set("privateFoldersProbe", true);
             return std::vector<fs::path>{platform::Defaults::standard().file()};
         },
         [] { return std::vector<fs::path>{platform::Defaults::standard().file().parent_path()}; }},
    };
    // The first round starts with the folder absent, the second with it present at 0755. Creating
    // a folder with the right mode is not enough for the second: an existing one has to be
    // tightened too.
    for (const char* round : {"made by this run", "left open by an earlier run"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", " + round);
            const auto folders = c.folders();
            std::error_code ec;
            // The error code overload doesn't throw; a folder that isn't there yet is no error
            // either.
            fs::remove_all(folders.front(), ec);
            if (std::string(round) != "made by this run") {
                fs::create_directories(folders.front());
                // Set explicitly because create_directories is subject to the umask, while this
                // gives exactly 0755.
                fs::permissions(folders.front(), fs::perms(0755));
            }
            const auto files = c.run();
            // Checks the whole list, not only the folder that was reset, so a parent such as the
            // working folder above .covers must be owner-only as well.
            for (const fs::path& folder : folders) EXPECT_EQ(modeOf(folder), 0700u) << folder;
            for (const fs::path& file : files) {
                EXPECT_TRUE(fs::is_regular_file(file)) << file;
                EXPECT_EQ(modeOf(file), 0600u) << file;
            }
        }
    }

    // A copy the person saves where they chose is theirs to share, as any
    // editor's would be: it follows the umask.
    const fs::path chosen = qmtest::makeScratchDir("chosen") / "Report copy.pdf";
    ASSERT_TRUE(CopySave::write({pdf.string()}, chosen.string(), "%PDF-1.4 the copy").ok());
    // 0666 with the 022 bits removed is 0644.
    EXPECT_EQ(modeOf(chosen), 0644u);
}

TEST_F(PrivateFolders, TheWebViewsDataAndCacheFoldersAreOwnerOnly) {
    if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";
    WebKitWebsiteDataManager* data =
        webkit_network_session_get_website_data_manager(webkit_network_session_get_default());
    const char* dataDir = webkit_website_data_manager_get_base_data_directory(data);
    const char* cacheDir = webkit_website_data_manager_get_base_cache_directory(data);
    // Either pointer may be null, and the paths built from them below need real strings.
    ASSERT_TRUE(dataDir && cacheDir);
    EXPECT_EQ(fs::path(dataDir).parent_path(), platform::Paths::dataHome()) << "kept in the test home";
    EXPECT_EQ(fs::path(cacheDir).parent_path(), platform::Paths::cacheHome()) << "kept in the test home";
    // The data folder as an earlier run left it; the cache folder not made yet.
    std::error_code ec;
    fs::create_directories(dataDir);
    fs::permissions(dataDir, fs::perms(0755));
    fs::remove_all(cacheDir, ec);

    // Built only after both folders are in their starting state, since creating the view and
    // loading a page are what should correct the modes.
    platform::gtk::GtkWebView view(platform::WebViewConfig{});
    std::optional<std::string> loaded;
    // Installed before loadHtml so that the end of the load can't be missed.
    view.setLoadFinishedHandler([&](const std::string& url) { loaded = url; });
    // The script stores a value so that the page has website data to keep; local storage needs a
    // real origin, which the base URL supplies.
    view.loadHtml("<script>localStorage.setItem('k', 'v')</script>", "http://127.0.0.1/");
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return loaded.has_value(); }, 20));

    EXPECT_EQ(modeOf(dataDir), 0700u);
    EXPECT_EQ(modeOf(cacheDir), 0700u);
}
