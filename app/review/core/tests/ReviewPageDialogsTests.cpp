// What pages ask of the browser, on fakes: dialogs through the kit (scripted),
// new windows, file inputs and downloads.
#include "ReaderRoadTestUtil.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/PageDownloads.h"
#include "platform/testing/FakeFilePanels.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

using platform::ScriptDialog;
using platform::ScriptDialogKind;

// Drives the page-facing side of a review tab with the browser and desktop replaced by recorders.
// The fixture puts its own functions behind the dialog kit, the file panels and the notice
// callback; each records what it is asked, and the dialog kit answers with whatever the test last
// stored in the reply. A test opens a reader tab, makes the request through the fake page, then
// compares the recorded request and the answer that came back. The dialog text rules, download
// names and download destinations are static functions, so those parts are also called directly,
// without a page.
class PageDialogs : public ReaderRoadTest {
protected:
    std::vector<VKDialogContent> asked;
    std::vector<void*> parents;
    // A test that sets no reply behaves like a person who dismisses the dialog.
    VKDialogResult reply = VKDialogResult::canceled();
    // Shared with the host, so a test can script answers and read the requests after the host has
    // taken its pointer.
    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::vector<std::pair<std::string, std::string>> notices;

    // The base runs first because both hosts below are read, changed in one member and set again;
    // whatever the base put in the other members stays.
    void SetUp() override {
        ReaderRoadTest::SetUp();
        QMMenuKit::runModal = [this](const VKDialogContent& c, const VKMenuStyle&, void* parent) {
            asked.push_back(c);
            // Pushed in step with the content, so equal positions in the two lists describe the
            // same dialog as long as a test clears neither or both.
            parents.push_back(parent);
            return reply;
        };
        ReviewWCHost host = reviewWCHost();
        host.filePanels = panels;
        setReviewWCHost(host);
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.notice = [this](const std::string& t, const std::string& b) { notices.emplace_back(t, b); };
        setReviewBridgeHost(bridge);
    }
    void TearDown() override {
        // The hook is static and its lambda captures this fixture, so it has to go before the
        // fixture does.
        QMMenuKit::runModal = nullptr;
        ReaderRoadTest::TearDown();
    }
    static ScriptDialog dialog(ScriptDialogKind kind, const std::string& text, const std::string& initial = "") {
        return ScriptDialog{kind, text, initial};
    }
};

