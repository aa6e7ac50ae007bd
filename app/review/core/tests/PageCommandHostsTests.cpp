// Every command a page of the application can send names a verb of the
// router's index: the pages the project ships (engine/) and the pages its
// C++ code writes are scanned for "qeliz://" commands. Each is written as
// literal text, so that a verb renamed or dropped from the index shows here.
// The panel pages' script sends the panels' own commands, checked against
// the panel router's hosts; it writes each through its command() helper.
#include "app/review/core/ReviewVerbs.h"
#include "app/settings/panel/PanelAction.h"
#include "platform/testing/BuildTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool skippedFolder(const fs::path &dir) {
    const std::string name = dir.filename().string();
    return name == "tests" || name == "node_modules" || name == "__pycache__" || name == "build";
}

// The files that hold pages: the engine's pages and scripts, and the C++
// sources that write page text.
std::vector<fs::path> pageSources() {
    const fs::path root = qmtest::sourceRoot();
    std::vector<fs::path> out;
    for (const char *top : {"engine", "app"}) {
        for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_directory() && skippedFolder(it->path())) {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file()) continue;
            const std::string ext = it->path().extension().string();
            if (std::string(top) == "engine" ? (ext == ".html" || ext == ".js" || ext == ".py") : ext == ".cpp") {
                if (ext == ".cpp") {
                    const std::string text = readAll(it->path());
                    if (text.find("href=") == std::string::npos && text.find("location.href") == std::string::npos)
                        continue; // no page text here
                }
                out.push_back(it->path());
            }
        }
    }
    return out;
}

} // namespace

TEST(PageCommandHosts, EveryCommandAPageSendsIsAVerbOfTheIndex) {
    const std::regex command(R"(qeliz://([A-Za-z0-9_\-]*)(.?))");
    std::set<std::string> seen;
    std::vector<std::string> unknown, notLiteral;
    const auto files = pageSources();
    ASSERT_GT(files.size(), 20u) << "the page sources were not found under " << qmtest::sourceRoot();
    std::set<std::string> panelHosts;
    for (auto h = PanelAction::hosts(); *h; ++h) panelHosts.insert(*h);
    const std::regex panelCommand(R"re(command\("([A-Za-z0-9_\-]*)")re");
    for (const fs::path &file : files) {
        const std::string text = readAll(file);
        if (file.filename() == "panels.py") {
            const std::string where = fs::relative(file, qmtest::sourceRoot()).string() + ": qeliz://";
            for (const auto &re : {command, panelCommand})
                for (auto m = std::sregex_iterator(text.begin(), text.end(), re); m != std::sregex_iterator(); ++m)
                    if (!(*m)[1].str().empty() && !panelHosts.count((*m)[1]))
                        unknown.push_back(where + (*m)[1].str());
            continue;
        }
        for (auto m = std::sregex_iterator(text.begin(), text.end(), command); m != std::sregex_iterator(); ++m) {
            const std::string verb = (*m)[1];
            const std::string where = fs::relative(file, qmtest::sourceRoot()).string() + ": qeliz://" + verb;
            const std::string next = (*m)[2];
            if (verb.empty()) {
                // A verb put together at run time; "qeliz://<verb>" in a comment is no command.
                if (next.empty() || std::string("'\"`$+").find(next[0]) != std::string::npos)
                    notLiteral.push_back(where);
            } else if (!ReviewVerbs::find(verb))
                unknown.push_back(where);
            else
                seen.insert(verb);
        }
    }
    EXPECT_TRUE(unknown.empty()) << "commands the router does not know:\n" << ::testing::PrintToString(unknown);
    EXPECT_TRUE(notLiteral.empty()) << "commands whose verb is not written out:\n" << ::testing::PrintToString(notLiteral);
    // The scan really reads pages: the reader's and the generated pages' commands are found.
    for (const char *verb : {"cancel", "retry", "readersearch", "comparego", "histfav"})
        EXPECT_TRUE(seen.count(verb)) << verb;
}
