/*
 * Runs the application's reconnect rows and its launch check against faked answers. Q::items()
 * builds the rows from the callbacks in Q::Sources, and the fakes route those callbacks to one
 * shared FakeWorld, so a field changed by a test shows at the next read and a fix leaves its trace
 * there. The device record saved through VKDeviceMove supplies the other input: it decides whether
 * a launch counts as a move and whether signatures existed before. Work handed to the dispatcher
 * waits until a test advances it, so a test can look at the state before and after.
 */
#include "app/reconnect/QmrReconnect.h"

#include "platform/Dispatch.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace Q = QmrReconnect;
namespace W = VKReconnectWizard;

// What the account, the pairing and the signature store answer, and what the
// fixes asked of them.
struct FakeWorld {
    bool signedIn = false;
    // Counts only while signed out: with both flags set, the account row still reads as connected.
    bool lapsed = false;
    std::string email;
    // Decides whether the pairing row is listed at all, while pairedAs decides what that row
    // reads.
    bool pairingDetails = false;
    std::optional<std::string> pairedAs;
    Q::SignatureState::Kind signatures = Q::SignatureState::Kind::empty;
    std::vector<void *> signInAnchors;
    // Holds the callback that ends the sign-in, so a test chooses the moment the sign-in finishes.
    std::function<void()> signInEnded;
    int broadcasts = 0;
    int settingsShown = 0;
};

// Each callback holds its own shared pointer to the world, so the world lives as long as the
// sources do, even after the fixture has let go of it. Nothing is copied out early: the fields are
// read when a callback runs.
Q::Sources fakeSources(const std::shared_ptr<FakeWorld> &w) {
    Q::Sources s;
    s.accountSignedIn = [w] { return w->signedIn; };
    s.accountLapsed = [w] { return w->lapsed; };
    s.accountEmail = [w] { return w->email; };
    s.accountSignIn = [w](void *window, std::function<void()> ended) {
        w->signInAnchors.push_back(window);
        w->signInEnded = std::move(ended);
    };
    s.broadcastToken = [w] { ++w->broadcasts; };
    s.pairingDetailsStored = [w] { return w->pairingDetails; };
    s.pairedDeviceName = [w] { return w->pairedAs; };
    s.signatureState = [w] { return Q::SignatureState{w->signatures}; };
    s.showSettings = [w] { ++w->settingsShown; };
    return s;
}

// Works for rows that answer before check returns, since the callback writes to a local variable.
// A row that stays silent fails the test, and the checking value lets the rest of the test run on.
VKReconnectStatus readRow(const VKReconnectItem &item) {
    std::optional<VKReconnectStatus> status;
    item.check([&status](VKReconnectStatus s) { status = std::move(s); });
    EXPECT_TRUE(status) << item.id << " did not answer";
    return status.value_or(VKReconnectStatus::checking());
}

std::vector<std::string> idsOf(const std::vector<VKReconnectItem> &items) {
    std::vector<std::string> ids;
    for (const auto &item : items)
        ids.push_back(item.id);
    return ids;
}

class QmrReconnectTest : public ::testing::Test {
protected:
    // The module states are reset before the new sources go in, and the machine id and name are
    // pinned so that no result depends on the host.
    void SetUp() override {
        d = qmtest::ManualDispatcher::install();
        Q::resetForTesting();
        W::resetForTesting();
        VKDeviceMove::recordURLOverride().reset();
        VKDeviceMove::setRawDeviceIDReader(
            [] { return std::optional<std::string>("qmr-this-machine"); });
        VKDeviceMove::setDeviceNameReader([] { return std::optional<std::string>("Desk"); });
        std::error_code ignored;
        // With the override cleared, the record sits at the product's real path in the data
        // folder. One left by an earlier test would make a first run look like a move or list the
        // signatures row. The error code form does not throw.
        std::filesystem::remove(VKDeviceMove::recordURL(Q::product().slug), ignored);
        world = std::make_shared<FakeWorld>();
        Q::setSources(fakeSources(world));
    }
    void TearDown() override {
        Q::resetForTesting();
        W::resetForTesting();
        VKDeviceMove::setRawDeviceIDReader({});
        VKDeviceMove::setDeviceNameReader({});
    }
    // The machine argument picks the scene: "qmr-this-machine" matches the reader set in SetUp,
    // and another id makes the record foreign. The fingerprint must be made with the product's
    // slug, because the same id under another slug gives a different fingerprint.
    void storeRecord(const std::string &machine, std::map<std::string, std::string> labels) {
        VKDeviceMove::Record record;
        record.fingerprint = VKDeviceMove::fingerprint(machine, Q::product().slug);
        record.deviceName = "Old Desk";
        record.lastSeen = 1790000000;
        record.lastConnected = std::move(labels);
        VKDeviceMove::save(record, Q::product().slug);
    }
    std::vector<std::string> ownRowIds() {
        std::vector<std::string> ids;
        // Permission rows are left out so that the expected lists hold only the application's own
        // rows. Searching backwards from position 0 can match only at the start, so this is a
        // prefix test.
        for (const auto &id : idsOf(Q::items()))
            if (id.rfind("permission-", 0) != 0)
                ids.push_back(id);
        return ids;
    }

