// The photo sort's commands: the mode a switch runs, the photo script's
// arguments, the pages they may come from, the bake's four answers, and the
// script's answer handed to the page.
#include "app/review/tools/PhotoSortCommands.h"
#include "app/review/tools/tests/StandInEngineTest.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

TEST(PhotoSortModes, TheSwitchRunsSortOrCollectOnly) {
    struct {
        std::string url;
        std::optional<std::string> mode;
    } cases[] = {
        {"qeliz://culvanemode?to=cull", "sort"},     {"qeliz://culvanemode", "collect"},
        {"qeliz://culvanemode?to=", "collect"},      {"qeliz://culvanemode?to=sort", "sort"},
        {"qeliz://culvanemode?to=collect", "collect"}, {"qeliz://culvanemode?to=grid", std::nullopt},
        {"qeliz://culvanemode?to=Sort", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PhotoSortCommands::modeTarget(c.url), c.mode) << c.url;
}

TEST(PhotoSortArguments, ApplyAndCollectPassTheirValuesAndNeedTheRequiredOnes) {
    using PhotoSortCommands::applyArguments;
    using PhotoSortCommands::collectArguments;
    EXPECT_EQ(applyArguments("qeliz://culvaneapply?dir=%2Fp%2FTrip&rejb64=WyJhLmpwZyJd"),
              (Strings{"apply", "--dir", "/p/Trip", "--reject-b64", "WyJhLmpwZyJd"}));
    EXPECT_FALSE(applyArguments("qeliz://culvaneapply?dir=%2Fp"));
    EXPECT_FALSE(applyArguments("qeliz://culvaneapply?rejb64=x&dir="));

    struct {
        std::string query;
        std::optional<Strings> args;
    } cases[] = {
        {"dir=%2Fp&album=Best&dest=%2Fa&filesb64=X&op=remove",
         Strings{"collectremove", "--album", "Best", "--dest", "/a", "--names-b64", "X"}},
        {"dir=%2Fp&album=Best&dest=%2Fa&filesb64=X&op=add",
         Strings{"collectapply", "--album", "Best", "--dest", "/a", "--names-b64", "X", "--dir", "/p"}},
        {"dir=%2Fp&album=Best&filesb64=X",
         Strings{"collectapply", "--album", "Best", "--dest", "", "--names-b64", "X", "--dir", "/p"}},
        {"dir=%2Fp&album=Best&dest=%2Fa&filesb64=X&op=",
         Strings{"collectapply", "--album", "Best", "--dest", "/a", "--names-b64", "X", "--dir", "/p"}},
        {"album=Best&filesb64=X", std::nullopt},
        {"dir=%2Fp&filesb64=X", std::nullopt},
        {"dir=%2Fp&album=Best&op=remove", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(collectArguments("qeliz://culvanecollect?" + c.query), c.args) << c.query;
}

class BakeTest : public ::testing::Test {
protected:
    fs::path dir = qmtest::makeScratchDir("bake");
    fs::path settings = dir / "personal.json";

    void write(const std::string &text, fs::perms mode = fs::perms(0600)) {
        std::ofstream(settings) << text;
        fs::permissions(settings, mode);
    }
};

TEST_F(BakeTest, TheFourAnswers) {
    using namespace PhotoSortCommands;
    EXPECT_EQ(bake(settings), kNoBake) << "no settings file";

    struct {
        const char *what;
        std::string text;
        fs::perms mode;
        std::string answer;
    } cases[] = {
        {"exit 0", R"({"bake_cmd": "exit 0"})", fs::perms(0600), kBakeOk},
        {"exit 1 with no output", R"({"bake_cmd": "exit 1"})", fs::perms(0600), kBakeFailed},
        {"group-writable", R"({"bake_cmd": "exit 0"})", fs::perms(0620), kNoBake},
        {"world-writable", R"({"bake_cmd": "exit 0"})", fs::perms(0602), kNoBake},
        {"empty command", R"({"bake_cmd": ""})", fs::perms(0600), kNoBake},
        {"a number", R"({"bake_cmd": 5})", fs::perms(0600), kNoBake},
        {"not an object", R"(["exit 0"])", fs::perms(0600), kNoBake},
        {"not JSON", "bake_cmd=exit 0", fs::perms(0600), kNoBake},
        // The command runs with the fixed system search path, not the person's.
        {"fixed PATH", R"({"bake_cmd": "test \"$PATH\" = \"/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin\""})",
         fs::perms(0600), kBakeOk},
        {"no account token", R"({"bake_cmd": "test -z \"$QMR_ACCOUNT_TOKEN\""})", fs::perms(0600), kBakeOk},
    };
    ::setenv("QMR_ACCOUNT_TOKEN", "secret", 1);
    for (const auto &c : cases) {
        write(c.text, c.mode);
        EXPECT_EQ(bake(settings), c.answer) << c.what;
    }
    ::unsetenv("QMR_ACCOUNT_TOKEN");

    // A link to a safe file is not the person's settings file.
    write(R"({"bake_cmd": "exit 0"})");
    fs::path link = dir / "link.json";
    fs::create_symlink(settings, link);
    EXPECT_EQ(bake(link), kNoBake);
    EXPECT_EQ(personalSettings(), platform::Paths::home() / ".culvane" / "personal.json");
}

