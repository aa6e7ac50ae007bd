/*
 * Drives the dialog card's model with keys, presses and focus changes, without a view, and checks
 * what it reports, which buttons it offers and where focus goes. Small builders supply the single,
 * plain and guarded boxes, and withField() adds a text field to one of them. Most tests wrap the
 * model in a Card, which calls appear() and collects the results, so a missing answer and a
 * repeated one both show in the list's size.
 */
#include "menukit/VKDialogCardModel.h"

#include <gtest/gtest.h>

#include <memory>

using Slot = VKDialogCardModel::Slot;
using Kind = VKDialogCardModel::Kind;
using CardKey = VKDialogCardModel::Key;
using R = VKDialogResult;

namespace {

// Must stay where it is constructed: the callback holds this, so a copied or moved Card would
// still report into the old object's list.
struct Card {
    // Declared before the model so that the list already exists when the callback is handed over,
    // and outlives the model on destruction.
    std::vector<R> results;
    VKDialogCardModel model;
    explicit Card(VKDialogContent c)
        : model(std::move(c), [this](R r) { results.push_back(std::move(r)); }) {
        // Sets the initial text and the first focus, which the tests rely on before they send any
        // key.
        model.appear();
    }
};

const VKDialogContent::Field kField{"Name", "draft"};
// The missing cancel title gives a one-button box only while the fifth argument is false; the
// destructive case in ButtonsAndTheirLooks also passes nullopt and still expects a cancel slot.
VKDialogContent single() { return VKDialogContent("Done", "", "OK", std::nullopt); }
VKDialogContent plain() { return VKDialogContent("Rename", "", "OK", "Cancel", false, false, std::nullopt, "Both"); }
VKDialogContent guarded() { return VKDialogContent("Delete", "", "OK", "Cancel", true); }
// Takes the content by value, so the builder's result is changed and returned without touching any
// other box.
VKDialogContent withField(VKDialogContent c) {
    c.field = kField;
    return c;
}

} // namespace

// Each user action in each kind of box, with and without a field: the one
// result it reports.
TEST(VKDialogCardModel, EachActionReportsTheResultOfItsBox) {
    // Two rules stand out in the table: Escape confirms a single box but drops the field's text,
    // and Return cancels a guarded box even from the field, which leaves its confirm button as the
    // way to confirm.
    enum class Act { returnOutside, returnInField, escape, confirm, alternate, cancel };
    struct Case {
        const char* name;
        VKDialogContent content;
        Act act;
        std::optional<R> want; // none: nothing reported
    } cases[] = {
        {"single Return", single(), Act::returnOutside, R::confirmed(std::nullopt)},
        {"single Escape", single(), Act::escape, R::confirmed(std::nullopt)},
        {"single field Return", withField(single()), Act::returnInField, R::confirmed("draft")},
        {"single field Escape has no text", withField(single()), Act::escape,
         R::confirmed(std::nullopt)},
        {"single field confirm", withField(single()), Act::confirm, R::confirmed("draft")},
        {"single has no cancel button", single(), Act::cancel, std::nullopt},
        {"plain Return", plain(), Act::returnOutside, R::confirmed(std::nullopt)},
        {"plain Escape", plain(), Act::escape, R::canceled()},
        {"plain alternate", withField(plain()), Act::alternate, R::alternate("draft")},
        {"plain cancel", withField(plain()), Act::cancel, R::canceled()},
        {"plain field Return keeps the initial text", withField(plain()), Act::returnInField,
         R::confirmed("draft")},
        {"guarded Return", guarded(), Act::returnOutside, R::canceled()},
        {"guarded Escape", guarded(), Act::escape, R::canceled()},
        {"guarded field Return declines", withField(guarded()), Act::returnInField,
         R::canceled()},
        {"guarded confirm button", withField(guarded()), Act::confirm, R::confirmed("draft")},
        {"guarded has no alternate", guarded(), Act::alternate, std::nullopt},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each case, because a model reports only once.
        Card card(c.content);
        switch (c.act) {
        case Act::returnOutside:
            if (card.model.content().field) card.model.setFocus(Slot::confirm);
            card.model.handleKey(CardKey::returnKey);
            break;
        case Act::returnInField:
            // Nothing has moved the focus yet, so this also checks that appear() put it in the
            // field. A failed ASSERT leaves the whole test, and later cases do not run.
            ASSERT_EQ(card.model.focus(), Slot::field);
            card.model.handleKey(CardKey::returnKey);
            break;
        // Escape has to count as handled in each kind of box, whichever result it gives.
        case Act::escape: EXPECT_TRUE(card.model.handleKey(CardKey::escape)); break;
        case Act::confirm: card.model.press(Slot::confirm); break;
        case Act::alternate: card.model.press(Slot::alternate); break;
        case Act::cancel: card.model.press(Slot::cancel); break;
        }
        if (c.want) {
            ASSERT_EQ(card.results.size(), 1u);
            EXPECT_EQ(card.results[0], *c.want);
        } else {
            EXPECT_TRUE(card.results.empty());
            // Pressing a slot the box does not have must not use up its single report.
            EXPECT_FALSE(card.model.fired());
        }
    }
}

