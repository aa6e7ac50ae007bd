// The reconnect page's layout and its still renders in both appearances.
#include "app/reconnect/VKReconnectPlaceholder.h"
#include "app/reconnect/VKReconnectWizard.h"
#include "app/reconnect/ui/VKDrawnButton.h"
#include "app/reconnect/ui/VKReconnectSymbols.h"
#include "app/reconnect/ui/VKReconnectUi.h"
#include "app/reconnect/ui/VKReconnectView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using Trailing = VKReconnectViewContent::Row::Trailing;

const VKColor kViewAccent{0.20, 0.42, 0.86, 1};

// The check answers at once from its own copy of the status, so one refresh settles the row.
// Without a status the item gets no check, and the layout test expects such a row to keep its
// spinner.
VKReconnectItem reconnectViewRow(std::string id, std::string title, std::string symbol,
                                 std::optional<std::string> group,
                                 std::optional<VKReconnectStatus> status) {
    VKReconnectItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.systemImage = std::move(symbol);
    item.group = std::move(group);
    item.isOptional = true;
    if (status)
        item.check = [s = *status](VKReconnectItem::StatusDone done) { done(s); };
    // Calls back inside the call, so running this fix never leaves the row in progress. The test
    // of a running fix replaces this action for that reason.
    item.action = [](VKReconnectItem::Done done) { done(); };
    return item;
}

// Four rows like the application's: connected, two needing a fix (one with
// a status-dependent title) and one still being read.
std::shared_ptr<VKReconnectModel> reconnectViewModel(std::optional<std::string> movedFrom) {
    // The tests address these rows by position, 0 to 3, and the groups must stay adjacent: rows 0
    // and 1 form the first section, rows 2 and 3 the second.
    std::vector<VKReconnectItem> items;
    items.push_back(reconnectViewRow("account", "Quillmar Account", "person.crop.circle", "Account",
                                     VKReconnectStatus::connected("Signed in as ada@example.com")));
    items.push_back(reconnectViewRow(
        "signing", "Signing Service", "signature", "Account",
        VKReconnectStatus::needsAction("Your sign-in ended. Sign in again on this computer")));
    auto extension = reconnectViewRow("extension", "File Manager Extension", "folder",
                                      "Permissions", VKReconnectStatus::needsAction());
    // Ignores the status it is given, so the button's title is "Turn On" rather than the default
    // one.
    extension.labelFor = [](const VKReconnectStatus &) { return std::string("Turn On"); };
    items.push_back(extension);
    items.push_back(
        reconnectViewRow("calendar", "Google Calendar", "calendar", "Permissions", std::nullopt));
    auto model = std::make_shared<VKReconnectModel>(VKReconnectProduct{"Quillmar", "quillmar"},
                                                    items, std::move(movedFrom));
    // The three checks answer during this call, so callers can lay the model out straight away
    // without running a main loop.
    model->refresh();
    return model;
}

// An unset and an empty QM_TEST_SHOTS are treated alike and fall back to the temporary directory.
// Creating a folder that already exists is fine; a real failure throws and so fails the test.
std::filesystem::path reconnectViewShotsDir() {
    std::filesystem::path dir;
    if (const char *out = std::getenv("QM_TEST_SHOTS"); out && *out)
        dir = std::filesystem::path(out) / "reconnect";
    else
        dir = std::filesystem::temp_directory_path() / "qm-reconnect-shots";
    std::filesystem::create_directories(dir);
    return dir;
}

