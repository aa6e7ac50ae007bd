// The path table over the whole command index: every verb has a row, every
// path-taking argument refuses what lies outside its scope (elsewhere, a ".."
// escape, a link out, the shown folder itself where only its items count)
// and takes what lies inside, and the router drops such a command before any
// handler runs.
#include "ReaderRoadTestUtil.h"
#include "app/library/history/HistoryStore.h"
#include "app/review/core/CommandPathScope.h"
#include "app/review/core/ReviewCommandRouter.h"
#include "app/review/core/VerbPathScopes.h"
#include "app/support/VersionStore.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using VerbPathScopes::Argument;
using VerbPathScopes::Form;
using VerbPathScopes::Scope;

namespace {

std::string enc(const std::string &text) {
    return platform::percentEncodeQueryPart(text);
}

// One query item carrying `value` as the argument is written.
std::string item(const Argument &argument, const std::string &value) {
    switch (argument.form) {
    case Form::path:
        return "path=" + enc(value);
    case Form::list:
        return "paths=" + enc(nlohmann::json::array({value}).dump());
    case Form::value:
    case Form::lines:
        break;
    }
    return std::string(argument.name) + "=" + enc(value);
}

class VerbPathScopesTest : public ReaderRoadTest {
protected:
    fs::path root, shown, outside, in, elsewhere, record, forged;
    std::string snapshot;
    int key = 0; // a window's identity for its chosen documents

    void SetUp() override {
        ReaderRoadTest::SetUp();
        root = qmtest::makeScratchDir("verb-scopes");
        shown = root / "shown";
        outside = root / "outside";
        fs::create_directories(shown / "sub");
        fs::create_directories(outside);
        in = shown / "in.pdf";
        elsewhere = outside / "out.pdf";
        writeFile(in, "%PDF-1.4 in");
        writeFile(shown / "other.pdf", "%PDF-1.4 other");
        writeFile(elsewhere, "%PDF-1.4 out");
        fs::create_symlink(outside, shown / "link");
        // The organizer's records: one of a run over the shown folder, one
        // naming a folder elsewhere.
        record = root / "logs" / "organize-1.json";
        forged = root / "logs" / "organize-2.json";
        fs::create_directories(record.parent_path());
        writeFile(record, nlohmann::json{{"folder", shown.string()}}.dump());
        writeFile(forged, nlohmann::json{{"folder", outside.string()}}.dump());
        HistoryStore::resetForTesting();
        HistoryStore::record(in.string(), false, "open");
        d->runUntilIdle();
        ASSERT_TRUE(snapshotVersionFile(in.string()));
        auto snaps = listVersionSnapshots(in.string());
        ASSERT_FALSE(snaps.empty());
        snapshot = snaps.front().path;
        CommandPathScope::rememberChoice(&key, (shown / "other.pdf").string());
    }
    void TearDown() override {
        CommandPathScope::forgetChoices(&key);
        HistoryStore::resetForTesting();
        ReaderRoadTest::TearDown();
    }
    static void writeFile(const fs::path &path, const std::string &text) {
        std::ofstream(path) << text;
    }

    // Reader tabs show the document; the others show the folder.
    static bool readerScope(Scope scope) {
        return scope == Scope::readerDocument || scope == Scope::documentVersion;
    }
    // A history page shows nothing: what it names comes from the history.
    std::vector<std::string> shownFor(Scope scope) const {
        if (scope == Scope::history)
            return {};
        return {readerScope(scope) ? in.string() : shown.string()};
    }

    // A value the scope takes in the window shownFor(scope).
    std::string inScope(Scope scope) const {
        switch (scope) {
        case Scope::readerDocument:
        case Scope::document:
        case Scope::item:
        case Scope::besideDocument:
        case Scope::documentFolder:
        case Scope::history:
            return in.string();
        case Scope::shownOrIgnored:
            return elsewhere.string(); // the window takes its own folder instead
        case Scope::shown:
            return shown.string();
        case Scope::documentVersion:
            return snapshot;
        case Scope::organizerRecord:
            return record.string();
        case Scope::chosen:
            return (shown / "other.pdf").string();
        case Scope::webAddress:
            return "https://example.org/help";
        case Scope::plainName:
            return "Renamed.pdf";
        }
        return {};
    }

