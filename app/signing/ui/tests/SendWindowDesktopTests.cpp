// The send-for-signature window under the virtual display, driven through
// its own controls with real clicks and keys: the empty form and its dim Send
// button, adding and removing signer lines, the order numbers, sending (the
// spinner, then the confirmation), Return opening the tracking page in a
// recording browser, the failure line, and one window at a time. Pictures of
// the form, the failed and sending states and the confirmation, light and
// dark, go to QM_TEST_SHOTS when it names a folder.
#include "app/signing/ui/SendForSignatureWindow.h"
#include "app/support/Stats.h"
#include "platform/FileIO.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using qmtest::gtk::pump;
using qmtest::gtk::pumpUntil;
using Kind = SendForSignatureModel::Phase::Kind;

namespace {

// The address the default answer returns and the browser must receive unaltered: the slash of the
// id "env/7" stays escaped as %2F.
const char *const kTrackURL = "https://sign.example.com/app/envelopes/env%2F7";

// Depth first, each parent before its children, so results come in the window's order. A null root
// visits nothing, which lets the finders below run after the window has closed. The next sibling
// is read only after the visit, so `visit` must not add, remove or move widgets.
void eachWidget(GtkWidget *root, const std::function<void(GtkWidget *)> &visit) {
    if (!root)
        return;
    visit(root);
    for (GtkWidget *child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child))
        eachWidget(child, visit);
}

// The accessibility label a screen reader reads for the widget: empty when
// it is `expected`, else what it is.
std::string labelMismatch(GtkWidget *widget, const std::string &expected) {
    if (!gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL))
        return "no label instead of \"" + expected + "\"";
    // GTK returns null when the label matches, else a newly allocated string with the actual
    // value, which the caller must free; g_free accepts the null.
    char *wrong = gtk_test_accessible_check_property(
        GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, expected.c_str());
    std::string out = wrong ? std::string("\"") + wrong + "\" instead of \"" + expected + "\"" : "";
    g_free(wrong);
    return out;
}

// Whether the widget and all its parents are visible (it is on screen).
bool shown(GtkWidget *widget) {
    return widget && gtk_widget_is_visible(widget) && gtk_widget_get_mapped(widget);
}

// Each test gets its own manual dispatcher, recording browser and recording sender. Work posted to
// the dispatcher waits until the test runs it, which is what lets a test look at the sending state
// before the answer comes in.
class SendWindowDesktop : public ::testing::Test {
protected:
    // Runs once before the first test, because GTK chooses its accessibility backend from the
    // environment when it first needs one; setting the variable after widgets exist would come too
    // late for the label checks.
    static void SetUpTestSuite() {
        qmtest::gtk::useDesktopSettingsInMemory();
        // GTK's own accessibility backend for tests, which can be read back.
        g_setenv("GTK_A11Y", "test", TRUE);
    }

    void SetUp() override {
        QM_REQUIRE_INPUT();
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        dispatcher = qmtest::ManualDispatcher::install();
        Stats::_resetForTests(qmtest::makeScratchDir("send-window-stats").string());
        // Drains the dispatcher after the statistics were reset, so nothing left waiting from the
        // setup runs in the middle of a test.
        dispatcher->runUntilIdle();
        browser = std::make_shared<qmtest::FakeDefaultApps>();
        // Both hooks capture this fixture, so they must not outlive it; TearDown clears them.
        SendForSignatureWindow::setBrowser([this] { return browser; });
        SendForSignatureWindow::setSender(
            [this](const std::string &title, const std::string &path,
                   const std::vector<VellrosePairing::Signer> &signers, bool inOrder,
                   const std::string &message) {
                // Recorded before the answer is asked for, so a send whose answer throws still
                // counts as a call. `answer` is looked up at each call, which lets a test replace
                // it between two sends.
                calls.push_back({title, path, signers, inOrder, message});
                return answer();
            });
    }

