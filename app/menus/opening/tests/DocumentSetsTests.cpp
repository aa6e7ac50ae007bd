// Document sets over fake tabs: how a set opens by the stored mode, finding
// its tab, each document on its own, and the person's switch.
#include "OpenFakes.h"
#include "app/menus/opening/DocumentSets.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

using namespace opentest;
using Strings = std::vector<std::string>;

namespace {

// Checks how DocumentSets decides between one review run for a whole set and a reader tab for each
// document. The choice follows multidoc_open_mode in the stored config, which the helpers read and
// write directly so that a test can also plant values of the wrong kind. A run leaves only a "run
// ..." string in dest.calls and makes no tab, so a test that needs the set's tab adds it with
// setWindow. Tabs live in FakeHost, carry their set in tab->set, and count as closed once their
// window is 0.
class DocumentSetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        sets.record = [this](const std::string& id) { counted.push_back(id); };
    }
    void storeMode(const nlohmann::json& value) {
        updateConfig([&](ConfigDict& c) { c["multidoc_open_mode"] = value; });
    }
    // dump() keeps the JSON quotes, so a stored text reads as "\"separately\"" and cannot be
    // confused with a number or with the "(none)" of a missing key.
    std::string storedMode() {
        ConfigDict c = loadConfig();
        auto it = c.find("multidoc_open_mode");
        return it == c.end() ? "(none)" : it->dump();
    }
    // A reader tab of one document in set `set`.
    std::shared_ptr<FakeTab> reader(const std::string& path, Strings set, platform::WindowId window) {
        auto tab = host.addTab(true, true, {path}, window);
        tab->set = std::move(set);
        return tab;
    }
    // The set's own tab: a review run of the set.
    std::shared_ptr<FakeTab> setWindow(Strings set, platform::WindowId window) {
        auto tab = host.addTab(true, false, set, window);
        tab->set = std::move(set);
        return tab;
    }
    // Keeps open readers whose set equals the given one, order included. The result follows
    // host.tabs, so readers that were open beforehand come ahead of those made later.
    std::vector<std::shared_ptr<FakeTab>> readersWithSet(const Strings& set) const {
        std::vector<std::shared_ptr<FakeTab>> out;
        for (const auto& t : host.tabs)
            if (t->reader && t->window != 0 && t->set == set) out.push_back(t);
        return out;
    }

    FakeHost host;
    RecordingDestinations dest;
    // Declared after host and dest because members are initialised in declaration order and this
    // one is built from both.
    DocumentSets sets{host, dest};
    Strings counted;
};

