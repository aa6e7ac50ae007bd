// Sign mode's kept signatures, its Signer section and its same-form copies in
// the real reader page, driven through the panel's own controls: a signature
// kept under a name goes to the secret store (a fake store behind the real
// vault verbs) and comes back when the page is loaded again; "Use My Card"
// fills in the signer from the card the application answers; a sign run over
// copies of one form offers to sign them all, and a copy's page replays the
// marks of the first and saves itself.
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "app/signing/QmrMeCard.h"
#include "app/signing/SignatureVault.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/PdfFixture.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

// Fixture for all the tests here. It adds a fake secret store and a scratch folder to the base
// fixture, and the helpers work on the window that `wc` points at, so a test that opens its window
// by another way than openLease has to set `wc` itself before it draws or clicks.
class SignKeptWeb : public ReviewVerbsWeb {
protected:
    void SetUp() override {
        ReviewVerbsWeb::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for
        // again here, or the rest of this setup would still run in a skipped test.
        if (IsSkipped())
            return;
        // Installed before a test opens its first window, so that the first read of the vault
        // already meets the fake.
        store = qmtest::FakeSecretStore::install();
        dir = qmtest::makeScratchDir("sign-kept");
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp too; the pointer is then still null, and
        // resetting it does nothing.
        store.reset();
        ReviewVerbsWeb::TearDown();
    }

    // The stored text of a vault item, or "<none>".
    std::string stored(const std::string &account) {
        auto items = store->items();
        auto it = items.find({SignatureVault::service, account});
        return it == items.end() ? "<none>" : it->second;
    }
    // Compares the whole command, query included, so a differing count or flag is no match. It
    // searches everything recorded so far: true means that the command came at some time, not that
    // it came just now.
    bool arrived(const std::string &command) {
        return std::find(dispatched.begin(), dispatched.end(), command) != dispatched.end();
    }
    std::string text(const std::string &selector) {
        // A selector that matches nothing gives an empty string instead of a script error. The
        // selector is pasted between double quotes, so quotes inside it have to be single ones.
        auto t = evaluate("(document.querySelector(\"" + selector + "\") || {}).textContent || ''");
        return t.is_string() ? t.get<std::string>() : std::string();
    }
    // Opens Sign mode with its button and draws a zigzag on the pad, then
    // takes it as the signature in hand.
    void drawSignature() {
        // Each of the three checks looks at the panel before it clicks, so the helper can be
        // called with the panel closed, with another tab shown, or with an earlier signature in
        // hand. The assertions need a void function, and a failed one leaves only this helper: the
        // calling test goes on with its next line.
        if (evaluate("document.getElementById('signpanel').hidden") == true) {
            ASSERT_TRUE(qmtest::clickUntil(*wc, "#signbtn",
                                           "!document.getElementById('signpanel').hidden", true));
        }
        if (evaluate("document.getElementById('signinhand').hidden") == true) {
            ASSERT_TRUE(clickOn("#signtab-inhand"));
        }
        if (evaluate("document.getElementById('signdrawing').hidden") == true) {
            ASSERT_TRUE(clickOn("#signredraw"));
        }
        double x = 0, y = 0;
        ASSERT_TRUE(screenPoint("#signpad", &x, &y));
        std::vector<std::pair<double, double>> stroke;
        // Eleven points, 24 pixels apart, from 120 left of the pad's point to 120 right of it,
        // alternately 25 below and above: i = 0 gives (x - 120, y + 25), i = 1 gives (x - 96, y -
        // 25), i = 10 gives (x + 120, y + 25).
        for (int i = 0; i <= 10; ++i)
            stroke.push_back({x - 120 + i * 24, y + ((i % 2) ? -25 : 25)});
        ASSERT_TRUE(qmtest::gtk::dragThrough(stroke));
        // The pointer's events reach the page some time after the drag was sent, so the button is
        // waited for; it becomes enabled once the page has seen a stroke.
        ASSERT_EQ(settled("document.getElementById('signuse').disabled", false), false);
        ASSERT_TRUE(clickOn("#signuse"));
        // With this note showing, the next click on a page places the signature, so callers can go
        // straight on to click.
        ASSERT_EQ(settled("document.getElementById('signplacing').hidden", false), false);
    }
    // A document of one page, open in a reader that has settled.
    std::shared_ptr<ReviewWC> openLease(const std::string &name = "Lease.pdf") {
        const fs::path file = qmtest::PdfFixture::pages(1).write(dir / name);
        // A document that fails to open comes back as null, without the wait, and the caller's
        // ASSERT_TRUE reports it.
        auto shown = openDoc(file);
        if (shown)
            awaitReaderRequests();
        return shown;
    }