TEST(VKDialogCardModel, OnlyTheFirstActionReports) {
    Card card(plain());
    // This press decides the result; the four actions after it must add nothing to the list.
    card.model.press(Slot::confirm);
    card.model.press(Slot::confirm);
    EXPECT_TRUE(card.model.handleKey(CardKey::escape)) << "Escape stays handled after the answer";
    card.model.handleKey(CardKey::returnKey);
    card.model.press(Slot::alternate);
    ASSERT_EQ(card.results.size(), 1u);
    EXPECT_EQ(card.results[0], R::confirmed(std::nullopt));

    // The same rule with a key as the first action: Escape alone would cancel this box, but Return
    // has already confirmed it.
    Card keys(plain());
    keys.model.handleKey(CardKey::returnKey);
    keys.model.handleKey(CardKey::escape);
    ASSERT_EQ(keys.results.size(), 1u);
    EXPECT_EQ(keys.results[0], R::confirmed(std::nullopt));
}

TEST(VKDialogCardModel, TypedTextIsReportedExactlyAsTyped) {
    Card card(withField(plain()));
    // The two leading spaces and the trailing one must survive, so trimming in the model would
    // fail here.
    card.model.setText("  new name ");
    card.model.submitField();
    ASSERT_EQ(card.results.size(), 1u);
    EXPECT_EQ(card.results[0], R::confirmed("  new name "));

    Card empty(withField(plain()));
    empty.model.setText("");
    empty.model.press(Slot::confirm);
    // Empty text differs from nullopt, which stands for no text at all. The at() call throws when
    // nothing was reported, where an index would read past the end.
    EXPECT_EQ(empty.results.at(0), R::confirmed("")) << "an emptied field reports empty text";
}

TEST(VKDialogCardModel, ButtonsAndTheirLooks) {
    struct Case {
        const char* name;
        VKDialogContent content;
        // Order counts, since whole vectors are compared: cancel comes first, confirm last and the
        // alternate between them.
        std::vector<std::pair<Slot, Kind>> want;
        bool hiddenEscape;
    } cases[] = {
        {"single", single(), {{Slot::confirm, Kind::primary}}, true},
        {"plain with alternate", plain(),
         {{Slot::cancel, Kind::plain}, {Slot::alternate, Kind::primary}, {Slot::confirm, Kind::primary}},
         false},
        {"cautious keeps primary", VKDialogContent("T", "", "OK", "Cancel", false, true),
         {{Slot::cancel, Kind::plain}, {Slot::confirm, Kind::primary}}, true},
        {"destructive with alternate", VKDialogContent("T", "", "OK", std::nullopt, true, false, std::nullopt, "Also"),
         {{Slot::cancel, Kind::plain}, {Slot::alternate, Kind::danger}, {Slot::confirm, Kind::danger}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The null callback is enough because no action is sent; only the button list and the
        // Escape flag are read.
        VKDialogCardModel m(c.content, nullptr);
        std::vector<std::pair<Slot, Kind>> got;
        for (const auto& b : m.buttons()) got.emplace_back(b.slot, b.kind);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(m.needsHiddenEscape(), c.hiddenEscape);
    }
    VKDialogCardModel titled(VKDialogContent("T", "", "Replace", "Keep Both"), nullptr);
    EXPECT_EQ(titled.buttons().front().title, "Keep Both");
    EXPECT_EQ(titled.buttons().back().title, "Replace");
}

TEST(VKDialogCardModel, AppearSetsTextAndFirstFocusAndTabCycles) {
    // A guarded box starts on cancel, and with no field its text is empty.
    Card g(guarded());
    EXPECT_EQ(g.model.focus(), Slot::cancel);
    EXPECT_EQ(g.model.text(), "");
    g.model.handleKey(CardKey::tab);
    EXPECT_EQ(g.model.focus(), Slot::confirm);
    g.model.handleKey(CardKey::tab);
    EXPECT_EQ(g.model.focus(), Slot::cancel) << "Tab wraps around";
    // Going back from cancel, the first button, wraps to confirm, so the Return that follows is
    // sent with confirm focused and must still cancel.
    g.model.handleKey(CardKey::backTab);
    EXPECT_EQ(g.model.focus(), Slot::confirm);
    // Space presses the focused button; Return still presses the Return button.
    g.model.handleKey(CardKey::returnKey);
    ASSERT_EQ(g.results.size(), 1u);
    EXPECT_EQ(g.results[0], R::canceled());

    Card f(withField(plain()));
    EXPECT_EQ(f.model.focus(), Slot::field);
    EXPECT_EQ(f.model.text(), "draft");
    f.model.setText("changed");
    // Discards "changed", which is why the alternate result at the end of this card carries
    // "draft".
    f.model.appear();
    EXPECT_EQ(f.model.text(), "draft") << "appearing again restores the initial text";
    EXPECT_FALSE(f.model.handleKey(CardKey::space)) << "a space in the field is the field's";
    // Two steps lead from the field past cancel to the alternate button, where Space acts as a
    // press.
    f.model.handleKey(CardKey::tab);
    f.model.handleKey(CardKey::tab);
    EXPECT_EQ(f.model.focus(), Slot::alternate);
    f.model.handleKey(CardKey::space);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0], R::alternate("draft"));

    // A single box has no cancel slot, so the request leaves the focus on confirm.
    Card s(single());
    s.model.setFocus(Slot::cancel);
    EXPECT_EQ(s.model.focus(), Slot::confirm) << "a slot the box does not show takes no focus";
}

// The owner may drop the model from inside its own callback, so the model must not touch its
// members after reporting.
TEST(VKDialogCardModel, CallbackMayDestroyTheModel) {
    std::unique_ptr<VKDialogCardModel> model;
    int calls = 0;
    // The count is raised before reset(), because destroying the model may destroy this lambda and
    // its captures too.
    model = std::make_unique<VKDialogCardModel>(plain(), [&](R) {
        ++calls;
        model.reset();
    });
    model->appear();
    model->press(Slot::cancel);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(model, nullptr);
}
