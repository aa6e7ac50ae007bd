// The organizer commands of a review window against a fake page and a
// stand-in organizer script: the folder's document list, the page's init,
// progress relayed from plan and apply runs, the question before an apply,
// the staged plan file, and undo.
#include "app/review/tools/OrganizeVerbs.h"
#include "app/review/tools/tests/StandInEngineTest.h"
#include "app/support/ConfigDocument.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

// Records each run (its arguments and, for apply, the plan file's path and
// text) to the run log, writes two progress lines and answers with what it
// saw. A plan holding "fail" exits 1 with an error.
const char *const kStandIn = R"PY(import json, os, sys
args = sys.argv[1:]
seen = {"args": args}
if "--plan" in args:
    path = args[args.index("--plan") + 1]
    seen["planFile"] = path
    seen["plan"] = open(path, encoding="utf-8").read()
with open(os.environ["QM_TEST_RUN_LOG"], "a") as log:
    log.write(json.dumps(seen) + "\n")
sys.stderr.write("\u00b7 Reading 3/12 a.pdf\nScanning\n")
sys.stderr.flush()
if "fail" in seen.get("plan", ""):
    print(json.dumps({"error": "The stand-in failed."}))
    sys.exit(1)
print(json.dumps({"ok": True, "seen": args[0]}))
)PY";

class OrganizeCommandsTest : public StandInEngineTest {
protected:
    fs::path folder;
    std::shared_ptr<ReviewWC> wc;
    std::string approved; // what the page holds in __qmrOrgApprove
    size_t marked = 0;    // page scripts before this are not looked at

    // Moves the starting point of calls() to the present without clearing the page's script log.
    // Tests that loop over cases need it, or the answers of earlier rounds would be counted again.
    void mark() { marked = page(*wc).evaluatedScripts().size(); }

    void SetUp() override {
        StandInEngineTest::SetUp();
        OrganizeVerbs::install();
        standIn("quillmar_organize.py", kStandIn);
        folder = dir / "Inbox";
        fs::create_directories(folder);
        wc = readerTab(folder.string());
        // The helper builds a reader tab, so both flags are switched by hand before any command is
        // sent.
        wc->isReader = false;
        wc->isOrganize = true;
        // The approved plan is handed out only for this exact script text; other scripts get a
        // null result. The value is read at the time of the call, so a test can change it between
        // two commands.
        page(*wc).evaluateResponder = [this](const std::string &script) {
            if (script == "window.__qmrOrgApprove || ''")
                return platform::ScriptResult::success(approved);
            return platform::ScriptResult::success(nullptr);
        };
    }