    std::unique_ptr<qmtest::FakeSecretStore> store;
    fs::path dir;
};

nlohmann::json parsed(const std::string &text) {
    return nlohmann::json::parse(text, nullptr, false);
}

} // namespace

TEST_F(SignKeptWeb, ASignatureKeptUnderANameIsStoredAndComesBackInTheNextTab) {
    ASSERT_TRUE(openLease());
    ASSERT_TRUE(
        qmtest::clickUntil(*wc, "#signbtn", "!document.getElementById('signpanel').hidden", true));
    // The empty store is a trustworthy "none yet".
    EXPECT_EQ(settled("document.getElementById('signsavednote').textContent",
                      "None yet: draw or import one, then keep it under a name."),
              "None yet: draw or import one, then keep it under a name.");
    EXPECT_EQ(evaluate("document.getElementById('signkeep').disabled"), true)
        << "nothing in hand to keep";

    drawSignature();
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#signkeepname", "Initials"));
    ASSERT_TRUE(clickOn("#signkeep"));
    ASSERT_TRUE(pumpUntil([&] { return stored(SignatureVault::account) != "<none>"; }, 15))
        << "the keep reaches the store through \"sigvaultsave\"";
    EXPECT_TRUE(arrived("qeliz://sigvaultsave"));
    auto kept = parsed(stored(SignatureVault::account));
    ASSERT_TRUE(kept.is_array() && kept.size() == 1) << stored(SignatureVault::account);
    EXPECT_EQ(kept[0]["name"], "Initials");
    const std::string img = kept[0]["img"].get<std::string>();
    // Searching backwards from position 0 can only match at the very start, so 0 means that the
    // text begins with the prefix.
    EXPECT_EQ(img.rfind("data:image/png;base64,", 0), 0u);
    // getItem answers null for a key that was never set, and that arrives here as a JSON null.
    EXPECT_EQ(evaluate("localStorage.getItem('qmrSignatures')"), nullptr)
        << "never kept by the page itself";
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#signtab-saved",
                                   "!document.getElementById('signsaved').hidden", true));
    EXPECT_EQ(settled("document.querySelectorAll('#signsavedlist .signpick').length", 1), 1);
    EXPECT_EQ(text("#signsavedlist .signpick span"), "Initials");
    snapshotByDataTheme("sign-saved");

    // The tab closed and another document opened: its page gets the list
    // from the store; picking it puts it in hand, and a click on the page
    // places exactly that picture.
    qmtest::closeAll(delegate->windows);
    // The old window has to be gone before the next document opens, so that the list seen there
    // can only have come from the store.
    ASSERT_TRUE(pumpUntil([&] { return delegate->windows.empty(); }, 10));
    ASSERT_TRUE(openLease("Deed.pdf"));
    ASSERT_TRUE(
        qmtest::clickUntil(*wc, "#signbtn", "!document.getElementById('signpanel').hidden", true));
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#signtab-saved",
                                   "!document.getElementById('signsaved').hidden", true));
    ASSERT_EQ(settled("document.querySelectorAll('#signsavedlist .signpick').length", 1), 1);
    EXPECT_EQ(text("#signsavedlist .signpick span"), "Initials");
    ASSERT_TRUE(clickOn("#signsavedlist .signpick"));
    ASSERT_EQ(settled("document.getElementById('signplacing').hidden", false), false);
    EXPECT_EQ(evaluate("document.getElementById('signinhand').hidden"), false)
        << "the picked one is shown in hand";
    double x = 0, y = 0;
    ASSERT_TRUE(screenPoint(".page[data-page-number='1']", &x, &y, 200));
    ASSERT_TRUE(qmtest::gtk::clickAt(x, y));
    ASSERT_EQ(settled("document.querySelectorAll('.qmr-signmark').length", 1), 1);
    // A mark holds its picture as bare base64 while the store holds a data URL, so the prefix is
    // put back before comparing. Equal text means that the picture was not encoded anew on its way
    // through the store.
    EXPECT_EQ(evaluate("'data:image/png;base64,' + window.__qmrSignMarks[0].png"), img);

    // Deleting asks first, then clears the store.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#signtab-saved",
                                   "!document.getElementById('signsaved').hidden", true));
    ASSERT_TRUE(clickOn("#signsavedlist .signdelete"));
    // Deleting the last signature removes the item itself; an empty list left behind would read
    // "[]" and this wait would fail.
    ASSERT_TRUE(pumpUntil([&] { return stored(SignatureVault::account) == "<none>"; }, 15))
        << stored(SignatureVault::account);
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back(), "Delete the saved signature \u201cInitials\u201d?");
    EXPECT_EQ(settled("document.querySelectorAll('#signsavedlist .signpick').length", 0), 0);

    // A store that refuses: the page says so and shows what is still stored.
    drawSignature();
    // Set only now, after the page has read the store without trouble, so Keep is enabled and it
    // is the write that fails. The locked store test sets the failure before the page opens, and
    // there it is the read that fails.
    store->setFailure(platform::SecretStatus::failed);
    ASSERT_TRUE(clickOn("#signkeep"));
    const std::string refused = "Could not store your saved signatures. Nothing was changed.";
    EXPECT_EQ(toastSays(refused), refused);
    // Checked after the toast, because the list was already empty before the click and would have
    // matched too early. A count of 1 would mean that the page showed an entry the store had
    // refused.
    EXPECT_EQ(settled("document.querySelectorAll('#signsavedlist .signpick').length", 0), 0);
}