    // What the scope must refuse.
    std::vector<std::string> outOfScope(Scope scope) const {
        if (scope == Scope::webAddress)
            return {platform::fileURLForPath(elsewhere.string()), "javascript:alert(1)",
                    elsewhere.string(), "xqengine://pdfjs/page/x"};
        if (scope == Scope::plainName)
            return {"..", ".", "../escaped.pdf", "sub/inner.pdf", (outside / "x.pdf").string()};
        std::vector<std::string> out = {
            elsewhere.string(),                              // absolute, elsewhere
            (shown / ".." / "outside" / "out.pdf").string(), // a ".." escape
            (shown / "link" / "out.pdf").string(),           // a link out
            (shown / "link").string(),
            "in.pdf", // relative
        };
        if (scope == Scope::document || scope == Scope::item)
            for (const std::string &self : {shown.string(), shown.string() + "/"})
                out.push_back(self); // the shown folder is not one of its own items
        if (scope == Scope::readerDocument)
            out.push_back((shown / "other.pdf").string()); // beside the document, not it
        if (scope == Scope::documentVersion)
            out.push_back(in.string()); // the document itself is no earlier copy
        if (scope == Scope::organizerRecord) {
            out.push_back(forged.string()); // a record of another folder
            fs::path link = root / "logs" / "organize-3.json";
            std::error_code ec;
            fs::create_symlink(record, link, ec);
            out.push_back(link.string()); // a record reached through a link
        }
        if (scope == Scope::besideDocument || scope == Scope::documentFolder)
            out.push_back(root.string()); // the folder above the shown one
        return out;
    }

