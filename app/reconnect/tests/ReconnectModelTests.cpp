// The reconnect rows and model (reads, fixes, the line under each row), the
// permission rows and their symbols, the page's contrast rules, the
// placeholder detector and the page content derived from a model.
#include "app/reconnect/VKReconnectContrast.h"
#include "app/reconnect/VKReconnectItem.h"
#include "app/reconnect/VKReconnectModel.h"
#include "app/reconnect/VKReconnectPlaceholder.h"
#include "app/reconnect/VKReconnectViewContent.h"
#include "app/reconnect/VKReconnectWizard.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace C = VKReconnectContrast;
using Status = VKReconnectStatus;
using Trailing = VKReconnectViewContent::Row::Trailing;

namespace {

// A row whose check answers at once with whatever `status` holds, counting reads.
struct ScriptedRow {
    // Held by shared pointer, so items already copied into a model still see a later change to the
    // status. A test sets a new value and calls refresh to play a change in the outside world.
    std::shared_ptr<Status> status = std::make_shared<Status>(Status::checking());
    std::shared_ptr<int> reads = std::make_shared<int>(0);

    // The action finishes at once and leaves the status alone, so on its own it plays a fix that
    // did nothing. Tests that need another outcome replace it.
    VKReconnectItem item(const std::string &id, bool optional = false,
                         std::optional<std::string> group = std::nullopt) const {
        VKReconnectItem item;
        item.id = id;
        item.title = "Row " + id;
        item.isOptional = optional;
        item.group = std::move(group);
        // Captures the two pointers and not the row object. A temporary or loop-local ScriptedRow
        // may therefore be gone by the time the model runs this check.
        item.check = [status = status, reads = reads](VKReconnectItem::StatusDone done) {
            ++*reads;
            done(*status);
        };
        item.action = [](VKReconnectItem::Done done) { done(); };
        return item;
    }
};

VKReconnectProduct demoProduct() {
    return {"Demo", "demo"};
}

// The event hook is global and its callback points at this fixture, so TearDown has to clear it
// before the fixture is destroyed.
class ReconnectModelFixture : public ::testing::Test {
protected:
    std::vector<std::string> events;
    void SetUp() override {
        VKReconnectWizard::resetForTesting();
        VKReconnectWizard::onEvent() = [this](const std::string &event) {
            events.push_back(event);
        };
    }
    void TearDown() override { VKReconnectWizard::resetForTesting(); }
};

TEST_F(ReconnectModelFixture, SubtitleFollowsStatusAndHistory) {
    ScriptedRow account, optional, required;
    auto model = std::make_shared<VKReconnectModel>(demoProduct(),
                                                    std::vector{account.item("account"),
                                                                optional.item("extension", true),
                                                                required.item("pairing")},
                                                    std::nullopt);
    // The model fills in a checking status for every row when it is built, so at() finds each id
    // even before the first read.
    for (const auto &item : model->items()) {
        EXPECT_EQ(model->subtitle(item), "Checking\u2026") << item.id;
        EXPECT_EQ(model->statuses().at(item.id), Status::checking());
    }
    // A row the model has never heard of reads as checking too.
    VKReconnectItem stranger = ScriptedRow().item("stranger");
    EXPECT_EQ(model->subtitle(stranger), "Checking\u2026");

    *account.status = Status::connected("Signed in as a@example.com");
    *optional.status = Status::needsAction();
    *required.status = Status::needsAction();
    // Scripted checks answer inside the call, so all three rows are up to date when refresh
    // returns. A required row without a reason gets the general line, and an optional one says
    // only that it is optional.
    model->refresh();
    EXPECT_EQ(model->subtitle(model->items()[0]), "Signed in as a@example.com");
    EXPECT_EQ(model->subtitle(model->items()[1]), "Optional");
    EXPECT_EQ(model->subtitle(model->items()[2]), "Ready to set up on this computer");
    EXPECT_EQ(model->lastConnected().at("account"), "Signed in as a@example.com");

    *account.status = Status::needsAction();
    *required.status = Status::needsAction("Your sign-in ended. Sign in again on this computer");
    // The account row drops from connected to needing action without a reason, so its line is
    // built from the label kept from the first read. The pairing row has a reason, and that is
    // shown as it stands.
    model->refresh();
    EXPECT_EQ(model->subtitle(model->items()[0]), "Previously signed in as a@example.com");
    EXPECT_EQ(model->subtitle(model->items()[2]),
              "Your sign-in ended. Sign in again on this computer");
    EXPECT_EQ(model->lastConnected().at("account"), "Signed in as a@example.com")
        << "a row that needs action keeps its last connected label";
}

TEST_F(ReconnectModelFixture, PreviouslyLowerCasesOnlyTheFirstCharacter) {
    struct Case {
        std::string label, expected;
    } cases[] = {
        {"Signed in as A@Example.com", "Previously signed in as A@Example.com"},
        {"\u00C9tienne\u2019s account", "Previously \u00E9tienne\u2019s account"},
        {"2 signatures", "Previously 2 signatures"},
        {"", "Previously "},
    };
    for (const auto &c : cases) {
        ScriptedRow row;
        *row.status = Status::needsAction();
        // The fourth argument supplies the earlier labels, so the row has a history without ever
        // having read as connected. A model on the stack is enough here, because the check answers
        // before refresh returns.
        VKReconnectModel model(demoProduct(), {row.item("row")}, std::nullopt, {{"row", c.label}});
        model.refresh();
        EXPECT_EQ(model.subtitle(model.items()[0]), c.expected);
    }
}

TEST_F(ReconnectModelFixture, AllConnectedIgnoresOptionalRows) {
    struct Case {
        const char *what;
        // Only required rows count, so an empty list and a list of optional rows are both all
        // connected. For a required row, checking counts as not connected, the same as needing
        // action.
        std::vector<std::pair<bool, Status>> rows; // optional, status
        bool expected;
    } cases[] = {
        {"no rows", {}, true},
        {"only optional rows, unconnected",
         {{true, Status::needsAction()}, {true, Status::checking()}},
         true},
        {"required connected, optional not",
         {{false, Status::connected("ok")}, {true, Status::needsAction()}},
         true},
        {"required still checking",
         {{false, Status::checking()}, {true, Status::connected("ok")}},
         false},
        {"required needs action", {{false, Status::needsAction("why")}}, false},
    };
    for (const auto &c : cases) {
        std::vector<VKReconnectItem> items;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // Each pass makes a new row, so the items do not share a status. The object dies at
            // the end of the pass, but its item keeps the shared values alive.
            ScriptedRow row;
            *row.status = c.rows[i].second;
            items.push_back(row.item("row" + std::to_string(i), c.rows[i].first));
        }
        VKReconnectModel model(demoProduct(), items, std::nullopt);
        model.refresh();
        EXPECT_EQ(model.allConnected(), c.expected) << c.what;
    }
    // Before any read a required row has no answer yet.
    ScriptedRow required;
    *required.status = Status::connected("ok");
    // The check would answer connected, but nobody has asked it. The model goes by what it has
    // stored, which is still checking.
    VKReconnectModel unread(demoProduct(), {required.item("r")}, std::nullopt);
    EXPECT_FALSE(unread.allConnected());
}

