/*
 * Checks how a dialog's content turns into key rules and how dialog results compare. Each row of
 * the main table builds a content, and one loop compares the cancel title and the keys it yields,
 * then repeats the keys check on a copy that has a text field. The other tests pin down the
 * constructor's defaults, show that the keys follow the shape of the box and not its wording, and
 * keep apart results that differ in kind or text.
 */
#include "menukit/VKDialogContent.h"

#include <gtest/gtest.h>

using B = VKDialogKeys::Button;
using F = VKDialogKeys::Focus;

namespace {
const VKDialogResult kCanceled = VKDialogResult::canceled();
// Held by the keys of a box without a cancel title; the rows with a cancel title expect kCanceled
// in the same place.
const VKDialogResult kConfirmedNoText = VKDialogResult::confirmed(std::nullopt);
const VKDialogContent::Field kDraftField{"Name", "draft"};
} // namespace

// The three kinds of box, each with and without a field.
TEST(VKDialogContent, KeysOfTheThreeKindsOfBox) {
    struct Case {
        const char* name;
        VKDialogContent content;
        // The title the box ends up with, which can differ from its cancel field: an alternate,
        // destructive or cautious box with no cancel of its own gets "Cancel". An empty title
        // stays empty and still counts as a cancel.
        std::optional<std::string> cancelTitle;
        VKDialogKeys keys; // focus as without a field
    } cases[] = {
        {"single-button", VKDialogContent("T", "", "OK", std::nullopt), std::nullopt,
         {false, B::confirm, kConfirmedNoText, F::confirm, B::confirm}},
        {"plain by default cancel", VKDialogContent("T", "M"), "Cancel",
         {true, B::confirm, kCanceled, F::confirm, B::confirm}},
        {"plain by alternate", VKDialogContent("T", "", "OK", std::nullopt, false, false, std::nullopt, "Other"),
         "Cancel", {true, B::confirm, kCanceled, F::confirm, B::confirm}},
        {"plain with empty cancel", VKDialogContent("T", "", "OK", ""), "",
         {true, B::confirm, kCanceled, F::confirm, B::confirm}},
        {"destructive without cancel",
         VKDialogContent("T", "", "OK", std::nullopt, true), "Cancel",
         {true, B::cancel, kCanceled, F::cancel, B::cancel}},
        {"cautious only", VKDialogContent("T", "", "OK", std::nullopt, false, true), "Cancel",
         {true, B::cancel, kCanceled, F::cancel, B::cancel}},
        {"destructive and cautious",
         VKDialogContent("T", "", "OK", std::nullopt, true, true), "Cancel",
         {true, B::cancel, kCanceled, F::cancel, B::cancel}},
        {"destructive keeps its own cancel",
         VKDialogContent("T", "", "OK", "Keep Editing", true, false, std::nullopt, "Save"),
         "Keep Editing", {true, B::cancel, kCanceled, F::cancel, B::cancel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.content.cancelTitle(), c.cancelTitle);
        EXPECT_EQ(c.content.keys(), c.keys);
        // Either flag alone is enough. The rows with a flag are also the ones whose Return and
        // first focus move from confirm to cancel.
        EXPECT_EQ(c.content.guarded(), c.content.destructive || c.content.cautious);

        VKDialogContent withField = c.content;
        withField.field = kDraftField;
        VKDialogKeys want = c.keys;
        want.focus = F::field; // any box with a field starts in the field
        EXPECT_EQ(withField.keys(), want);
        // On the destructive and cautious rows both are cancel, so adding a field does not bring
        // confirm back to Return.
        EXPECT_EQ(withField.keys().fieldReturn, withField.keys().returnKey);
    }
}

TEST(VKDialogContent, DefaultsAreThoseOfAPlainOkCancelBox) {
    VKDialogContent c("Title");
    EXPECT_EQ(c.message, "");
    EXPECT_EQ(c.confirm, "OK");
    EXPECT_EQ(c.cancel, "Cancel");
    EXPECT_FALSE(c.destructive || c.cautious);
    EXPECT_FALSE(c.field);
    EXPECT_FALSE(c.alternate);
}

TEST(VKDialogContent, KeysDependOnlyOnTheShapeOfTheBox) {
    VKDialogContent a("Delete?", "One", "Delete", "Keep", true);
    VKDialogContent b("Other", "", "Go", "No", true);
    // Title, message and both button titles differ; the destructive flag and the presence of a
    // cancel are the same.
    EXPECT_EQ(a.keys(), b.keys());
    // Recomputed from the current fields: a changed content yields its new rules.
    b.destructive = false;
    EXPECT_EQ(b.keys().returnKey, B::confirm);
    b.cancel.reset();
    // This works only because b is plain by now: on a destructive or cautious box the default
    // title would step in for the missing one.
    EXPECT_FALSE(b.keys().hasCancel);
}

TEST(VKDialogResult, EqualityKeepsAbsentAndEmptyTextApart) {
    EXPECT_NE(VKDialogResult::confirmed(std::nullopt), VKDialogResult::confirmed(""));
    EXPECT_NE(VKDialogResult::confirmed("a"), VKDialogResult::alternate("a"));
    EXPECT_NE(VKDialogResult::confirmed("a"), VKDialogResult::confirmed("b"));
    EXPECT_EQ(VKDialogResult::alternate("a"), VKDialogResult::alternate("a"));
    // A result that was never set therefore reads as a cancellation, not as a confirmation.
    EXPECT_EQ(VKDialogResult::canceled(), VKDialogResult{});
    EXPECT_NE(VKDialogResult::canceled(), VKDialogResult::confirmed(std::nullopt));
}
