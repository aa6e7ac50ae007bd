// The signing service's actions of the delegate against the loopback signing
// service, with the token in a fake secret store and scripted kit dialogs:
// each path to its question, card, request, panel or send window.
#include "app/notices/QMMenuKit.h"
#include "app/notices/QuillmarNotice.h"
#include "app/notices/VKNotice.h"
#include "app/reconnect/VKDeviceMove.h"
#include "app/review/core/ReviewWC.h"
#include "app/settings/panel/PanelWC.h"
#include "app/settings/panel/tests/PanelTestKit.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/VellroseTestPairing.h"
#include "app/signing/VellroseKeychain.h"
#include "app/signing/VellrosePairing.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeSigningService.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/ScopedEnv.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <fstream>

namespace vellrose_actions_tests {

namespace fs = std::filesystem;
using Service = qmtest::FakeSigningService;
using Strings = std::vector<std::string>;

// What a connection may be granted in full. The refusal tests pass shorter lists: without
// "library:write" archiving is refused, and without "envelopes:send" sending is.
const Strings kEveryScope = {"library:read", "library:write", "envelopes:send"};

// Stands in for the shell and writes down each call instead of opening anything, so a test can
// compare whole lists and notice a call too many. The fixture holds it too, so it can still be
// read after the delegate is gone.
struct Services : ShellServices {
    int reloads = 0;
    Strings panelsOpened, readersOpened, sendWindows;
    void reloadSettingsPanelIfOpen() override { ++reloads; }
    // Flattens the call to one string: kind "settings" with tab "connections" becomes "settings at
    // connections". The extra arguments are not kept, but their presence adds " +args", so
    // unexpected ones still fail a comparison.
    void openPanel(const std::string &kind, const std::vector<std::string> &extra,
                   const std::optional<std::string> &tab) override {
        panelsOpened.push_back(kind + (tab ? " at " + *tab : "") + (extra.empty() ? "" : " +args"));
    }
    void openReader(const std::string &path, const ReaderOpening &) override {
        readersOpened.push_back(path);
    }
    // Keeps the device name beside the path, so the test also sees which connection was handed to
    // the window.
    void presentSendForSignature(const std::string &path,
                                 const VellrosePairing::Connection &connection) override {
        sendWindows.push_back(path + " as " + connection.deviceName);
    }
};

// A card as the person sees it: "title | body | tone | id".
std::string cardText(const VKNoticeContent &c) {
    // The parts are joined in a fixed order so that one comparison covers the whole card. A card
    // without an id ends in "-".
    return c.title + " | " + c.body + " | " + VKNoticeTones::rawValue(c.tone) + " | " + c.id.value_or("-");
}

// Each test starts unpaired, with no window and no reply queued. An action puts its questions to
// the scripted dialog at once, while its requests wait for `dispatcher->runUntilIdle()`, so a test
// can look at the state before and after them.
class VellroseActions : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    Service service;
    fs::path folder;
    // Holds a reference to `service`, so it must not outlive it.
    std::unique_ptr<qmtest::VellroseTestPairing> pairing;
    qmtest::FakeApplication app;
    std::shared_ptr<Services> services = std::make_shared<Services>();
    std::shared_ptr<AppDelegate> delegate;
    // Each dialog shown, in order, including those that were cancelled.
    std::vector<VKDialogContent> asked;
    std::deque<VKDialogResult> replies; // canceled once these run out

