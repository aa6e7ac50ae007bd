/*
 * Checks which hand-offs QuillmarFinderSync makes for a Finder selection, with real scratch files
 * and a fake workspace in place of the system. The fixture's tests set the refusals they want,
 * call openInQuillmar or shareWithQuillmar, then compare the returned error and the recorded calls
 * in order; std::nullopt stands for success. Links are parsed back into requests first, so the
 * tests pin down what a link says and not how it is spelled.
 */
#include "finder/QuillmarFinderSync.h"

#include "app/permissions/model/QmrFinderRequest.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

namespace {

// Records every hand-off in order; links are kept as the requests they carry.
class FakeWorkspace final : public FinderWorkspace {
public:
    struct Call {
        std::string kind; // "documents" or "link"
        std::string app;
        Paths documents;
        std::optional<QmrFinderRequest> request;
    };
    std::vector<Call> calls;
    // An empty value accepts the hand-off, while a string is returned as its error. The call is
    // recorded before that, so a refused attempt still shows up in calls.
    std::optional<std::string> refuseDocuments, refuseLinks;

    std::optional<std::string> openDocuments(const fs::path &app, const Paths &documents) override {
        calls.push_back({"documents", app.string(), documents, std::nullopt});
        return refuseDocuments;
    }
    std::optional<std::string> openLink(const std::string &link) override {
        calls.push_back({"link", "", {}, QmrFinderRequest::parse(link)});
        // ASSERT_TRUE would not compile here, as it returns without a value. The call stays
        // recorded with an empty request, so later comparisons fail too.
        EXPECT_TRUE(calls.back().request)
            << "the hand-off wrote a link its reader refuses: " << link;
        return refuseLinks;
    }
};

// The count is separate from paths because a link may carry fewer paths than were selected, such
// as 200 of 250.
QmrFinderRequest request(const char *action, Paths paths, int64_t count) {
    return {action, std::move(paths), count, std::string(action) == "share"};
}

class QuillmarFinderSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qmtest::makeScratchDir("finder");
        folder = (dir / "Folder A").string();
        fs::create_directory(folder);
        // The space, & and # in the last name would spoil a link that did not escape them.
        for (const char *name : {"a.PDF", "b.pdf", "notes.txt", "c & d #1.pdf"})
            std::ofstream(dir / name) << "x";
    }
    std::string at(const char *name) const { return (dir / name).string(); }

    fs::path dir;
    std::string folder;
    FakeWorkspace workspace;
    const fs::path app = "/opt/quillmar/bin/quillmar";
};

} // namespace

TEST_F(QuillmarFinderSyncTest, OpenSendsFoldersInALinkAndDocumentsToTheApplication) {
    QuillmarFinderSync finder(workspace, app);
    EXPECT_EQ(finder.openInQuillmar({at("a.PDF"), folder, at("b.pdf")}), std::nullopt);
    ASSERT_EQ(workspace.calls.size(), 2u);
    EXPECT_EQ(workspace.calls[0].kind, "link");
    // The count covers the one folder, not the three selected items.
    EXPECT_EQ(workspace.calls[0].request, request("open", {folder}, 1));
    EXPECT_EQ(workspace.calls[1].kind, "documents");
    EXPECT_EQ(workspace.calls[1].app, app.string());
    EXPECT_EQ(workspace.calls[1].documents, (Paths{at("a.PDF"), at("b.pdf")}));
}

TEST_F(QuillmarFinderSyncTest, OnlyFoldersMakeOneLinkAndNoDocumentOpen) {
    std::string second = (dir / "second").string();
    fs::create_directory(second);
    QuillmarFinderSync finder(workspace, app);
    EXPECT_EQ(finder.openInQuillmar({folder, second}), std::nullopt);
    ASSERT_EQ(workspace.calls.size(), 1u);
    EXPECT_EQ(workspace.calls[0].request, request("open", {folder, second}, 2));
}

TEST_F(QuillmarFinderSyncTest, WithoutTheApplicationDocumentsTravelInTheLinkCutAt200) {
    Paths selection;
    // The names run from b.pdf.0 to b.pdf.249 and are not created on disk. The link keeps 0 to
    // 199, yet its count has to stay 250.
    for (int i = 0; i < 250; ++i)
        selection.push_back(at("b.pdf") + "." + std::to_string(i));
    QuillmarFinderSync finder(workspace, std::nullopt);
    EXPECT_EQ(finder.openInQuillmar(selection), std::nullopt);
    ASSERT_EQ(workspace.calls.size(), 1u);
    Paths first200(selection.begin(), selection.begin() + 200);
    EXPECT_EQ(workspace.calls[0].request, request("open", first200, 250));
}

TEST_F(QuillmarFinderSyncTest, RefusedDocumentOpenFallsBackToTheLink) {
    workspace.refuseDocuments = "Permission denied";
    QuillmarFinderSync finder(workspace, app);
    Paths docs = {at("c & d #1.pdf"), at("notes.txt")};
    EXPECT_EQ(finder.openInQuillmar(docs), std::nullopt);
    ASSERT_EQ(workspace.calls.size(), 2u);
    EXPECT_EQ(workspace.calls[0].kind, "documents");
    EXPECT_EQ(workspace.calls[1].request, request("open", docs, 2));
}

TEST_F(QuillmarFinderSyncTest, ShareHandsOverOnlyTheFirstPdf) {
    QuillmarFinderSync finder(workspace, app);
    EXPECT_EQ(finder.shareWithQuillmar({at("notes.txt"), folder, at("a.PDF"), at("b.pdf")}),
              std::nullopt);
    ASSERT_EQ(workspace.calls.size(), 1u);
    // The text file and the folder are passed over and b.pdf is dropped, so the count is 1.
    EXPECT_EQ(workspace.calls[0].request, request("share", {at("a.PDF")}, 1));

    workspace.calls.clear();
    EXPECT_EQ(finder.shareWithQuillmar({at("notes.txt"), folder}), "the selection holds no PDF");
    EXPECT_TRUE(workspace.calls.empty());
}

TEST_F(QuillmarFinderSyncTest, AFailedLinkOpenIsReported) {
    workspace.refuseLinks = "No such file or directory";
    QuillmarFinderSync finder(workspace, std::nullopt);
    EXPECT_EQ(finder.openInQuillmar({at("b.pdf")}), "No such file or directory");
    EXPECT_EQ(finder.shareWithQuillmar({at("b.pdf")}), "No such file or directory");
    workspace.refuseLinks.reset();
    workspace.refuseDocuments = "refused";
    QuillmarFinderSync withApp(workspace, app);
    // Set after withApp was built, so the finder has to work on this same workspace and not on a
    // copy.
    workspace.refuseLinks = "gone";
    EXPECT_EQ(withApp.openInQuillmar({at("b.pdf")}), "gone")
        << "a refused open whose fallback also fails is a failure";
}

TEST(QuillmarFinderSync, ShareableMeansAPdfExtensionInAnyCase) {
    // The last extension decides: a.pdf.txt fails and a.tar.pdf passes, while a file named just
    // pdf has no extension.
    const std::pair<const char *, bool> cases[] = {
        {"/x/a.pdf", true}, {"/x/a.PDF", true}, {"/x/a.Pdf", true},     {"/x/a.pdf.txt", false},
        {"/x/pdf", false},  {"/x/a.pd", false}, {"/x/a.tar.pdf", true},
    };
    for (auto [path, shareable] : cases)
        EXPECT_EQ(QuillmarFinderSync::isShareable(path), shareable) << path;
}
