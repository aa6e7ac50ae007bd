/*
 * Checks where the engine's scripts and pages are taken from, and how its launcher is started. A
 * locator prefers the copy in the skill folder under the test home and falls back to the
 * application's bundled resources when that copy is absent or refused because of its owner or
 * permissions. The tests install small files into the skill folder, ask the locators, and compare
 * paths and log lines. The launcher tests run real scripts and use files in a scratch folder to
 * see what the child received and when it ended.
 */
#include "SupportTestUtil.h"
#include "app/support/EngineLocators.h"

#include "platform/Bundle.h"
#include "platform/Process.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// skillRelative has no leading slash because it is joined with fs::path, where an absolute right
// side would replace the left. bundleRelative needs its slash because it is appended to a string.
struct Locator {
    std::string (*fn)();
    const char *skillRelative;
    const char *bundleRelative;
};
// ostrel_gen.py sits directly in the skill folder, while the others are under app.
const Locator kLocators[] = {
    {engineLauncher, "app/launch.sh", "/engine/launch.sh"},
    {panelPy, "app/viewer/panels.py", "/engine/panels.py"},
    {ostrelGenPy, "ostrel_gen.py", "/engine/ostrel_gen.py"},
    {quillmarDiffPy, "app/quillmar_diff.py", "/engine/quillmar_diff.py"},
    {readerHTMLPath, "app/vendor/pdfjs/reader.html", "/engine/vendor/pdfjs/reader.html"},
    {gridHTMLPath, "app/vendor/pdfjs/gridview.html", "/engine/vendor/pdfjs/gridview.html"},
    {timelineHTMLPath, "app/vendor/pdfjs/drafttimeline.html",
     "/engine/vendor/pdfjs/drafttimeline.html"},
    {groupWriterHTMLPath, "app/vendor/pdfjs/groupwriter.html",
     "/engine/vendor/pdfjs/groupwriter.html"},
    {organizeHTMLPath, "app/organize.html", "/engine/organize.html"},
    {batesHTMLPath, "app/bates.html", "/engine/bates.html"},
};

class EngineLocatorTest : public SupportTest {
protected:
    // The umask is set before files are installed: 022 strips write permission for group and
    // others. Under 002 the installed copies would be group-writable and the locators would refuse
    // them.
    void SetUp() override {
        SupportTest::SetUp();
        ::umask(022);
        skill = platform::Paths::home() / ".claude/skills/_quillmar_use_bundled_engine";
    }
    // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    fs::path install(const std::string &relative, const std::string &content = "#!/bin/bash\n") {
        fs::path p = skill / relative;
        fs::create_directories(p.parent_path());
        EXPECT_TRUE(platform::FileIO::writeAtomic(p, content).ok);
        return p;
    }
    std::string bundle(const char *relative) {
        return platform::Bundle::resourcesDir().string() + relative;
    }
    fs::path skill;
};

TEST_F(EngineLocatorTest, WithoutTheSkillCopyEveryLocatorGivesTheBundlePath) {
    for (const auto &l : kLocators)
        EXPECT_EQ(l.fn(), bundle(l.bundleRelative)) << l.bundleRelative;
    EXPECT_EQ(readerHTMLPath(),
              platform::Bundle::resourcesDir().string() + "/engine/vendor/pdfjs/reader.html");
    EXPECT_TRUE(fs::is_regular_file(engineLauncher()))
        << "the build copies the engine folder into its resources";
    EXPECT_EQ(engineFolder(), platform::Bundle::resourcesDir().string() + "/engine");
}

