// The real workspace and the quillmar-finder command, with a stand-in link
// opener that records what it was given, and the desktop entry.
#include "finder/SystemWorkspace.h"

#include "app/permissions/model/QmrFinderRequest.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path finderExe() { return qmtest::builtProgram("quillmar-finder"); }
fs::path finderDesktop() {
    return qmtest::buildRoot() / "share/applications/com.lumevaro.quillmar.finder.desktop";
}
fs::path appDesktop() { return qmtest::buildRoot() / "share/applications/com.lumevaro.quillmar.desktop"; }

// A program that writes its arguments, one per line, to `record` once it ran.
fs::path recordingProgram(const fs::path &dir, const std::string &name, const fs::path &record) {
    fs::path program = dir / name;
    std::ofstream(program) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                           << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                           << record.string() << ".part' && mv '" << record.string() << ".part' '"
                           << record.string() << "'\n";
    // A file written through ofstream has no execute bit, and without one the spawn would be
    // refused.
    chmod(program.c_str(), 0755);
    return program;
}

// The recorded argument lines; the detached child may finish a moment after
// the caller returned, so this waits for it (bounded).
std::vector<std::string> recordedArgs(const fs::path &record) {
    // 1000 rounds of 10 ms give the child about ten seconds. If no record appears by then, the
    // stream below fails to open and the result is empty, so the caller's comparison fails instead
    // of hanging.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

platform::ProcessResult runFinder(const std::vector<std::string> &args, const fs::path &fakeBin,
                                  const fs::path &cwd) {
    platform::ProcessSpec spec;
    spec.argv = {finderExe()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // Only the stand-ins: the real opener must never run from a test.
    spec.setEnv["PATH"] = fakeBin.string();
    // The command resolves relative arguments against this folder, which lets the tests pass bare
    // file names.
    spec.workingDir = cwd;
    spec.timeout = std::chrono::seconds(60);
    return platform::Process::run(spec);
}

} // namespace

// The opener and the application each get their own record, so a link sent to the wrong program
// would show up.
TEST(SystemWorkspace, StartsTheOpenerAndTheApplicationDetached) {
    fs::path dir = qmtest::makeScratchDir("workspace");
    fs::path linkRecord = dir / "link.txt", docsRecord = dir / "docs.txt";
    SystemWorkspace workspace(recordingProgram(dir, "opener", linkRecord).string());
    fs::path app = recordingProgram(dir, "quillmar", docsRecord);

    // An empty result only says the child started; the recorded arguments show that it ran. The
    // link must arrive as one argument, since no shell is there to split it at "&".
    EXPECT_EQ(workspace.openLink("qeliz://finder?action=open&count=1&path=/a"), std::nullopt);
    EXPECT_EQ(recordedArgs(linkRecord),
              std::vector<std::string>{"qeliz://finder?action=open&count=1&path=/a"});

    // A space inside a name and dashes at the start of one must both arrive unchanged, each path
    // as its own argument.
    EXPECT_EQ(workspace.openDocuments(app, {"/tmp/a b.pdf", "/tmp/--not-a-flag.pdf"}),
              std::nullopt);
    EXPECT_EQ(recordedArgs(docsRecord),
              (std::vector<std::string>{"/tmp/a b.pdf", "/tmp/--not-a-flag.pdf"}));
}

// The spawn error comes back to the caller as strerror text: the first case is a path that does
// not exist, the second a file without the execute bit.
TEST(SystemWorkspace, AProgramThatCannotStartIsReported) {
    fs::path dir = qmtest::makeScratchDir("workspace");
    SystemWorkspace workspace((dir / "no-such-opener").string());
    EXPECT_EQ(workspace.openLink("qeliz://finder?path=/a"), "No such file or directory");
    fs::path notExecutable = dir / "quillmar";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    EXPECT_EQ(workspace.openDocuments(notExecutable, {"/a.pdf"}), "Permission denied");
}

TEST(FinderCommand, HandsTheSelectionOverAsAbsolutePaths) {
    fs::path dir = qmtest::makeScratchDir("command");
    fs::path bin = dir / "bin", record = dir / "link.txt";
    fs::create_directories(bin);
    fs::create_directories(dir / "work" / "My Folder");
    // The space, "&" and "#" would garble a link if they were not escaped, and the upper-case
    // extension must still count as a PDF.
    std::ofstream(dir / "work" / "Q&A #2.PDF") << "%PDF-1.4\n";
    recordingProgram(bin, "xdg-open", record);

    // "notes.txt" is never created: sharing goes by extension alone, so it is passed over and the
    // PDF after it is chosen. The "--" is dropped because it directly follows the action.
    auto share = runFinder({"share", "--", "notes.txt", "Q&A #2.PDF"}, bin, dir / "work");
    EXPECT_EQ(share.exitCode, 0) << share.err;
    auto lines = recordedArgs(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(QmrFinderRequest::parse(lines[0]),
              (QmrFinderRequest{"share", {(dir / "work" / "Q&A #2.PDF").string()}, 1, true}));

    // With the old record gone, recordedArgs waits for the second run instead of reading the first
    // one's link.
    fs::remove(record);
    // A folder goes by link whether or not an application sits beside the command, so the outcome
    // does not depend on the build folder.
    auto open = runFinder({"open", "My Folder"}, bin, dir / "work");
    EXPECT_EQ(open.exitCode, 0) << open.err;
    lines = recordedArgs(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(QmrFinderRequest::parse(lines[0]),
              (QmrFinderRequest{"open", {(dir / "work" / "My Folder").string()}, 1, false}));
}

// Status 2 marks a wrong command line, found before the workspace is made; status 1 marks a
// selection that could not be handed over.
TEST(FinderCommand, UsageAndRefusalsAreReported) {
    fs::path dir = qmtest::makeScratchDir("command");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    // In {"open", "--"} the "--" is skipped, which leaves an empty selection and so the usage
    // text. For "/a.pdf" the "No such file or directory" is about the opener, not the PDF, whose
    // existence is not checked when sharing.
    const Case cases[] = {
        {{}, 2, "usage: quillmar-finder open|share [--] PATH...\n"},
        {{"publish", "/a.pdf"}, 2, "usage: quillmar-finder open|share [--] PATH...\n"},
        {{"open"}, 2, "usage: quillmar-finder open|share [--] PATH...\n"},
        {{"open", "--"}, 2, "usage: quillmar-finder open|share [--] PATH...\n"},
        {{"share", "/a.txt", "/b"},
         1,
         "quillmar-finder: nothing was shared: the selection holds no PDF\n"},
        {{"share", "/a.pdf"},
         1,
         "quillmar-finder: nothing was shared: No such file or directory\n"},
    };
    // An empty PATH: no link opener can be found.
    for (const Case &c : cases) {
        // "empty-bin" is never created, so looking up the opener in PATH finds nothing.
        auto result = runFinder(c.args, dir / "empty-bin", dir);
        EXPECT_EQ(result.exitCode, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(result.err, c.message) << testing::PrintToString(c.args);
        EXPECT_EQ(result.out, "");
    }
}

TEST(FinderDesktopEntry, IsValidAndDeclaresTheSchemeAndBothActions) {
    auto text = platform::FileIO::read(finderDesktop());
    ASSERT_TRUE(text) << finderDesktop();
    platform::ProcessSpec validate;
    validate.argv = {"desktop-file-validate", finderDesktop().string()};
    auto checked = platform::Process::run(validate);
    // A validator that is not installed stops the test here with a hint, rather than as a puzzling
    // exit status below.
    ASSERT_TRUE(checked.started) << "desktop-file-validate (desktop-file-utils) is needed";
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    // The validator can print warnings or hints and still exit with 0, so its output must be empty
    // as well.
    EXPECT_EQ(checked.out + checked.err, "");

    // Pieces that join Name and Exec across a line break require the two to be adjacent, which
    // ties each label to its own command. The "--" before %F keeps the file manager's paths apart
    // from the action word.
    for (const std::string &line :
         {std::string("MimeType=x-scheme-handler/qeliz;\n"),
          std::string("Actions=open-in-quillmar;share-with-quillmar;\n"),
          std::string("Name=Open in Quillmar\nExec=\"") + finderExe().string() + "\" open -- %F\n",
          std::string("Name=Share with Quillmar\nExec=\"") + finderExe().string() + "\" share -- %F\n",
          "Exec=\"" + (finderExe().parent_path() / "quillmar").string() + "\" %u\n"})
        EXPECT_NE(text->find(line), std::string::npos) << line;
}

TEST(FinderDesktopEntry, TheApplicationEntryOpensEveryDocumentTypeAndOffersBothActions) {
    auto text = platform::FileIO::read(appDesktop());
    ASSERT_TRUE(text) << appDesktop();
    platform::ProcessSpec validate;
    validate.argv = {"desktop-file-validate", appDesktop().string()};
    auto checked = platform::Process::run(validate);
    ASSERT_TRUE(checked.started) << "desktop-file-validate (desktop-file-utils) is needed";
    // Only the exit status is checked for this entry, so hints from the validator do not fail the
    // test.
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

    // A reader, a grid and a spreadsheet type, the file list, and the two actions.
    for (const std::string &piece :
         {std::string("application/pdf;"), std::string("application/vnd.openxmlformats-officedocument."
                                                       "wordprocessingml.document;"),
          std::string("text/csv;"), std::string("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;"),
          // The account service's browser page returns to the application.
          std::string("x-scheme-handler/quillmar;"),
          "Exec=\"" + (finderExe().parent_path() / "quillmar").string() + "\" %U\n",
          std::string("Actions=open-in-quillmar;share-with-quillmar;new-window;open-folder;\n"),
          std::string("Name=Open in Quillmar\nExec=\"") + finderExe().string() + "\" open -- %F\n",
          // The Dock menu's two commands, sent to the running application.
          std::string("Name=New Window\nExec=gapplication action com.lumevaro.quillmar newWindow\n"),
          std::string("Name=Open Folder…\nExec=gapplication action com.lumevaro.quillmar openFolder\n")})
        EXPECT_NE(text->find(piece), std::string::npos) << piece;
}