TEST_F(DocumentSetsTest, StoredModeReadsOnlyTheTwoTexts) {
    // The match is exact: another case, a similar word, a number and a stored null all read as no
    // mode.
    const std::pair<nlohmann::json, std::optional<std::string>> cases[] = {
        {"together", "together"}, {"separately", "separately"}, {"Separately", std::nullopt},
        {"separate", std::nullopt}, {1, std::nullopt},          {nlohmann::json(), std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        storeMode(stored);
        EXPECT_EQ(DocumentSets::multidocOpenMode(), expected) << stored.dump();
    }
    DocumentSets::setMultidocOpenMode("separately");
    EXPECT_EQ(storedMode(), "\"separately\"");
}

TEST_F(DocumentSetsTest, WithNoStoredModeASetOpensTogetherAndIsFoundAgainInAnyOrder) {
    sets.routeDocumentSet({"/d/a.pdf", "/d/b.pdf"});
    EXPECT_EQ(dest.calls, Strings{"run /d/a.pdf,/d/b.pdf"});

    // The run's tab now carries the set; the same documents named otherwise
    // and in the other order bring it forward instead of a second run.
    auto tab = setWindow({"/d/a.pdf", "/d/b.pdf"}, 7);
    dest.calls.clear();
    // Once the dot parts are resolved these are /d/b.pdf and /d/a.pdf, the same two documents in
    // reverse order, so both the spelling and the order must be evened out before the sets are
    // compared.
    sets.routeDocumentSet({"/d/x/../b.pdf", "/d/./a.pdf"});
    EXPECT_TRUE(dest.calls.empty());
    EXPECT_EQ(tab->calls, Strings{"front"});

    // A reader of the same set, a closed set tab or a different set is not the set's tab.
    EXPECT_EQ(sets.openSetWindow({"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"}), nullptr);
    tab->window = 0;
    EXPECT_EQ(sets.openSetWindow({"/d/a.pdf", "/d/b.pdf"}), nullptr);
    reader("/d/a.pdf", {"/d/a.pdf", "/d/b.pdf"}, 8);
    EXPECT_EQ(sets.openSetWindow({"/d/a.pdf", "/d/b.pdf"}), nullptr);
}

TEST_F(DocumentSetsTest, SeparatelyOpensAReaderEachAndReusesOneAlreadyOpen) {
    storeMode("separately");
    const Strings set{"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"};
    auto open = reader("/d/b.pdf", {}, 5);
    open->content = true;
    sets.routeDocumentSet(set);

    // The set enters the recent items as one entry that names all its documents, and ahead of
    // every other call.
    EXPECT_EQ(dest.calls.front(), "recent /d/a.pdf,/d/b.pdf,/d/c.pdf");
    EXPECT_EQ(open->set, set) << "the open reader joins the set";
    // It is not reloaded or brought forward (new readers may tab into its window).
    for (const auto& call : open->calls) EXPECT_EQ(call.rfind("tab+", 0), 0u) << call;
    auto readers = readersWithSet(set);
    ASSERT_EQ(readers.size(), 3u);
    Strings sources;
    for (const auto& t : readers) sources.push_back(t->sources.at(0));
    // b comes first because its tab was already in the host. a and c follow in the order of the
    // set, since they are made one after the other.
    EXPECT_EQ(sources, (Strings{"/d/b.pdf", "/d/a.pdf", "/d/c.pdf"}));
    EXPECT_EQ(host.made.size(), 2u);
}

TEST_F(DocumentSetsTest, SeparatelyWithEveryDocumentOpenBringsTheFirstForward) {
    const Strings set{"/d/a.pdf", "/d/b.pdf"};
    auto a = reader("/d/a.pdf", {}, 5);
    auto b = reader("/d/b.pdf", {}, 6);
    sets.openEachIndividually(set);
    // With nothing new to open, raising the first document's tab is the only visible answer to the
    // request. The second tab joins the set silently.
    EXPECT_EQ(a->calls, Strings{"front"});
    EXPECT_TRUE(b->calls.empty());
    EXPECT_EQ(b->set, set);
    EXPECT_TRUE(host.made.empty());
}

TEST_F(DocumentSetsTest, SwitchingTheSetTabToSeparatelyReplacesItByReaders) {
    const Strings set{"/d/a.pdf", "/d/b.pdf"};
    auto together = setWindow(set, 3);
    sets.switchDocumentSet("separately", *together);

    EXPECT_EQ(storedMode(), "\"separately\"");
    EXPECT_EQ(counted, Strings{"multidoc.switch_separately"});
    EXPECT_EQ(readersWithSet(set).size(), 2u);
    EXPECT_EQ(together->calls.back(), "close");
}

TEST_F(DocumentSetsTest, TheSetTabStaysWhenNoReaderCouldBeMade) {
    const Strings set{"/d/a.pdf", "/d/b.pdf"};
    auto together = setWindow(set, 3);
    // The host now refuses new tabs. The set's tab may be closed only when readers have taken its
    // place, so here its window must stay nonzero.
    host.canMake = false;
    sets.switchDocumentSet("separately", *together);
    EXPECT_TRUE(readersWithSet(set).empty());
    EXPECT_NE(together->window, 0u) << "the person is not left with nothing";
}

TEST_F(DocumentSetsTest, SwitchingAReaderToTogetherRunsTheSetAndClosesOnlyItsReaders) {
    const Strings set{"/d/a.pdf", "/d/b.pdf"};
    auto a = reader("/d/a.pdf", set, 3);
    auto b = reader("/d/b.pdf", set, 4);
    auto other = reader("/d/c.pdf", {}, 5);
    // Shares a.pdf with the set being switched but belongs to another one. Readers are matched by
    // their whole set, so matching by path alone would wrongly close this tab.
    auto otherSet = reader("/d/a.pdf", {"/d/a.pdf", "/d/c.pdf"}, 6);
    // The switch starts from the second reader, yet the run lists a before b: the order comes from
    // the set and not from the tab that asked.
    sets.switchDocumentSet("together", *b);

    EXPECT_EQ(dest.calls, Strings{"run /d/a.pdf,/d/b.pdf"});
    EXPECT_EQ(a->calls, Strings{"close"});
    EXPECT_EQ(b->calls, Strings{"close"});
    EXPECT_TRUE(other->calls.empty());
    EXPECT_TRUE(otherSet->calls.empty());
    EXPECT_EQ(storedMode(), "\"together\"");
    EXPECT_EQ(counted, Strings{"multidoc.switch_together"});
}

TEST_F(DocumentSetsTest, SwitchingToTheWayAlreadyShownOnlyTellsTheMembers) {
    const Strings set{"/d/a.pdf", "/d/b.pdf"};
    auto a = reader("/d/a.pdf", set, 3);
    auto b = reader("/d/b.pdf", set, 4);
    // The tab is already a reader of its set, so nothing is opened or closed. Both members are
    // told, not just the one where the switch was made.
    sets.switchDocumentSet("separately", *a);
    EXPECT_EQ(a->calls, Strings{"setState 2"});
    EXPECT_EQ(b->calls, Strings{"setState 2"});

    auto together = setWindow({"/d/c.pdf", "/d/e.pdf"}, 9);
    sets.switchDocumentSet("together", *together);
    EXPECT_EQ(together->calls, Strings{"setState 2"});
    EXPECT_TRUE(dest.calls.empty());
}

TEST_F(DocumentSetsTest, ASetOfOneDoesNothingAtAll) {
    auto lone = reader("/d/a.pdf", {}, 3);
    sets.switchDocumentSet("together", *lone);
    EXPECT_TRUE(lone->calls.empty());
    EXPECT_TRUE(dest.calls.empty());
    EXPECT_TRUE(counted.empty());
    // A tab without a set returns before the mode is stored or the switch is counted, so a stray
    // request cannot change how later sets open.
    EXPECT_EQ(storedMode(), "(none)");
}

} // namespace
