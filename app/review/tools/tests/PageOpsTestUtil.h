#pragma once
// A reader tab over a real PDF in a scratch folder, with the page operations
// installed, scripted kit dialogs, fake file panels and file manager.
#include "app/notices/QMMenuKit.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/ReviewTools.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"

#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The folder refuses new entries (for root too, where the file system allows).
inline bool lockFolder(const std::filesystem::path &folder, bool lock) {
    if (::geteuid() != 0) {
        std::filesystem::permissions(folder, lock ? std::filesystem::perms(0555) : std::filesystem::perms(0755));
        return true;
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = lock ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

class PageOpsTest : public ReaderRoadTest {
protected:
    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    std::vector<VKDialogContent> dialogs;
    std::vector<void *> dialogParents;
    // The next answers of the kit dialog; confirmed when none is left.
    std::deque<VKDialogResult::Kind> answers;
    std::filesystem::path dir;
    int settingsRefreshes = 0;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        ReviewWCHost host = reviewWCHost();
        host.filePanels = panels;
        host.workspace = workspace;
        host.reloadSettingsPanelIfOpen = [this] { ++settingsRefreshes; };
        setReviewWCHost(host);
        ReviewTools::install();
        QMMenuKit::runModal = [this](const VKDialogContent &c, const VKMenuStyle &, void *parent) {
            dialogs.push_back(c);
            dialogParents.push_back(parent);
            auto kind = VKDialogResult::Kind::confirmed;
            if (!answers.empty()) {
                kind = answers.front();
                answers.pop_front();
            }
            if (kind == VKDialogResult::Kind::confirmed)
                return VKDialogResult::confirmed(std::nullopt);
            if (kind == VKDialogResult::Kind::alternate)
                return VKDialogResult::alternate(std::nullopt);
            return VKDialogResult::canceled();
        };
        dir = qmtest::makeScratchDir("pageops");
    }
    void TearDown() override {
        QMMenuKit::runModal = nullptr;
        ReaderRoadTest::TearDown();
    }

    // "Doc.pdf" of `count` pages (markers QMPAGE-0 ...) in the scratch folder.
    std::string writeDoc(int count, const std::string &name = "Doc.pdf") {
        return qmtest::PdfFixture::pages(count).write(dir / name).string();
    }
    // A PDF whose pages carry the markers of the given numbers.
    std::string writeMarked(const std::vector<int> &markers, const std::string &name) {
        qmtest::PdfFixture f = qmtest::PdfFixture::pages(0);
        for (int m : markers) {
            qmtest::FixturePage page;
            page.marker = qmtest::pageMarker(m);
            f.add(page);
        }
        return f.write(dir / name).string();
    }
    std::shared_ptr<ReviewWC> tabFor(const std::string &path) {
        auto wc = readerTab(path);
        wc->loadReader(address(path, path));
        return wc;
    }
    void pageop(ReviewWC &wc, const std::string &query) {
        wc.handlePageOp(ReviewCommand{"qeliz://pageop?" + query, "pageop", &wc, wc.web.get()});
        settle();
    }
    // Runs the posted work and answers the panels it opened (window-modal
    // panels answer after the call returned), until both are done.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            d->runUntilIdle();
            panels->answerPending();
        }
        d->runUntilIdle();
    }
    static platform::pdf::PdfDocumentRef reopen(const std::string &path) {
        auto opened = platform::pdf::PdfDocument::open(path);
        EXPECT_EQ(opened.status, platform::pdf::OpenStatus::Ok) << path;
        return opened.document;
    }
    static std::vector<int> order(const std::string &path) {
        auto doc = reopen(path);
        return doc ? qmtest::markerOrder(*doc) : std::vector<int>{};
    }
    static std::vector<int> rotations(const std::string &path) {
        std::vector<int> out;
        if (auto doc = reopen(path))
            for (int i = 0; i < doc->pageCount(); ++i)
                out.push_back(doc->rotation(i));
        return out;
    }
    // The files of the folder whose names start with `prefix`.
    std::vector<std::string> filesStarting(const std::string &prefix,
                                           std::filesystem::path in = {}) const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(in.empty() ? dir : in)) {
            std::string n = e.path().filename().string();
            if (n.rfind(prefix, 0) == 0)
                names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The texts handed to a page function (scripts starting with `prefix`,
    // one string literal, in double or single quotes), in order.
    static std::vector<std::string> toldTo(qmtest::FakeWebView &web, const std::string &prefix) {
        std::vector<std::string> texts;
        for (const auto &script : web.evaluatedScripts()) {
            if (script.rfind(prefix, 0) != 0)
                continue;
            std::string arg = script.substr(prefix.size());
            arg = arg.substr(0, arg.rfind(')'));
            if (!arg.empty() && arg.front() == '\'')
                arg = "\"" + arg.substr(1, arg.size() - 2) + "\"";
            texts.push_back(nlohmann::json::parse(arg).get<std::string>());
        }
        return texts;
    }
    // The page's toasts ("toast:<text>|<bad>") and qmrPageOpDone calls
    // ("done:<op>"), in the order they were evaluated.
    static std::vector<std::string> pageCalls(qmtest::FakeWebView &web) {
        std::vector<std::string> calls;
        for (const auto &script : web.evaluatedScripts()) {
            const std::string toast = "if(window.qmrToast){try{qmrToast(";
            const std::string done = "if(window.qmrPageOpDone){try{qmrPageOpDone(";
            if (script.rfind(toast, 0) == 0) {
                auto args = nlohmann::json::parse(
                    "[" + script.substr(toast.size(), script.find(")}catch") - toast.size()) + "]");
                calls.push_back("toast:" + args[0].get<std::string>() + "|" +
                                (args[1].get<bool>() ? "bad" : "ok"));
            } else if (script.rfind(done, 0) == 0) {
                auto args = nlohmann::json::parse(
                    "[" + script.substr(done.size(), script.find(")}catch") - done.size()) + "]");
                calls.push_back("done:" + args[0].get<std::string>());
            }
        }
        return calls;
    }
};