// Takes a point of the page and reads its RGBA bytes. Stills have two pixels to a point and rows
// packed without padding: on a 1080-pixel-wide still, (0.5, 0.5) is pixel (1, 1), at byte (1 ×
// 1080 + 1) × 4 = 4324. There is no bounds check, so the point must lie inside the image.
std::array<int, 4> reconnectViewPixel(const VKReconnectStill &still, double x, double y) {
    const int px = int(x * 2), py = int(y * 2);
    const std::uint8_t *p =
        still.rgba.data() + (std::size_t(py) * std::size_t(still.pixelWidth) + std::size_t(px)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool reconnectViewNear(int a, double b) {
    return std::abs(a - b * 255) <= 3;
}

} // namespace

// Checks geometry only, with nothing rendered. The counts are asserted fatally before the indexing
// that depends on them.
TEST(ReconnectView, LaysOutRowsWithTheirTrailingControls) {
    auto model = reconnectViewModel(std::nullopt);
    const auto layout =
        VKReconnectViewLayout::of(*model, VKReconnectContrast::fixed(kViewAccent), false);
    EXPECT_EQ(layout.content.title, "Connections");
    EXPECT_EQ(layout.size.width, 540);
    ASSERT_EQ(layout.rows.size(), 4u);
    EXPECT_EQ(layout.rows[0].content.trailing, Trailing::connected);
    EXPECT_EQ(layout.rows[1].content.trailing, Trailing::button);
    EXPECT_EQ(layout.rows[2].content.trailing, Trailing::button);
    EXPECT_EQ(layout.rows[3].content.trailing, Trailing::spinner);
    // Two fix buttons, then Done at the trailing edge, 24 in.
    ASSERT_EQ(layout.buttons.size(), 3u);
    EXPECT_EQ(layout.buttons[0].rowId, "signing");
    EXPECT_EQ(layout.buttons[1].face.title, "Turn On");
    EXPECT_TRUE(layout.done().isDone());
    // Done's right edge is at 516, the same 24-point inset that the rows' icons keep on the left.
    EXPECT_DOUBLE_EQ(layout.done().frame.maxX(), 540 - 24);
    // The page ends 20 points below Done, rounded up to a whole point so that the window and the
    // bitmap get a whole size.
    EXPECT_DOUBLE_EQ(layout.size.height, std::ceil(layout.done().frame.maxY() + 20));
    // A button's label area is at least 64 wide and the face adds 28, so 92 is the minimum; a
    // wider label may exceed it.
    EXPECT_GE(layout.done().frame.width, 64 + 28);
    // Headers: none above the first, 18 above the second; the last row of a
    // section has no divider.
    ASSERT_EQ(layout.headers.size(), 2u);
    // The group is given as "Account"; the layout upper-cases it for the header.
    EXPECT_EQ(layout.headers[0].text, "ACCOUNT");
    EXPECT_FALSE(layout.rows[1].divider);
    EXPECT_TRUE(layout.rows[0].divider);
    EXPECT_DOUBLE_EQ(layout.headers[1].frame.y, layout.rows[1].frame.maxY() + 18);
    // Rows: the tile is 36 square at the sections' leading inset; the button
    // sits inside its row at the trailing edge.
    for (const auto &row : layout.rows) {
        EXPECT_DOUBLE_EQ(row.icon.width, 36);
        EXPECT_DOUBLE_EQ(row.icon.x, 24);
        // 516 is 540 less the 24 inset. The tiny allowance here and in the next check absorbs
        // floating-point error from adding up frames.
        EXPECT_LE(row.trailing.maxX(), 516.0001);
        EXPECT_GE(row.trailing.y, row.frame.y + 14 - 0.0001);
        // A gap of at least 14 keeps a long title from running under the control.
        EXPECT_LE(row.title.maxX(), row.trailing.x - 14);
    }
    // buttonAt() answers an index into buttons, not into rows: 0 is the "signing" button although
    // it sits in row 1.
    EXPECT_EQ(layout.buttonAt(layout.buttons[0].frame.midX(), layout.buttons[0].frame.midY()), 0);
    EXPECT_EQ(layout.buttonAt(1, 1), -1);
}

TEST(ReconnectView, WelcomeBackTitleAndTallerSubtitle) {
    auto plain = reconnectViewModel(std::nullopt);
    // A long name makes the subtitle wrap to more lines; it is never cut.
    auto moved = reconnectViewModel(
        std::string("Test User\u2019s MacBook Air from the upstairs study by the window"));
    // An empty name is not the same as no name: it still selects the "Welcome back" title, but
    // with nothing to mention the subtitle stays the plain one.
    auto unnamed = reconnectViewModel(std::string());
    const auto a =
        VKReconnectViewLayout::of(*plain, VKReconnectContrast::fixed(kViewAccent), false);
    const auto b =
        VKReconnectViewLayout::of(*moved, VKReconnectContrast::fixed(kViewAccent), false);
    const auto c =
        VKReconnectViewLayout::of(*unnamed, VKReconnectContrast::fixed(kViewAccent), false);
    EXPECT_EQ(b.content.title, "Welcome back");
    EXPECT_EQ(c.content.title, "Welcome back");
    EXPECT_EQ(c.content.subtitle, a.content.subtitle);
    // The page grows by exactly the subtitle's extra height.
    EXPECT_GT(b.subtitle.height, a.subtitle.height);
    // Both heights are rounded up to whole points, so their difference can be off by less than
    // one. Heights of 600.2 and 633.9 would become 601 and 634, a growth of 33 against the
    // subtitle's 33.7.
    EXPECT_NEAR(b.size.height - a.size.height, b.subtitle.height - a.subtitle.height, 1.0);
}

TEST(ReconnectView, RowBeingFixedShowsSpinnerNotButton) {
    auto model = reconnectViewModel(std::nullopt);
    // A fix that has not called back yet.
    VKReconnectItem::Done pending;
    // This is a copy, so changing the action does not reach the existing model; a new model has to
    // be built from the changed items.
    auto items = model->items();
    // Keeps the callback instead of calling it, which holds the fix in progress. The capture is by
    // reference, so pending must still exist when run() is called.
    items[1].action = [&pending](VKReconnectItem::Done done) { pending = std::move(done); };
    model = std::make_shared<VKReconnectModel>(model->product(), items, std::nullopt);
    model->refresh();
    model->run(model->items()[1]);
    const auto layout =
        VKReconnectViewLayout::of(*model, VKReconnectContrast::fixed(kViewAccent), true);
    EXPECT_EQ(layout.rows[1].content.trailing, Trailing::spinner);
    // The link is checked from both sides: the row points at no button, and no button names the
    // row. A leftover button could otherwise still be clicked or reached with Tab.
    EXPECT_EQ(layout.rows[1].button, -1);
    for (const auto &button : layout.buttons)
        EXPECT_NE(button.rowId, "signing");

    const auto still =
        VKReconnectUi::renderer().page(*model, VKReconnectContrast::fixed(kViewAccent), true);
    ASSERT_TRUE(still);
    // Where the button's fill would be, only the page ground shows (the
    // spinner is 24 wide at the trailing edge; the button was wider).
    const auto &row = layout.rows[1];
    // The trailing frame now belongs to the spinner, so 20 points left of it is outside the
    // spinner yet within the space the wider button would fill.
    const auto p = reconnectViewPixel(*still, row.trailing.x - 20, row.trailing.midY());
    EXPECT_TRUE(reconnectViewNear(p[0], 0.16) && reconnectViewNear(p[1], 0.16) &&
                reconnectViewNear(p[2], 0.16));
    // Proves that run() reached the action; calling an empty callback would throw.
    ASSERT_TRUE(pending);
    pending();
}

TEST(ReconnectView, RendersBothAppearancesWithoutPlaceholdersAndWithAccentDone) {
    const auto renderer = VKReconnectUi::renderer();
    const auto dir = reconnectViewShotsDir();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        auto model = reconnectViewModel(std::string("Test User\u2019s MacBook Air"));
        const auto accent = VKReconnectContrast::fixed(kViewAccent);
        const auto still = renderer.page(*model, accent, dark);
        ASSERT_TRUE(still);
        // 540 points at two pixels each.
        EXPECT_EQ(still->pixelWidth, 1080);
        EXPECT_DOUBLE_EQ(still->pointWidth, 540);
        EXPECT_EQ(still->rgba.size(),
                  std::size_t(still->pixelWidth) * std::size_t(still->pixelHeight) * 4);
        EXPECT_EQ(VKReconnectPlaceholder::placeholderPixels(still->bitmap()), 0);

        // Built from the same model, accent and appearance as the still, so its frames can be used
        // to find pixels in it.
        const auto layout = VKReconnectViewLayout::of(*model, accent, dark);
        // Done's fill, at a point of it clear of its label.
        const auto &done = layout.done().frame;
        // Half the height down keeps the sample away from the button's corners.
        const auto fill = reconnectViewPixel(*still, done.x + 5, done.midY());
        EXPECT_TRUE(reconnectViewNear(fill[0], kViewAccent.red) &&
                    reconnectViewNear(fill[1], kViewAccent.green) &&
                    reconnectViewNear(fill[2], kViewAccent.blue))
            << fill[0] << "," << fill[1] << "," << fill[2];
        // The ground at every edge.
        const double g = dark ? 0.16 : 0.98;
        // Points one pixel inside the corners: 0.5 maps to pixel 1, and 539 to 1078 of 0..1079.
        // The alpha check shows that the ground is opaque right up to there.
        for (const auto &[x, y] :
             std::vector<std::pair<double, double>>{{0.5, 0.5},
                                                    {539, 0.5},
                                                    {0.5, layout.size.height - 1},
                                                    {539, layout.size.height - 1}}) {
            const auto p = reconnectViewPixel(*still, x, y);
            EXPECT_TRUE(reconnectViewNear(p[0], g) && reconnectViewNear(p[3], 1.0));
        }
        // The connected mark's green disc.
        const auto &mark = layout.rows[0].trailing;
        const auto green = reconnectViewPixel(*still, mark.midX() - 7, mark.midY());
        EXPECT_TRUE(reconnectViewNear(green[0], 0.2) && reconnectViewNear(green[1], 0.66) &&
                    reconnectViewNear(green[2], 0.33));

        // The expectations above do not stop the test, so the picture is saved for viewing even
        // when a colour is wrong.
        std::ofstream(dir / (dark ? "reconnect-dark.png" : "reconnect-light.png"), std::ios::binary)
            << still->png;
        // A PNG starts with one non-text byte followed by these three letters.
        EXPECT_EQ(still->png.substr(1, 3), "PNG");
    }
}

