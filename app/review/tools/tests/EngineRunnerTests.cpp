// The runner against real children: the engine module and the test scripts
// of engine/tests/runner, copied into an engine folder of the test's own.
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/EngineRunner.h"
#include "app/review/tools/TimelineDiff.h"
#include "app/review/tools/tests/EngineFailureAnswers.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Strings = std::vector<std::string>;

// What one run delivered, in the order it was delivered.
struct Delivered {
    Strings progress;
    Strings answers;
    // Set when a progress line comes after an answer; progressFn can tell because both callbacks
    // write to the same object.
    bool progressAfterAnswer = false;
    bool offMainQueue = false;

    // The callback holds a pointer to this object, so the object must stay in place until the run
    // has delivered everything. The helpers below return their copy only after the queue is idle.
    std::function<void(const std::string &)> progressFn() {
        return [this](const std::string &line) {
            if (!answers.empty())
                progressAfterAnswer = true;
            if (!platform::Dispatch::main()->isCurrent())
                offMainQueue = true;
            progress.push_back(line);
        };
    }
    std::function<void(const std::string &)> completionFn() {
        return [this](const std::string &answer) {
            if (!platform::Dispatch::main()->isCurrent())
                offMainQueue = true;
            answers.push_back(answer);
        };
    }
    // Gives null JSON unless exactly one answer came, so a missing or repeated answer fails a
    // comparison with an expected object instead of passing on its first value.
    json answer() const { return answers.size() == 1 ? json::parse(answers[0]) : json(); }
};

// Gives each test its own dispatcher and engine folder, so a test may add, replace or remove
// scripts there without touching the source tree.
class EngineRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        const fs::path resources = qmtest::makeScratchDir("engine-runs");
        engine = resources / "engine";
        fs::create_directories(engine);
        const fs::path source = qmtest::sourceRoot() / "engine";
        fs::copy_file(source / "quillmar_engine.py", engine / "quillmar_engine.py");
        // copy_file throws if the target exists or the source is not a regular file, so the runner
        // folder must stay flat and its names must not clash with the engine module's.
        for (const auto &entry : fs::directory_iterator(source / "tests" / "runner"))
            fs::copy_file(entry.path(), engine / entry.path().filename());
        platform::Bundle::setResourcesDirForTesting(resources);
    }
    void TearDown() override {
        platform::Bundle::setResourcesDirForTesting({});
        // The environment belongs to the whole process. Clearing the token here covers the test
        // that sets it and does not clear it itself, even if that test stops early.
        unsetenv("QMR_ACCOUNT_TOKEN");
    }

    // runOrganize with everything delivered by the main queue's pump.
    Delivered organize(const Strings &args, const std::string &script, bool withProgress = true,
                       std::map<std::string, std::string> extraEnv = {}) {
        Delivered d;
        ReviewWC::runOrganize(args, script, withProgress ? d.progressFn() : nullptr,
                              std::move(extraEnv), d.completionFn());
        // The callbacks point into the local d, and nothing may reach them until the pump below
        // runs on this thread.
        EXPECT_TRUE(d.answers.empty()) << "the caller returns before the run";
        dispatcher->runUntilIdle();
        EXPECT_EQ(d.answers.size(), 1u) << "one answer";
        EXPECT_FALSE(d.progressAfterAnswer);
        EXPECT_FALSE(d.offMainQueue);
        return d;
    }
    Delivered ai(const Strings &args) {
        Delivered d;
        EngineRunner::runAI(args, d.completionFn());
        EXPECT_TRUE(d.answers.empty());
        dispatcher->runUntilIdle();
        EXPECT_EQ(d.answers.size(), 1u);
        EXPECT_FALSE(d.offMainQueue);
        return d;
    }
    // Takes a whole EngineRun, for tests that set the interpreter or the time limit. Any progress
    // callback already in it is replaced.
    Delivered run(EngineRun r) {
        Delivered d;
        r.progress = d.progressFn();
        EngineRunner::start(std::move(r), d.completionFn());
        dispatcher->runUntilIdle();
        EXPECT_EQ(d.answers.size(), 1u);
        return d;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path engine;
};

} // namespace