    // The window goes first and the pump lets GTK finish closing it, while the hooks it was opened
    // with are still in place. Passing null then restores the defaults, so no later window calls
    // into a destroyed fixture.
    void TearDown() override {
        SendForSignatureWindow::close();
        pump();
        SendForSignatureWindow::setBrowser(nullptr);
        SendForSignatureWindow::setSender(nullptr);
    }

    // Null once the window is closed; the finders then return nothing instead of failing.
    GtkWidget *root() { return GTK_WIDGET(SendForSignatureWindow::current()); }

    // Opens the window and waits until it is on screen with the keyboard.
    void open(const std::string &path = "/docs/Lease Agreement.pdf",
              const std::string &device = "Work laptop") {
        SendForSignatureWindow::present(path, device);
        ASSERT_NE(root(), nullptr);
        ASSERT_TRUE(takeKeyboard());
    }

    // Returns whether the window really has the keyboard. It first waits for the window to be
    // mapped, then asks for focus up to five times, as one request may not take effect, and stops
    // at the first that does.
    bool takeKeyboard() {
        GtkWindow *window = SendForSignatureWindow::current();
        if (!window || !pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 10))
            return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            platform::gtk::makeKey(window);
            if (pumpUntil([&] { return platform::gtk::isKey(window); }, 3))
                break;
        }
        // Let the layout settle so the clicks land where things are drawn.
        pumpUntil([] { return false; }, 0.2);
        // Asked again after the settling wait, since focus may have moved meanwhile. A pumpUntil
        // whose condition is never true, as above, is this file's plain pause: it keeps the main
        // loop running for the given time.
        return platform::gtk::isKey(window);
    }

    // Finds the fields by placeholder, in the window's order, so the nth "Name" and the nth
    // "Email" belong to the same signer line. Call it again after lines are added or removed; an
    // earlier result may hold widgets that are gone.
    std::vector<GtkWidget *> entries(const char *placeholder) {
        std::vector<GtkWidget *> found;
        eachWidget(root(), [&](GtkWidget *w) {
            if (GTK_IS_ENTRY(w) && shown(w)) {
                const char *p = gtk_entry_get_placeholder_text(GTK_ENTRY(w));
                if (p && std::string(p) == placeholder)
                    found.push_back(w);
            }
        });
        return found;
    }
    std::vector<std::string> texts(const std::vector<GtkWidget *> &fields) {
        std::vector<std::string> out;
        for (GtkWidget *f : fields)
            out.push_back(gtk_editable_get_text(GTK_EDITABLE(f)));
        return out;
    }

    // The shown labels' texts, in the window's order.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        eachWidget(root(), [&](GtkWidget *w) {
            if (GTK_IS_LABEL(w) && shown(w))
                out.push_back(gtk_label_get_text(GTK_LABEL(w)));
        });
        return out;
    }
    // The whole text must match, not a part of it, so a changed word or quotation mark makes this
    // false.
    bool showsLabel(const std::string &text) {
        auto all = labels();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // The shown button whose label reads `text`.
    GtkWidget *button(const std::string &text) {
        // The label may sit deeper inside the button, for example beside a spinner, so the
        // button's whole subtree is searched. The first match wins and ends the comparing, though
        // the walk itself runs on.
        GtkWidget *found = nullptr;
        eachWidget(root(), [&](GtkWidget *w) {
            if (found || !GTK_IS_BUTTON(w) || !shown(w))
                return;
            eachWidget(w, [&](GtkWidget *inner) {
                if (!found && GTK_IS_LABEL(inner) && text == gtk_label_get_text(GTK_LABEL(inner)))
                    found = w;
            });
        });
        return found;
    }
    // These buttons are told apart by their tooltip; the result is in line order, so index 0
    // removes the first signer.
    std::vector<GtkWidget *> removeButtons() {
        std::vector<GtkWidget *> found;
        eachWidget(root(), [&](GtkWidget *w) {
            const char *tip =
                GTK_IS_BUTTON(w) && shown(w) ? gtk_widget_get_tooltip_text(w) : nullptr;
            if (tip && std::string(tip) == "Remove this signer")
                found.push_back(w);
        });
        return found;
    }
    GtkWidget *orderSwitch() {
        GtkWidget *found = nullptr;
        eachWidget(root(), [&](GtkWidget *w) {
            if (!found && GTK_IS_SWITCH(w) && shown(w))
                found = w;
        });
        return found;
    }
    // The position numbers shown in front of the lines.
    std::vector<std::string> numbers() {
        // The style class separates the position numbers from the other labels. The result is
        // empty while the order switch is off.
        std::vector<std::string> out;
        eachWidget(root(), [&](GtkWidget *w) {
            if (GTK_IS_LABEL(w) && shown(w) && gtk_widget_has_css_class(w, "qm-send-number"))
                out.push_back(gtk_label_get_text(GTK_LABEL(w)));
        });
        return out;
    }

    // A real click in the middle of the widget.
    void click(GtkWidget *widget) {
        // A failed ASSERT in a helper like this leaves only the helper, not the test that called
        // it, so the test goes on with its next step.
        ASSERT_NE(widget, nullptr);
        // A window that just changed its content may still be resizing.
        pumpUntil([] { return false; }, 0.2);
        // The position is worked out only after the pause above, because coordinates taken during
        // a resize would make the click land beside the widget.
        double x = 0, y = 0;
        ASSERT_TRUE(qmtest::gtk::screenCenter(widget, &x, &y));
        ASSERT_TRUE(qmtest::gtk::clickAt(x, y));
        pumpUntil([] { return false; }, 0.3);
    }
    void press(unsigned key) {
        // Real keys go to whichever window has the focus, so the keyboard is claimed again before
        // each press.
        ASSERT_TRUE(takeKeyboard());
        ASSERT_TRUE(qmtest::gtk::pressKey(key));
        pumpUntil([] { return false; }, 0.3);
    }

    // Brings the form to one line per person and fills them in order. It only adds lines: with
    // more lines on the form than people, the count check below fails.
    void fillSigners(const std::vector<std::pair<std::string, std::string>> &people) {
        while (entries("Name").size() < people.size()) {
            GtkWidget *add = button("Add another signer");
            ASSERT_NE(add, nullptr);
            click(add);
        }
        // Looked up after the loop, so the lines just added are included.
        auto names = entries("Name"), emails = entries("Email");
        ASSERT_EQ(names.size(), people.size());
        for (size_t i = 0; i < people.size(); ++i) {
            // Setting the text emits the same change signal as typing does, so the model learns of
            // it without real key presses.
            gtk_editable_set_text(GTK_EDITABLE(names[i]), people[i].first.c_str());
            gtk_editable_set_text(GTK_EDITABLE(emails[i]), people[i].second.c_str());
        }
        pump();
    }

    // Runs the dispatcher first so that waiting counts are stored before the report is read. That
    // also completes a send that is still under way, so check the sending state before calling
    // this. The result is -1 when the report has no row for the step, which keeps "absent" apart
    // from a stored number.
    long long funnelCount(const std::string &step) {
        dispatcher->runUntilIdle();
        for (const FunnelRow &row : Stats::funnelReport("vellrose_send"))
            if (row.step == step)
                return row.count;
        return -1;
    }

    // The window as drawn, light and dark, as "<name>-light.png" and
    // "<name>-dark.png" in QM_TEST_SHOTS.
    void shoot(const std::string &name) {
        // Only the writing depends on the folder. Both themes are drawn and checked on every run,
        // and an empty value counts as unset.
        const char *out = std::getenv("QM_TEST_SHOTS");
        for (const char *theme : {"light", "dark"}) {
            qmtest::gtk::setDesktopColorScheme(std::string("prefer-") + theme);
            pumpUntil([] { return false; }, 0.4);
            auto png = qmtest::gtk::widgetPng(root());
            ASSERT_TRUE(png.has_value()) << name << " " << theme;
            if (out && *out)
                platform::FileIO::writeAtomic(fs::path(out) / (name + "-" + theme + ".png"), *png);
        }
        // Back to the light scheme that SetUp chose, so the steps after a picture run under the
        // same look as those before it.
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        pumpUntil([] { return false; }, 0.3);
    }

    // One call of the sender. The fields stand in the order in which the hook fills them; title
    // and path are both strings, so the compiler would not notice if they were swapped.
    struct Call {
        std::string title, path;
        std::vector<VellrosePairing::Signer> signers;
        bool inOrder = false;
        std::string message;
    };
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<qmtest::FakeDefaultApps> browser;
    std::vector<Call> calls;
    // What the service replies; succeeds unless a test replaces it. Throwing from here makes the
    // send fail.
    std::function<VellrosePairing::SentEnvelope()> answer = [] {
        return VellrosePairing::SentEnvelope{"env/7", kTrackURL};
    };
};