    // Goes in through the navigation policy, as a link followed in the page would, and then lets
    // pending work finish, so callers can check results straight away.
    void send(const std::string &url) {
        wc->decidePolicyFor(command(url));
        settle();
    }
    // The folder named here is what an apply compares with the window's own, so passing another
    // folder yields a plan that is refused.
    std::string planFor(const fs::path &f) const {
        return json{{"folder", f.string()}, {"moves", {{{"from", "a.pdf"}, {"to", "A/a.pdf"}}}}}.dump();
    }
    // The arguments lists of the page function's calls, in order.
    std::vector<json> calls(const std::string &function) {
        std::vector<json> out;
        // Head and tail must equal the injected wrapper character for character. What lies between
        // them is the argument list, and brackets turn it into a JSON array: "Scanning",0,2 is
        // read as ["Scanning",0,2]. Text that does not parse gives a discarded value instead of an
        // exception.
        const std::string head = "if(window." + function + ")try{" + function + "(";
        const std::string tail = ")}catch(e){}";
        const auto scripts = page(*wc).evaluatedScripts();
        for (size_t i = marked; i < scripts.size(); ++i)
            if (const std::string &script = scripts[i]; script.rfind(head, 0) == 0)
                out.push_back(json::parse("[" + script.substr(head.size(), script.size() - head.size() - tail.size()) +
                                              "]",
                                          nullptr, false));
        return out;
    }
    // Looks for names that start with the staged plan's prefix, since the rest of the name is not
    // known to the tests.
    Strings stagedFiles() const {
        Strings names;
        for (const auto &e : fs::directory_iterator(platform::Paths::tempDir()))
            if (e.path().filename().string().rfind("qmr-organize-plan-", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(OrganizeCommandsTest, TheDocumentListIsTheVisibleDocumentsInPlainOrder) {
    // The files are created out of order and with mixed-case extensions, so the expected list
    // shows sorting as well as case-blind matching. The hidden file and the image must drop out.
    for (const char *name : {"b.pdf", "A.docx", ".hidden.pdf", "notes.MD", "image.png", "page.HTM", "x.markdown"})
        ASSERT_TRUE(platform::FileIO::writeAtomic(folder / name, "x").ok);
    EXPECT_EQ(ReviewWC::organizeDocList(folder.string()), (Strings{"A.docx", "b.pdf", "notes.MD", "page.HTM", "x.markdown"}));
    EXPECT_TRUE(ReviewWC::organizeDocList((dir / "missing").string()).empty());
}

TEST_F(OrganizeCommandsTest, ReadyTellsTheFolderItsNameAndFilesOrThatItCouldNotBeOpened) {
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "b.pdf", "x").ok);
    send("qeliz://organizeready");
    // back() takes the latest init and [0] its first argument, the object the page receives.
    json init = calls("qmrOrgInit").back()[0];
    EXPECT_EQ(init["folder"], folder.string()) << "the window's folder when the page names none";
    EXPECT_EQ(init["name"], "Inbox");
    EXPECT_EQ(init["files"], (json{"b.pdf"}));
    EXPECT_TRUE(init.contains("ver"));
    EXPECT_FALSE(init.contains("err"));

    const std::string missing = (folder / "missing").string();
    send("qeliz://organizeready?folder=" + platform::percentEncodeQueryPart(missing));
    json refused = calls("qmrOrgInit").back()[0];
    EXPECT_EQ(refused["err"], "That folder could not be opened.");
    // The refused path is echoed back, so the page can tell which folder the error belongs to.
    EXPECT_EQ(refused["folder"], missing);
    EXPECT_FALSE(refused.contains("files"));
    EXPECT_FALSE(refused.contains("name"));

    // What the page gets is encoded; what cannot be encoded is not sent.
    const size_t before = page(*wc).evaluatedScripts().size();
    // The byte 0xFF never occurs in UTF-8, so this object cannot be written as JSON, and the
    // number of scripts must stay the same.
    ReviewWC::orgInject(page(*wc), "qmrOrgApplied", {{"error", std::string("\xff")}});
    EXPECT_EQ(page(*wc).evaluatedScripts().size(), before);
    // The "<" and "/" come out escaped, so the text cannot close a script element, yet JavaScript
    // reads back the same string.
    ReviewWC::orgInject(page(*wc), "qmrOrgApplied", {{"error", "</script>"}});
    EXPECT_EQ(page(*wc).evaluatedScripts().back(),
              R"(if(window.qmrOrgApplied)try{qmrOrgApplied({"error":"\u003c\/script>"})}catch(e){})");
}

TEST_F(OrganizeCommandsTest, ProgressLinesLoseTheDotAndCarryTheirFirstCount) {
    struct {
        std::string line;
        std::string shown;
        long long done, total;
    } cases[] = {
        {"\u00B7 Reading 3/12 a.pdf", "Reading 3/12 a.pdf", 3, 12},
        {"Scanning", "Scanning", 0, 7},
        {"\u00B7 1/2 then 5/9", "1/2 then 5/9", 1, 2},
        {"99999999999999999999/4", "99999999999999999999/4", 0, 4},
        {"2/99999999999999999999", "2/99999999999999999999", 2, 7},
        {"\u00B7", "\u00B7", 0, 7},
    };
    for (const auto &c : cases) {
        // The 7 is the total to use when the line gives no usable one. In "1/2 then 5/9" the first
        // count wins. A number too large to hold is dropped on its own side only: done falls to 0
        // and keeps the total 4, or the total falls back to 7 and keeps done 2. A dot with nothing
        // after it stays as it is.
        auto p = ReviewWC::organizeProgress(c.line, 7);
        EXPECT_EQ(p.line, c.shown) << c.line;
        EXPECT_EQ(p.done, c.done) << c.line;
        EXPECT_EQ(p.total, c.total) << c.line;
    }
}

TEST_F(OrganizeCommandsTest, PlanRunsTheScriptOnTheFolderAndRelaysProgressAndTheAnswer) {
    // Two of these three are documents; the image is not. That is where the total of 2 for
    // "Scanning" comes from.
    for (const char *name : {"a.pdf", "b.txt", "c.png"})
        ASSERT_TRUE(platform::FileIO::writeAtomic(folder / name, "x").ok);
    send("qeliz://organizeplan");
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0]["args"], (json{"plan", "--folder", folder.string()}));
    EXPECT_EQ(calls("qmrOrgProgress"), (std::vector<json>{{"Reading 3/12 a.pdf", 3, 12}, {"Scanning", 0, 2}}))
        << "a line without a count comes with the folder's document count";
    EXPECT_EQ(calls("qmrOrgPlan"), (std::vector<json>{{{{"ok", true}, {"seen", "plan"}}}}));
}