    void SetUp() override {
        qmtest::resetTestHome();
        folder = qmtest::makeScratchDir("vellrose-actions");
        setProcessValues();
        // The usage counts keep the queue they first meet: a real one, so
        // that it outlives this test's manual dispatcher.
        platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
        // Tests compare exact counts, so the counts are reset here and kept in a folder apart from
        // the documents and the pairing file.
        Stats::_resetForTests(qmtest::makeScratchDir("vellrose-stats").string());
        // Replaces the threaded dispatcher installed above. From here on queued work waits until a
        // test runs it.
        dispatcher = qmtest::ManualDispatcher::install();
        // Sets the service's address, the pairing file's path and the secret store before the
        // delegate exists. It does not pair; a test calls `connect` for that.
        pairing = std::make_unique<qmtest::VellroseTestPairing>(service, folder);
        VKNotice::resetForTesting();
        QuillmarNotice::resetForTesting();
        // A fixed name keeps the suggested device name the same on any computer. It differs from
        // "Desk", the name the test pairing uses, so the two can be told apart.
        VKDeviceMove::setDeviceNameReader([] { return std::optional<std::string>("Desk 7"); });
        // Takes the place of the modal dialog: it records the content and returns at once with the
        // next scripted reply. A question a test did not foresee is therefore cancelled, and shows
        // up in the size of `asked`.
        QMMenuKit::runModal = [this](const VKDialogContent &content, const VKMenuStyle &, void *) {
            asked.push_back(content);
            if (replies.empty())
                return VKDialogResult::canceled();
            // Copied out first, because `pop_front` destroys the element.
            auto reply = replies.front();
            replies.pop_front();
            return reply;
        };
        // Review windows get fake web views and tabs, so `front` can create one without a real
        // page.
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = std::make_shared<qmtest::FakeTabGroupHost>();
        setReviewWCHost(host);
        delegate = std::make_shared<AppDelegate>(app, services);
    }
    void TearDown() override {
        // Runs what is still queued while the delegate, the services and the fakes it may use are
        // all in place. The next lines use `delegate`, so a test that drops it must put another
        // back.
        dispatcher->runUntilIdle();
        delegate->windows.clear();
        delegate->panels.clear();
        // The scripted dialog captures this fixture, so it must not stay installed after the test.
        QMMenuKit::runModal = nullptr;
        VKDeviceMove::setDeviceNameReader(nullptr);
        setReviewWCHost({});
        QuillmarNotice::resetForTesting();
        VKNotice::resetForTesting();
        // Removes the pairing file and puts the environment and secret store back while `service`
        // still exists.
        pairing.reset();
    }

    // Queues a confirmed reply; the order of calls is the order of the dialogs. Passing nullopt
    // means confirmed without any text, which is not the same as cancelled.
    void answer(std::optional<std::string> text) { replies.push_back(VKDialogResult::confirmed(text)); }
    // For dialogs that have a confirm button but no text field.
    void agree() { replies.push_back(VKDialogResult::confirmed(std::nullopt)); }

    // Pairs this computer with the service, granting `scopes`.
    void connect(const Strings &scopes) { ASSERT_TRUE(pairing->connect(scopes)); }
    // A review window in front showing `path` (made as a file when it has a
    // name), or a folder when `folder` is set.
    std::shared_ptr<ReviewWC> front(const std::string &name, bool asFolder = false) {
        const fs::path path = folder / name;
        if (asFolder)
            fs::create_directories(path);
        else
            std::ofstream(path) << "%PDF-1.4 doc";
        // The window loads no document. Its content flag and source path are set by hand, which is
        // enough for the actions to take it as showing that file or folder.
        auto wc = ReviewWC::create("about:blank");
        wc->hasContent = true;
        wc->sourcePaths = {path.string()};
        // The delegate has to know the window, and the window has to be the key one, before an
        // action is run on it.
        delegate->windows.push_back(wc);
        wc->window()->makeKeyAndOrderFront();
        return wc;
    }
    // The last card stays until `VKNotice::resetForTesting()`, so loops over cases reset it first.
    // Otherwise a card from the case before could be taken for this one's.
    std::string lastCard() {
        const auto &shown = VKNotice::lastShown();
        return shown ? cardText(*shown) : std::string("no card");
    }
    std::vector<qmtest::FakeRequest> imports() { return service.http().requestsTo(Service::kImportPath); }
    std::vector<qmtest::FakeRequest> claims() { return service.http().requestsTo(Service::kClaimPath); }
    // An id missing from the snapshot counts as 0.
    long long counted(const std::string &id) {
        for (const auto &stat : Stats::snapshot())
            if (stat.id == id)
                return stat.count;
        return 0;
    }
};