    std::shared_ptr<qmtest::ManualDispatcher> d;
    std::shared_ptr<FakeWorld> world;
};

// Everything but letters and digits is dropped, not replaced: "A-B_c.D!9" becomes "abcd9". A name
// made only of separators gives an empty slug, hence the last check that the product's own slug is
// not empty.
TEST(QmrReconnectSlug, LettersAndDigitsLowerCased) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Quillmar", "quillmar"},
        {"Quill Mar, Inc. 2", "quillmarinc2"},
        {"  --  ", ""},
        {"A-B_c.D!9", "abcd9"},
    };
    for (const auto &[name, slug] : cases)
        EXPECT_EQ(Q::slugOf(name), slug) << name;
    EXPECT_EQ(Q::product().slug, Q::slugOf(Q::product().name));
    EXPECT_FALSE(Q::product().slug.empty());
}

TEST_F(QmrReconnectTest, TheOwnRowsAreOptionalWithTheirFixedFields) {
    // Both settings are needed to get all three rows, since the pairing and signature rows are
    // left out when there is nothing to say about them.
    world->pairingDetails = true;
    world->signatures = Q::SignatureState::Kind::found;
    struct Expected {
        std::string id, title, symbol, button, group;
    };
    const std::vector<Expected> expected = {
        {"account", "Lumevaro account", "person.crop.circle", "Sign In", "Accounts"},
        {"vellrose", "Vellrose", "signature", "Pair Again", "Connections"},
        {"signatures", "Saved signatures", "pencil.and.scribble", "Got It", "Connections"},
    };
    std::vector<VKReconnectItem> own;
    for (auto &item : Q::items())
        if (item.id.rfind("permission-", 0) != 0)
            own.push_back(item);
        else
            EXPECT_EQ(item.group, std::optional<std::string>("Permissions"));
    // Stops here on a wrong count, because the loop below indexes both lists by the same number.
    ASSERT_EQ(own.size(), expected.size());
    for (size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(own[i].id, expected[i].id);
        EXPECT_EQ(own[i].title, expected[i].title);
        EXPECT_EQ(own[i].systemImage, expected[i].symbol);
        EXPECT_EQ(own[i].actionLabel, expected[i].button);
        EXPECT_EQ(own[i].group, std::optional<std::string>(expected[i].group));
        EXPECT_TRUE(own[i].isOptional);
    }
}

TEST_F(QmrReconnectTest, TheAccountRowReadsTheSignIn) {
    struct Case {
        bool signedIn, lapsed;
        std::string email;
        VKReconnectStatus expected;
    };
    // Being signed in comes before the lapse, and an empty address shortens the text to "Signed
    // in". A lapse while signed out gives its own reason and does not show the address, even when
    // one is known.
    const std::vector<Case> cases = {
        {true, false, "ana@example.com",
         VKReconnectStatus::connected("Signed in as ana@example.com")},
        {true, true, "", VKReconnectStatus::connected("Signed in")},
        {false, true, "ana@example.com",
         VKReconnectStatus::needsAction(
             std::string("Your sign-in ended. Sign in again on this computer"))},
        {false, false, "", VKReconnectStatus::needsAction()},
    };
    for (const auto &c : cases) {
        world->signedIn = c.signedIn;
        world->lapsed = c.lapsed;
        world->email = c.email;
        EXPECT_EQ(readRow(Q::account()), c.expected) << c.signedIn << c.lapsed << c.email;
    }

    // Signed out without a lapse: the page says the row is optional.
    world->signedIn = false;
    world->lapsed = false;
    auto model =
        std::make_shared<VKReconnectModel>(Q::product(), std::vector{Q::account()}, std::nullopt);
    model->refresh();
    d->advance(platform::Duration::zero());
    EXPECT_EQ(model->subtitle(model->items()[0]), "Optional");
    // The single row needs action, yet the page counts as all connected, because optional rows do
    // not hold it back.
    EXPECT_TRUE(model->allConnected());
}