TEST_F(OrganizeCommandsTest, TheApplyQuestionFollowsTheSwitchesAndTheAnswer) {
    using Kind = VKDialogResult::Kind;
    // Each row sets the two switches and the person's answer, then states whether the script runs
    // and what the skip setting holds afterwards. Only the "not again" answer changes that
    // setting.
    struct {
        const char *what;
        bool confirm, skip;
        std::optional<Kind> answer; // none: no question expected
        bool runs;
        bool skipAfter;
    } cases[] = {
        {"asked and confirmed", true, false, Kind::confirmed, true, false},
        {"asked and cancelled", true, false, Kind::canceled, false, false},
        {"asked, and not again", true, false, Kind::alternate, true, true},
        {"questions turned off", false, false, std::nullopt, true, false},
        {"this question turned off", true, true, std::nullopt, true, true},
    };
    approved = planFor(folder);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both settings are written in every round because the "not again" row leaves the skip
        // setting on.
        cfgSetBool("pageops_confirm", c.confirm);
        cfgSetBool("pageops_skip_organize", c.skip);
        dialogs.clear();
        fs::remove(runLog);
        mark();
        if (c.answer)
            answers.push_back(*c.answer);
        // The counter keeps growing over the loop, so only the difference within a round is
        // compared.
        const int refreshesBefore = settingsRefreshes;
        send("qeliz://organizeapply?n=2");
        EXPECT_EQ(dialogs.size(), c.answer ? 1u : 0u);
        EXPECT_EQ(runs().size(), c.runs ? 1u : 0u);
        auto applied = calls("qmrOrgApplied");
        ASSERT_EQ(applied.size(), 1u);
        if (c.runs) {
            EXPECT_EQ(applied[0][0], (json{{"ok", true}, {"seen", "apply"}}));
            EXPECT_EQ(runs()[0]["plan"], approved) << "the approved plan is passed on byte for byte";
            EXPECT_EQ(calls("qmrOrgProgress"),
                      (std::vector<json>{{"Reading 3/12 a.pdf", 0, 0}, {"Scanning", 0, 0}}))
                << "apply progress never carries counts";
        } else {
            // A cancelled question still answers the page, exactly once, just as a finished run
            // does.
            EXPECT_EQ(applied[0][0], (json{{"error", "Nothing was changed."}}));
        }
        EXPECT_EQ(cfgBool("pageops_skip_organize", false), c.skipAfter);
        // An empty optional never equals a Kind, so rows without a question expect no refresh.
        EXPECT_EQ(settingsRefreshes - refreshesBefore, c.answer == Kind::alternate ? 1 : 0);
        EXPECT_TRUE(stagedFiles().empty()) << "no plan file is left behind";
    }
}

TEST_F(OrganizeCommandsTest, TheQuestionNamesTheFolderAndCountsFiles) {
    approved = planFor(folder);
    // The count must be a whole number that fits: "1x", a missing n and an overflowing one all
    // read as 0. "%2B3" decodes to "+3" and is taken as 3.
    struct {
        std::string n;
        std::string count;
    } cases[] = {{"n=1", "1 file"}, {"n=2", "2 files"}, {"", "0 files"}, {"n=1x", "0 files"}, {"n=%2B3", "3 files"},
                 {"n=99999999999999999999", "0 files"}};
    for (const auto &c : cases) {
        dialogs.clear();
        // Cancelling each time lets the wording be checked without starting a run, as the end of
        // the test confirms.
        answers.push_back(VKDialogResult::Kind::canceled);
        send("qeliz://organizeapply?" + c.n);
        ASSERT_EQ(dialogs.size(), 1u) << c.n;
        EXPECT_EQ(dialogs[0].title, "Organize \u201CInbox\u201D?");
        EXPECT_EQ(dialogs[0].message, "Quillmar will create folders and move or rename " + c.count +
                                          " in \u201CInbox\u201D. Every change is logged and can be undone in one click.");
        EXPECT_EQ(dialogs[0].confirm, "Organize");
        EXPECT_EQ(dialogs[0].alternate, std::optional<std::string>("Organize and Don\u2019t Ask Again"));
    }
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(stagedFiles().empty());
}