TEST_F(VellroseActions, ConnectAsksForTheCodeThenTheNameAndClaims) {
    // Typed in lower case with a hyphen, and sent as "K7Q2M9XD". The spaces around the name below
    // are dropped as well.
    answer("k7q2-m9xd");
    answer(" Desk ");
    delegate->vellroseConnect();
    // Both questions are asked inside the call, before the dispatcher has run anything.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, "Connect to your Vellrose library");
    EXPECT_EQ(asked[0].message,
              "In Vellrose, open Library \u2192 Connected devices \u2192 \u201CGenerate a connection "
              "code\u201D, then type that code here. Codes last 10 minutes and work once.\n\n"
              "This connection can see your agreements, and cannot send anything in your name.");
    EXPECT_EQ(asked[0].confirm, "Continue");
    ASSERT_TRUE(asked[0].field);
    EXPECT_EQ(asked[0].field->placeholder, "Connection code (e.g. K7Q2M9XD)");
    EXPECT_EQ(asked[0].field->initial, "");
    EXPECT_EQ(asked[1].title, "Name this device");
    EXPECT_EQ(asked[1].message,
              "This is how this computer appears in Vellrose\u2019s list of connected devices.");
    EXPECT_EQ(asked[1].confirm, "Connect");
    EXPECT_EQ(asked[1].field->placeholder, "Name for this device");
    EXPECT_EQ(asked[1].field->initial, "Desk 7") << "the computer's own name";

    EXPECT_TRUE(claims().empty()) << "the claim runs off the main thread";
    dispatcher->runUntilIdle();
    ASSERT_EQ(claims().size(), 1u);
    // The whole body is compared, so a further field in the claim would fail here too.
    EXPECT_EQ(nlohmann::json::parse(claims()[0].body),
              (nlohmann::json{{"code", "K7Q2M9XD"}, {"device_name", "Desk"}}));
    // A newly made `VellrosePairing` has to find the stored pairing, so this shows that the claim
    // was saved.
    EXPECT_EQ(VellrosePairing().connection()->deviceName, "Desk");
    EXPECT_EQ(services->reloads, 1);
    EXPECT_FALSE(VKNotice::lastShown()) << "success shows no card";
}

TEST_F(VellroseActions, ConnectWithoutACodeOrAName) {
    struct Case {
        const char *what;
        std::vector<std::optional<std::string>> answers; // none: cancelled
        // How far the flow got: 1 means it stopped at the code, 2 that the name was asked for as
        // well.
        size_t questions;
    };
    const std::vector<Case> cases = {
        {"code cancelled", {std::nullopt}, 1},
        {"code of spaces and tabs", {std::string(" \t  ")}, 1},
        {"name cancelled", {std::string("ABCD2345"), std::nullopt}, 2},
    };
    for (const auto &c : cases) {
        asked.clear();
        replies.clear();
        // Here nullopt stands for a cancelled dialog, unlike in `answer`, where it is a
        // confirmation without text.
        for (const auto &a : c.answers)
            replies.push_back(a ? VKDialogResult::confirmed(a) : VKDialogResult::canceled());
        delegate->vellroseConnect();
        dispatcher->runUntilIdle();
        EXPECT_EQ(asked.size(), c.questions) << c.what;
    }
    // Checked once for all the cases, since neither the requests nor the reload count are reset
    // between them.
    EXPECT_TRUE(claims().empty());
    EXPECT_EQ(services->reloads, 0);
    EXPECT_FALSE(VKNotice::lastShown());
}

