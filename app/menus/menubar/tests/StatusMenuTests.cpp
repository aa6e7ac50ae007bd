/*
 * Checks the status item's menu as data, without a desktop: statusMenu() is compared row by row
 * through dump(), and dockMenu(), which makes the part at its top, is checked on its own.
 */
#include "app/menus/menubar/StatusMenu.h"

#include <gtest/gtest.h>

using namespace menubar;

namespace {

// The last value falls as the number rises (99 for r1, 87 for r13), so r1 ranks first whether the
// list is read in order or by that value.
std::vector<RecentItem> statusRecents(int n) {
    std::vector<RecentItem> out;
    for (int i = 1; i <= n; ++i) out.push_back({"/docs/r" + std::to_string(i) + ".pdf", false, 100.0 - i});
    return out;
}

bool exists(const std::string&) { return true; }

} // namespace

TEST(StatusMenu, TheRowsOfTheStatusItemWithTenRecentsAndNoClearMenu) {
    // Thirteen go in and ten must come out, so r11 to r13 are cut. "Open Folder…" and "New Window"
    // appear twice because the Dock part precedes the item's own rows.
    Menu menu = statusMenu({}, "Quillmar", statusRecents(13), exists);
    EXPECT_EQ(dump({menu}), R"(== (application)
  Open Folder… ->openFolder
  New Window ->newWindow
  ---
  Reload & Recache ->reloadReview
  ---
  Open Folder… ->openFolder
  New Window ->newWindow
  Open Recent
    r1.pdf ->openRecentItem(/docs/r1.pdf) {/docs/r1.pdf}
    r2.pdf ->openRecentItem(/docs/r2.pdf) {/docs/r2.pdf}
    r3.pdf ->openRecentItem(/docs/r3.pdf) {/docs/r3.pdf}
    r4.pdf ->openRecentItem(/docs/r4.pdf) {/docs/r4.pdf}
    r5.pdf ->openRecentItem(/docs/r5.pdf) {/docs/r5.pdf}
    r6.pdf ->openRecentItem(/docs/r6.pdf) {/docs/r6.pdf}
    r7.pdf ->openRecentItem(/docs/r7.pdf) {/docs/r7.pdf}
    r8.pdf ->openRecentItem(/docs/r8.pdf) {/docs/r8.pdf}
    r9.pdf ->openRecentItem(/docs/r9.pdf) {/docs/r9.pdf}
    r10.pdf ->openRecentItem(/docs/r10.pdf) {/docs/r10.pdf}
  ---
  Settings… ->showSettings
  Permissions… ->showPermissions
  Agreements Needing Attention… ->showAgreements
  Lumevaro Account ->signOutAccount
  Pair with iPhone… ->showPairSheet
  Quillmar Help ->showHelp
  About Quillmar ->showAbout
  ---
  Quit Quillmar ->terminate
)");
    // Index 7 is "Open Recent": two Dock rows, a separator, the reload row, a separator and two
    // more rows come before it.
    EXPECT_EQ(statusMenu({}, "Quillmar", {}, exists).items[7].submenu->items[0].title, "No Recent Items");
}

TEST(StatusMenu, TheDocumentBlockComesFirstWithoutKeys) {
    MenuItem header;
    header.title = "Brief.pdf";
    header.enabled = false;
    header.mods = kNoMods;
    MenuItem reveal;
    reveal.title = "Show in File Manager";
    reveal.action = "revealCurrentDoc";
    reveal.key = "r";
    reveal.mods = kCommand | kShift;
    auto items = dockMenu({header, reveal});
    // Two block rows, a separator and the two fixed items.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[1].key, "");
    EXPECT_EQ(items[1].mods, kNoMods);
    EXPECT_TRUE(items[2].isSeparator());
    EXPECT_EQ(items[3].action, "openFolder");
    EXPECT_EQ(items[4].action, "newWindow");
    // Without a front document only the two fixed items.
    ASSERT_EQ(dockMenu({}).size(), 2u);
}