TEST_F(SendWindowDesktop, AnEmptyFormShowsTheBlockerAndItsDimSendIgnoresClicksAndReturn) {
    open();
    GtkWindow *window = SendForSignatureWindow::current();
    EXPECT_STREQ(gtk_window_get_title(window), "Send for Signature");
    EXPECT_FALSE(gtk_window_get_resizable(window));
    GtkWidget *content = gtk_window_get_child(window);
    // GTK leaves margins out of a widget's width, so both are added back to get the full width of
    // 560.
    EXPECT_EQ(gtk_widget_get_width(content) + gtk_widget_get_margin_start(content) +
                  gtk_widget_get_margin_end(content),
              560);
    EXPECT_TRUE(showsLabel("Send \u201cLease Agreement.pdf\u201d for signature"));
    EXPECT_TRUE(
        showsLabel("Sent from your Vellrose account through this computer\u2019s connection, "
                   "\u201cWork laptop\u201d."));
    // The title is prefilled from the file name without folder and extension, while the heading
    // above keeps the ".pdf".
    EXPECT_EQ(texts(entries("What the signers see")), std::vector<std::string>{"Lease Agreement"});
    EXPECT_EQ(entries("Name").size(), 1u);
    EXPECT_EQ(entries("Email").size(), 1u);
    EXPECT_TRUE(showsLabel("Add who signs: a name and an email address."));
    EXPECT_EQ(funnelCount("form"), 1);
    shoot("send-form");

    GtkWidget *send = button("Send for Signature");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(send));
    // Half opacity marks a Send that is blocked; a Send that is busy stays at full opacity, as the
    // sending test checks.
    EXPECT_NEAR(gtk_widget_get_opacity(send), 0.5, 0.01);
    click(send);
    press(GDK_KEY_Return);
    // Draining the dispatcher gives a send that was started by mistake the chance to reach the
    // recorder; without it the empty list would prove little.
    dispatcher->runUntilIdle();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(SendForSignatureWindow::currentModel()->phase().kind, Kind::editing);

    // Typed for real: the blocker follows what the person types.
    click(entries("Email")[0]);
    // The email goes in first, so the form passes through the half-filled state whose blocker
    // names the address. The name then completes the line.
    ASSERT_TRUE(qmtest::gtk::typeText("ada@example.com"));
    EXPECT_TRUE(pumpUntil([&] { return showsLabel("Add a name for ada@example.com."); }));
    click(entries("Name")[0]);
    ASSERT_TRUE(qmtest::gtk::typeText("Ada"));
    // `send` was looked up while the button was still dim, so this also relies on the form keeping
    // the same button as its state changes.
    EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_sensitive(send); }));
    EXPECT_NEAR(gtk_widget_get_opacity(send), 1.0, 0.01);
    EXPECT_FALSE(showsLabel("Add a name for ada@example.com."));

    // Escape cancels.
    press(GDK_KEY_Escape);
    // Closing may finish only after some turns of the main loop, hence the wait rather than a
    // direct check.
    EXPECT_TRUE(pumpUntil([] { return SendForSignatureWindow::current() == nullptr; }));
    EXPECT_TRUE(calls.empty());
}