// The first non-blank line becomes the title and the rest the message, both without the white
// space around them. A line break inside the message stays: the third case gives "body one\nbody
// two" although its title ended in "\r\n". Blank lines alone after a title leave the message
// empty.
TEST(PageDialogText, SplitsTitleFromMessage) {
    struct Case {
        std::string text, title, message;
    } cases[] = {
        {"Saved.\n    The copy is in your Downloads folder.\n", "Saved.", "The copy is in your Downloads folder."},
        {"  One line only  ", "One line only", ""},
        {"\n\nTitle after blank lines\r\n\tbody one\nbody two\n\n", "Title after blank lines", "body one\nbody two"},
        {"Title   \n\n  \n", "Title", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        auto [title, message] = ReviewWC::splitDialogText(c.text);
        EXPECT_EQ(title, c.title) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
    }
}

// The button takes the first word of the last sentence when the title ends in a question mark and
// that word is capitalised and made of letters only. "Done. Replace the file?" gives "Replace",
// while "Delete?" has the single word "Delete?" and falls back to "OK". Questions that open with
// "Are", "Is" or "OK" also fall back, since those words name no action.
TEST(PageDialogText, ConfirmVerbIsTheQuestionsOwnVerb) {
    struct Case {
        const char* title;
        const char* verb;
    } cases[] = {
        {"Delete this signature?", "Delete"},
        {"Done. Replace the file?", "Replace"},
        {"Saved! Send the report now?", "Send"},
        {"Remove this link?", "Remove"},
        {"Are you sure?", "OK"},
        {"Is this right?", "OK"},
        {"OK to proceed?", "OK"},
        {"Ok to proceed?", "OK"},
        {"Delete?", "OK"},          // the word carries the question mark
        {"delete it?", "OK"},       // not capitalised
        {"Re-sign the page?", "OK"}, // not letters only
        {"Delete this signature", "OK"},
        {"Delete this signature? ", "OK"}, // the caller trims first
        {"", "OK"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReviewWC::jsDialogVerb(c.title), c.verb) << c.title;
}

// Runs the whole way from dialog text to button, colour and answer. Just a confirmed result counts
// as yes: the last case answers with the alternate button and must come back as not confirmed.
// "Remove" and "Erase" mark the dialog destructive, "Send" and the fallback "OK" do not.
TEST_F(PageDialogs, ConfirmShowsTheVerbAndAnswersWhatThePersonChose) {
    auto wc = readerTab();
    auto& web = page(*wc);
    struct Case {
        std::string text;
        VKDialogResult answer;
        std::string verb;
        bool destructive;
        bool confirmed;
    } cases[] = {
        {"Remove this link?\nThe page keeps its text.", VKDialogResult::confirmed(std::nullopt), "Remove", true, true},
        {"Send the report now?", VKDialogResult::confirmed(std::nullopt), "Send", false, true},
        {"Send the report now?", VKDialogResult::canceled(), "Send", false, false},
        {"Keep going", VKDialogResult::confirmed(std::nullopt), "OK", false, true},
        {"Erase all marks?", VKDialogResult::alternate(std::nullopt), "Erase", true, false},
    };
    for (const auto& c : cases) {
        // Emptied for each case so that position 0 is this case's dialog; the parents list keeps
        // growing, which is why it is read from its end below.
        asked.clear();
        reply = c.answer;
        auto answer = web.showDialog(dialog(ScriptDialogKind::confirm, c.text));
        ASSERT_EQ(asked.size(), 1u) << c.text;
        EXPECT_EQ(asked[0].confirm, c.verb) << c.text;
        EXPECT_EQ(asked[0].cancel, std::optional<std::string>("Cancel"));
        EXPECT_EQ(asked[0].destructive, c.destructive) << c.text;
        EXPECT_FALSE(asked[0].cautious);
        EXPECT_EQ(answer.confirmed, c.confirmed) << c.text;
    }
    // The list still holds the last case, whose one-line text is the title as a whole, question
    // mark included.
    EXPECT_EQ(asked[0].title, "Erase all marks?");
    // Over the tab's own window.
    EXPECT_EQ(parents.back(), reinterpret_cast<void*>(wc->window()->hostWindow()));
    // Without this the comparison above would also hold if both handles were null.
    EXPECT_NE(parents.back(), nullptr);
}

// An alert has one button and no cancel; a prompt carries a text field. The three dialogs are
// counted through, so the positions 0, 1 and 2 in the record are the alert, the named prompt and
// the cancelled prompt.
TEST_F(PageDialogs, AlertAndPromptUseTheKitAndAlwaysAnswer) {
    auto wc = readerTab();
    auto& web = page(*wc);
    // The reply is still the default cancel here, which an alert has to accept because it offers
    // no choice.
    web.showDialog(dialog(ScriptDialogKind::alert, "Saved.\n   The copy is next to the original."));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Saved.");
    EXPECT_EQ(asked[0].message, "The copy is next to the original.");
    EXPECT_EQ(asked[0].confirm, "OK");
    EXPECT_FALSE(asked[0].cancel.has_value());

    // Differs from the initial text "Page 4", so the check proves that the typed text comes back
    // and not the suggestion.
    reply = VKDialogResult::confirmed("Q3 figures");
    auto named = web.showDialog(dialog(ScriptDialogKind::prompt, "Name the bookmark", "Page 4"));
    ASSERT_EQ(asked.size(), 2u);
    ASSERT_TRUE(asked[1].field.has_value());
    EXPECT_EQ(asked[1].field->initial, "Page 4");
    EXPECT_EQ(asked[1].field->placeholder, "");
    EXPECT_EQ(asked[1].confirm, "OK");
    EXPECT_TRUE(named.confirmed);
    EXPECT_EQ(named.text, std::optional<std::string>("Q3 figures"));

    // A cancelled prompt must be told apart from an empty entry, hence no text at all instead of
    // an empty string.
    reply = VKDialogResult::canceled();
    auto cancelled = web.showDialog(dialog(ScriptDialogKind::prompt, "Name the bookmark"));
    EXPECT_EQ(asked[2].field->initial, "");
    EXPECT_FALSE(cancelled.confirmed);
    EXPECT_FALSE(cancelled.text.has_value()); // the page sees null

    // Without the kit's loop every dialog still answers: confirm false.
    QMMenuKit::runModal = nullptr;
    EXPECT_FALSE(web.showDialog(dialog(ScriptDialogKind::confirm, "Delete this signature?")).confirmed);
}

// Only http and https addresses leave for the browser, whatever the case of the scheme. Local
// files, scripts, the app's own schemes, an empty address and about:blank are dropped without a
// word to the page.
TEST_F(PageDialogs, NewWindowsOpenOnlyWebAddressesInTheBrowser) {
    auto wc = readerTab();
    auto& web = page(*wc);
    // Taken after the tab was made, so the later comparison counts just the views that the
    // requests might have added.
    size_t views = factory->made.size();
    struct Case {
        std::string url;
        bool opened;
    } cases[] = {
        {"https://example.org/help", true}, {"HTTP://example.org/", true},
        {"file:///etc/passwd", false},      {"javascript:alert(1)", false},
        {"xqengine://pdfjs/page/reader.html", false}, {"qeliz://pageop?op=rotate", false},
        {"", false},                        {"about:blank", false},
    };
    for (const auto& c : cases) {
        // Without the reset, an address opened by an earlier case would be counted against a
        // refused one.
        opened.clear();
        platform::NavigationAction action;
        action.url = c.url;
        web.requestNewWindow(action);
        EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
    }
    EXPECT_EQ(factory->made.size(), views); // never a second view
    EXPECT_EQ(tabs->groups().size(), 1u);
}

// The panel does not block: both requests are accepted first and the replies come later, in the
// same order, when the fake is told to answer.
TEST_F(PageDialogs, FileInputsUseTheDesktopsChooserOverTheTab) {
    auto wc = readerTab();
    // One entry for each coming request. The empty second entry stands for a cancelled panel and
    // must reach the caller as no value, not as an empty list.
    panels->openAnswers = {{"/tmp/a.pdf", "/tmp/b.pdf"}, {}};
    std::vector<std::optional<std::vector<std::string>>> replies;
    auto keep = [&](std::optional<std::vector<std::string>> p) { replies.push_back(std::move(p)); };
    platform::FileChooserRequest several;
    several.multiple = true;
    wc->runPageOpenPanel(several, keep);
    // A default request asks for a single file, which is checked against the first one's multiple
    // choice.
    wc->runPageOpenPanel(platform::FileChooserRequest{}, keep);
    EXPECT_TRUE(replies.empty()) << "a panel on the window answers when it ends";
    ASSERT_EQ(panels->openRequests.size(), 2u);
    EXPECT_TRUE(panels->openRequests[0].multiple);
    EXPECT_FALSE(panels->openRequests[1].multiple);
    EXPECT_FALSE(panels->openRequests[0].chooseFolders);
    EXPECT_EQ(panels->parents[0], wc->window()->hostWindow());
    panels->answerPending();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], std::optional<std::vector<std::string>>({"/tmp/a.pdf", "/tmp/b.pdf"}));
    EXPECT_FALSE(replies[1].has_value()) << "a cancelled panel chooses nothing";

    // Without the desktop's choosers the input chooses nothing, at once.
    ReviewWCHost host = reviewWCHost();
    // The host is changed while the tab is open, so the tab has to look up its panels at the time
    // of the request.
    host.filePanels = nullptr;
    setReviewWCHost(host);
    // Two optionals are nested here: the outer one says that an answer is there already, the inner
    // one says whether files were chosen. A set outer with an empty inner means "answered, nothing
    // chosen".
    auto none = page(*wc).chooseFiles(platform::FileChooserRequest{});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

// A name is cut to its last part at either kind of slash, then loses leading dots, control
// characters and outer spaces. If nothing is left, the last part of the address is used without
// its query, and after that the word "download". The address is decoded before it is cut:
// "%2e%2e%2Fescape.sh" becomes "../escape.sh" and then "escape.sh". Cutting first would let the
// encoded slash through.
TEST(PageDownloadNames, SafeNamesStayInTheFolder) {
    struct Case {
        std::string suggested, url, want;
    } cases[] = {
        {"report.pdf", "https://x/y", "report.pdf"},
        {"../../.bashrc", "https://x/y", "bashrc"},
        {"a/b\\c.txt", "", "c.txt"},
        {".hidden", "", "hidden"},
        {"...", "https://x/dir/Q3%20plan.xlsx?x=1", "Q3 plan.xlsx"},
        {"", "https://x/dir/%2e%2e%2Fescape.sh", "escape.sh"},
        {"", "https://x/", "download"},
        {"", "blob:https://x/1234-5678", "1234-5678"},
        {"  spaced name.pdf  ", "", "spaced name.pdf"},
        {"line\nbreak\t.pdf", "", "linebreak.pdf"},
        {"..", "", "download"},
        {"", "", "download"},
    };
    for (const auto& c : cases) EXPECT_EQ(PageDownloads::safeName(c.suggested, c.url), c.want) << c.suggested;

    // 304 characters against a limit of 255: the stem is shortened to 251 and ".pdf" stays, so the
    // file keeps its type.
    std::string longName = std::string(300, 'x') + ".pdf";
    std::string cut = PageDownloads::safeName(longName, "");
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
}

// A taken name gets a number before its extension, counting from 2. With "report.pdf" and "report
// 2.pdf" on disk the next is "report 3.pdf"; "notes" has no extension, so the number goes at its
// end.
TEST_F(PageDialogs, DownloadsTakeAFreeNameAndNeverReplaceAFile) {
    auto wc = readerTab();
    auto& web = page(*wc);
    const fs::path folder = qmtest::testHome() / "Downloads";
    fs::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the three files are
    // complete before a download looks for a free name.
    std::ofstream(folder / "report.pdf") << "older";
    std::ofstream(folder / "report 2.pdf") << "older too";
    std::ofstream(folder / "notes") << "x";

    EXPECT_EQ(web.download("https://x/report.pdf", "report.pdf"), (folder / "report 3.pdf").string());
    EXPECT_EQ(web.download("https://x/n", "notes"), (folder / "notes 2").string());
    EXPECT_EQ(web.download("https://x/new.csv", "new.csv"), (folder / "new.csv").string());
    EXPECT_EQ(platform::FileIO::read(folder / "report.pdf"), std::optional<std::string>("older"));

    // Two downloads of one name at once do not pick the same path.
    platform::DownloadInfo first{901, "https://x/a.zip", "a.zip"}, second{902, "https://x/a.zip", "a.zip"};
    // The test has written no "a.zip", so the second call can avoid that name only if the first
    // call's path counts as taken from the moment it is handed out.
    auto p1 = ReviewWC::downloadDestination(first);
    auto p2 = ReviewWC::downloadDestination(second);
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(*p1, (folder / "a.zip").string());
    EXPECT_EQ(*p2, (folder / "a 2.zip").string());
    // Ending both gives their paths back; the calls are static, so a claim left open would not end
    // with this fixture.
    ReviewWC::downloadEnded(first, *p1, std::string("cancelled"));
    ReviewWC::downloadEnded(second, *p2, std::string("cancelled"));

    // The download folder of the desktop's user-dirs file is made when missing.
    fs::create_directories(platform::Paths::configHome());
    // The earlier downloads went to "Downloads", so the folder must be looked up again for each
    // download. "$HOME" in the file stands for the test's home.
    std::ofstream(platform::Paths::configHome() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    EXPECT_EQ(web.download("https://x/z.txt", "z.txt"), (qmtest::testHome() / "Fetched" / "z.txt").string());
    EXPECT_TRUE(fs::is_directory(qmtest::testHome() / "Fetched"));
}

// Follows two downloads from destination to end: one that succeeds and loses its execute bits, one
// that fails and frees its path. Each end must add exactly one notice.
TEST_F(PageDialogs, AFinishedDownloadIsNeverExecutableAndEveryEndIsTold) {
    const fs::path folder = qmtest::testHome() / "Downloads";
    platform::DownloadInfo info{77, "https://x/tool.sh", "tool.sh"};
    auto path = ReviewWC::downloadDestination(info);
    ASSERT_TRUE(path);
    std::ofstream(*path) << "#!/bin/sh\n";
    // Sets the execute bit for owner, group and others, so that each of them has to be cleared.
    fs::permissions(*path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // No error text means success; any text here is taken as the reason for a failure.
    ReviewWC::downloadEnded(info, *path, std::nullopt);
    auto perms = fs::status(*path).permissions();
    EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none);
    // Clearing must touch the execute bits alone, or the person could no longer open the file.
    EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Downloaded “tool.sh”");
    EXPECT_EQ(notices[0].second, "Saved in " + folder.string() + ".");

    platform::DownloadInfo broken{78, "https://x/big.iso", "big.iso"};
    auto brokenPath = ReviewWC::downloadDestination(broken);
    // The path is empty here, so the claim on "big.iso" has to be found through the download
    // itself. The reason is put into the notice as it is, with the full stop added.
    ReviewWC::downloadEnded(broken, {}, std::string("Connection reset"));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].first, "Download failed");
    EXPECT_EQ(notices[1].second,
              "“big.iso” could not be saved: Connection reset. No file that was there before was replaced.");
    // Its path is free again for the next download.
    EXPECT_EQ(ReviewWC::downloadDestination(broken), brokenPath);
    ReviewWC::downloadEnded(broken, *brokenPath, std::string("stopped"));
}

// The two responses differ in the flag that says whether the view can show the type; the second is
// turned into a download instead of a blank page.
TEST_F(PageDialogs, WhatTheViewCannotShowIsDownloaded) {
    auto wc = readerTab();
    auto& web = page(*wc);
    platform::NavigationResponse shown{"https://x/a.html", "text/html", 200, true, true, ""};
    platform::NavigationResponse other{"https://x/a.bin", "application/octet-stream", 200, true, false, "a.bin"};
    EXPECT_EQ(web.respond(shown), platform::NavigationPolicy::allow);
    EXPECT_EQ(web.respond(other), platform::NavigationPolicy::download);
}

} // namespace
