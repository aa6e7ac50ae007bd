// The pair sheet from the real menu bar of a real review window under the
// virtual display, over an in-memory secret store: Quillmar ▸ Pair with
// iPhone… opens the kit's dialog over the window; the QR picture on screen
// scans as the pair URL of the stored code; "Copy Code" leaves the grouped
// code on the clipboard, "Done" closes without copying. A store that cannot
// keep a new code gets the could-not-save sheet with no QR picture; a keyring
// that asks for its password first does not hold the application, and the
// sheet follows with the code it kept. Pictures
// of the sheet, light and dark, are written to the test's folder (and copied
// where QMTEST_RENDER_DIR points) for a person to look at.
#include "app/accounts/pairing/MacPairBeacon.h"
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/ui/PairSheet.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "menukit/ui/VKDialog.h"
#include "menukit/ui/VKDialogCard.h"
#include "platform/Appearance.h"
#include "platform/FileIO.h"
#include "platform/gtk/Windows.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/PdfFixture.h"

#include "PairQRDecode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;
using Slot = VKDialogCardModel::Slot;

namespace {

// What the person does once the sheet is on screen and has the keyboard.
struct PairSheetVisit {
    std::string shotName;      // the picture's file name, without ".png"
    std::optional<Slot> press; // the button clicked
    // Filled in while the sheet shows.
    GtkWindow *panel = nullptr;
    GtkWindow *parent = nullptr;
    std::optional<VKDialogContent> content;
    fs::path shot;
    bool acted = false;
};

class PairSheetDesktop : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped())
            return;
        if (!pairqrtest::haveQRReader())
            GTEST_SKIP() << "no zbarimg (zbar-tools)";
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_PAIR_CODE");
        secrets = qmtest::FakeSecretStore::install();
        PairSheet::install(&QMMenuKit::style);
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        shots = dir / "shots";
        fs::create_directories(shots);
    }
    void TearDown() override {
        VKDialog::setShownHook({});
        PairSheetModel::presenter = nullptr;
        MenuBarDesktopTest::TearDown();
    }

    // Opens the sheet from the application menu and acts on it as `visit`
    // says; true once the sheet has answered.
    bool visitSheet(PairSheetVisit &visit) {
        // Static: the timer may outlive a test that failed early.
        static PairSheetVisit *current = nullptr;
        static fs::path folder;
        static int waits = 0;
        current = &visit;
        folder = shots;
        VKDialog::setShownHook([](GtkWindow *panel) {
            current->panel = panel;
            g_object_add_weak_pointer(G_OBJECT(panel),
                                      reinterpret_cast<gpointer *>(&current->panel));
            current->parent = gtk_window_get_transient_for(panel);
            waits = 0;
            g_timeout_add(
                100,
                [](gpointer) -> gboolean {
                    PairSheetVisit *v = current;
                    if (!v || !v->panel)
                        return G_SOURCE_REMOVE;
                    if (!gtk_window_is_active(v->panel) && ++waits < 100)
                        return G_SOURCE_CONTINUE;
                    qmtest::gtk::pump();
                    VKDialogCard *card = VKDialogCard::from(gtk_window_get_child(v->panel));
                    if (card)
                        v->content = card->model().content();
                    if (auto png = qmtest::gtk::widgetPng(GTK_WIDGET(v->panel))) {
                        v->shot = folder / (v->shotName + ".png");
                        platform::FileIO::writeAtomic(v->shot, *png);
                    }
                    if (card && v->press) {
                        auto f = card->buttonFrameInView(*v->press);
                        double x = 0, y = 0;
                        if (f &&
                            qmtest::gtk::rootPoint(card->canvas(), f->midX(), f->midY(), &x, &y))
                            qmtest::gtk::clickAt(x, y);
                    } else {
                        qmtest::gtk::pressKey(GDK_KEY_Escape);
                    }
                    v->acted = true;
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        });
        const size_t before = ran.size();
        const bool clicked =
            focus(windowOf(wc)) && clickLabel("Quillmar") && clickLabel("Pair with iPhone\u2026");
        const bool answered = clicked && pumpUntil([&] { return visit.acted && !visit.panel; }, 30);
        VKDialog::setShownHook({});
        current = nullptr;
        if (!visit.shot.empty()) {
            std::cout << "pair sheet picture: " << visit.shot.string() << std::endl;
            if (const char *out = std::getenv("QMTEST_RENDER_DIR"))
                fs::copy_file(visit.shot, fs::path(out) / visit.shot.filename(),
                              fs::copy_options::overwrite_existing);
        }
        return answered && ran.size() > before && ran.back() == "showPairSheet";
    }

    std::optional<std::string> clipboardText() {
        struct Read {
            bool done = false;
            std::optional<std::string> text;
        };
        // Held by the callback too, so a read that answers late finds it.
        auto *read = new std::shared_ptr<Read>(std::make_shared<Read>());
        std::shared_ptr<Read> mine = *read;
        GdkClipboard *board = gdk_display_get_clipboard(gdk_display_get_default());
        gdk_clipboard_read_text_async(
            board, nullptr,
            [](GObject *source, GAsyncResult *result, gpointer data) {
                auto *held = static_cast<std::shared_ptr<Read> *>(data);
                if (char *text =
                        gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr)) {
                    (*held)->text = text;
                    g_free(text);
                }
                (*held)->done = true;
                delete held;
            },
            read);
        pumpUntil([&] { return mine->done; }, 5);
        return mine->text;
    }
    void setClipboard(const std::string &text) {
        gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), text.c_str());
    }
    std::optional<std::vector<std::string>> scanned(const PairSheetVisit &visit) {
        if (visit.shot.empty())
            return std::nullopt;
        return pairqrtest::readQRCodes(visit.shot);
    }

    std::unique_ptr<qmtest::FakeSecretStore> secrets;
    fs::path shots;
};

