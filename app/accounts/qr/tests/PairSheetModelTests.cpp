// The pair sheet without a display: what opening it does to the stores and
// the usage counts, what the dialog says and offers, and what "Copy Code"
// copies.
#include "app/accounts/pairing/MacPairBeacon.h"
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/qr/PairSheetModel.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Gives each test a fake secret store, a dispatcher run by hand, an empty config and a scratch
// stats directory, so codes and counts start from nothing. The two members hold the installed
// fakes for the length of a test.
class PairSheetModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_PAIR_CODE");
        dispatcher = qmtest::ManualDispatcher::install();
        secrets = qmtest::FakeSecretStore::install();
        setProcessValues();
        saveConfig(nlohmann::json::object());
        Stats::_resetForTests(qmtest::makeScratchDir("pair-sheet-stats").string());
    }
    // presenter is static, so a callback left by one test would outlive it and reach the next.
    void TearDown() override { PairSheetModel::presenter = nullptr; }

    // Looks in a copy of the fake store's items. A missing entry comes back as nullopt, so
    // comparing it with a string fails the expectation instead of throwing.
    std::optional<std::string> item(const char *service, const char *account) const {
        auto items = secrets->items();
        auto it = items.find({service, account});
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Runs the queued work first, as a count may still be waiting on the dispatcher. The list has
    // one id per row, not per event: two openings still give a single "pair.open".
    std::vector<std::string> counted() {
        dispatcher->runUntilIdle();
        std::vector<std::string> ids;
        for (const auto &row : Stats::snapshot())
            ids.push_back(row.id);
        return ids;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
};

// Of the four stored codes, 8 characters become two runs of four and 16 become four runs, while
// lengths 12 and 9 pass through. The dialog's line must match grouped(), whereas pairURL() appends
// the code with no dash added.
TEST(PairSheetCode, TheLineShowsTheCodeGroupedAndTheQRCarriesItAsStored) {
    struct Case {
        std::string stored;
        std::string grouped;
    };
    const Case cases[] = {
        {"ABCDEFGH", "ABCD-EFGH"},
        {"ABCDEFGHJKMNPQRS", "ABCD-EFGH-JKMN-PQRS"},
        {"ABCDEFGHJKMN", "ABCDEFGHJKMN"}, // 12 characters stay as they are
        {"abcd-efgh", "abcd-efgh"},       // stored with a dash: 9 characters
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        const PairSheetModel model = PairSheetModel::forCode(c.stored);
        EXPECT_EQ(model.grouped(), c.grouped);
        EXPECT_TRUE(model.qr().has_value());
        const VKDialogContent box = model.content(std::nullopt);
        ASSERT_TRUE(box.accessory);
        EXPECT_EQ(box.accessory->text, c.grouped);
    }
    EXPECT_EQ(PairQR::pairURL("ABCDEFGH"), "quillmar://pair?code=ABCDEFGH");
}

// The fake store starts empty, so open() has to generate. The same 8-character code must then turn
// up in the secret item, the beacon and the model. Grouping is checked against the code's own
// halves, since the generated value is not known beforehand.
TEST_F(PairSheetModelTest, OpeningMakesAndKeepsACodePublishesItAndCountsTheOpening) {
    const PairSheetModel model = PairSheetModel::open();
    ASSERT_TRUE(model.hasCode());
    EXPECT_EQ(model.code().size(), 8u);
    EXPECT_EQ(item(PairCode::kService, PairCode::kAccount), model.code());
    EXPECT_EQ(MacPairBeacon::read(), model.code());
    EXPECT_EQ(model.grouped(), model.code().substr(0, 4) + "-" + model.code().substr(4));
    EXPECT_EQ(counted(), std::vector<std::string>{"pair.open"});

    // The next opening shows the same code; the beacon is left as it was.
    const PairSheetModel again = PairSheetModel::open();
    EXPECT_EQ(again.code(), model.code());
    EXPECT_EQ(MacPairBeacon::read(), model.code());
    dispatcher->runUntilIdle();
    const auto rows = Stats::snapshot();
    ASSERT_EQ(rows.size(), 1u);
    // Both openings land in one row because they share an id; its count goes from 1 to 2.
    EXPECT_EQ(rows[0].count, 2);
}

// The beacon is first filled by force with a second code. open() publishes without force, so the
// model must show the adopted ABCDEFGH while the beacon keeps ZYXWVUTS.
TEST_F(PairSheetModelTest, ABeaconOfAnotherLibraryIsNotOverwritten) {
    ASSERT_TRUE(PairCode::adopt("ABCDEFGH"));
    ASSERT_EQ(MacPairBeacon::publish("ZYXWVUTS", true), MacPairBeacon::kOk);
    const PairSheetModel model = PairSheetModel::open();
    EXPECT_EQ(model.code(), "ABCDEFGH");
    EXPECT_EQ(MacPairBeacon::read(), "ZYXWVUTS");
}

// With a failing store takeCode() comes back empty, so the model has no code, no QR and no grouped
// text. The opening is still counted, because opened() records it before looking at the code.
TEST_F(PairSheetModelTest, AStoreThatCannotKeepACodeGetsTheCouldNotSaveBoxAndNothingIsPublished) {
    secrets->setFailure(platform::SecretStatus::failed);
    const PairSheetModel model = PairSheetModel::open();
    EXPECT_FALSE(model.hasCode());
    EXPECT_FALSE(model.qr());
    EXPECT_TRUE(model.grouped().empty());
    secrets->setFailure(platform::SecretStatus::ok);
    EXPECT_TRUE(secrets->items().empty()) << "neither a code nor a beacon";
    EXPECT_EQ(counted(), std::vector<std::string>{"pair.open"});

    const VKDialogContent box = model.content(std::nullopt);
    EXPECT_EQ(box.title, "Pair with iPhone");
    EXPECT_EQ(box.message, PairSheetModel::kNotSaved);
    EXPECT_NE(box.message.find("could not save a pair code"), std::string::npos);
    EXPECT_EQ(box.confirm, "Done");
    EXPECT_EQ(box.cancelTitle(), std::nullopt);
    EXPECT_FALSE(box.accessory);
    // Done sits in the confirm slot of this box, so a confirmed answer is an ordinary way out and
    // must not copy anything.
    for (const auto &answer : {VKDialogResult::confirmed(std::nullopt), VKDialogResult::canceled()})
        EXPECT_EQ(model.clipboardText(answer), std::nullopt);
}

// K7M2P9QX has 8 characters, so its line and its clipboard text are both K7M2-P9QX. Copy Code is
// the confirm button and Done the cancel one, which is why only confirmed() yields a text.
TEST(PairSheetDialog, SaysHowToPairOffersCopyCodeFirstAndCopiesOnlyThen) {
    const PairSheetModel model = PairSheetModel::forCode("K7M2P9QX");
    // A 2 by 2 picture with four distinct pixel values shows whether content() passes the pixels
    // on unchanged.
    VKDialogContent::Accessory::Image picture;
    picture.width = picture.height = 2;
    picture.pixels = {1, 2, 3, 4};
    const VKDialogContent box = model.content(picture);
    EXPECT_EQ(box.title, "Pair with iPhone");
    EXPECT_EQ(
        box.message,
        "Scan this with your iPhone camera, or in Quillmar on the phone, tap Open (+) \u2192 "
        "\u201CPair with your computer\u201D and type the code.\n\nDocuments you read on this "
        "computer then follow you to your iPhone, at the exact page, and your phone reading "
        "position comes back here.");
    EXPECT_EQ(box.confirm, "Copy Code");
    EXPECT_EQ(box.cancelTitle(), "Done");
    EXPECT_FALSE(box.guarded()) << "Return copies the code";
    EXPECT_EQ(box.keys().returnKey, VKDialogKeys::Button::confirm);
    ASSERT_TRUE(box.accessory);
    ASSERT_TRUE(box.accessory->image);
    EXPECT_EQ(box.accessory->image->pixels, picture.pixels);
    EXPECT_EQ(box.accessory->text, "K7M2-P9QX");
    EXPECT_EQ(box.accessory->textSize, 26);
    EXPECT_TRUE(box.accessory->textBold);
    EXPECT_TRUE(box.accessory->textMonospace);
    EXPECT_FALSE(model.content(std::nullopt).accessory->image) << "no picture, no image";

    EXPECT_EQ(model.clipboardText(VKDialogResult::confirmed(std::nullopt)), "K7M2-P9QX");
    EXPECT_EQ(model.clipboardText(VKDialogResult::canceled()), std::nullopt);
}

// The parent is only compared, never dereferenced, so the address of an int will do for a window.
TEST(PairSheetDialog, TheMenuCommandReachesTheInstalledPresenterWithItsParent) {
    PairSheetModel::presenter = nullptr;
    int window = 0;
    EXPECT_FALSE(PairSheetModel::show(&window)) << "nothing to show it with";
    std::vector<void *> parents;
    PairSheetModel::presenter = [&](void *parent) { parents.push_back(parent); };
    EXPECT_TRUE(PairSheetModel::show(&window));
    EXPECT_EQ(parents, std::vector<void *>{&window});
    // There is no fixture here to reset the static presenter, and the callback refers to the local
    // parents vector, so it has to go before that vector does.
    PairSheetModel::presenter = nullptr;
}

} // namespace