TEST_F(SignKeptWeb, OneKeepIsOneEntryUnderTheNameTypedEvenWhileTheKeyringPromptHoldsTheApp) {
    ASSERT_TRUE(openLease());
    ASSERT_TRUE(
        qmtest::clickUntil(*wc, "#signbtn", "!document.getElementById('signpanel').hidden", true));
    drawSignature();
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#signkeepname", "My Signature"));
    double x = 0, y = 0;
    // The button's place is measured beforehand, since the callback below runs in the middle of a
    // write, while the application is held and the page cannot be asked.
    ASSERT_TRUE(screenPoint("#signkeep", &x, &y));
    // The first write brings up the keyring's prompt, which holds the
    // application; the person, seeing nothing happen, presses Keep again.
    bool prompted = false;
    // The click is only queued here and not waited for: nothing can take it until this callback
    // returns and the write goes on.
    store->promptBeforeNextWrite([&] {
        prompted = true;
        qmtest::gtk::queueClickAt(x, y);
    });
    ASSERT_TRUE(clickOn("#signkeep"));
    ASSERT_TRUE(pumpUntil([&] { return stored(SignatureVault::account) != "<none>"; }, 15));
    // Without this check the test could pass with no prompt and no second click at all.
    EXPECT_TRUE(prompted);
    // The held click arrives once the prompt is answered.
    pumpUntil([] { return false; }, 2);
    // The condition of the wait above never holds, so events are handled for the full two seconds.
    // A wrong second entry would give no signal to wait for, so it is simply given time to appear.
    auto kept = parsed(stored(SignatureVault::account));
    ASSERT_TRUE(kept.is_array()) << stored(SignatureVault::account);
    std::vector<std::string> names;
    for (const auto &entry : kept)
        names.push_back(entry.value("name", ""));
    // Comparing the whole list of names catches a doubled entry as well as one kept under a
    // different name.
    EXPECT_EQ(names, std::vector<std::string>{"My Signature"});
    EXPECT_EQ(evaluate("document.querySelectorAll('#signsavedlist .signpick').length"), 1);
    EXPECT_EQ(evaluate("document.getElementById('signkeep').disabled"), true)
        << "the signature in hand is kept; a Keep without a new name has nothing to add";

    // A name typed for it keeps it once more, under that name.
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#signkeepname", "Initials"));
    ASSERT_EQ(settled("document.getElementById('signkeep').disabled", false), false);
    ASSERT_TRUE(clickOn("#signkeep"));
    ASSERT_TRUE(pumpUntil(
        [&] {
            // The item exists already, so its presence says nothing now; the wait is for the list
            // to grow from one entry to two. The new entry comes after the old one, hence index 1
            // below.
            auto now = parsed(stored(SignatureVault::account));
            return now.is_array() && now.size() == 2;
        },
        15))
        << stored(SignatureVault::account);
    EXPECT_EQ(parsed(stored(SignatureVault::account))[1]["name"], "Initials");
}