TEST_F(VellroseActions, WithoutTheServicesAddressConnectSaysSoBeforeAskingForACode) {
    // Hides the address that `pairing` has set. It is put back when the test body ends, before
    // TearDown lets `pairing` restore the earlier value.
    qmtest::ScopedEnv noBase("QMR_VELLROSE_BASE", nullptr);
    // Left in the queue on purpose: if a code were asked for, this reply would carry the flow on
    // to the next question.
    answer("ABCD2345");
    delegate->vellroseConnect();
    dispatcher->runUntilIdle();
    EXPECT_TRUE(asked.empty()) << "no code is asked for that could not work";
    EXPECT_TRUE(claims().empty());
    EXPECT_EQ(lastCard(), "Vellrose is not set up on this computer | This copy of " + kBrand.name +
                              " has no address for the Vellrose service, so no connection code can "
                              "work here. Nothing was changed. Ask whoever manages this computer to "
                              "set \u201CsigningServiceOrigin\u201D. | neutral | vellrose");
}

TEST_F(VellroseActions, AFailedClaimStillReloadsAndSaysWhy) {
    // With no computer name to be had, the suggestion falls back to "This computer", which a blank
    // answer then takes as well.
    VKDeviceMove::setDeviceNameReader([] { return std::optional<std::string>(); });
    service.setClaim(Service::Claim::rejected);
    answer("ABCD2345");
    answer(std::nullopt); // the kit reports no text: a blank name
    delegate->vellroseConnect();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].field->initial, "This computer");
    dispatcher->runUntilIdle();
    EXPECT_EQ(nlohmann::json::parse(claims().at(0).body)["device_name"], "This computer");
    // The settings panel is reloaded after a failure just as after a success.
    EXPECT_EQ(services->reloads, 1);
    EXPECT_FALSE(VellrosePairing().isConnected());
    EXPECT_EQ(lastCard(), "Couldn\u2019t connect to Vellrose | " +
                              VellrosePairing::Failure::claimRejected().message() +
                              " | negative | vellrose");
}

TEST_F(VellroseActions, DisconnectForgetsThePairingAndClosesTheAgreementsPanel) {
    connect(kEveryScope);
    paneltest::Rig rig;
    auto panel = [&](const std::string &kind) {
        auto p = PanelWC::make(kind, (folder / ("." + kind + ".html")).string(), std::nullopt,
                               rig.environment());
        delegate->panels.push_back(p);
        return p;
    };
    auto settings = panel("settings");
    auto hidden = panel("agreements");
    // This panel is already closed when the disconnect comes, so it must not count as the one to
    // close. The next one, `first`, is.
    hidden->performClose();
    auto first = panel("agreements");
    auto second = panel("agreements");
    // Taken after pairing, so that whatever pairing itself requested is not counted against the
    // disconnect.
    const size_t requests = service.http().requests().size();

    // The dispatcher is not run before the checks, so the disconnect has to be complete when the
    // call returns.
    delegate->vellroseDisconnect();
    EXPECT_FALSE(VellrosePairing().isConnected());
    EXPECT_FALSE(VellrosePairing::Keychain::read());
    EXPECT_EQ(service.http().requests().size(), requests) << "nothing is sent";
    EXPECT_EQ(services->reloads, 1);
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(second->isVisible()) << "only the first visible one closes";
    // Four panels were added. The two closed ones, `hidden` and `first`, are out of the list, and
    // the others keep their order.
    EXPECT_EQ(delegate->panels, (std::vector<std::shared_ptr<PanelWC>>{settings, second}));
}