TEST_F(ReconnectModelFixture, RefreshReadsInOrderOneAtATimeAndNotifiesOnlyChanges) {
    // Each check holds its continuation; the next row is read only after it answers.
    std::vector<std::string> started;
    // Keeping the callbacks lets the test answer each row by hand and see what happens in between.
    std::map<std::string, VKReconnectItem::StatusDone> pending;
    std::vector<VKReconnectItem> items;
    for (const std::string id : {"a", "b"}) {
        VKReconnectItem item;
        item.id = id;
        item.title = id;
        // The id is captured by value, because the loop variable is gone when the check runs. The
        // two containers outlive the reads and are captured by reference.
        item.check = [&, id](VKReconnectItem::StatusDone done) {
            started.push_back(id);
            pending[id] = std::move(done);
        };
        items.push_back(item);
    }
    auto model = std::make_shared<VKReconnectModel>(demoProduct(), items, std::nullopt);
    int notices = 0;
    model->observe([&] { ++notices; });
    bool finished = false;
    model->refresh([&] { finished = true; });
    EXPECT_EQ(started, std::vector<std::string>{"a"});
    // Answering "a" stores its status, notifies once for the change from checking to connected,
    // and starts the check of "b", all within this call. The completion waits for the last row.
    pending["a"](Status::connected("A"));
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(finished);
    pending["b"](Status::checking()); // unchanged: stored already
    EXPECT_TRUE(finished);
    EXPECT_EQ(notices, 1);

    // A second read with the same answers changes nothing and notifies nobody,
    // yet still records the connected label.
    finished = false;
    model->refresh([&] { finished = true; });
    // The second refresh has replaced the used callback for "a" with a new one. Its answer equals
    // the stored status, so the notice count stays at 1.
    pending["a"](Status::connected("A"));
    pending["b"](Status::checking());
    EXPECT_TRUE(finished);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(model->lastConnected().at("a"), "A");
}

