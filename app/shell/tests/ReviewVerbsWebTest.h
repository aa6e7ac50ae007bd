#pragma once
// Page commands through the real router of real review tabs: a real delegate
// with every verb installed as the application installs them at start-up,
// and recording fakes for what would open desktop windows or start work
// outside (choosers, the file manager, default applications and the browser,
// engine runs, readers opened by the shell). A test page, or the real reader
// page, sends "qeliz://<verb>?…" exactly as a page does; the page's answer
// functions are turned into recorders so the test reads what came back.
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentSetVerbs.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/url/UrlComponents.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The shell's services as the verbs reach them, recorded.
struct VerbsTestServices : ShellServices {
    struct EngineRun {
        std::vector<std::string> paths;
        std::optional<std::string> mode;
    };
    std::vector<EngineRun> engineRuns;
    std::vector<std::string> readers; // paths the shell was asked to open in a reader
    int beeps = 0;

    void runEngine(const std::vector<std::string> &paths, const std::optional<std::string> &mode) override {
        engineRuns.push_back({paths, mode});
    }
    void openReader(const std::string &path, const ReaderOpening &) override { readers.push_back(path); }
    std::vector<std::string> panelsOpened; // kinds, in order
    void openPanel(const std::string &kind, const std::vector<std::string> &, const std::optional<std::string> &) override {
        panelsOpened.push_back(kind);
    }
    void beep() override { ++beeps; }
};

class ReviewVerbsWeb : public ReaderDesktopTest {
public:
    // `text` as one item of a command's query.
    static std::string enc(const std::string &text) { return platform::percentEncodeQueryPart(text); }
    // The arguments of every recorded page call of `name`, in order.
    static std::vector<nlohmann::json> callsOf(const nlohmann::json &calls, const std::string &name) {
        std::vector<nlohmann::json> out;
        for (const auto &call : calls)
            if (call.size() == 2 && call[0] == name) out.push_back(call[1]);
        return out;
    }

protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        keptBridge = reviewBridgeHost();
        services = std::make_shared<VerbsTestServices>();
        delegate = std::make_shared<AppDelegate>(fakeApp, services);
        delegate->attachReviewWindows();
        routes = std::make_unique<ShellOpenRoutesHost>(delegate->windows);
        DocumentSetVerbs::install(*routes, destinations);