TEST_F(SendWindowDesktop, AddingAndRemovingLinesKeepsEachLinesTextAndTheSwitchNumbersThem) {
    open();
    ASSERT_EQ(removeButtons().size(), 1u);
    // With a single line left its remove button is disabled, so the form cannot lose its last
    // line.
    EXPECT_FALSE(gtk_widget_get_sensitive(removeButtons()[0]));
    EXPECT_NEAR(gtk_widget_get_opacity(removeButtons()[0]), 0.35, 0.01);

    click(button("Add another signer"));
    ASSERT_EQ(entries("Name").size(), 2u);
    for (GtkWidget *remove : removeButtons()) {
        EXPECT_TRUE(gtk_widget_get_sensitive(remove));
        EXPECT_NEAR(gtk_widget_get_opacity(remove), 1.0, 0.01);
    }
    fillSigners({{"Ada", "ada@example.com"}, {"Bob", "bob@example.com"}});

    // Removing the first of two lines moves Bob from index 1 to index 0. Fields and model are both
    // checked, because the text on screen could be right while the row behind it is not.
    click(removeButtons()[0]);
    EXPECT_EQ(texts(entries("Name")), std::vector<std::string>{"Bob"});
    EXPECT_EQ(texts(entries("Email")), std::vector<std::string>{"bob@example.com"});
    ASSERT_EQ(SendForSignatureWindow::currentModel()->rows().size(), 1u);
    EXPECT_EQ(SendForSignatureWindow::currentModel()->rows()[0].name, "Bob");
    EXPECT_FALSE(gtk_widget_get_sensitive(removeButtons()[0]));
    // Typing into the line that moved up still reaches its own row.
    gtk_editable_set_text(GTK_EDITABLE(entries("Name")[0]), "Bob Stone");
    EXPECT_EQ(SendForSignatureWindow::currentModel()->rows()[0].name, "Bob Stone");

    click(button("Add another signer"));
    click(button("Add another signer"));
    // After two additions the lines are Bob Stone, a blank one and Cy at index 2. The gap is
    // deliberate: it shows below that blank lines are numbered and keep their place.
    gtk_editable_set_text(GTK_EDITABLE(entries("Name")[2]), "Cy");
    EXPECT_TRUE(numbers().empty());
    click(orderSwitch());
    EXPECT_TRUE(SendForSignatureWindow::currentModel()->inOrder());
    EXPECT_EQ(numbers(), (std::vector<std::string>{"1", "2", "3"})); // the blank middle line counts
    EXPECT_EQ(texts(entries("Name")), (std::vector<std::string>{"Bob Stone", "", "Cy"}));

    // Removing the middle line renumbers the rest, for the screen reader too.
    click(removeButtons()[1]);
    EXPECT_EQ(numbers(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(texts(entries("Name")), (std::vector<std::string>{"Bob Stone", "Cy"}));
    // The labels count from 1 while the lists count from 0, so index 1 must read "Signer 2". An
    // empty result from labelMismatch means the label is right.
    EXPECT_EQ(labelMismatch(entries("Name")[1], "Signer 2 name"), "");
    EXPECT_EQ(labelMismatch(entries("Email")[1], "Signer 2 email"), "");
    EXPECT_EQ(labelMismatch(removeButtons()[1], "Remove signer 2"), "");
    EXPECT_EQ(labelMismatch(entries("What the signers see")[0], "Document title"), "");
    click(orderSwitch());
    EXPECT_TRUE(numbers().empty());
}

TEST_F(SendWindowDesktop, SendingShowsTheSpinnerThenTheConfirmationAndReturnTracks) {
    open();
    fillSigners({{"Ada", "ada@example.com"}, {"Bob", "bob@example.com"}, {"Cy", "cy@example.com"}});
    click(orderSwitch());
    // The blanks around the title are there on purpose: the sender must receive "Lease 2027"
    // without them.
    gtk_editable_set_text(GTK_EDITABLE(entries("What the signers see")[0]), " Lease 2027 ");
    pump();

    click(button("Send for Signature"));
    // The button is found by its new text, before the dispatcher has run, so this is the state
    // between the click and the service's answer.
    GtkWidget *send = button("Sending\u2026");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(send));
    EXPECT_NEAR(gtk_widget_get_opacity(send), 1.0, 0.01);
    bool spinning = false;
    eachWidget(send, [&](GtkWidget *w) { spinning = spinning || (GTK_IS_SPINNER(w) && shown(w)); });
    EXPECT_TRUE(spinning);
    shoot("send-sending");
    press(GDK_KEY_Return); // ignored while sending
    click(send);

    // Lets the waiting send finish. The click, the Return and the second click together must have
    // led to exactly one call.
    dispatcher->runUntilIdle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, "Lease 2027");
    EXPECT_EQ(calls[0].path, "/docs/Lease Agreement.pdf");
    EXPECT_EQ(calls[0].signers.size(), 3u);
    EXPECT_TRUE(calls[0].inOrder);
    ASSERT_TRUE(pumpUntil([&] { return showsLabel("On its way to 3 signers"); }));
    // The wording for signing in order, as the switch was turned on: only the first of the three
    // has been emailed so far.
    EXPECT_TRUE(showsLabel(
        "Vellrose emailed the first signer; each next person gets theirs after the one "
        "before signs. You can follow each signature live, and the sealed copy joins your "
        "agreements the moment the last person signs."));
    EXPECT_EQ(funnelCount("sent"), 1);
    shoot("send-sent");

    press(GDK_KEY_Return);
    // Comparing the whole list shows that the page was opened exactly once, and that the Return
    // pressed during the send opened nothing.
    EXPECT_EQ(browser->opened, std::vector<std::string>{kTrackURL});
    EXPECT_NE(SendForSignatureWindow::current(), nullptr);
    EXPECT_TRUE(showsLabel("On its way to 3 signers"));
    press(GDK_KEY_Escape); // no key closes the confirmation
    EXPECT_NE(SendForSignatureWindow::current(), nullptr);

    // Done closes the window here; the check after Escape has just shown that it was still open.
    click(button("Done"));
    EXPECT_TRUE(pumpUntil([] { return SendForSignatureWindow::current() == nullptr; }));
}