TEST(ReconnectView, DrawnButtonStillIsPaddedOnWhite) {
    const VKColor fill{0.1, 0.2, 0.5, 1};
    const auto still = VKReconnectUi::renderer().drawnButton("Allow", fill, {1, 1, 1, 1}, 64);
    ASSERT_TRUE(still);
    const VKDrawnButton face{"Allow", fill, {1, 1, 1, 1}, 64};
    EXPECT_DOUBLE_EQ(face.size().height, 28);
    EXPECT_DOUBLE_EQ(face.size().width, 64 + 28); // "Allow" is narrower than 64
    // The still adds a margin of 20 on each side: 92 + 40 = 132 wide and 28 + 40 = 68 high.
    EXPECT_DOUBLE_EQ(still->pointWidth, face.size().width + 40);
    EXPECT_DOUBLE_EQ(still->pointHeight, 68);
    const auto corner = reconnectViewPixel(*still, 2, 2);
    EXPECT_EQ(corner, (std::array<int, 4>{255, 255, 255, 255}));
    // Skips the 20-point margin, then goes 4 into the face and half way down its height of 28.
    const auto inside = reconnectViewPixel(*still, 20 + 4, 20 + 14);
    EXPECT_TRUE(reconnectViewNear(inside[0], 0.1) && reconnectViewNear(inside[1], 0.2) &&
                reconnectViewNear(inside[2], 0.5));
}