// Records its arguments to the run log and answers with them after a
// line of chatter.
const char *const kStandIn = R"PY(import json, os, sys
with open(os.environ["QM_TEST_RUN_LOG"], "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\n")
print("working")
print(json.dumps({"ok": True, "args": sys.argv[1:]}))
)PY";

class PhotoSortCommandsTest : public StandInEngineTest {
protected:
    std::shared_ptr<ReviewWC> wc;

    void SetUp() override {
        StandInEngineTest::SetUp();
        PhotoSortCommands::install();
        standIn("culvane_photo.py", kStandIn);
        wc = readerTab((dir / "Trip").string());
        wc->isReader = false;
        wc->reviewMode = "single";
    }
    void send(const std::string &url) {
        wc->decidePolicyFor(command(url));
        settle();
    }
    Strings callsOf(const std::string &function) {
        Strings out;
        const std::string head = "if(window." + function + ")try{" + function + "(";
        for (const auto &script : page(*wc).evaluatedScripts())
            if (script.rfind(head, 0) == 0)
                out.push_back(script.substr(head.size(), script.size() - head.size() - 12));
        return out;
    }
};

TEST_F(PhotoSortCommandsTest, ScriptAnswersReachThePageOfAPhotoSortTabOnly) {
    send("qeliz://culvaneapply?dir=%2Fp%2FTrip&rejb64=WyJhLmpwZyJd");
    ASSERT_EQ(runs().size(), 1u);
    auto applied = callsOf("culvaneApplied");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(json::parse(applied[0]),
              (json{{"ok", true}, {"args", {"apply", "--dir", "/p/Trip", "--reject-b64", "WyJhLmpwZyJd"}}}));

    send("qeliz://culvanecollect?dir=%2Fp&album=Best&filesb64=X&op=remove");
    EXPECT_EQ(runs().back(), (json{"collectremove", "--album", "Best", "--dest", "", "--names-b64", "X"}));
    // A script that prints nothing usable:
    standIn("culvane_photo.py", "import sys\n");
    send("qeliz://culvanecollect?dir=%2Fp&album=Best&filesb64=X");
    auto collected = callsOf("culvaneCollected");
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(json::parse(collected[1]), (json{{"error", "Could not run the sort engine."}}));

    // A reader tab cannot move photos or start the bake.
    wc->reviewMode.reset();
    wc->isReader = true;
    send("qeliz://culvaneapply?dir=%2Fp%2FTrip&rejb64=WyJhLmpwZyJd");
    send("qeliz://culvanebake");
    EXPECT_EQ(callsOf("culvaneApplied").size(), 1u);
    EXPECT_TRUE(callsOf("culvaneBaked").empty());
}

TEST_F(PhotoSortCommandsTest, TheBakeAnswersThePhotoSortPage) {
    send("qeliz://culvanebake");
    EXPECT_EQ(callsOf("culvaneBaked"), (Strings{PhotoSortCommands::kNoBake}));
}

TEST_F(PhotoSortCommandsTest, TheModeSwitchRunsTheReviewAgainInTheOtherMode) {
    send("qeliz://culvanemode?to=grid");
    EXPECT_EQ(wc->reviewMode, std::optional<std::string>("single"));
    send("qeliz://culvanemode?to=cull");
    EXPECT_EQ(wc->reviewMode, std::optional<std::string>("sort"));
    EXPECT_EQ(wc->sourcePaths, (Strings{(dir / "Trip").string()}));
    send("qeliz://culvanemode");
    EXPECT_EQ(wc->reviewMode, std::optional<std::string>("collect"));
}

} // namespace