TEST_F(SendWindowDesktop, TheConfirmationNamesOneSignerOrAllAtOnce) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> people;
        std::string heading, sentence;
    };
    const std::string closing =
        " You can follow each signature live, and the sealed copy joins your agreements "
        "the moment the last person signs.";
    // The order switch stays off in both cases, so all are emailed at once. One signer gives the
    // singular heading and "them"; three give the plural and "all 3 signers".
    const std::vector<Case> cases = {
        {{{"Ada", "ada@example.com"}},
         "On its way to 1 signer",
         "Vellrose emailed them." + closing},
        {{{"Ada", "ada@example.com"}, {"Bob", "bob@example.com"}, {"Cy", "cy@example.com"}},
         "On its way to 3 signers",
         "Vellrose emailed all 3 signers." + closing},
    };
    for (const Case &c : cases) {
        open();
        fillSigners(c.people);
        click(button("Send for Signature"));
        dispatcher->runUntilIdle();
        EXPECT_TRUE(pumpUntil([&] { return showsLabel(c.heading); })) << c.heading;
        EXPECT_TRUE(showsLabel(c.sentence)) << c.heading;
        // Each round must end with the window gone, else the next open() would only bring this one
        // forward, with the previous people still in it.
        click(button("Done"));
        EXPECT_TRUE(pumpUntil([] { return SendForSignatureWindow::current() == nullptr; }));
    }
}