TEST_F(PairSheetDesktop, TheMenuOpensTheSheetWhoseQRScansAndCopyCodeCopiesTheGroupedCode) {
    ASSERT_TRUE(PairCode::adopt("K7M2P9QX"));
    ASSERT_TRUE(openDoc(qmtest::PdfFixture::pages(1).write(dir / "Brief.pdf")));
    setClipboard("before");

    PairSheetVisit light{"pair-sheet-light", Slot::confirm};
    ASSERT_TRUE(visitSheet(light));
    EXPECT_EQ(light.parent, windowOf(wc)) << "the sheet sits over the review window";
    ASSERT_TRUE(light.content);
    EXPECT_EQ(light.content->title, "Pair with iPhone");
    EXPECT_EQ(light.content->confirm, "Copy Code");
    EXPECT_EQ(light.content->cancelTitle(), "Done");
    ASSERT_TRUE(light.content->accessory);
    EXPECT_EQ(light.content->accessory->text, "K7M2-P9QX");
    EXPECT_EQ(scanned(light), std::vector<std::string>{"quillmar://pair?code=K7M2P9QX"})
        << light.shot;
    EXPECT_EQ(clipboardText(), "K7M2-P9QX");
    EXPECT_EQ(MacPairBeacon::read(), "K7M2P9QX") << "opening published the code";

    // Dark, and "Done": the sheet goes and the clipboard keeps what it had.
    qmtest::gtk::setDesktopColorScheme("prefer-dark");
    ASSERT_TRUE(pumpUntil([] { return platform::appearance().isDark(); }, 10));
    setClipboard("before");
    PairSheetVisit dark{"pair-sheet-dark", Slot::cancel};
    ASSERT_TRUE(visitSheet(dark));
    EXPECT_EQ(scanned(dark), std::vector<std::string>{"quillmar://pair?code=K7M2P9QX"})
        << dark.shot;
    EXPECT_EQ(clipboardText(), "before");
    EXPECT_EQ(secrets->items().at({PairCode::kService, PairCode::kAccount}), "K7M2P9QX");
}

TEST_F(PairSheetDesktop, AStoreThatCannotKeepACodeGetsTheCouldNotSaveSheetWithoutAQR) {
    ASSERT_TRUE(openDoc(qmtest::PdfFixture::pages(1).write(dir / "Brief.pdf")));
    setClipboard("before");
    secrets->setFailure(platform::SecretStatus::failed);
    PairSheetVisit refused{"pair-sheet-not-saved-light", Slot::confirm};
    ASSERT_TRUE(visitSheet(refused));
    secrets->setFailure(platform::SecretStatus::ok);
    ASSERT_TRUE(refused.content);
    EXPECT_EQ(refused.content->message, PairSheetModel::kNotSaved);
    EXPECT_EQ(refused.content->confirm, "Done");
    EXPECT_FALSE(refused.content->accessory) << "no code and no QR picture";
    EXPECT_EQ(scanned(refused), std::vector<std::string>{}) << refused.shot;
    EXPECT_EQ(clipboardText(), "before");
    EXPECT_TRUE(secrets->items().empty()) << "nothing stored, nothing published";
}

TEST_F(PairSheetDesktop, TheKeyringsPasswordPromptDoesNotHoldTheApplicationAndTheSheetFollows) {
    ASSERT_TRUE(openDoc(qmtest::PdfFixture::pages(1).write(dir / "Brief.pdf")));
    // The first code is kept only after the keyring's prompt is answered; the
    // person answers it while the application goes on drawing its windows.
    std::atomic<bool> turned{false}, turnedDuringPrompt{false};
    secrets->promptBeforeNextWrite([&] {
        g_idle_add(
            [](gpointer flag) -> gboolean {
                static_cast<std::atomic<bool> *>(flag)->store(true);
                return G_SOURCE_REMOVE;
            },
            &turned);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!turned && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        turnedDuringPrompt = turned.load();
    });
    PairSheetVisit visit{"pair-sheet-after-prompt", std::nullopt};
    ASSERT_TRUE(visitSheet(visit));
    EXPECT_TRUE(turnedDuringPrompt) << "the application was held while the keyring asked";
    ASSERT_TRUE(visit.content);
    ASSERT_TRUE(visit.content->accessory) << "the sheet shows the code the keyring kept";
    const std::string kept = secrets->items().at({PairCode::kService, PairCode::kAccount});
    EXPECT_EQ(visit.content->accessory->text, PairCode::grouped(kept));
}

} // namespace