TEST_F(EngineLocatorTest, EachFileComesFromTheSkillCopyWhenItIsThere) {
    // Installs one file at a time and asks every locator, so a copy that wrongly affects another
    // locator is caught too. The reset removes the previous copy; skill is not recomputed, so the
    // test home has to keep its path.
    for (const auto &l : kLocators) {
        qmtest::resetTestHome();
        fs::path p = install(l.skillRelative);
        for (const auto &other : kLocators) {
            std::string want = &other == &l ? p.string() : bundle(other.bundleRelative);
            EXPECT_EQ(other.fn(), want)
                << "installed " << l.skillRelative << ", asked " << other.skillRelative;
        }
    }
    qmtest::resetTestHome();
    install("app/launch.sh");
    EXPECT_EQ(engineFolder(), (skill / "app").string())
        << "other scripts come from beside the launcher";
    // The launcher's own folder is the wrong place for this file, so the locator still answers
    // with the bundle.
    install("app/ostrel_gen.py");
    EXPECT_EQ(ostrelGenPy(), bundle("/engine/ostrel_gen.py"))
        << "looked for directly in the skill folder";
}

// The skill folder holds a redact page here, and the locator must ignore it. The Bates page
// installed beside it shows that the folder itself is acceptable.
TEST_F(EngineLocatorTest, TheRedactPageAlwaysComesFromTheBundle) {
    install("app/redact.html", "<!doctype html>");
    install("app/bates.html", "<!doctype html>");
    EXPECT_EQ(redactHTMLPath(), bundle("/engine/redact.html"));
    EXPECT_EQ(batesHTMLPath(), (skill / "app/bates.html").string()) << "the Bates page does take the copy";
}