TEST_F(QmrReconnectTest, TheAccountFixSignsInAnchoredToThePageAndBroadcastsWhenItEnds) {
    int done = 0;
    // The row is a temporary and is gone before the sign-in ends, so the callback kept in the
    // world must carry everything it needs.
    Q::account().action([&done] { ++done; });
    ASSERT_EQ(world->signInAnchors.size(), 1u);
    EXPECT_EQ(world->signInAnchors[0], W::window());
    EXPECT_EQ(done, 0); // the sign-in is still out
    EXPECT_EQ(world->broadcasts, 0);
    ASSERT_TRUE(world->signInEnded);
    // Ending the sign-in is what triggers both the broadcast and the row's completion. Either one
    // earlier would announce a sign-in that is still going on.
    world->signInEnded();
    EXPECT_EQ(world->broadcasts, 1);
    EXPECT_EQ(done, 1);
}

TEST_F(QmrReconnectTest, TheSigningServiceRowNeedsStoredDetailsAndReadsThePairing) {
    EXPECT_EQ(ownRowIds(), std::vector<std::string>{"account"});

    // The rows are built anew at each call to items(), so stored details bring the pairing row in
    // without a reset.
    world->pairingDetails = true;
    EXPECT_EQ(ownRowIds(), (std::vector<std::string>{"account", "vellrose"}));
    EXPECT_EQ(readRow(Q::vellrose()), VKReconnectStatus::needsAction(std::string(
                                          "Pair this computer again with a code from Vellrose")));
    world->pairedAs = "Studio";
    EXPECT_EQ(readRow(Q::vellrose()), VKReconnectStatus::connected("Paired as Studio"));

    int done = 0;
    // Opening the settings completes this fix at once. It does not wait for a pairing, so the
    // row's reading still comes from the paired name.
    Q::vellrose().action([&done] { ++done; });
    EXPECT_EQ(world->settingsShown, 1);
    EXPECT_EQ(done, 1);
}