        ReviewWCHost host = reviewWCHost();
        host.filePanels = panels;
        host.workspace = workspace;
        host.runEngine = [this](const std::vector<std::string> &paths, const std::string &mode) {
            services->engineRuns.push_back({paths, mode});
        };
        setReviewWCHost(std::move(host));
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.defaultApps = apps;
        setReviewBridgeHost(std::move(bridge));

    }
    void TearDown() override {
        if (delegate) {
            qmtest::closeAll(delegate->windows);
            setReviewLifecycleHost({});
            setReviewRunsHost({});
            setReviewBridgeHost(keptBridge);
        }
        ReviewVerbs::resetForTests();
        ReaderDesktopTest::TearDown();
    }

    // A review tab of the delegate showing a generated test page, with
    // `sources` as what the window shows; it becomes `wc`. None when the
    // page does not load.
    std::shared_ptr<ReviewWC> testPageTab(const std::vector<std::string> &sources = {}) {
        std::filesystem::create_directories(kArchive);
        const std::string path = (std::filesystem::path(kArchive) / ".verbs-test.html").string();
        platform::FileIO::writeAtomic(path, "<!doctype html><html><head><meta charset=\"utf-8\"><title>Verbs</title>"
                                            "</head><body><p>Commands under test</p></body></html>");
        auto tab = ReviewWC::create(platform::fileURLForPath(path));
        if (!tab->window() || !tab->web) return nullptr;
        delegate->windows.push_back(tab);
        tab->sourcePaths = sources;
        tab->window()->makeKeyAndOrderFront();
        wc = tab;
        const bool ok = qmtest::gtk::pumpUntil([&] {
            return !tab->web->isLoading() && tab->web->url().find(".verbs-test.html") != std::string::npos;
        }, 30);
        if (!ok) ADD_FAILURE() << "the test page did not load: the tab shows \"" << tab->web->url() << "\"";
        return ok ? tab : nullptr;
    }

    // Opens a document as the application does and waits until its reader
    // shows it; that window becomes `wc`. None when it does not show. (An
    // empty key tab, such as a fresh test page, may be the one that takes it.)
    std::shared_ptr<ReviewWC> openDoc(const std::filesystem::path &file) {
        if (!OpeningRoutes(*routes, destinations).applicationOpen({file.string()})) return nullptr;
        std::shared_ptr<ReviewWC> shown;
        qmtest::gtk::pumpUntil([&] {
            for (const auto &w : delegate->windows)
                if (w->isReader && !w->sourcePaths.empty() && sameFile(w->sourcePaths.front(), file) &&
                    qmtest::readerDisplayed(*w))
                    shown = w;
            return shown != nullptr;
        }, 60);
        if (shown) wc = shown;
        return shown;
    }

    static bool sameFile(const std::string &a, const std::filesystem::path &b) {
        std::error_code ec;
        return a == b.string() || std::filesystem::equivalent(a, b, ec);
    }

    // Turns the page functions `names` of the tab's current page into
    // recorders; pageCalls gives what they were called with.
    void recordPageFunctions(ReviewWC &tab, const std::vector<std::string> &names) {
        nlohmann::json list = names;
        qmtest::evaluate(tab, "window.__verbCalls = window.__verbCalls || [];"
                              "for (const n of " + list.dump() + ") window[n] = function () {"
                              "  window.__verbCalls.push([n, Array.from(arguments)]); };"
                              "true");
    }
    // [[name, [args…]], …] in call order.
    nlohmann::json pageCalls(ReviewWC &tab) {
        nlohmann::json calls = qmtest::evaluate(tab, "window.__verbCalls || []");
        return calls.is_array() ? calls : nlohmann::json::array();
    }
    // Pumps until the page has recorded a call of `name`; that call's
    // arguments, or null when none came.
    nlohmann::json waitForCall(ReviewWC &tab, const std::string &name, double seconds = 10) {
        nlohmann::json found;
        qmtest::gtk::pumpUntil([&] {
            for (const auto &call : pageCalls(tab))
                if (call.size() == 2 && call[0] == name) {
                    found = call[1];
                    return true;
                }
            return false;
        }, seconds);
        return found;
    }

    // The page navigates to `command` as a page does; true once the router
    // has dispatched it (its handler's synchronous part has run). A newer
    // navigation of the page's own (a freshly shown reader asks for its
    // links and forms) can cancel ours before it reaches the router: a
    // command that never arrived is sent again, never one that did.
    bool send(ReviewWC &tab, const std::string &command) {
        const size_t before = dispatched.size();
        auto arrived = [&] {
            for (size_t i = before; i < dispatched.size(); ++i)
                if (dispatched[i] == command) return true;
            return false;
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            tab.web->evaluateJavaScript("location.href = " + BridgeValues::quote(command) + ";");
            if (qmtest::gtk::pumpUntil(arrived, 4)) return true;
        }
        return false;
    }

    // The page got the "not available yet" toast (record "__qmrToast" first).
    bool answeredNotAvailable(ReviewWC &tab) {
        return qmtest::gtk::pumpUntil([&] {
            for (const auto &call : pageCalls(tab))
                if (call.size() == 2 && call[0] == "__qmrToast" && !call[1].empty() &&
                    call[1][0] == ReviewVerbs::kNotAvailableYet)
                    return true;
            return false;
        }, 5);
    }

    qmtest::FakeApplication fakeApp;
    std::shared_ptr<VerbsTestServices> services;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    std::shared_ptr<qmtest::FakeDefaultApps> apps = std::make_shared<qmtest::FakeDefaultApps>();
    ReviewBridgeHost keptBridge;
};