    // The command with `value` in `tested` and an in-scope value in every
    // other required argument.
    std::string commandURL(const VerbPathScopes::Row &row, const Argument &tested,
                           const std::string &value) const {
        std::string url = "qeliz://" + std::string(row.verb) + "?" + item(tested, value);
        for (const Argument &other : row.arguments)
            if (other.required && other.name != tested.name)
                url += "&" + item(other, inScope(other.scope));
        return url;
    }
};

TEST_F(VerbPathScopesTest, EveryVerbOfTheIndexHasOneRowAndNoRowIsStale) {
    std::set<std::string_view> names;
    for (const auto &entry : ReviewVerbs::index())
        for (const auto &name : entry.names) {
            names.insert(name);
            EXPECT_NE(VerbPathScopes::find(name), nullptr)
                << name << " has no row in the path table";
        }
    std::set<std::string_view> rows;
    for (const auto &row : VerbPathScopes::table()) {
        EXPECT_TRUE(rows.insert(row.verb).second) << row.verb << " has two rows";
        EXPECT_TRUE(names.count(row.verb)) << row.verb << " is not a verb of the index";
    }
}

TEST_F(VerbPathScopesTest, EveryPathArgumentRefusesWhatLiesOutsideItsScope) {
    int checked = 0;
    for (const auto &row : VerbPathScopes::table()) {
        for (const Argument &argument : row.arguments) {
            const bool reader = readerScope(argument.scope);
            const auto sources = shownFor(argument.scope);
            const std::string good = commandURL(row, argument, inScope(argument.scope));
            EXPECT_TRUE(
                CommandPathScope::allows(std::string(row.verb), good, sources, reader, &key))
                << row.verb << " refuses " << good;
            // A value read only by a window that shows nothing is refused there.
            const auto refusing =
                argument.scope == Scope::shownOrIgnored ? std::vector<std::string>{} : sources;
            for (const std::string &bad : outOfScope(argument.scope)) {
                std::error_code ec;
                if ((argument.form == Form::lines || argument.passesOverMissing) &&
                    !fs::exists(bad, ec))
                    continue; // names nothing: the handler passes it over
                const std::string url = commandURL(row, argument, bad);
                EXPECT_FALSE(
                    CommandPathScope::allows(std::string(row.verb), url, refusing, reader, &key))
                    << row.verb << " takes " << argument.name << "=" << bad;
                ++checked;
            }
            if (argument.required) {
                std::string url = "qeliz://" + std::string(row.verb);
                EXPECT_FALSE(
                    CommandPathScope::allows(std::string(row.verb), url, refusing, reader, &key))
                    << row.verb << " runs without " << argument.name;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST_F(VerbPathScopesTest, KnownOffendersAreRefused) {
    const std::vector<std::string> folder = {shown.string()};
    const std::string out = enc(elsewhere.string());
    const std::string lines = enc(in.string() + "\n" + elsewhere.string());
    const std::pair<std::string, std::string> cases[] = {
        {"pages", "qeliz://pages?path=" + out},
        {"histcovers", "qeliz://histcovers?p=" + lines},
        {"histlib", "qeliz://histlib?p=" + lines},
        {"readersearch", "qeliz://readersearch?q=x&path=" + out},
        {"batesready", "qeliz://batesready?folder=" + enc(outside.string())},
        {"toolop", "qeliz://toolop?op=compress&paths=" +
                       enc(nlohmann::json::array({elsewhere.string()}).dump())},
        {"toolop", "qeliz://toolop?op=compress&path=" + out},
        {"pagecmd", "qeliz://pagecmd?op=ask&path=" + out},
        {"newfolder",
         "qeliz://newfolder?name=x&paths=" + enc(nlohmann::json::array({in.string()}).dump())},
        {"newfolder", "qeliz://newfolder?parent=&name=x"},
        {"newfolder", "qeliz://newfolder?parent=" + enc(shown.string()) + "&name=" + enc("../x")},
        {"opendefault", "qeliz://opendefault?path=" + out},
        {"reader", "qeliz://reader?path=" + out},
        {"trash", "qeliz://trash?paths=" + enc(nlohmann::json::array({shown.string()}).dump())},
        {"culvanecollect", "qeliz://culvanecollect?op=remove&dir=" + enc(shown.string()) +
                               "&album=a&dest=" + enc(outside.string()) + "&filesb64=eA"},
        {"culvaneapply", "qeliz://culvaneapply?dir=" + enc(outside.string()) + "&rejb64=eA"},
        {"comparego", "qeliz://comparego?a=" + enc(in.string()) + "&b=" + out},
        {"organizeundo", "qeliz://organizeundo?manifest=" + enc(forged.string())},
    };
    for (const auto &[verb, url] : cases)
        EXPECT_FALSE(CommandPathScope::allows(verb, url, folder, false, &key)) << url;
    // What the pages send inside their own folder still runs.
    EXPECT_TRUE(CommandPathScope::allows(
        "newfolder",
        "qeliz://newfolder?parent=" + enc(shown.string()) +
            "&name=New&paths=" + enc(nlohmann::json::array({in.string()}).dump()),
        folder, false));
    EXPECT_TRUE(CommandPathScope::allows("histcovers", "qeliz://histcovers?p=" + enc(in.string()),
                                         folder, false));
    // A chosen document belongs to the window that chose it only.
    CommandPathScope::rememberChoice(&key, in.string());
    const std::string chosen =
        "qeliz://comparego?a=" + enc(in.string()) + "&b=" + enc((shown / "other.pdf").string());
    EXPECT_TRUE(CommandPathScope::allows("comparego", chosen, {}, false, &key));
    int another = 0;
    EXPECT_FALSE(CommandPathScope::allows("comparego", chosen, {}, false, &another));
    // A verb the index does not know is left to the router, which runs nothing.
    EXPECT_TRUE(
        CommandPathScope::allows("nosuchverb", "qeliz://nosuchverb?path=" + out, folder, false));
}

TEST_F(VerbPathScopesTest, TheRouterDropsAnOutOfScopeCommandBeforeAnyHandler) {
    std::vector<std::string> ran;
    for (const auto &row : VerbPathScopes::table())
        ReviewVerbs::install(std::string(row.verb),
                             [&ran](const ReviewCommand &c) { ran.push_back(c.url); });
    auto folderTab = readerTab(shown.string());
    folderTab->isReader = false;
    const auto before = platform::FileIO::read(elsewhere);
    const std::string out = enc(elsewhere.string());
    const std::string dropped[] = {
        "qeliz://pages?path=" + out,
        "qeliz://toolop?op=split&path=" + enc((shown / "link" / "out.pdf").string()),
        "qeliz://pagecmd?op=run&id=1&path=" + enc((shown / ".." / "outside" / "out.pdf").string()),
        "qeliz://newfolder?name=x",
        "qeliz://trash?paths=" + enc(nlohmann::json::array({shown.string()}).dump()),
        "qeliz://opendefault?path=" + out,
    };
    for (const std::string &url : dropped)
        EXPECT_EQ(page(*folderTab).navigate(command(url)), platform::NavigationPolicy::cancel)
            << url;
    d->runUntilIdle();
    EXPECT_TRUE(ran.empty()) << ::testing::PrintToString(ran);
    for (const char *verb : {"pages", "toolop", "pagecmd", "newfolder", "trash", "opendefault"})
        EXPECT_TRUE(logHas(std::string("router: dropped ") + verb +
                           ": it names a path outside what the window shows"))
            << verb;
    EXPECT_EQ(platform::FileIO::read(elsewhere), before);
    EXPECT_TRUE(opened.empty());

    // The same verbs inside the folder reach their handlers.
    page(*folderTab).navigate(command("qeliz://pages?path=" + enc(in.string())));
    page(*folderTab)
        .navigate(command("qeliz://newfolder?parent=" + enc(shown.string()) + "&name=x"));
    EXPECT_EQ(ran.size(), 2u);
}

} // namespace