TEST_F(SignKeptWeb, ALockedStoreKeepsNothingAndSaysWhy) {
    // Set before the document opens, so that the page's very first read of the store fails.
    store->setFailure(platform::SecretStatus::failed);
    ASSERT_TRUE(openLease());
    ASSERT_TRUE(
        qmtest::clickUntil(*wc, "#signbtn", "!document.getElementById('signpanel').hidden", true));
    const std::string why = "Saved signatures cannot be read now (the keyring may be locked), so "
                            "none are kept until it opens.";
    EXPECT_EQ(settled("document.getElementById('signsavednote').textContent", why), why);
    drawSignature();
    // The missing name is not what disables the button: at the end of the first test Keep is
    // pressed on a fresh drawing with no name typed, and the write is tried.
    EXPECT_EQ(evaluate("document.getElementById('signkeep').disabled"), true)
        << "an unreadable store must not be overwritten with a list of one";
}

TEST_F(SignKeptWeb, TheSignerComesFromSeedProfilesOrTheOwnCardAndKeepsItsOwnSignature) {
    // The profiles file the application seeds every page with.
    const fs::path seed = QmrMeCard::seedPath();
    // The file has to be in place before the document opens, as the page gets its profiles when it
    // loads. The two entries differ on purpose in what they offer the list: "ada" has a name and
    // no label, "office" a label and no name.
    fs::create_directories(seed.parent_path());
    platform::FileIO::writeAtomic(
        seed.string(),
        R"({"profiles":[{"id":"ada","name":"Ada Byron","title":"Counsel","company":"Lovelace LLP",)"
        R"("street":"1 Main St","city":"Springfield","region":"IL","postal":"62701"},)"
        R"({"id":"office","label":"Front office","company":"Lovelace LLP"}]})");
    bool cardOk = true;
    // Starts from the bridge already set and replaces one member, so the other verbs keep working
    // as the base fixture arranged them.
    ReviewBridgeHost bridge = reviewBridgeHost();
    // The first string carries the card's JSON on success and the message for the person on
    // failure; the second is a short code, empty on success. The flag is captured by reference, so
    // changing it later changes the answer without setting the bridge again.
    bridge.meCard = [&cardOk](std::function<void(bool, std::string, std::string)> done) {
        if (cardOk)
            done(
                true,
                R"({"name":"Grace Hopper","title":"Rear Admiral","email":"grace@work.example","phone":"555 0100","street":"1 Navy Way","city":"Arlington","country":"USA"})",
                "");
        else
            done(false, "The desktop's address book has no card marked as yours.", "nocard");
    };
    setReviewBridgeHost(std::move(bridge));

    ASSERT_TRUE(openLease());
    ASSERT_TRUE(
        qmtest::clickUntil(*wc, "#signbtn", "!document.getElementById('signpanel').hidden", true));
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#signtab-signer",
                                   "!document.getElementById('signsigner').hidden", true));
    ASSERT_TRUE(pumpUntil([&] { return arrived("qeliz://sigsignersload"); }, 10));
    EXPECT_EQ(settled("document.getElementById('signersignote').textContent",
                      "Name a signer to keep their own signature."),
              "Name a signer to keep their own signature.");
    EXPECT_EQ(
        evaluate(
            "Array.from(document.getElementById('signprofile').options, (o) => o.textContent)"),
        nlohmann::json({"Choose a profile\u2026", "Ada Byron", "Front office"}));

    // A profile chosen with the keyboard fills the fields.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#signername", "document.activeElement.id", "signername"));
    // The click before this gave the page the keyboard; the script then moves the focus to the
    // list, where one Down goes from the placeholder to the first profile. The trailing "true"
    // gives evaluate a plain value to return.
    evaluate("document.getElementById('signprofile').focus(), true");
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_Down));
    EXPECT_EQ(settled("document.getElementById('signername').value", "Ada Byron"), "Ada Byron");
    EXPECT_EQ(evaluate("document.getElementById('signeraddress').value"),
              "1 Main St, Springfield, IL 62701");

    // Use My Card: the card the application answers.
    ASSERT_TRUE(clickOn("#signmecard"));
    EXPECT_EQ(settled("document.getElementById('signername').value", "Grace Hopper"),
              "Grace Hopper");
    // The card has no company, so the field must end up empty and not keep "Lovelace LLP" from the
    // profile chosen before. Parts missing from the address leave no stray comma: with no region
    // or postal code it reads "1 Navy Way, Arlington, USA".
    EXPECT_EQ(evaluate("['title','company','email','phone','address'].map((k) => "
                       "document.getElementById('signer' + k).value)"),
              nlohmann::json({"Rear Admiral", "", "grace@work.example", "555 0100",
                              "1 Navy Way, Arlington, USA"}));
    EXPECT_EQ(evaluate("document.getElementById('signprofile').value"), "");
    EXPECT_EQ(text("#signermsg"), "Filled in from your card.");

    // The signer's own signature goes to the signers' item of the store.
    drawSignature();
    // drawSignature ends on the tab of the signature in hand, so the Signer tab has to be opened
    // again.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#signtab-signer",
                                   "!document.getElementById('signsigner').hidden", true));
    ASSERT_EQ(settled("document.getElementById('signersigkeep').disabled", false), false);
    ASSERT_TRUE(clickOn("#signersigkeep"));
    ASSERT_TRUE(pumpUntil([&] { return stored(SignatureVault::signersAccount) != "<none>"; }, 15));
    auto signers = parsed(stored(SignatureVault::signersAccount));
    // Unlike the saved list, this item is an object with one key for each signer: "name:" and the
    // name in lower case, so "Grace Hopper" is found under "name:grace hopper" while the entry
    // keeps the name as typed.
    ASSERT_TRUE(signers.is_object() && signers.contains("name:grace hopper")) << signers;
    EXPECT_EQ(signers["name:grace hopper"]["name"], "Grace Hopper");
    EXPECT_EQ(settled("document.getElementById('signersiguse').disabled", false), false);
    snapshotByDataTheme("sign-signer");

    // No card: the application's words, and the fields stay as they were.
    cardOk = false;
    ASSERT_TRUE(clickOn("#signmecard"));
    EXPECT_EQ(settled("document.getElementById('signermsg').textContent",
                      "The desktop's address book has no card marked as yours."),
              "The desktop's address book has no card marked as yours.");
    // Read after the message has appeared, so the refusal has already been handled when the field
    // is looked at.
    EXPECT_EQ(evaluate("document.getElementById('signername').value"), "Grace Hopper");
}

