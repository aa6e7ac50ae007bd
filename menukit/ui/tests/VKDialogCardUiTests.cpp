// The card on screen, driven by real key presses and clicks.
#include "UiTestUtil.h"

using namespace kittest;
using Slot = VKDialogCardModel::Slot;
using R = VKDialogResult;

namespace {

// A card in a plain window of its own, so that it stays on screen after it
// answers (nothing takes it down).
struct Hosted {
    // Answers pile up here instead of overwriting each other, so a second answer shows up as a
    // wrong count.
    std::vector<R> results;
    GtkWindow* window = nullptr;
    VKDialogCard* card = nullptr;

    // The card's callback holds a pointer to this object, so it has to stay where it was built for
    // as long as the window lives.
    explicit Hosted(const VKDialogContent& content) {
        GtkWidget* view = VKDialogCard::create(content, VKEnvironment{},
                                               [this](R r) { results.push_back(std::move(r)); });
        card = VKDialogCard::from(view);
        window = platform::gtk::newPanelWindow(544, int(card->fittingSize().height));
        gtk_window_set_child(window, view);
        platform::gtk::setFrame(window, {100, 100, 544, card->fittingSize().height});
        platform::gtk::makeKey(window);
        // Real key presses go to the window that is key; sent any earlier they would miss the
        // card.
        pumpUntil([&] { return platform::gtk::isKey(window); });
        pump();
    }
    ~Hosted() { qmtest::gtk::destroy(window); }
    bool fieldHasFocus() const {
        GtkWidget* f = card->fieldWidget();
        return f && gtk_widget_has_focus(f);
    }
};

const VKDialogContent::Field kField{"Name", "draft"};

} // namespace

TEST(VKDialogCardOnScreen, GuardedBoxWithFieldDeclinesOnReturnInTheField) {
    QM_REQUIRE_INPUT();
    Hosted h(VKDialogContent("Delete", "", "Delete", "Cancel", true, false, kField));
    ASSERT_TRUE(h.fieldHasFocus()) << "the field holds the first focus";
    qmtest::gtk::typeText("X");
    // The caret starts behind the initial text, so "draft" and a typed X give "draftX".
    EXPECT_EQ(h.card->model().text(), "draftX");
    qmtest::gtk::pressKey(GDK_KEY_Return);
    // The Return has already answered. This Escape checks that the card stays silent afterwards,
    // although its window is still on screen.
    qmtest::gtk::pressKey(GDK_KEY_Escape);
    ASSERT_EQ(h.results.size(), 1u);
    EXPECT_EQ(h.results[0], R::canceled());
}

TEST(VKDialogCardOnScreen, ConfirmButtonReportsTheTypedTextOnce) {
    QM_REQUIRE_INPUT();
    Hosted h(VKDialogContent("Delete", "", "Delete", "Cancel", true, false, kField));
    qmtest::gtk::typeText(" 2");
    ASSERT_TRUE(clickButton(h.card, Slot::confirm));
    // Two more attempts, by click and by key, after the first answer; neither may add a result.
    clickButton(h.card, Slot::confirm);
    qmtest::gtk::pressKey(GDK_KEY_Return);
    ASSERT_EQ(h.results.size(), 1u);
    EXPECT_EQ(h.results[0], R::confirmed("draft 2"));
}

TEST(VKDialogCardOnScreen, KeysOfPlainAndSingleButtonBoxes) {
    // Each row pairs a box with one key. The last two show that the key alone does not decide:
    // Escape confirms where there is a single button, and Return cancels a guarded box.
    QM_REQUIRE_INPUT();
    struct Case {
        const char* name;
        VKDialogContent content;
        unsigned key;
        R want;
    } cases[] = {
        {"plain field Return keeps the initial text",
         VKDialogContent("Rename", "", "OK", "Cancel", false, false, kField), GDK_KEY_Return,
         R::confirmed("draft")},
        {"plain Return confirms", VKDialogContent("Go on?"), GDK_KEY_Return, R::confirmed(std::nullopt)},
        {"plain Escape cancels", VKDialogContent("Go on?"), GDK_KEY_Escape, R::canceled()},
        {"single Escape confirms without text",
         VKDialogContent("Saved", "", "OK", std::nullopt, false, false, kField), GDK_KEY_Escape,
         R::confirmed(std::nullopt)},
        {"guarded Return cancels", VKDialogContent("Erase?", "", "Erase", "Cancel", true),
         GDK_KEY_Return, R::canceled()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A card answers only once, so every case gets a fresh one; the old window is destroyed at
        // the end of each round.
        Hosted h(c.content);
        qmtest::gtk::pressKey(c.key);
        ASSERT_EQ(h.results.size(), 1u);
        EXPECT_EQ(h.results[0], c.want);
    }
}

TEST(VKDialogCardOnScreen, TabMovesTheFocusAndSpacePressesIt) {
    QM_REQUIRE_INPUT();
    Hosted h(VKDialogContent("Rename", "", "Rename", "Cancel", false, false, kField, "Both"));
    ASSERT_TRUE(h.fieldHasFocus());
    // From the field, Tab goes to cancel and then to alternate. Two Shift-Tabs walk the same way
    // back: alternate, cancel, field.
    qmtest::gtk::pressKey(GDK_KEY_Tab);
    EXPECT_EQ(h.card->model().focus(), Slot::cancel);
    EXPECT_FALSE(h.fieldHasFocus());
    qmtest::gtk::pressKey(GDK_KEY_Tab);
    EXPECT_EQ(h.card->model().focus(), Slot::alternate);
    qmtest::gtk::pressKey(GDK_KEY_Tab, true);
    qmtest::gtk::pressKey(GDK_KEY_Tab, true);
    EXPECT_TRUE(h.fieldHasFocus()) << "Shift-Tab returns to the field";
    qmtest::gtk::typeText(" ");
    EXPECT_TRUE(h.results.empty()) << "a space typed into the field is text";
    qmtest::gtk::pressKey(GDK_KEY_Tab);
    qmtest::gtk::pressKey(GDK_KEY_Tab);
    // Focus is on alternate again after two Tabs, so this space presses the button. The earlier
    // one went into the text, hence "draft " with its trailing space below.
    qmtest::gtk::pressKey(GDK_KEY_space);
    ASSERT_EQ(h.results.size(), 1u);
    EXPECT_EQ(h.results[0], R::alternate("draft "));
}
