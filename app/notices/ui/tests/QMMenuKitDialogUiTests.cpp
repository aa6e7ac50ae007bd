// The adapter's dialogs over the real kit: the person presses Return or a
// button in the running dialog, and the adapter turns the kit's answer into
// its own.
#include "app/notices/QMMenuKit.h"
#include "app/notices/ui/QuillmarNoticeUi.h"
#include "menukit/ui/tests/UiTestUtil.h"
#include "menukit/ui/VKDialog.h"

using namespace kittest;
namespace pg = platform::gtk;
using Slot = VKDialogCardModel::Slot;

namespace {

// Acts on the dialog once it is on screen and key.
void whenShown(std::function<void(VKDialogCard*)> act) {
    VKDialog::setShownHook([act](GtkWindow* panel) {
        pumpUntil([&] { return pg::isKey(panel); });
        pump();
        act(cardIn(panel));
    });
}

} // namespace

TEST(QMMenuKitDialogs, AnswersFromTheRealKit) {
    QM_REQUIRE_DISPLAY();
    if (!qmtest::gtk::canSynthesizeInput()) GTEST_SKIP() << "needs synthetic input";
    QuillmarNoticeUi::install();
    GtkWindow* parent = parentWindow({300, 200, 800, 500});

    whenShown([](VKDialogCard*) { qmtest::gtk::pressKey(GDK_KEY_Return); });
    EXPECT_FALSE(QMMenuKit::confirm("Move \u201CLease.pdf\u201D to the Trash?", "It can be restored.", "Move to Trash",
                                    "Cancel", true, false, parent))
        << "Return goes to cancel in a destructive box";

    whenShown([](VKDialogCard* card) { clickButton(card, Slot::confirm); });
    EXPECT_TRUE(QMMenuKit::confirm("Move \u201CLease.pdf\u201D to the Trash?", "It can be restored.", "Move to Trash",
                                   "Cancel", true, false, parent))
        << "only the confirm button confirms it";

    whenShown([](VKDialogCard* card) { clickButton(card, Slot::cancel); });
    // Cancelling gives no value at all, which a caller can tell apart from the empty string
    // confirmed in the next case.
    EXPECT_EQ(QMMenuKit::prompt("Rename", "The file stays in its folder.", "Rename", "File name", "Lease.pdf", parent),
              std::nullopt);

    whenShown([](VKDialogCard*) { qmtest::gtk::pressKey(GDK_KEY_Return); });
    EXPECT_EQ(QMMenuKit::prompt("Rename", "The file stays in its folder.", "Rename", "File name", "", parent),
              std::optional<std::string>(""))
        << "confirmed with an empty field";

    whenShown([](VKDialogCard*) { qmtest::gtk::pressKey(GDK_KEY_Return); });
    // There is no answer to compare; the step passes when Return closes the box and the call comes
    // back.
    QMMenuKit::notice("Could not save", "The file is locked by another app.", parent);

    // The hook is shared by all dialogs, so it is cleared before another test opens one.
    VKDialog::setShownHook(nullptr);
    qmtest::gtk::destroy(parent);
}