// The last row expects the same object as the first: a failure status does not displace a usable
// answer.
TEST_F(EngineRunnerTest, OrganizerAnswersFromRealScripts) {
    struct {
        const char *what;
        Strings args;
        json answer;
    } cases[] = {
        {"log lines on standard output, JSON last", {"log-then-json"}, {{"ok", true}, {"n", 2}}},
        {"pretty-printed JSON", {"pretty"}, {{"plan", {{{"from", "a.pdf"}, {"to", "b.pdf"}}}}}},
        {"plain text only", {"plain"}, kOrganizeFailed},
        {"nothing at all", {"nothing"}, kOrganizeFailed},
        {"a bare string", {"bare-string"}, kOrganizeFailed},
        {"a failure status after JSON", {"log-then-json", "3"}, {{"ok", true}, {"n", 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(organize(c.args, "answer_rules.py").answer(), c.answer);
    }
}

TEST_F(EngineRunnerTest, AIAnswersFromRealScripts) {
    // The test engine's "quillmar_ai.py" runs the test script it is given.
    struct {
        const char *what;
        Strings args;
        json answer;
    } cases[] = {
        {"blank lines after the answer", {"answer_rules.py", "blank-tail"}, {{"answer", "last"}}},
        {"text last", {"answer_rules.py", "text-last"}, {{"error", "The model is not installed."}}},
        {"only blank lines", {"answer_rules.py", "only-blanks"}, kAIFailed},
        {"standard error is not read as the answer", {"stderr_lines.py"}, {{"done", true}}},
    };
    // The stderr_lines.py row uses the script whose lines the organizer reports as progress; here
    // they must not show up in the answer.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ai(c.args).answer(), c.answer);
    }
}

TEST_F(EngineRunnerTest, EnvironmentWithholdsTheTokenAndNamesTheApplication) {
    setenv("QMR_ACCOUNT_TOKEN", "the application's token", 1);
    setenv("QMR_TEST_KEPT", "kept", 1);
    // Cleared so that the first run shows the default path under the bundle root.
    unsetenv("QMR_FM_BIN");
    const std::string me = std::to_string(::getpid());
    // A space, a shell variable, a wildcard and an empty string must each arrive as one unchanged
    // argument, which would fail if a shell split or expanded them.
    const Strings args{"a b", "--", "$HOME;*", ""};

    // The caller passes "1" as the parent process id, yet the script must see this process's own
    // id: the runner's value wins over the extra environment.
    auto plain = organize(args, "env_echo.py", true,
                          {{"QMR_TEST_EXTRA", "extra"}, {"QMR_ENGINE_PARENT_PID", "1"}});
    // The token is null although it was set above, while QMR_TEST_KEPT is inherited, so the token
    // is withheld by name and the rest of the environment is not simply dropped. PATH is a fixed
    // list, whatever this process has.
    EXPECT_EQ(plain.answer(), json({{"args", args},
                                    {"token", nullptr},
                                    {"parent", me},
                                    {"path", "/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin"},
                                    {"extra", "extra"},
                                    {"kept", "kept"},
                                    {"fm", (platform::Bundle::root() / "bin" / "qmr-fm").string()},
                                    {"name", "caf\u00e9"}}));
    EXPECT_EQ(plain.progress, Strings{"checking the environment"});

    // Withholding applies to the application's own token. One that the caller passes for a single
    // run goes through.
    auto given =
        organize({}, "env_echo.py", false, {{"QMR_ACCOUNT_TOKEN", "passed by the caller"}});
    EXPECT_EQ(given.answer()["token"], "passed by the caller");
    EXPECT_EQ(given.answer()["parent"], me);

    // A value already in the application's environment takes precedence over the bundle default.
    // The token is still set from the start of the test, so the null below shows that AI runs
    // withhold it too.
    setenv("QMR_FM_BIN", "/opt/models/qmr-fm", 1);
    auto fromAI = ai({"env_echo.py"}).answer();
    unsetenv("QMR_FM_BIN");
    EXPECT_EQ(fromAI["fm"], "/opt/models/qmr-fm");
    EXPECT_EQ(fromAI["token"], nullptr);
    EXPECT_EQ(fromAI["parent"], me);
    EXPECT_EQ(fromAI["path"], "/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin");
    unsetenv("QMR_TEST_KEPT");
}

TEST_F(EngineRunnerTest, ProgressLinesArriveTrimmedAndCompleteOnly) {
    auto d = organize({}, "stderr_lines.py");
    // The list is compared whole and in order, so an extra blank or partial line would fail the
    // test as well as a missing one.
    EXPECT_EQ(d.progress, (Strings{"first line", "second", "caf\u00e9"}));
    EXPECT_EQ(d.answer(), json({{"done", true}}));
}

TEST_F(EngineRunnerTest, MuchStandardErrorWithoutAProgressCallbackDoesNotBlock) {
    // With no progress callback, standard error must still be drained or sent elsewhere. One MiB
    // is far more than a pipe usually holds, so a child writing to an unread pipe would block and
    // never answer.
    EXPECT_EQ(organize({}, "big_stderr.py", false).answer(), json({{"wrote", 1048576}}));
}

TEST_F(EngineRunnerTest, ScriptFailuresStillAnswerJSON) {
    // An exception's type and message become the error, quotes included. A script that does not
    // exist leaves no usable answer, so the run below gets the fixed error.
    EXPECT_EQ(organize({"plan.json"}, "raises.py").answer(),
              json({{"error", "ValueError: the plan file \"plan.json\" is empty"}}));
    EXPECT_EQ(organize({}, "no_such_script.py").answer(), kOrganizeFailed);
}

TEST_F(EngineRunnerTest, AMissingInterpreterAnswersAnEncodedError) {
    EngineRun r;
    r.script = EngineRunner::scriptPath("env_echo.py");
    // The quotes and the backslash in the name make the answer parse only if the launch error was
    // encoded as JSON.
    r.interpreter = (engine / "no \"such\" \\ python3").string();
    const json answer = run(r).answer();
    ASSERT_TRUE(answer.is_object());
    const std::string error = answer.value("error", "");
    // Looks just for the path, since the wording around it may come from the system.
    EXPECT_NE(error.find(r.interpreter), std::string::npos) << error;
}

TEST_F(EngineRunnerTest, ARunPastItsTimeLimitIsStopped) {
    EngineRun r;
    r.script = EngineRunner::scriptPath("sleeper.py");
    // Half a second is reported as 1 second, by the rounding that the time limit answers use.
    r.timeLimit = std::chrono::milliseconds(500);
    EXPECT_EQ(run(r).answer(),
              json({{"error", "The engine script ran longer than 1 second and was stopped."}}));
}

TEST_F(EngineRunnerTest, TwoRunsAtOnceShareNothing) {
    // Real threads: each run waits for the other to be running, so they meet
    // only when they overlap.
    platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
    // From here the fixture's manual dispatcher is no longer the installed one, so the test runs
    // the main loop instead of pumping.
    const fs::path meeting = qmtest::makeScratchDir("meeting");
    Delivered a, b;
    // A plain int is enough because the completions run on the main queue, which the offMainQueue
    // checks at the end confirm.
    int done = 0;
    // The wrapped callback refers to done and to a Delivered on this stack, so both must outlive
    // the runs. The second answer, whichever run it comes from, stops the loop.
    auto finish = [&](Delivered &d) {
        auto inner = d.completionFn();
        return [&done, inner](const std::string &answer) {
            inner(answer);
            if (++done == 2)
                platform::RunLoop::stop();
        };
    };
    // The two runs get the same names in swapped order: each is told its own first, then the one
    // to wait for. If runs were queued one after the other, the first would wait for a partner
    // that had not started.
    ReviewWC::runOrganize({meeting.string(), "A", "B"}, "rendezvous.py", a.progressFn(), {},
                          finish(a));
    ReviewWC::runOrganize({meeting.string(), "B", "A"}, "rendezvous.py", b.progressFn(), {},
                          finish(b));
    // The two minutes are an upper bound for a slow machine; the loop normally ends at the second
    // answer.
    ASSERT_TRUE(platform::RunLoop::runFor(platform::seconds(120))) << "both runs answered";
    EXPECT_EQ(a.answer(), json({{"me", "A"}, {"met", true}}));
    EXPECT_EQ(b.answer(), json({{"me", "B"}, {"met", true}}));
    // Each list holds its own run's lines alone, so a buffer shared between the runs would show
    // here.
    EXPECT_EQ(a.progress, (Strings{"A waiting", "A met B"}));
    EXPECT_EQ(b.progress, (Strings{"B waiting", "B met A"}));
    EXPECT_FALSE(a.offMainQueue || b.offMainQueue || a.progressAfterAnswer ||
                 b.progressAfterAnswer);
}

TEST_F(EngineRunnerTest, RequestFilesArePrivateAndNew) {
    // With a umask of 0 nothing is masked out, so the 0600 checked below must come from the writer
    // itself. The mask is put back before the first ASSERT, which could leave the test early.
    const mode_t saved = ::umask(0);
    auto first = EngineRunner::writeRequestFile(R"({"folder":"/x"})");
    auto second = EngineRunner::writeRequestFile("plan", ".txt");
    ::umask(saved);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto &path : {*first, *second}) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link at this path would fail the regular file
        // check below.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be
        // set either.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        EXPECT_EQ(path.parent_path(), platform::Paths::tempDir());
    }
    struct stat folder {};
    ASSERT_EQ(::stat(first->parent_path().c_str(), &folder), 0);
    // Group and others must have no rights on the folder, not even to list the names in it.
    EXPECT_EQ(folder.st_mode & 0077, 0u);
    EXPECT_EQ(first->extension(), ".json");
    EXPECT_EQ(second->extension(), ".txt");
    std::ifstream in(*first);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"folder":"/x"})");
    // The files outlast the call that wrote them, so the test removes them itself.
    fs::remove(*first);
    fs::remove(*second);
}

