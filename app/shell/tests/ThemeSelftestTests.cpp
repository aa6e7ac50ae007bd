// "--selftest-theme-audit" over the reader page this build ships, a bundle
// without it, and a copy whose theme block lost its derive line.
#include "app/review/core/ReviewWC.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/gtk/web/JscScriptContext.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class ThemeSelftest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::gtk::installJscScriptContext();
        shipped = platform::FileIO::read(qmtest::buildRoot() / "share/quillmar/engine/vendor/pdfjs/reader.html");
        ASSERT_TRUE(shipped);
        bundle = qmtest::makeScratchDir("theme-selftest");
        platform::Bundle::setResourcesDirForTesting(bundle);
    }
    void TearDown() override { platform::Bundle::setResourcesDirForTesting({}); }

    void ship(const std::string& page) {
        fs::create_directories(bundle / "engine/vendor/pdfjs");
        ASSERT_TRUE(platform::FileIO::writeAtomic(bundle / "engine/vendor/pdfjs/reader.html", page).ok);
    }
    // Runs the self-test: its status and what it printed.
    std::pair<int, std::string> run() {
        testing::internal::CaptureStdout();
        int status = ReviewWC::themeSelftestCLI();
        std::fflush(stdout);
        return {status, testing::internal::GetCapturedStdout()};
    }

    std::optional<std::string> shipped;
    fs::path bundle;
};

} // namespace

TEST_F(ThemeSelftest, TheShippedPagePassesAll32Checks) {
    ship(*shipped);
    auto [status, out] = run();
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "theme audit selftest: PASS (6 address cases, 32 page checks on the bundled reader.html)\n");
}

TEST_F(ThemeSelftest, NoPageIsNotMeasured) {
    auto [status, out] = run();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "theme audit selftest: NOT MEASURED (no reader.html in this bundle at " +
                       (bundle / "engine/vendor/pdfjs/reader.html").string() + ")\n");
}

TEST_F(ThemeSelftest, PagesThatLostTheirRulesFail) {
    struct Case {
        const char* what;
        std::string cut;   // taken out of the shipped page
        std::string line;  // the failure it must print
    };
    const Case cases[] = {
        {"the derive line", "if(PT_MODE === 'system') pTheme = ptSchemeTheme();",
         "FAIL page: DECOY planted: got derive line not found, want found\n"},
        {"the observer", "new MutationObserver(ptFollowScheme)",
         "FAIL page: WIRING: an observer carries chrome writes to the pages: got false, want true\n"},
        {"the theme block", "const PT_KEY =", "FAIL page: theme block not found in reader.html\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string page = *shipped;
        size_t at = page.find(c.cut);
        ASSERT_NE(at, std::string::npos);
        page.erase(at, c.cut.size());
        ship(page);
        auto [status, out] = run();
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_NE(out.find("theme audit selftest: FAIL ("), std::string::npos) << out;
    }
}