TEST_F(SendWindowDesktop, AFailedSendShowsTheLineAndSendsAgain) {
    // Kept in a variable so that the test can compare the line on screen with the message of the
    // very failure that is thrown.
    const auto failure =
        VellrosePairing::Failure::quota("This month\u2019s envelopes are used up.");
    answer = [failure]() -> VellrosePairing::SentEnvelope { throw failure; };
    open();
    fillSigners({{"Ada", "ada@example.com"}});
    gtk_editable_set_text(GTK_EDITABLE(entries("What the signers see")[0]), "Lease");
    click(button("Send for Signature"));
    dispatcher->runUntilIdle();
    ASSERT_TRUE(pumpUntil([&] { return showsLabel(failure.message()); }));
    // A failed send returns to the form with what was typed still there and Send enabled, so the
    // person can try again without filling it in anew.
    EXPECT_EQ(texts(entries("Name")), std::vector<std::string>{"Ada"});
    EXPECT_EQ(texts(entries("Email")), std::vector<std::string>{"ada@example.com"});
    EXPECT_TRUE(gtk_widget_get_sensitive(button("Send for Signature")));
    EXPECT_EQ(funnelCount("failed"), 1);
    shoot("send-failed");

    // Only the reply changes. Return then sends the same form again, which makes two recorded
    // calls, the failed one included.
    answer = [] { return VellrosePairing::SentEnvelope{"env/8", kTrackURL}; };
    press(GDK_KEY_Return);
    dispatcher->runUntilIdle();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(pumpUntil([&] { return showsLabel("On its way to 1 signer"); }));
}