// A check may answer long after the page has closed. The pending callback must not keep the model
// alive, and a late answer must do nothing.
TEST_F(ReconnectModelFixture, ModelGoneMidReadStopsTheRead) {
    VKReconnectItem::StatusDone held;
    VKReconnectItem item;
    item.id = "slow";
    item.check = [&](VKReconnectItem::StatusDone done) { held = std::move(done); };
    bool finished = false;
    {
        // This is the only owner, so leaving the block destroys the model while the check is still
        // open. If the callback held the model strongly, the read would go on and set `finished`.
        auto model =
            std::make_shared<VKReconnectModel>(demoProduct(), std::vector{item}, std::nullopt);
        model->refresh([&] { finished = true; });
    }
    ASSERT_TRUE(held);
    held(Status::connected("late"));
    EXPECT_FALSE(finished);
}

TEST_F(ReconnectModelFixture, RunReportsEventsAndRefreshSkipsTheRowBeingFixed) {
    ScriptedRow other;
    *other.status = Status::needsAction();
    // Shared with the check, so the test can change what the row would answer while its fix is
    // still running.
    auto fixedState = std::make_shared<Status>(Status::needsAction());
    auto fixReads = std::make_shared<int>(0);
    VKReconnectItem::Done heldFix;
    VKReconnectItem fix;
    fix.id = "fix";
    fix.title = "Fix";
    fix.check = [fixedState, fixReads](VKReconnectItem::StatusDone done) {
        ++*fixReads;
        done(*fixedState);
    };
    // Keeps the completion without calling it, which leaves the fix open until the test ends it.
    fix.action = [&](VKReconnectItem::Done done) { heldFix = std::move(done); };

    auto model = std::make_shared<VKReconnectModel>(
        demoProduct(), std::vector{fix, other.item("other")}, std::nullopt);
    // Recorded inside the notice, to show that the row is already marked as being fixed when
    // observers are told, so a page drawn from the notice is up to date.
    std::vector<std::pair<bool, size_t>> seen; // acting holds "fix", status count
    model->observe(
        [&] { seen.emplace_back(model->acting().count("fix") != 0, model->statuses().size()); });

    bool ran = false;
    model->run(model->items()[0], [&] { ran = true; });
    ASSERT_TRUE(heldFix);
    // The row stays in this set from the tap until its fix completes. The tap event goes out at
    // the start, before the outcome is known.
    EXPECT_EQ(model->acting(), std::set<std::string>{"fix"});
    EXPECT_EQ(events, std::vector<std::string>{"reconnect_item_tapped"});
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().first);

    // A read while the fix runs leaves the fixing row alone and reads the rest.
    *fixedState = Status::connected("Fixed");
    model->refresh();
    // Zero reads show that the fixing row was skipped, not read and then ignored. Its stored
    // status is still checking, although its check would by now answer connected.
    EXPECT_EQ(*fixReads, 0);
    EXPECT_EQ(*other.reads, 1);
    EXPECT_EQ(model->statuses().at("fix"), Status::checking());
    EXPECT_EQ(model->statuses().at("other"), Status::needsAction());

    // Ending the fix takes the row out of the acting set and reads it once. Only because that read
    // gives connected does the fixed event follow the tap. The caller's completion has run by the
    // time this returns.
    heldFix();
    EXPECT_TRUE(model->acting().empty());
    EXPECT_EQ(*fixReads, 1);
    EXPECT_EQ(model->statuses().at("fix"), Status::connected("Fixed"));
    EXPECT_TRUE(ran);
    EXPECT_EQ(events, (std::vector<std::string>{"reconnect_item_tapped", "reconnect_item_fixed"}));
}