TEST_F(VellroseActions, AnAgreementDownloadsThenOpensInAReader) {
    connect(kEveryScope);
    service.addLibraryFile("lib-7", "%PDF-1.4 agreement");
    delegate->openAgreementFile("lib-7");
    EXPECT_TRUE(services->readersOpened.empty());
    dispatcher->runUntilIdle();
    ASSERT_EQ(services->readersOpened.size(), 1u);
    // The file is named after the agreement's id: "lib-7" gives "vellrose-lib-7.pdf".
    EXPECT_EQ(fs::path(services->readersOpened[0]).filename(), "vellrose-lib-7.pdf");
    std::ifstream in(services->readersOpened[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.4 agreement");
    EXPECT_FALSE(VKNotice::lastShown());

    // An id the library does not have, and no pairing at all: a card each.
    delegate->openAgreementFile("gone");
    dispatcher->runUntilIdle();
    // `rfind` from position 0 tests for a prefix, which leaves the rest of the service's message
    // open.
    EXPECT_EQ(lastCard().rfind("Couldn\u2019t open that agreement | Vellrose returned 404.", 0), 0u)
        << lastCard();
    delegate->vellroseDisconnect();
    delegate->openAgreementFile("lib-7");
    dispatcher->runUntilIdle();
    EXPECT_EQ(lastCard(), "Couldn\u2019t open that agreement | " +
                              VellrosePairing::Failure::notConnected().message() +
                              " | negative | vellrose");
    // Still the one reader from the first download; neither failure opened another.
    EXPECT_EQ(services->readersOpened.size(), 1u);
}

TEST_F(VellroseActions, ArchiveRefusesBeforeAnyRequest) {
    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::string card;
    };
    const std::string noDocument =
        "Open a document first | Archiving sends the document in the front window to your "
        "Vellrose library. | caution | vellrose";
    // The order matters, because a pairing lasts into the following cases. The first three run
    // unconnected and still get a card about the document, which shows that the document is
    // checked before the connection.
    const std::vector<Case> cases = {
        {"no window", [] {}, noDocument},
        {"a folder in front", [&] { front("Cases", true); }, noDocument},
        {"a Word document",
         [&] { front("Brief.DOCX"); },
         "The library takes PDFs | \u201CBrief.DOCX\u201D isn\u2019t a PDF. Save or export it as a "
         "PDF first, then archive it. | caution | vellrose"},
        {"a read-only connection",
         [&] {
             // A PDF with its extension in capitals passes the file check, so the refusal can come
             // only from the scopes.
             front("Lease.PDF");
             connect({"library:read"});
         },
         "This connection is read-only | It can see your agreements but not add to them. Generate "
         "a new connection code in Vellrose with archive permission, then connect again from "
         "Settings. | caution | vellrose"},
    };
    for (const auto &c : cases) {
        delegate->windows.clear();
        VKNotice::resetForTesting();
        c.arrange();
        delegate->archiveToVellrose();
        dispatcher->runUntilIdle();
        EXPECT_EQ(lastCard(), c.card) << c.what;
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(imports().empty());
}

TEST_F(VellroseActions, ArchiveWithoutAConnectionOffersSettings) {
    front("Lease.pdf");
    // No reply is queued, so the dialog comes back cancelled, as if "Not now" had been chosen.
    delegate->archiveToVellrose();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Not connected to a Vellrose library");
    EXPECT_EQ(asked[0].message,
              kBrand.name +
                  " reads and compares documents on its own. Connecting a Vellrose library adds "
                  "one thing: your executed agreements, with their renewal and notice deadlines, "
                  "in this window.");
    EXPECT_EQ(asked[0].confirm, "Open Settings");
    EXPECT_EQ(asked[0].cancel, "Not now");
    EXPECT_FALSE(asked[0].guarded());
    EXPECT_TRUE(services->panelsOpened.empty()) << "Not now opens nothing";

    // Open Settings lands where the connection code goes, from either command.
    agree();
    delegate->archiveToVellrose();
    agree();
    delegate->sendForSignature();
    EXPECT_EQ(services->panelsOpened, (Strings{"settings at connections", "settings at connections"}));
    // Two agreed dialogs make two counts; the declined one adds none.
    EXPECT_EQ(counted("settings.open"), 2);
    EXPECT_TRUE(imports().empty());
    EXPECT_FALSE(VKNotice::lastShown());
}

TEST_F(VellroseActions, ArchiveAsksForATitleAndUploads) {
    connect(kEveryScope);
    const auto doc = front("Lease.PDF"); // capitals pass the extension check
    replies.push_back(VKDialogResult::canceled());
    delegate->archiveToVellrose();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Archive \u201CLease.PDF\u201D to your Vellrose library?");
    EXPECT_EQ(asked[0].message,
              "It is uploaded to the library connected as \u201CDesk\u201D, where its terms can be "
              "tracked. The file on this computer is untouched.");
    EXPECT_EQ(asked[0].confirm, "Archive");
    EXPECT_EQ(asked[0].field->placeholder, "Title in the library");
    // The suggested title is the file name without its extension.
    EXPECT_EQ(asked[0].field->initial, "Lease");
    dispatcher->runUntilIdle();
    EXPECT_TRUE(imports().empty()) << "cancelled";

    // A blank title is the full file name.
    answer(" \n ");
    delegate->archiveToVellrose();
    dispatcher->runUntilIdle();
    ASSERT_EQ(imports().size(), 1u);
    const auto body = nlohmann::json::parse(imports()[0].body);
    EXPECT_EQ(body["title"], "Lease.PDF");
    // Passes when the field is absent or false, and fails only when the upload is marked as a
    // test.
    EXPECT_NE(body.value("is_test", false), true);
    EXPECT_EQ(lastCard(), "Archived | \u201CLease.PDF\u201D is in your Vellrose library. Any "
                          "renewal or notice deadline it carries will show up in Agreements "
                          "Needing Attention. | positive | vellrose");
    EXPECT_EQ(services->reloads, 1);

    // The service refuses: said once, nothing reloaded.
    service.http().answerNextWith(Service::kImportPath,
                                  qmtest::FakeReply::json(500, R"({"error":"disk full"})"));
    answer(" Lease 2027 ");
    delegate->archiveToVellrose();
    dispatcher->runUntilIdle();
    ASSERT_EQ(imports().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(imports()[1].body)["title"], "Lease 2027");
    EXPECT_EQ(lastCard().rfind("Couldn\u2019t archive that document | Vellrose returned 500.", 0), 0u)
        << lastCard();
    // The tone and id are checked apart from the prefix, since the text between them is not pinned
    // down.
    EXPECT_NE(lastCard().find(" | negative | vellrose"), std::string::npos);
    EXPECT_EQ(services->reloads, 1);
}

TEST_F(VellroseActions, SendChecksTheDocumentAndTheConnectionThenOpensTheWindow) {
    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::string card; // empty: the confirmation or the window
    };
    // The shared end of both scope cards. Each case puts "read" or "read and archive" in front of
    // it.
    const std::string scopeBody =
        " only. In Vellrose, generate a new connection code with \u201CRead, archive and send for "
        "signature\u201D, then connect again from Settings here. | negative | vellrose";
    // The unconnected case must come before those that call `connect`, as the pairing is kept from
    // case to case. Each later `connect` claims again with other scopes.
    const std::vector<Case> cases = {
        {"no window", [] {},
         "Open a document first | Send for Signature sends the PDF in the front window to the "
         "people who need to sign it. | caution | vellrose"},
        {"a Word document", [&] { front("Offer.docx"); },
         "Signatures go on PDFs | \u201COffer.docx\u201D isn\u2019t a PDF. Save or export it as a "
         "PDF first, then send it for signature. | neutral | vellrose"},
        {"not connected", [&] { front("Offer.pdf"); }, ""},
        {"read and archive",
         [&] {
             front("Offer.pdf");
             connect({"library:read", "library:write"});
         },
         "This connection can\u2019t send yet | It was set up to read and archive" + scopeBody},
        {"read only",
         [&] {
             front("Offer.pdf");
             connect({"library:read"});
         },
         "This connection can\u2019t send yet | It was set up to read" + scopeBody},
        {"every scope",
         [&] {
             front("Offer.pdf");
             connect(kEveryScope);
         },
         ""},
    };
    for (const auto &c : cases) {
        delegate->windows.clear();
        VKNotice::resetForTesting();
        c.arrange();
        delegate->sendForSignature();
        dispatcher->runUntilIdle();
        if (!c.card.empty())
            EXPECT_EQ(lastCard(), c.card) << c.what;
        else
            EXPECT_FALSE(VKNotice::lastShown()) << c.what;
    }
    ASSERT_EQ(asked.size(), 1u) << "only the unconnected send asks";
    EXPECT_EQ(asked[0].title, "Send this for signature with Vellrose");
    EXPECT_EQ(asked[0].message,
              kBrand.name +
                  " prepares and reads documents. Connect Vellrose and this menu sends "
                  "\u201COffer.pdf\u201D to everyone who needs to sign it: they each get an "
                  "email, sign on any device, and the sealed copy comes back here with the rest "
                  "of your agreements.\n\nIn Vellrose, open Library \u25B8 Connected devices, "
                  "choose \u201CRead, archive and send for signature\u201D, and enter the code in "
                  "Settings here.");
    EXPECT_EQ(asked[0].confirm, "Open Settings");
    EXPECT_EQ(asked[0].cancel, "Not now");
    EXPECT_TRUE(services->panelsOpened.empty());
    // One entry for six cases: only the fully granted connection reaches the window. "Desk" is the
    // name given by the test pairing.
    EXPECT_EQ(services->sendWindows, Strings{(folder / "Offer.pdf").string() + " as Desk"});
    // Opening the send window does not yet create an envelope.
    EXPECT_EQ(service.http().requestsTo(Service::kEnvelopesPath).size(), 0u);

    std::map<std::string, long long> steps;
    for (const FunnelRow &row : Stats::funnelReport("vellrose_send"))
        steps[row.step] = row.count;
    // One for each of the six cases, whatever its outcome. The two without the send scope are
    // "read and archive" and "read only".
    EXPECT_EQ(steps["invoked"], 6);
    EXPECT_EQ(steps["not_connected"], 1);
    EXPECT_EQ(steps["no_send_scope"], 2);
}

TEST_F(VellroseActions, TheMenusAndThePanelReachTheActions) {
    // A Word document is refused by both commands with different cards, so each card tells which
    // action the menu reached, without a connection.
    front("Offer.docx");
    ASSERT_TRUE(delegate->runMenuCommand("archiveToVellrose", std::nullopt));
    dispatcher->runUntilIdle();
    EXPECT_EQ(lastCard().rfind("The library takes PDFs |", 0), 0u) << lastCard();
    ASSERT_TRUE(delegate->runMenuCommand("sendForSignature", std::nullopt));
    dispatcher->runUntilIdle();
    EXPECT_EQ(lastCard().rfind("Signatures go on PDFs |", 0), 0u) << lastCard();
    ASSERT_TRUE(delegate->runMenuCommand("showAgreements", std::nullopt));

    ShellPanelCommands commands(delegate);
    // With no reply queued the code question is cancelled, so exactly one question is asked.
    commands.vellroseConnect();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Connect to your Vellrose library");
    connect(kEveryScope);
    commands.vellroseDisconnect();
    EXPECT_FALSE(VellrosePairing().isConnected());
    commands.openAgreementFile("x");
    dispatcher->runUntilIdle();
    EXPECT_EQ(lastCard().rfind("Couldn\u2019t open that agreement |", 0), 0u) << lastCard();
}

TEST_F(VellroseActions, AResultThatFindsTheDelegateGoneShowsNothing) {
    connect(kEveryScope);
    service.addLibraryFile("lib-1", "%PDF-1.4");
    front("Lease.pdf");
    answer("Lease");
    delegate->archiveToVellrose();
    delegate->openAgreementFile("lib-1");
    delegate->windows.clear();
    // Drops the delegate while the upload and the download are still queued. Their results then
    // arrive with nobody to show them.
    delegate.reset();
    dispatcher->runUntilIdle();
    EXPECT_EQ(imports().size(), 1u) << "the request itself still runs";
    // A delivered result would have left a trace: a card and a reload for the archive, a reader
    // for the agreement.
    EXPECT_FALSE(VKNotice::lastShown());
    EXPECT_TRUE(services->readersOpened.empty());
    EXPECT_EQ(services->reloads, 0);
    delegate = std::make_shared<AppDelegate>(app, services); // for TearDown
}

} // namespace vellrose_actions_tests