TEST_F(SendWindowDesktop, ASecondPresentBringsTheWindowForwardUnchanged) {
    open("/docs/First.pdf", "Work laptop");
    GtkWindow *first = SendForSignatureWindow::current();
    // Edits that differ from what a fresh form would show, so a rebuilt window could not pass for
    // the old one.
    gtk_editable_set_text(GTK_EDITABLE(entries("What the signers see")[0]), "Changed title");
    fillSigners({{"Ada", "ada@example.com"}});

    // Another window takes the keyboard; asking again brings ours back.
    GtkWindow *other = GTK_WINDOW(gtk_window_new());
    gtk_window_present(other);
    platform::gtk::makeKey(other);
    pumpUntil([&] { return platform::gtk::isKey(other); }, 3);
    SendForSignatureWindow::present("/docs/Second.pdf", "Other device");
    // The same pointer means that no second window was made. The checks below show that neither
    // the second path nor the second device name was taken over.
    EXPECT_EQ(SendForSignatureWindow::current(), first);
    EXPECT_TRUE(pumpUntil([&] { return platform::gtk::isKey(first); }, 5));
    EXPECT_TRUE(showsLabel("Send \u201cFirst.pdf\u201d for signature"));
    EXPECT_EQ(texts(entries("What the signers see")), std::vector<std::string>{"Changed title"});
    EXPECT_EQ(texts(entries("Name")), std::vector<std::string>{"Ada"});
    // Still one: bringing the window forward is not counted as another form.
    EXPECT_EQ(funnelCount("form"), 1);
    qmtest::gtk::destroy(other);

    // Cancel while a send is out: the window goes, the send still finishes.
    click(button("Send for Signature"));
    click(button("Cancel"));
    EXPECT_TRUE(pumpUntil([] { return SendForSignatureWindow::current() == nullptr; }));
    // The send is completed after the window has closed. The recorded call and the counted "sent"
    // step show that it does not need the window to finish.
    dispatcher->runUntilIdle();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(funnelCount("sent"), 1);

    // Once closed, a fresh window for the new document.
    open("/docs/Second.pdf", "Other device");
    EXPECT_TRUE(showsLabel("Send \u201cSecond.pdf\u201d for signature"));
    EXPECT_EQ(texts(entries("What the signers see")), std::vector<std::string>{"Second"});
    // Counts add up within a test: one for First.pdf and one for this new window.
    EXPECT_EQ(funnelCount("form"), 2);
}

// A plain TEST without the fixture, as the check only looks at the address and needs no window or
// display.
TEST(SendWindowTrack, OnlyWebAddressesOnASafeOriginOpen) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://sign.example.com/app/envelopes/env%2F7", true},
        {"http://127.0.0.1:8443/app/envelopes/e1", true},
        {"http://localhost/app/envelopes/e1", true},
        {"http://[::1]:9000/t", true},
        {"http://sign.example.com/app/envelopes/e1", false},
        {"http://127.0.0.1@evil.example/t", false},
        {"https://user@sign.example.com/t", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://sign.example.com/a b", false},
        {"", false},
    };
    for (const auto &[url, expected] : cases)
        EXPECT_EQ(SendForSignatureWindow::canTrack(url), expected) << url;
}

} // namespace