TEST_F(SignKeptWeb, ARunOverCopiesOfOneFormOffersToSignThemAllAndACopyReplaysTheMarks) {
    const std::string a = qmtest::PdfFixture::pages(1).write(dir / "a.pdf").string();
    const std::string b = qmtest::PdfFixture::pages(1).write(dir / "b.pdf").string();
    const std::string c = qmtest::PdfFixture::pages(1).write(dir / "c.pdf").string();
    auto tab = testPageTab({dir.string()});
    ASSERT_TRUE(tab);
    tab->hasContent = true;
    ASSERT_TRUE(send(*tab, "qeliz://signrun?paths=" + enc(nlohmann::json({a, b, c}).dump())));
    std::shared_ptr<ReviewWC> run;
    // The command opens a window of its own; it is the one that has a list of run paths.
    for (const auto &w : delegate->windows)
        if (!w->signRunPaths.empty())
            run = w;
    ASSERT_TRUE(run);
    wc = run;
    ASSERT_TRUE(pumpUntil([&] { return run->docDisplayed && run->docDisplayed->orig == a; }, 60));
    // Nobody has pressed the Sign button: a run opens its document in Sign mode by itself.
    ASSERT_EQ(settled("document.getElementById('signbtn').getAttribute('aria-pressed')", "true"),
              "true");
    awaitReaderRequests();

    ASSERT_EQ(settled("document.getElementById('signcopies').hidden", false), false);
    EXPECT_EQ(text("#signcopies span"), "Also sign the 2 same-form copies");
    EXPECT_EQ(evaluate("window.__qmrSignApplyAll"), false);
    // The offer is switched on, off and on again to show that the flag follows each click. It has
    // to end switched on, because the save further down is expected to carry applyall=1.
    ASSERT_TRUE(clickOn("#signapplyall"));
    EXPECT_EQ(settled("window.__qmrSignApplyAll", true), true);
    EXPECT_EQ(text("#signflat"), "Save signed copies\u2026");
    ASSERT_TRUE(clickOn("#signapplyall"));
    EXPECT_EQ(settled("window.__qmrSignApplyAll", false), false);
    ASSERT_TRUE(clickOn("#signapplyall"));
    ASSERT_EQ(settled("window.__qmrSignApplyAll", true), true);
    snapshotByDataTheme("sign-copies");

    // Nothing placed yet: no spec to hand on.
    EXPECT_EQ(evaluate("window.__qmrSignExport()"), "[]");
    // A drawn signature and a stamp, then the save with its copies.
    drawSignature();
    double x = 0, y = 0;
    ASSERT_TRUE(screenPoint(".page[data-page-number='1']", &x, &y, 150));
    ASSERT_TRUE(qmtest::gtk::clickAt(x, y));
    ASSERT_EQ(settled("document.querySelectorAll('.qmr-signmark').length", 1), 1);
    auto id = evaluate("window.__qmrSaPlaceStamp(1, 0.12, 0.12, 0.18, 'HEADLESS TEST', 0.05)");
    EXPECT_TRUE(id.is_number()) << id;
    // The document has one page, so page 9 places nothing. The comparison is made inside the page
    // because undefined has no JSON form to bring back.
    EXPECT_EQ(
        evaluate(
            "window.__qmrSaPlaceStamp(9, 0.12, 0.12, 0.18, 'No such page', 0.05) === undefined"),
        true);
    const std::string spec = evaluate("window.__qmrSignExport()").get<std::string>();
    auto specList = parsed(spec);
    ASSERT_TRUE(specList.is_array() && specList.size() == 2) << spec;
    EXPECT_EQ(specList[0]["kind"], "image");
    EXPECT_EQ(specList[1]["kind"], "text");
    EXPECT_EQ(specList[1]["text"], "HEADLESS TEST");
    // Taken before the save, since loading the next document replaces the page and its marks.
    const nlohmann::json firstMarks = evaluate("window.__qmrSignMarks");
    ASSERT_TRUE(clickOn("#signflat"));
    // The name is the file's name without its extension, and n counts the marks: the drawn
    // signature and the stamp.
    EXPECT_TRUE(pumpUntil([&] { return arrived("qeliz://signsave?name=a&n=2&applyall=1"); }, 10));

    // A copy loaded for the replay asks for the marks, places them where
    // they stood on the first document and saves itself.
    qmtest::awaitQuietCommands(dispatched);
    // These three fields are set by hand, before the load, in place of a folder chosen in the
    // panel: the marks to replay, the flag that a replay is due, and the index of the document,
    // where 1 is b.pdf.
    run->signApplySpec = spec;
    run->signApplyPending = true;
    run->signRunIndex = 1;
    delegate->loadSignRunDoc(*run);
    ASSERT_TRUE(pumpUntil([&] { return arrived("qeliz://signreplayready"); }, 60));
    ASSERT_TRUE(pumpUntil([&] { return arrived("qeliz://signsave?name=b&n=2&auto=1"); }, 30));
    EXPECT_EQ(evaluate("document.getElementById('signcopies').hidden"), true)
        << "a replayed copy offers no copies";
    const nlohmann::json copyMarks = evaluate("window.__qmrSignMarks");
    // Fatal, because the loops below index both marks.
    ASSERT_EQ(copyMarks.size(), 2u) << copyMarks;
    for (size_t i = 0; i < 2; ++i)
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(copyMarks[i]["rect"][k].get<double>(),
                        firstMarks[i]["rect"][k].get<double>(), 0.05);
    // Only the first mark is compared by picture; the second is a text stamp.
    EXPECT_EQ(copyMarks[0]["png"], firstMarks[0]["png"]);
}