TEST_F(EngineLocatorTest, AnUntrustedSkillCopyIsRefusedWithOneLogLine) {
    fs::path reader = install("app/vendor/pdfjs/reader.html");
    // The copy is accepted before anything is loosened, so the refusals below come from the
    // permission change alone.
    EXPECT_EQ(readerHTMLPath(), reader.string());

    // Write access is checked on the file and on the folders from it up to the skill folder,
    // because whoever can write to a folder can replace what is in it.
    struct Case {
        fs::path loosened;
        bool refused;
    } cases[] = {
        {reader, true},
        {skill / "app/vendor", true},
        {skill, true},
        {skill.parent_path(), false}, // above the skill folder: not checked
    };
    for (const auto &c : cases) {
        // Restoring the permissions after each case leaves one loosened path at a time, so the log
        // line names the path meant.
        auto before = fs::status(c.loosened).permissions();
        fs::permissions(c.loosened, fs::perms::group_write, fs::perm_options::add);
        EXPECT_EQ(readerHTMLPath(),
                  c.refused ? bundle("/engine/vendor/pdfjs/reader.html") : reader.string())
            << c.loosened;
        fs::permissions(c.loosened, before);
    }
    fs::permissions(skill / "app", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(readerHTMLPath(), bundle("/engine/vendor/pdfjs/reader.html"));
    // Asks again on purpose: the repeated refusal must not add a log line.
    EXPECT_EQ(readerHTMLPath(), bundle("/engine/vendor/pdfjs/reader.html"));
    fs::permissions(skill / "app", fs::perms::others_write, fs::perm_options::remove);

    auto lines = readerLogLines();
    // Three refused cases above plus the app folder make four; the accepted case logs nothing.
    ASSERT_EQ(lines.size(), 4u) << "one line per file and reason, not one per call";
    EXPECT_EQ(messageOf(lines[0]),
              "engine: not using the agent-skill copy of app/vendor/pdfjs/reader.html (" +
                  reader.string() + " is writable by group or others); using the bundled engine");
    EXPECT_EQ(messageOf(lines[3]),
              "engine: not using the agent-skill copy of app/vendor/pdfjs/reader.html (" +
                  (skill / "app").string() +
                  " is writable by group or others); using the bundled engine");

    // The permission checks have already run by now, so a skip loses only the ownership check.
    if (::getuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(::chown(reader.c_str(), 65534, 65534), 0);
    EXPECT_EQ(readerHTMLPath(), bundle("/engine/vendor/pdfjs/reader.html"));
    EXPECT_EQ(messageOf(readerLogLines().back()),
              "engine: not using the agent-skill copy of app/vendor/pdfjs/reader.html (" +
                  reader.string() + " is not owned by you); using the bundled engine");
}

// Waits up to 10 s for a file the child writes.
bool waitFor(const fs::path &p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Looks once more, because the file may have appeared during the last sleep.
    return fs::exists(p);
}

TEST_F(EngineLocatorTest, ShellEngineStartsTheLauncherWithTheArgumentsAndDoesNotWait) {
    // The script writes args.tmp and then renames it to args in the same folder. A rename shows
    // the finished file at once, so waitFor cannot see half-written arguments.
    fs::path work = qmtest::makeScratchDir("run");
    // The launcher records its arguments, then waits for the test to let it finish.
    install("app/launch.sh", "printf '%s\\n' \"$0\" \"$#\" \"$@\" > '" +
                                 (work / "args.tmp").string() +
                                 "'\n"
                                 "mv '" +
                                 (work / "args.tmp").string() + "' '" + (work / "args").string() +
                                 "'\n"
                                 "while [ ! -e '" +
                                 (work / "go").string() +
                                 "' ]; do sleep 0.01; done\n"
                                 "touch '" +
                                 (work / "done").string() + "'\n");
    // The space, the bare -- and the name starting with a dash would be split or taken as options
    // if the arguments passed unquoted through a shell. The recorded count must be 5.
    shellEngine({"--mode", "review", "--", "/docs/a b.pdf", "-odd.pdf"});
    ASSERT_TRUE(waitFor(work / "args"));
    EXPECT_FALSE(fs::exists(work / "done")) << "shellEngine returned while the script still runs";
    EXPECT_EQ(platform::FileIO::read(work / "args"),
              (skill / "app/launch.sh").string() +
                  "\n5\n--mode\nreview\n--\n/docs/a b.pdf\n-odd.pdf\n");
    // Creating go lets the script leave its loop, and done proves that it got there.
    platform::FileIO::writeAtomic(work / "go", "");
    EXPECT_TRUE(waitFor(work / "done"));

    // Old marker files would spoil the second run: args would end the wait before the new script
    // wrote anything, and go would let it finish at once.
    fs::remove(work / "args");
    fs::remove(work / "go");
    fs::remove(work / "done");
    // An empty list must give a count of 0, not one empty argument.
    shellEngine({});
    ASSERT_TRUE(waitFor(work / "args"));
    EXPECT_EQ(platform::FileIO::read(work / "args"), (skill / "app/launch.sh").string() + "\n0\n");
    platform::FileIO::writeAtomic(work / "go", "");
    EXPECT_TRUE(waitFor(work / "done"));
}

TEST_F(EngineLocatorTest, BundledLauncherHandsEverythingToTheGeneratorAfterDoubleDash) {
    // A stand-in generator beside a copy of the bundled launcher.
    fs::path engine = qmtest::makeScratchDir("engine");
    // The copy sits in a folder without a generator, so the first run shows that the launcher
    // looks beside itself and fails with exit code 2.
    fs::copy_file(platform::Bundle::resourcesDir() / "engine/launch.sh", engine / "launch.sh");
    platform::ProcessSpec spec;
    spec.argv = {"/bin/bash", (engine / "launch.sh").string(), "--", "-x.pdf"};
    auto missing = platform::Process::run(spec);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("ostrel_gen.py is not installed"), std::string::npos) << missing.err;

    // The same command now succeeds. Printing sys.argv[1:] shows that -- is handed on as well,
    // which keeps -x.pdf from being read as an option.
    platform::FileIO::writeAtomic(engine / "ostrel_gen.py", "import sys\nprint(sys.argv[1:])\n");
    auto ran = platform::Process::run(spec);
    EXPECT_TRUE(ran.succeeded()) << ran.err;
    EXPECT_EQ(ran.out, "['--', '-x.pdf']\n");
}

} // namespace
