/*
 * Runs an AppDelegate over fake tab groups, fake web views and a hand-driven clock, while the
 * record, the log and the documents are ordinary files. A request to open travels from the
 * delegate to OpeningServices, which notes it as text and passes it to its hook; the fixture's
 * hook then builds a ReviewWC and adds it to the delegate's windows. Tests compare three views of
 * the result: the notes, the tab bars and the JSON record. SetUp's order matters: the test home
 * comes before the paths taken from it, and the window host before any window is created.
 */
#pragma once
// A delegate over fake tab groups and virtual time whose opening routes make
// plain review windows, for the open-tab record, the restore and the closed
// tabs.
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace opentabs_test {

// Opens what the delegate asks for as new review windows, as the opening
// routes do; notes every open and every beep.
struct OpeningServices : ShellServices {
    std::vector<std::string> opened; // "reader a.pdf view", "grid t.csv", "review a,b mode"
    int beeps = 0;
    // Left empty, a request is noted and nothing opens. A review's mode is not handed on; it
    // appears in the note alone.
    std::function<void(const std::string& kind, const std::vector<std::string>&,
                       const std::optional<std::string>& view)> open;

    void openReader(const std::string& path, const ReaderOpening& how) override {
        const auto& view = how.restoreView;
        opened.push_back("reader " + path + (view ? " " + *view : ""));
        if (open) open("reader", {path}, view);
    }
    void openGrid(const std::string& path) override {
        opened.push_back("grid " + path);
        if (open) open("grid", {path}, std::nullopt);
    }
    void openReviewDirect(const std::vector<std::string>& paths, const std::optional<std::string>& mode) override {
        std::string joined;
        // The comma goes in front of each path but the first, so {"a", "b"} becomes "a,b".
        for (const auto& p : paths) joined += (joined.empty() ? "" : ",") + p;
        opened.push_back("review " + joined + (mode ? " " + *mode : ""));
        if (open) open("review", paths, std::nullopt);
    }
    // Reads the delegate's own window list, so a reader the test opened beforehand counts too. The
    // first source path must match as exact text, and without a delegate the answer is false.
    bool readerShowing(const std::string& path) override {
        auto* d = shellDelegate;
        return d && std::any_of(d->windows.begin(), d->windows.end(), [&](const auto& wc) {
                   return wc->isReader && !wc->sourcePaths.empty() && wc->sourcePaths.front() == path;
               });
    }
    void beep() override { ++beeps; }
};

class OpenTabsTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in this order: the dispatcher is installed
    // before the fakes below are built.
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<OpeningServices> services = std::make_shared<OpeningServices>();
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate;
    std::filesystem::path docs;
    std::string recordPath;

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        // Each test counts into a folder of its own, so counted() does not pick up ids from an
        // earlier test.
        Stats::_resetForTests(qmtest::makeScratchDir("stats").string());
        docs = qmtest::makeScratchDir("docs");
        recordPath = (qmtest::testHome() / "state" / "open-tabs.json").string();
        // A launch as a person's: no test-launch switch, only the record's place.
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_RESTORE");
        setenv("QMR_OPEN_TABS_PATH", recordPath.c_str(), 1);
        ReviewWCHost host;
        host.webViews = factory;
        host.tabs = tabs;
        setReviewWCHost(host);
        delegate = std::make_shared<AppDelegate>(app, services);
        delegate->attachReviewWindows();
        // Set after the delegate exists, since window() adds to its list. The view goes onto the
        // new window, so a restored tab carries its saved view into the next record.
        services->open = [this](const std::string& kind, const std::vector<std::string>& paths,
                                const std::optional<std::string>& view) {
            auto wc = window(kind, paths);
            wc->lastViewState = view;
        };
    }
    void TearDown() override {
        // The usage counts stay bound to this dispatcher's queue until the next
        // reset: it must outlive the test, or later counts would post into freed memory.
        static std::vector<std::shared_ptr<qmtest::ManualDispatcher>> kept;
        kept.push_back(d);
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_RESTORE");
        unsetenv("QMR_OPEN_TABS_PATH");
        // The timer stops before the windows go, and the host they were created with is withdrawn
        // last.
        delegate->openTabsTimer.cancel();
        delegate->windows.clear();
        setReviewWCHost({});
        setReviewLifecycleHost({});
    }

    // Creates the file when it is absent, so asking for a deleted document brings it back. A test
    // that needs a missing file builds the path from docs, or removes the file after its last call
    // here.
    std::string doc(const std::string& name) {
        auto path = docs / name;
        if (!std::filesystem::exists(path)) platform::FileIO::writeAtomic(path, "%PDF-1.4\n");
        return path.string();
    }
    // A review window with content, tabbed into the frontmost window.
    std::shared_ptr<ReviewWC> window(const std::string& kind, const std::vector<std::string>& paths) {
        auto wc = ReviewWC::create("file:///tmp/.tool.html");
        wc->hasContent = true;
        wc->isReader = kind == "reader";
        wc->isGrid = kind == "grid";
        wc->sourcePaths = paths;
        // The paths must not be empty: the first one gives the title that bars() shows.
        wc->window()->setTitle(std::filesystem::path(paths.front()).filename().string());
        delegate->windows.push_back(wc);
        return wc;
    }
    std::shared_ptr<ReviewWC> reader(const std::string& name) { return window("reader", {doc(name)}); }

    // A missing file gives null and a malformed one a discarded value instead of an exception, so
    // is_object() tells whether there is a record to look into.
    nlohmann::json record() const {
        auto text = platform::FileIO::read(recordPath);
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }
    void writeRecord(const nlohmann::json& j) {
        std::filesystem::create_directories(std::filesystem::path(recordPath).parent_path());
        // A failed assertion leaves this helper but not the test that called it.
        ASSERT_TRUE(platform::FileIO::writeAtomic(recordPath, j.dump()).ok);
    }
    // The labels of each window, front to back, "*" marking the selected tab.
    std::vector<std::vector<std::string>> bars() const {
        std::vector<std::vector<std::string>> out;
        for (auto* group : tabs->groups()) {
            std::vector<std::string> bar;
            for (const auto& tab : group->tabs())
                bar.push_back((tab == group->selected() ? "*" : "") + tab->title());
            out.push_back(bar);
        }
        return out;
    }
    static std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log");
        if (!text) return lines;
        std::istringstream in(*text);
        // Cuts the 20-character prefix, so a line of 25 characters keeps its last 5. A shorter
        // line stays as an empty entry.
        for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : "");
        return lines;
    }
    // Looks within one line at a time, across everything logged since the log was last cleared; a
    // check that something was not logged needs a fresh test home.
    static bool logHas(const std::string& fragment) {
        auto lines = logLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
    }
    std::vector<std::string> counted() {
        // Counts are posted to the dispatcher, so the queue must run dry before the snapshot. The
        // ids are then sorted to make comparisons independent of row order.
        d->runUntilIdle();
        std::vector<std::string> ids;
        for (const auto& row : Stats::snapshot()) ids.push_back(row.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

} // namespace opentabs_test