TEST_F(EngineRunnerTest, TheDraftDifferAnswersOnceAndLeavesNoFilesEitherWay) {
    fs::copy_file(qmtest::sourceRoot() / "engine/quillmar_diff.py", engine / "quillmar_diff.py");
    const fs::path drafts = qmtest::makeScratchDir("drafts");
    std::ofstream(drafts / "v1.txt") << "the fee is ten";
    std::ofstream(drafts / "v2.md") << "the fee is twelve now";
    const std::vector<std::string> paths{(drafts / "v1.txt").string(), (drafts / "v2.md").string()};
    auto runFiles = [] {
        size_t n = 0;
        // rfind with position 0 can match only at the start, so this counts the names that begin
        // with "qmr-". The result of == adds 0 or 1.
        for (const auto &e : fs::directory_iterator(platform::Paths::tempDir()))
            n += e.path().filename().string().rfind("qmr-", 0) == 0;
        return n;
    };
    // Comparing with a count taken beforehand keeps files left by other runs from failing the
    // test.
    const size_t before = runFiles();

    struct Answer {
        std::optional<std::string> drafts;
        std::map<std::string, std::string> diffs;
    };
    // Runs one comparison to its end and checks what holds for success and failure alike: one
    // callback, on the main queue, with no run files left behind.
    auto compute = [&](const std::optional<std::vector<std::pair<long long, long long>>> &pairs,
                       bool meta) {
        std::vector<Answer> answers;
        bool offMain = false;
        TimelineDiff::compute(
            paths, pairs, meta,
            [&](std::optional<std::string> d, std::map<std::string, std::string> m) {
                if (!platform::Dispatch::main()->isCurrent())
                    offMain = true;
                answers.push_back({std::move(d), std::move(m)});
            });
        dispatcher->runUntilIdle();
        EXPECT_FALSE(offMain);
        EXPECT_EQ(answers.size(), 1u) << "exactly one answer";
        EXPECT_EQ(runFiles(), before) << "the request and answer files are gone";
        return answers.empty() ? Answer{} : answers.front();
    };

    // The pair {1, 0} goes from the second draft to the first and comes back under the key "1>0".
    // Going from "the fee is twelve now" to "the fee is ten" removes two words, "twelve" and
    // "now", and adds one, "ten".
    Answer ok = compute(std::vector<std::pair<long long, long long>>{{1, 0}}, true);
    ASSERT_TRUE(ok.drafts);
    EXPECT_EQ(json::parse(*ok.drafts).size(), 2u);
    ASSERT_EQ(ok.diffs.size(), 1u);
    auto diff = json::parse(ok.diffs.at("1>0"));
    EXPECT_EQ(diff["removed"], 2);
    EXPECT_EQ(diff["added"], 1);

    // With two drafts and no pairs given, the one neighbouring pair is "0>1".
    Answer noMeta = compute(std::nullopt, false);
    EXPECT_FALSE(noMeta.drafts) << "no drafts described without meta";
    EXPECT_TRUE(noMeta.diffs.contains("0>1")) << "without pairs, each draft against the next";

    // A script that fails answers nothing at all.
    fs::remove(engine / "quillmar_diff.py");
    // The failing script takes the differ's file name, so the same call now starts a script that
    // raises. The callback must still come once, with no drafts and an empty map, and the run
    // files must still be removed.
    fs::copy_file(qmtest::sourceRoot() / "engine/tests/runner/raises.py",
                  engine / "quillmar_diff.py");
    Answer failed = compute(std::vector<std::pair<long long, long long>>{{0, 1}}, true);
    EXPECT_FALSE(failed.drafts);
    EXPECT_TRUE(failed.diffs.empty());
}