// A person's whole run: a stamp placed on the first of three copies of one
// form, "Also sign the 2 same-form copies", the save, a folder chosen in the
// chooser; every copy loads, replays the stamp and is written, the page says
// how many, and the file manager shows them. The originals stay as they were.
TEST_F(SignKeptWeb, SigningAllCopiesThroughTheChooserWritesEveryCopyAndSaysHowMany) {
    std::vector<std::string> docs;
    std::vector<std::string> before;
    for (const char *name : {"Lease A.pdf", "Lease B.pdf", "Lease C.pdf"}) {
        // Both lists grow together, so before[i] holds the bytes of docs[i] for the comparison at
        // the end.
        docs.push_back(qmtest::PdfFixture::pages(1).write(dir / name).string());
        before.push_back(platform::FileIO::read(docs.back()).value_or(""));
    }
    const fs::path out = dir / "Signed";
    fs::create_directories(out);
    auto tab = testPageTab({dir.string()});
    ASSERT_TRUE(tab);
    tab->hasContent = true;
    ASSERT_TRUE(send(*tab, "qeliz://signrun?paths=" + enc(nlohmann::json(docs).dump())));
    std::shared_ptr<ReviewWC> run;
    for (const auto &w : delegate->windows)
        if (!w->signRunPaths.empty())
            run = w;
    ASSERT_TRUE(run);
    wc = run;
    ASSERT_TRUE(
        pumpUntil([&] { return run->docDisplayed && run->docDisplayed->orig == docs[0]; }, 60));
    awaitReaderRequests();
    ASSERT_EQ(settled("document.getElementById('signcopies').hidden", false), false);
    ASSERT_TRUE(clickOn("#signapplyall"));
    ASSERT_EQ(settled("window.__qmrSignApplyAll", true), true);

    drawSignature();
    double x = 0, y = 0;
    ASSERT_TRUE(screenPoint(".page[data-page-number='1']", &x, &y, 150));
    ASSERT_TRUE(qmtest::gtk::clickAt(x, y));
    ASSERT_EQ(settled("document.querySelectorAll('.qmr-signmark').length", 1), 1);

    // The folder is queued before the click, so that the chooser finds its answer waiting. The
    // request comes some time after the click, so answerPending is called on every look and not
    // just once.
    panels->openAnswers.push_back({out.string()});
    ASSERT_TRUE(clickOn("#signflat"));
    ASSERT_TRUE(pumpUntil(
        [&] {
            panels->answerPending();
            return !panels->openRequests.empty();
        },
        30));
    EXPECT_EQ(panels->openRequests.back().prompt, "Save signed copies here");
    EXPECT_TRUE(panels->openRequests.back().chooseFolders);

    const std::vector<fs::path> copies = {
        out / "Lease A (signed).pdf", out / "Lease B (signed).pdf", out / "Lease C (signed).pdf"};
    ASSERT_TRUE(pumpUntil(
        [&] {
            panels->answerPending();
            // Both halves are needed: the destination is also unset before the run has begun, and
            // the last file can exist while the run is still finishing.
            return !run->signApplyDest && fs::exists(copies[2]);
        },
        120))
        << "written: " << fs::exists(copies[0]) << fs::exists(copies[1]) << fs::exists(copies[2]);
    EXPECT_EQ(toastSays("3 signed copies in Signed. The originals are untouched."),
              "3 signed copies in Signed. The originals are untouched.");
    ASSERT_FALSE(workspace->revealed.empty());
    // The file manager is asked once for all three files together, not once for each copy.
    EXPECT_EQ(workspace->revealed.back().size(), 3u);
    for (const auto &copy : copies) {
        auto doc = platform::pdf::PdfDocument::open(copy.string()).document;
        ASSERT_TRUE(doc) << copy;
        // The signature went onto the existing page; no page was added for it.
        EXPECT_EQ(doc->pageCount(), 1);
    }
    for (size_t i = 0; i < docs.size(); ++i)
        EXPECT_EQ(platform::FileIO::read(docs[i]).value_or(""), before[i]) << docs[i];
}
