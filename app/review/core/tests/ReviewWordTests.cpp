// "openinword": the tab's document goes to the desktop's application for its
// type as that application's one argument, after the router's identity check;
// a failed start is told in the tab's toast.
#include "ReaderRoadTestUtil.h"

#include "app/review/core/WordApp.h"

namespace {

// The fake desktop in `apps` maps an extension to a type and a type to a default application;
// launches are recorded there and nothing is started. `recents` gathers the paths the command
// reports as recently used.
class OpenInWord : public ReaderRoadTest {
protected:
    const std::string docxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    const std::string source = "/tmp/qmr-road/Brief.docx";
    std::vector<std::string> recents;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        apps->types["docx"] = docxType;
        apps->defaults[docxType] = {"libreoffice-writer.desktop", "LibreOffice Writer"};
        // Takes a copy of the host, replaces one callback and sets the copy back, so the other
        // callbacks stay as the base set-up left them.
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.recordRecent = [this](const std::vector<std::string>& paths) {
            recents.insert(recents.end(), paths.begin(), paths.end());
        };
        setReviewBridgeHost(bridge);
        WordApp::install();
    }
    // A reader tab showing the document converted, whose page says it shows `shows`.
    std::shared_ptr<ReviewWC> tab(const std::string& shows) {
        auto wc = readerTab(source);
        // The tab is bound to the converted PDF but remembers the .docx it came from. The identity
        // check compares the PDF; the command hands over the .docx.
        wc->loadReader(address("/tmp/qmr-road/Brief.pdf", source));
        wc->docDisplayed = std::make_shared<const DocDisplayed>(DocDisplayed{1, shows, source});
        return wc;
    }
};

TEST_F(OpenInWord, TheDocumentIsTheApplicationsOneArgument) {
    auto wc = tab("/tmp/qmr-road/Brief.pdf");
    EXPECT_EQ(page(*wc).navigate(command("qeliz://openinword")), platform::NavigationPolicy::cancel);
    // A launch is recorded as the application's id, a space and the argument.
    EXPECT_EQ(apps->launched, std::vector<std::string>{"libreoffice-writer.desktop " + source});
    EXPECT_EQ(recents, std::vector<std::string>{source});
    EXPECT_EQ(countContaining(page(*wc).evaluatedScripts(), "__qmrToast"), 0) << "nothing to tell when it started";
}

TEST_F(OpenInWord, AFailedStartIsToldInTheTab) {
    apps->failWith = "Failed to execute child process “lowriter” (No such file or directory)";
    auto wc = tab("/tmp/qmr-road/Brief.pdf");
    page(*wc).navigate(command("qeliz://openinword"));
    EXPECT_EQ(countContaining(page(*wc).evaluatedScripts(),
                              "“Brief.docx” could not be opened in LibreOffice Writer: Failed to execute"),
              1);
}

TEST_F(OpenInWord, NothingHappensWithoutAnApplicationOrWhenTheTabShowsAnotherDocument) {
    // An application is still set here, so the mismatch alone can be what stops the launch.
    auto held = tab("/tmp/qmr-road/Other.pdf");
    page(*held).navigate(command("qeliz://openinword"));
    EXPECT_TRUE(apps->launched.empty()) << "the identity check held it";

    // With no default application left, the same command on a matching tab does nothing and
    // records no recent file.
    apps->defaults.clear();
    auto wc = tab("/tmp/qmr-road/Brief.pdf");
    page(*wc).navigate(command("qeliz://openinword"));
    EXPECT_TRUE(apps->launched.empty());
    EXPECT_TRUE(recents.empty());
    EXPECT_EQ(countContaining(page(*wc).evaluatedScripts(), "__qmrToast"), 0) << "no button was offered, so nothing is said";
}

} // namespace