TEST_F(QmrReconnectTest, SavedSignaturesFromTheOtherComputerAskOnceAndGotItNotesThem) {
    EXPECT_FALSE(Q::hadSignature());
    // The label under "signatures" in the stored record is the evidence that the other computer
    // had some. That alone lists the row, although this computer's store is empty.
    storeRecord("qmr-other-machine", {{"signatures", "Saved on this computer"}});
    EXPECT_TRUE(Q::hadSignature());
    world->signatures = Q::SignatureState::Kind::empty;
    EXPECT_EQ(ownRowIds(), (std::vector<std::string>{"account", "signatures"}));

    const auto row = Q::signatures();
    EXPECT_EQ(readRow(row), VKReconnectStatus::needsAction(std::string(
                                "They stay on your other computer. Sign once here to save one")));
    int done = 0;
    // The button creates no signature. It only sets the noted flag, and with the store still empty
    // the same row turns from needing action to connected, so the question is not asked again.
    row.action([&done] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(Q::signaturesNoted());
    EXPECT_EQ(readRow(row),
              VKReconnectStatus::connected("Sign once on this computer and Quillmar keeps it"));

    // The store's answer comes before the noted flag: a found signature changes the text, and an
    // unknown state reads as checking even though the flag is set.
    world->signatures = Q::SignatureState::Kind::found;
    EXPECT_EQ(readRow(row), VKReconnectStatus::connected("Saved on this computer"));
    world->signatures = Q::SignatureState::Kind::unknown;
    EXPECT_EQ(readRow(row), VKReconnectStatus::checking());
}

TEST_F(QmrReconnectTest, ASignatureOnThisComputerListsTheRowWithoutARecord) {
    world->signatures = Q::SignatureState::Kind::found;
    EXPECT_EQ(ownRowIds(), (std::vector<std::string>{"account", "signatures"}));
    // An unknown state with no record behind it is no reason to show the row.
    world->signatures = Q::SignatureState::Kind::unknown;
    EXPECT_EQ(ownRowIds(), std::vector<std::string>{"account"});
}

// Every row that needs action here is optional, so the move is handled without a window: one event
// is sent and the record is rewritten for this computer.
TEST_F(QmrReconnectTest, AMovedLaunchTakesTheMoveAndClearsSilently) {
    world->pairingDetails = true; // unpaired: the row needs action, but it is optional
    storeRecord("qmr-other-machine", {});
    int builds = 0;
    // Counts attempts to build a window. Returning null keeps a wrong attempt from opening one,
    // and the count of 0 below shows that none was made.
    W::setWindowHostFactory([&builds]() -> std::unique_ptr<VKReconnectWindowHost> {
        ++builds;
        return nullptr;
    });
    std::vector<std::string> events;
    W::onEvent() = [&events](const std::string &event) { events.push_back(event); };

    Q::configure();
    Q::presentIfMoved();
    // The launch is claimed before any queued work runs, so code that asks right after
    // presentIfMoved gets the right answer. Advancing by zero then lets the queued part finish.
    EXPECT_TRUE(Q::tookTheMove());
    d->advance(platform::Duration::zero());

    EXPECT_EQ(builds, 0);
    EXPECT_EQ(events, std::vector<std::string>{"reconnect_all_clear"});
    EXPECT_TRUE(Q::tookTheMove());
    auto record = VKDeviceMove::load(Q::product().slug);
    ASSERT_TRUE(record);
    // The record now carries this machine's fingerprint, so the next comparison finds the same
    // device and the move is reported once.
    EXPECT_EQ(record->fingerprint,
              VKDeviceMove::fingerprint("qmr-this-machine", Q::product().slug));
}

TEST_F(QmrReconnectTest, TheSameComputerDoesNotTakeTheLaunch) {
    storeRecord("qmr-this-machine", {});
    Q::configure();
    Q::presentIfMoved();
    EXPECT_FALSE(Q::tookTheMove());
}

TEST_F(QmrReconnectTest, TheWindowshotDrawsTheFourApplicationRowsAfterAMove) {
    std::vector<std::string> drawn;
    VKReconnectRenderer renderer;
    // Stands in for the drawing code and notes the text of each row, so the test compares words,
    // not pixels.
    renderer.page = [&drawn](const VKReconnectModel &model, const VKAppearanceColor &, bool) {
        EXPECT_EQ(model.movedFrom(), std::optional<std::string>("Test User’s MacBook Air"));
        EXPECT_EQ(model.product(), Q::product());
        for (const auto &item : model.items())
            drawn.push_back(item.title + " | " + model.subtitle(item));
        VKReconnectStill still;
        still.png = "png";
        // Four by four pixels at four bytes each make 64 bytes. Two points for four pixels is a
        // scale of 2, so the sizes agree with each other.
        still.rgba.assign(4 * 4 * 4, 255);
        still.pixelWidth = still.pixelHeight = 4;
        still.pointWidth = still.pointHeight = 2;
        return std::optional<VKReconnectStill>(still);
    };
    W::setRenderer(renderer);
    // Captures what the command prints, so that a non-zero status comes with its output in the
    // failure message.
    testing::internal::CaptureStdout();
    const int status = Q::windowshot(qmtest::makeScratchDir("qmr-shot").string());
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(W::product(), Q::product());
    const std::vector<std::string> light = {
        "File Manager Extension | Optional",
        "Lumevaro account | Signed in as sam.rivers@example.com",
        "Vellrose | Pair this computer again with a code from Vellrose",
        "Saved signatures | They stay on your other computer. Sign once here to save one",
    };
    // Two drawings of four rows give eight entries. The text is compared for the first four.
    ASSERT_EQ(drawn.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(drawn.begin(), drawn.begin() + 4), light);
}

} // namespace