// The action reports that it is done, but the read afterwards still finds the row in need of
// action. The fixed event rests on that read and not on the action's own word, so it is not sent.
// The completion still runs, because it means finished and not repaired.
TEST_F(ReconnectModelFixture, FixThatDoesNotWorkReportsOnlyTheTap) {
    ScriptedRow row;
    *row.status = Status::needsAction("still missing");
    auto model = std::make_shared<VKReconnectModel>(demoProduct(), std::vector{row.item("row")},
                                                    std::nullopt);
    bool ran = false;
    model->run(model->items()[0], [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(events, std::vector<std::string>{"reconnect_item_tapped"});
    EXPECT_EQ(model->statuses().at("row"), Status::needsAction("still missing"));
}

TEST_F(ReconnectModelFixture, RunWithoutHookStillFixes) {
    // An empty hook is allowed. Calling an empty std::function throws, so the model has to test it
    // before each event.
    VKReconnectWizard::onEvent() = nullptr;
    ScriptedRow row;
    *row.status = Status::needsAction();
    VKReconnectItem item = row.item("row");
    auto status = row.status;
    // Changes the shared status before reporting completion. The read that follows the completion
    // then finds the new value; in the other order it would still find the old one.
    item.action = [status](VKReconnectItem::Done done) {
        *status = Status::connected("Paired");
        done();
    };
    auto model = std::make_shared<VKReconnectModel>(demoProduct(), std::vector{item}, std::nullopt);
    model->run(model->items()[0]);
    EXPECT_EQ(model->statuses().at("row"), Status::connected("Paired"));
    EXPECT_TRUE(model->acting().empty());
    EXPECT_TRUE(events.empty());
}

// A key may stand anywhere in the link, so a bare "prefs?Privacy_Calendars" matches too. When two
// keys occur, the order of the table decides and not their place in the text: Privacy_Camera comes
// earlier in the string, yet the accessibility symbol is chosen. A link with no known key, or an
// empty one, falls back to the lock.
TEST(VKReconnectItemSymbol, FirstMatchingKeyElseLockShield) {
    namespace Pane = VKPermissionProbes::Pane;
    struct Case {
        std::string url, symbol;
    } cases[] = {
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
         "rectangle.dashed.badge.record"},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
         "accessibility"},
        {"x-apple.systempreferences:com.apple.LoginItems-Settings.extension", "power"},
        {"x-apple.systempreferences:com.apple.Notifications-Settings.extension", "bell.badge"},
        {"prefs?Privacy_Calendars", "calendar"},
        // The first row of the table wins when two keys occur.
        {"Privacy_Camera&Privacy_Accessibility", "accessibility"},
        {Pane::screenRecording(), "rectangle.dashed.badge.record"},
        {Pane::inputMonitoring(), "keyboard"},
        {Pane::loginItems(), "power"},
        {Pane::fullDisk(), "externaldrive"},
        {"vk-settings:somewhere-else", "lock.shield"},
        {"", "lock.shield"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VKReconnectItem::symbol(c.url), c.symbol) << c.url;
}

TEST(VKReconnectItemPermission, RowReadsProbeAndFixesThroughRequestOrPane) {
    bool granted = false;
    int requests = 0;
    VKPermission p;
    p.id = "findersync";
    p.title = "File Manager Extension";
    p.settingsURL = VKPermissionProbes::Pane::loginItems();
    p.isOptional = true;
    // Reads the local flag by reference, so flipping it later changes what the row's next check
    // reports.
    p.probe = [&] { return granted; };

    std::vector<std::string> opened;
    // The hook is global and this test has no fixture to restore it, so the old one is kept and
    // put back on the last line. The replacement records the links, so no settings window opens.
    auto savedHook = VKSystemSettingsRefresh::openLinkHook;
    VKSystemSettingsRefresh::openLinkHook = [&](const std::string &link) {
        opened.push_back(link);
        return true;
    };

    VKReconnectItem row = VKReconnectItem::permission(p);
    // The prefix keeps permission ids apart from the application's own row ids, and other code can
    // tell the two kinds of row apart by it.
    EXPECT_EQ(row.id, "permission-findersync");
    EXPECT_EQ(row.title, "File Manager Extension");
    // Not set by the permission: it follows from the settings link, which for login items maps to
    // this symbol.
    EXPECT_EQ(row.systemImage, "power");
    EXPECT_EQ(row.actionLabel, "Allow");
    EXPECT_TRUE(row.isOptional);
    EXPECT_FALSE(row.group.has_value());
    EXPECT_FALSE(row.labelFor);
    EXPECT_FALSE(row.icon);

    std::vector<Status> answers;
    row.check([&](Status s) { answers.push_back(s); });
    granted = true;
    row.check([&](Status s) { answers.push_back(s); });
    EXPECT_EQ(answers, (std::vector<Status>{Status::needsAction(), Status::connected("Allowed")}));

    int dones = 0;
    // This permission has no request of its own, so the fix opens its settings link.
    row.action([&] { ++dones; });
    EXPECT_EQ(opened, std::vector<std::string>{VKPermissionProbes::Pane::loginItems()});

    p.request = [&] { ++requests; };
    VKReconnectItem::permission(p).action([&] { ++dones; });
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(opened.size(), 1u) << "a request replaces opening the pane";
    // Both ways of fixing call their completion at once, whether or not the user has granted
    // anything yet. The row's own check has to find that out.
    EXPECT_EQ(dones, 2);

    VKSystemSettingsRefresh::openLinkHook = savedHook;
}

// 4.5 is the contrast that WCAG asks for normal text. White is kept where it reaches that, a dark
// label is used where it does not, and pure black is the last step when the ink colour falls short
// as well.
TEST(VKReconnectContrastRules, LabelChoiceOnFills) {
    const VKColor gold{0.96, 0.74, 0.2, 1};
    const VKColor navy{0.05, 0.1, 0.3, 1};
    const auto white = *C::luminance({1, 1, 1, 1});
    EXPECT_LT(C::ratio(white, *C::luminance(gold)), 4.5);

    const VKColor onGold = C::label(C::fixed(gold), false);
    EXPECT_TRUE(onGold == C::ink || (onGold == VKColor{0, 0, 0, 1}));
    EXPECT_GE(C::achieved(C::fixed(gold), false), 4.5);
    EXPECT_EQ(C::label(C::fixed(navy), false), (VKColor{1, 1, 1, 1}));
    EXPECT_GE(C::achieved(C::fixed(navy), false), 4.5);

    // A grey between the two easy cases. Its luminance is about 0.196, so white gets 1.05 / 0.246,
    // about 4.3, and black gets 0.246 / 0.05, about 4.9. The ink colour also stays below 4.5,
    // which leaves black.
    const VKColor grey48{0.48, 0.48, 0.48, 1};
    EXPECT_LT(C::ratio(white, *C::luminance(grey48)), 4.5);
    EXPECT_LT(C::ratio(*C::luminance(C::ink), *C::luminance(grey48)), 4.5);
    EXPECT_EQ(C::label(C::fixed(grey48), false), (VKColor{0, 0, 0, 1}));
    // An absent appearance means the current one. A fixed colour is the same in both, so the
    // result does not depend on it.
    EXPECT_GE(C::achieved(C::fixed(grey48), std::nullopt), 4.5);

    // No grey can be without a readable label. White reaches 4.5 up to a luminance of about 0.183
    // and black from 0.175 upwards, so the two ranges overlap. A step that picked the label on the
    // wrong side of that band would fail here.
    for (int i = 0; i <= 100; ++i) {
        const double g = i / 100.0;
        EXPECT_GE(C::achieved(C::fixed({g, g, g, 1}), false), 4.5) << "grey " << g;
    }
}

TEST(VKReconnectContrastRules, SecondaryGreyOnGroundsAndLuminanceBounds) {
    // Each ground brings its own grey level and says whether it is a dark one, which selects the
    // text grey. All pairs must reach 4.5, so changing a ground or a text grey alone can break
    // this.
    for (const auto &ground : C::grounds()) {
        const double text =
            *C::luminance({C::secondaryWhite(ground.dark), C::secondaryWhite(ground.dark),
                           C::secondaryWhite(ground.dark), 1});
        const double back = *C::luminance({ground.grey, ground.grey, ground.grey, 1});
        EXPECT_GE(C::ratio(text, back), 4.5) << ground.grey;
    }
    ASSERT_EQ(C::grounds().size(), 3u);
    // A middle grey of about 0.494 reaches only about 3.9 on the first light ground and 3.4 on the
    // second, so secondary text on grounds this light has to be darker than that.
    const double grey7e = 0x7e / 255.0;
    const double mid = *C::luminance({grey7e, grey7e, grey7e, 1});
    EXPECT_LT(C::ratio(mid, *C::luminance({0.98, 0.98, 0.98, 1})), 4.5);
    EXPECT_LT(C::ratio(mid, *C::luminance({0.925, 0.925, 0.925, 1})), 4.5);

    EXPECT_DOUBLE_EQ(*C::luminance({1, 1, 1, 0}), 1.0) << "opacity ignored";
    EXPECT_DOUBLE_EQ(*C::luminance({0, 0, 0, 1}), 0.0);
    // A component outside 0 to 1 has no luminance, and the result is empty instead of a clamped
    // number. Callers have to handle that before computing a ratio.
    EXPECT_FALSE(C::luminance(VKColor{1.2, 0, 0, 1}).has_value());
    EXPECT_FALSE(C::luminance(VKColor{0, -0.1, 0, 1}).has_value());
    // The largest possible ratio, 1.05 / 0.05. The order of the arguments does not matter, because
    // the lighter value always goes on top.
    EXPECT_DOUBLE_EQ(C::ratio(1.0, 0.0), 21.0);
    EXPECT_DOUBLE_EQ(C::ratio(0.0, 1.0), 21.0);
}

TEST(VKReconnectContrastRules, AppearanceColourReadInEachAppearance) {
    const VKColor light{0.9, 0.9, 0.9, 1};
    const VKColor dark{0.1, 0.1, 0.1, 1};
    // An appearance colour is a function of the dark flag. The label has to be chosen from the
    // resolved colour: white on the dark grey and a dark label on the light one.
    const VKAppearanceColor both = [&](bool isDark) { return isDark ? dark : light; };
    EXPECT_EQ(C::resolved(both, false), light);
    EXPECT_EQ(C::resolved(both, true), dark);
    EXPECT_EQ(C::label(both, true), (VKColor{1, 1, 1, 1}));
    EXPECT_NE(C::label(both, false), (VKColor{1, 1, 1, 1}));

    // Absent: the current appearance.
    EXPECT_EQ(C::resolved(both, std::nullopt), light);
    C::setCurrentAppearanceReader([] { return true; });
    EXPECT_EQ(C::resolved(both, std::nullopt), dark);
    // The reader is shared by the whole process, so it must be cleared, or later tests that leave
    // the appearance out would resolve to dark. Without a reader the answer here is light.
    C::setCurrentAppearanceReader({});
    EXPECT_EQ(C::resolved(both, std::nullopt), light);
}

// A small picture of 60 by 40 pixels that starts out white and opaque, at 9600 bytes. Tests paint
// runs of colour over it and hand it to the detector as a view.
struct PlaceholderFrame {
    int width = 60, height = 40, samples = 4;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(size_t(60) * 40 * 4, 255);
    // Positions and counts are in pixels, not bytes, and a run continues from one row into the
    // next: 600 pixels are the top ten rows. The fourth byte of each pixel is left as it is.
    void paint(int from, int count, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        for (int i = from; i < from + count; ++i) {
            bytes[size_t(i) * samples] = r;
            bytes[size_t(i) * samples + 1] = g;
            bytes[size_t(i) * samples + 2] = b;
        }
    }
    // The view only points at the bytes, so the frame has to outlive it. Rows are 60 * 4 = 240
    // bytes with no padding, 8 bits a sample, and the samples lie side by side.
    VKBitmapView view() const {
        return {bytes.data(), width, height, width * samples, samples, 8, false};
    }
};

TEST(VKReconnectPlaceholderDetector, CatchesYellowWithRedNotYellowAlone) {
    PlaceholderFrame clean;
    EXPECT_EQ(VKReconnectPlaceholder::placeholderPixels(clean.view()), 0L);

    PlaceholderFrame frame;
    frame.paint(0, 600, 255, 204, 0);
    EXPECT_EQ(VKReconnectPlaceholder::placeholderPixels(frame.view()), 0L) << "a gold frame alone";
    // These 300 red pixels turn the 600 gold ones from ordinary colour into a finding, and both
    // colours are then counted: 600 + 300 = 900.
    frame.paint(600, 5 * 60, 255, 56, 60); // five red rows
    EXPECT_EQ(VKReconnectPlaceholder::placeholderPixels(frame.view()), 900L);

    PlaceholderFrame fewRed;
    fewRed.paint(0, 600, 255, 204, 0);
    // With 99 red pixels beside the same gold area nothing is counted, not even the red. The red
    // has to reach a minimum above this number before either colour matters.
    fewRed.paint(600, 99, 255, 56, 60);
    EXPECT_EQ(VKReconnectPlaceholder::placeholderPixels(fewRed.view()), 0L);

    // Three samples a pixel with padded rows.
    const int width = 40, height = 30, stride = width * 3 + 8;
    // A row takes 40 * 3 + 8 = 128 bytes, of which the last 8 are padding and stay zero.
    std::vector<std::uint8_t> rgb(size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows advance by the stride and not by width times three. A detector that ignored the
            // padding would slip by 8 bytes a row and read mixed colours.
            std::uint8_t *p = &rgb[size_t(y) * stride + size_t(x) * 3];
            // The bottom five rows are red, 200 pixels, and the 1000 above are gold, so every one
            // of the 1200 pixels is expected in the count.
            const bool red = y >= 25;
            p[0] = 255;
            p[1] = red ? 56 : 204;
            p[2] = red ? 60 : 0;
        }
    EXPECT_EQ(
        VKReconnectPlaceholder::placeholderPixels({rgb.data(), width, height, stride, 3, 8, false}),
        long(width) * height);
}

TEST(VKReconnectPlaceholderDetector, UnreadableBitmapsGiveNone) {
    // Painted so that a readable view would count 900. An empty result can then come only from the
    // format, and it stays distinct from 0, which means the picture was read and nothing was
    // found.
    PlaceholderFrame frame;
    frame.paint(0, 600, 255, 204, 0);
    frame.paint(600, 300, 255, 56, 60);
    // Each view is a copy that points at the same pixels and differs in one field, so each
    // unsupported property is tried on its own.
    VKBitmapView sixteen = frame.view();
    sixteen.bitsPerSample = 16;
    VKBitmapView planar = frame.view();
    planar.planar = true;
    VKBitmapView twoSamples = frame.view();
    twoSamples.samplesPerPixel = 2;
    VKBitmapView noData = frame.view();
    noData.data = nullptr;
    for (const auto &view : {sixteen, planar, twoSamples, noData})
        EXPECT_FALSE(VKReconnectPlaceholder::placeholderPixels(view).has_value());
}

TEST_F(ReconnectModelFixture, ContentTitlesAndSubtitle) {
    // Whether a source is given picks the title, and whether it has a name picks the sentence. An
    // empty name still welcomes the user back, but the text cannot quote it and falls back to the
    // general line.
    struct Case {
        std::optional<std::string> movedFrom;
        std::string title, subtitle;
    } cases[] = {
        {std::nullopt, "Connections",
         "Here is everything Demo connects to, and a one-click fix for anything that needs it."},
        {"", "Welcome back",
         "Here is everything Demo connects to, and a one-click fix for anything that needs it."},
        {"Test User\u2019s MacBook Air", "Welcome back",
         "Demo came over from \u201CTest User\u2019s MacBook Air\u201D. A few quick steps get it "
         "working on this "
         "computer the way you had it."},
    };
    for (const auto &c : cases) {
        VKReconnectModel model(demoProduct(), {}, c.movedFrom);
        const auto content = VKReconnectViewContent::of(model);
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(content.subtitle, c.subtitle);
        EXPECT_EQ(content.doneTitle, "Done");
        // The model has no rows, so there must be no section at all and not one empty section.
        EXPECT_TRUE(content.sections.empty());
    }
}

TEST_F(ReconnectModelFixture, ContentSectionsInFirstAppearanceOrder) {
    // One scripted row supplies every item here, so they share a status. That does no harm,
    // because grouping looks only at the group and the order.
    ScriptedRow r;
    VKReconnectModel model(demoProduct(),
                           {r.item("a", false, "Account"), r.item("b", false, "Signing"),
                            r.item("c", false, "Account"), r.item("d"),
                            r.item("e", false, "Signing")},
                           std::nullopt);
    // Rows of one group are gathered even when others stand between them: "c" joins "a" although
    // "b" comes before it. A section takes the place of its earliest row, and the row without a
    // group gets its own section with an empty title, last here because "d" comes after "a" and
    // "b".
    const auto content = VKReconnectViewContent::of(model);
    ASSERT_EQ(content.sections.size(), 3u);
    EXPECT_EQ(content.sections[0].title, "Account");
    EXPECT_EQ(content.sections[0].header, "ACCOUNT");
    EXPECT_TRUE(content.sections[0].first);
    EXPECT_EQ(content.sections[1].header, "SIGNING");
    EXPECT_FALSE(content.sections[1].first);
    EXPECT_EQ(content.sections[2].title, "");
    EXPECT_EQ(content.sections[2].header, "");
    auto ids = [](const VKReconnectViewContent::Section &s) {
        std::vector<std::string> out;
        for (const auto &row : s.rows)
            out.push_back(row.id);
        return out;
    };
    EXPECT_EQ(ids(content.sections[0]), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ids(content.sections[1]), (std::vector<std::string>{"b", "e"}));
    EXPECT_EQ(ids(content.sections[2]), (std::vector<std::string>{"d"}));

    // With no groups at all the page is a single section without a header, so a short list looks
    // like a plain one.
    VKReconnectModel ungrouped(demoProduct(), {r.item("x"), r.item("y")}, std::nullopt);
    const auto single = VKReconnectViewContent::of(ungrouped);
    ASSERT_EQ(single.sections.size(), 1u);
    EXPECT_EQ(single.sections[0].header, "");
    EXPECT_EQ(single.sections[0].rows.size(), 2u);
}

TEST_F(ReconnectModelFixture, ContentTrailingControlsAndButtonTitles) {
    ScriptedRow checking, connected, plain, labelled, fixing;
    *connected.status = Status::connected("Signed in as a@example.com");
    *plain.status = Status::needsAction();
    *labelled.status = Status::needsAction("Signature missing");
    *fixing.status = Status::needsAction();
    VKReconnectItem plainItem = plain.item("plain");
    plainItem.actionLabel = "Pair";
    VKReconnectItem labelledItem = labelled.item("labelled");
    // Takes precedence over the fixed label and receives the current status. The reason text is
    // present here, so the button reads "Sign" and not "Add".
    labelledItem.labelFor = [](const Status &s) { return s.text ? "Sign" : "Add"; };
    VKReconnectItem fixingItem = fixing.item("fixing");
    VKReconnectItem::Done heldFix;
    fixingItem.action = [&](VKReconnectItem::Done done) { heldFix = std::move(done); };
    VKReconnectItem checkingItem = checking.item("checking");
    checkingItem.check = [](VKReconnectItem::StatusDone) {}; // never answers; read last

    auto model = std::make_shared<VKReconnectModel>(
        demoProduct(),
        std::vector{connected.item("connected"), plainItem, labelledItem, fixingItem, checkingItem},
        std::nullopt);
    // The first four rows are read, and the read then stays open at the last one. A row placed
    // after it would never be reached.
    model->refresh();
    // Starts the fix of the fourth row while that read is still open. The row keeps its
    // needs-action status, so its spinner can come only from being in the acting set, which has to
    // win over the button.
    model->run(model->items()[3]);
    ASSERT_TRUE(heldFix);

    const auto content = VKReconnectViewContent::of(*model);
    ASSERT_EQ(content.sections.size(), 1u);
    const auto &rows = content.sections[0].rows;
    ASSERT_EQ(rows.size(), 5u);
    // The spoken text joins the title, the status line and, where there is one, the button's name.
    // A connected row has no button and says "connected" after its title instead, since a screen
    // reader cannot convey the mark.
    struct Expect {
        Trailing trailing;
        std::string button, statusLine, accessible;
    } expected[] = {
        {Trailing::connected, "", "Signed in as a@example.com",
         "Row connected, Signed in as a@example.com"},
        {Trailing::button, "Pair", "Ready to set up on this computer",
         "Row plain, Ready to set up on this computer, Pair button"},
        {Trailing::button, "Sign", "Signature missing",
         "Row labelled, Signature missing, Sign button"},
        {Trailing::spinner, "", "Ready to set up on this computer",
         "Row fixing, Ready to set up on this computer"},
        {Trailing::spinner, "", "Checking\u2026", "Row checking, Checking\u2026"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].trailing, expected[i].trailing) << rows[i].id;
        EXPECT_EQ(rows[i].buttonTitle, expected[i].button) << rows[i].id;
        EXPECT_EQ(rows[i].statusLine, expected[i].statusLine) << rows[i].id;
        EXPECT_EQ(rows[i].accessibleText, expected[i].accessible) << rows[i].id;
        EXPECT_EQ(rows[i].title, "Row " + rows[i].id);
        // The items set no symbol of their own, so this is the default.
        EXPECT_EQ(rows[i].systemImage, "link");
    }
    // Ends the open fix while the model still exists, so the completion has a model to report to.
    heldFix();
}

} // namespace
