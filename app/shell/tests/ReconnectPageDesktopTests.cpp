// The reconnect check in the running application: a launch on another
// computer (a device record of another fingerprint) clears silently, every
// row being optional, and skips the permission guide's quiet check; Help ▸
// Check Connections… then opens the page over the real menu bar, its "Got It"
// is pressed like a person presses it, and Done writes the record.
#include "app/reconnect/QmrReconnect.h"
#include "app/reconnect/VKDeviceMove.h"
#include "app/reconnect/VKReconnectWizard.h"
#include "app/reconnect/ui/GtkReconnectDesktop.h"
#include "app/reconnect/ui/VKReconnectUi.h"
#include "app/reconnect/ui/VKReconnectView.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "platform/testing/PdfFixture.h"

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pump;
using qmtest::gtk::pumpUntil;

namespace {

constexpr const char *kReconnectTestMachine = "reconnect-test-machine-0001";

// The page widget inside the reconnect window; null when none is shown.
GtkWidget *reconnectPageIn(GtkWidget *widget) {
    if (!widget) return nullptr;
    if (VKReconnectView::layoutOf(widget)) return widget;
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget *page = reconnectPageIn(child)) return page;
    return nullptr;
}

class ReconnectPage : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped()) return;
        VKReconnectWizard::resetForTesting();
        QmrReconnect::resetForTesting();
        VKDeviceMove::setRawDeviceIDReader([] { return std::optional<std::string>(kReconnectTestMachine); });
        VKDeviceMove::setDeviceNameReader([] { return std::optional<std::string>("Test Desk"); });
        VKReconnectUi::install();
        GtkReconnectDesktop::install([this] { return fakeApp.isActive(); });
        // Signed out, never paired, no signature saved here.
        sources.signatureState = [] { return QmrReconnect::SignatureState{QmrReconnect::SignatureState::Kind::empty}; };
        services->onReconnectConfigure = [this] {
            QmrReconnect::setSources(sources);
            QmrReconnect::configure();
        };
        services->onReconnectPresentIfMoved = [] {
            QmrReconnect::presentIfMoved();
            return QmrReconnect::tookTheMove();
        };
        services->onCheckConnections = [] { VKReconnectWizard::present(true); };
    }
    void TearDown() override {
        VKReconnectWizard::finish();
        VKReconnectWizard::resetForTesting();
        QmrReconnect::resetForTesting();
        VKDeviceMove::setRawDeviceIDReader({});
        VKDeviceMove::setDeviceNameReader({});
        MenuBarDesktopTest::TearDown();
    }

    GtkWidget *page() { return reconnectPageIn(static_cast<GtkWidget *>(VKReconnectWizard::window())); }
    // Clicks the page's button titled `title` where it is on the screen.
    bool pressPageButton(const std::string &title) {
        GtkWidget *view = page();
        const auto *layout = view ? VKReconnectView::layoutOf(view) : nullptr;
        if (!layout) return false;
        for (const auto &button : layout->buttons) {
            if (button.face.title != title) continue;
            double x = 0, y = 0;
            return qmtest::gtk::rootPoint(view, button.frame.midX(), button.frame.midY(), &x, &y) &&
                   qmtest::gtk::clickAt(x, y);
        }
        return false;
    }
    std::string statusLineOf(const std::string &rowId) {
        GtkWidget *view = page();
        const auto *layout = view ? VKReconnectView::layoutOf(view) : nullptr;
        if (layout)
            for (const auto &row : layout->rows)
                if (row.content.id == rowId) return row.content.statusLine;
        return {};
    }

    QmrReconnect::Sources sources;
};

TEST_F(ReconnectPage, AMovedLaunchClearsSilentlyAndTheHelpCommandOpensThePage) {
    // The support folder came from another computer that had saved signatures.
    VKDeviceMove::save({VKDeviceMove::fingerprint("another-machine", "quillmar"), "Old Laptop", 1790000000,
                        {{"signatures", "Saved on this computer"}}},
                       "quillmar");
    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(delegate->tookTheMove);
    EXPECT_EQ(services->quietPermissionChecks, 0) << "a moved launch skips the guide's quiet check";
    const std::string here = VKDeviceMove::fingerprint(kReconnectTestMachine, "quillmar");
    ASSERT_TRUE(pumpUntil([&] {
        auto record = VKDeviceMove::load("quillmar");
        return record && record->fingerprint == here;
    }, 10)) << "every row is optional: the record is rewritten for this computer";
    EXPECT_EQ(VKDeviceMove::load("quillmar")->lastConnected.at("signatures"), "Saved on this computer");
    EXPECT_EQ(VKDeviceMove::load("quillmar")->deviceName, std::optional<std::string>("Test Desk"));
    EXPECT_EQ(VKReconnectWizard::window(), nullptr) << "no window after a silent clear";

    // Help ▸ Check Connections… over a reader window's menu bar.
    const fs::path doc = PdfFixture::pages(1).write(dir / "Lease.pdf");
    ASSERT_TRUE(openDoc(doc));
    ASSERT_TRUE(focus(windowOf(wc)));
    ASSERT_TRUE(clickLabel("Help"));
    ASSERT_TRUE(clickLabel("Check Connections…"));
    ASSERT_TRUE(pumpUntil([&] { return page() != nullptr && gtk_widget_get_mapped(page()); }, 10));
    auto *window = static_cast<GtkWindow *>(VKReconnectWizard::window());
    EXPECT_STREQ(gtk_window_get_title(window), "Connections");
    EXPECT_TRUE(ranCommand("checkConnectionsMenu"));

    // The signatures row asks; "Got It" answers it.
    ASSERT_TRUE(pumpUntil([&] {
        return statusLineOf("signatures") == "They stay on your other computer. Sign once here to save one";
    }, 10)) << statusLineOf("signatures");
    ASSERT_TRUE(pressPageButton("Got It"));
    EXPECT_TRUE(pumpUntil([&] {
        return statusLineOf("signatures") == "Sign once on this computer and Quillmar keeps it";
    }, 10)) << statusLineOf("signatures");

    // A second request brings the same window forward.
    VKReconnectWizard::present(true);
    pump();
    EXPECT_EQ(VKReconnectWizard::window(), static_cast<void *>(window));

    // Done closes the page and writes the record with the row's new label.
    ASSERT_TRUE(pressPageButton("Done"));
    ASSERT_TRUE(pumpUntil([&] { return VKReconnectWizard::window() == nullptr; }, 10));
    auto record = VKDeviceMove::load("quillmar");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fingerprint, here);
    EXPECT_EQ(record->lastConnected.at("signatures"), "Sign once on this computer and Quillmar keeps it");
    EXPECT_EQ(VKReconnectWizard::page(), VKReconnectPage::closed);
}

} // namespace