TEST_F(OrganizeCommandsTest, NoPlanNoRunAndAPlanForAnotherFolderIsRefusedUnasked) {
    approved = "";
    send("qeliz://organizeapply?n=1");
    EXPECT_TRUE(calls("qmrOrgApplied").empty()) << "an empty plan does nothing";

    fs::path elsewhere = dir / "Elsewhere";
    // The other folder really exists, so the refusal comes from the mismatch and not from a path
    // that cannot be found.
    fs::create_directories(elsewhere);
    // A plan for another folder, one that does not parse and one that names no folder all get the
    // same refusal, before any question is asked.
    for (const std::string &plan : {planFor(elsewhere), std::string("{not json"), std::string("{\"moves\":[]}")}) {
        approved = plan;
        mark();
        // The page naming the other folder changes nothing either.
        send("qeliz://organizeapply?n=1&folder=" + platform::percentEncodeQueryPart(elsewhere.string()));
        EXPECT_EQ(calls("qmrOrgApplied"),
                  (std::vector<json>{{{{"error", "The plan is for another folder. Nothing was changed."}}}}));
    }
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(runs().empty());

    // The plan run's whole answer is accepted as the plan too.
    approved = json{{"plan", json::parse(planFor(folder))}, {"files", 1}}.dump();
    send("qeliz://organizeapply?n=1");
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(OrganizeCommandsTest, TheStagedPlanIsPrivateAndRemovedAlsoWhenTheScriptFails) {
    approved = R"({"folder":")" + folder.string() + R"(","moves":[{"from":"fail.pdf","to":"x.pdf"}]})";
    send("qeliz://organizeapply?n=1");
    ASSERT_EQ(runs().size(), 1u);
    // The path was recorded by the script while it could still open the file, so the check below
    // shows that the file was removed afterwards.
    const fs::path staged = runs()[0]["planFile"].get<std::string>();
    EXPECT_EQ(staged.parent_path(), platform::Paths::tempDir());
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(calls("qmrOrgApplied").back()[0], (json{{"error", "The stand-in failed."}}));

    // A temporary folder that takes no files: nothing runs.
    ASSERT_TRUE(lockFolder(platform::Paths::tempDir(), true));
    send("qeliz://organizeapply?n=1");
    // The folder is unlocked before the checks, so that a failure there cannot leave it closed to
    // later work.
    lockFolder(platform::Paths::tempDir(), false);
    EXPECT_EQ(calls("qmrOrgApplied").back()[0], (json{{"error", "Could not stage the plan."}}));
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(OrganizeCommandsTest, UndoRunsOnlyWithAManifestAndPassesTheAnswer) {
    // A missing and an empty manifest are treated alike: no run and no answer to the page.
    send("qeliz://organizeundo");
    send("qeliz://organizeundo?manifest=");
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(calls("qmrOrgUndone").empty());

    // The organizer's record of a run over the window's folder.
    const fs::path record = dir / "log" / "organize-1.json";
    fs::create_directories(record.parent_path());
    ASSERT_TRUE(platform::FileIO::writeAtomic(record, json{{"folder", folder.string()}}.dump()).ok);
    // The path is percent-encoded because it travels as a query item, and the run must receive it
    // decoded, as the argument check shows.
    send("qeliz://organizeundo?manifest=" + platform::percentEncodeQueryPart(record.string()));
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0]["args"], (json{"undo", "--manifest", record.string()}));
    EXPECT_EQ(calls("qmrOrgUndone"), (std::vector<json>{{{{"ok", true}, {"seen", "undo"}}}}));
    EXPECT_TRUE(dialogs.empty()) << "undo is one click";
}

} // namespace