TEST(ReconnectView, SymbolsAlwaysDrawSomething) {
    // Each symbol of the page, and a name the table does not know, leaves ink
    // in its box (an icon of the theme or the drawn fallback).
    for (const char *symbol : {"link", "person.crop.circle", "signature", "folder", "calendar",
                               "laptopcomputer", "arrow.right", "sparkle", "no.such.symbol"}) {
        SCOPED_TRACE(symbol);
        // A new image surface is fully transparent, so whatever alpha is found later was left by
        // paint().
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
        cairo_t *cr = cairo_create(surface);
        VKReconnectSymbols::paint(cr, symbol, {2, 2, 36, 36}, {0, 0, 0, 1});
        cairo_destroy(cr);
        // Cairo must finish pending drawing before the pixel bytes are read directly.
        cairo_surface_flush(surface);
        const unsigned char *data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int inked = 0;
        // Counts pixels more than half covered. Rows are stepped by the stride, which may be
        // longer than 40 × 4, and byte 3 is the alpha of an ARGB32 pixel on a little-endian
        // machine.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                inked += data[y * stride + x * 4 + 3] > 128;
        EXPECT_GT(inked, 20);
        // The limit is 1200 pixels. A solid 36 × 36 box would ink 1296 and fail.
        EXPECT_LT(inked, 40 * 40 * 3 / 4); // a shape, not a filled square
        cairo_surface_destroy(surface);
    }
    EXPECT_EQ(VKReconnectSymbols::iconName("no.such.symbol"), VKReconnectSymbols::iconName("link"));
}

TEST(ReconnectView, InstalledRendererDrivesTheWindowshot) {
    // The controller's windowshot through the renderer install() hands over:
    // both appearances render, pass the placeholder check and are written.
    VKReconnectWizard::resetForTesting();
    VKReconnectUi::install();
    VKReconnectWizard::configure(VKReconnectProduct{"Quillmar", "quillmar"},
                                 VKReconnectContrast::fixed(kViewAccent), {});
    // The windowshot uses the same file names as the render test, so it gets its own subfolder to
    // avoid overwriting those pictures.
    const auto dir = reconnectViewShotsDir() / "windowshot";
    EXPECT_EQ(VKReconnectWizard::runWindowshotCLI(dir.string(), std::nullopt, std::nullopt), 0);
    // A missing file makes file_size() throw, which also fails the test; the size limit catches
    // files that are nearly empty.
    for (const char *name : {"reconnect-light.png", "reconnect-dark.png"})
        EXPECT_GT(std::filesystem::file_size(dir / name), 1000u) << name;
    VKReconnectWizard::resetForTesting();
}
