/*
 * Builds small PDF documents with form fields, writes them to a scratch folder and checks what the
 * review tab reports about them and saves back to them. One group of tests compares the field
 * scan, its summary and the signed rectangles with exact JSON. Another sends "forminfo" or
 * "fillform" through the verb dispatcher, lets the pending work settle, then reads the scripts the
 * fake page was given, the dialogs that were shown and the bytes on disk. Dialog replies are
 * queued before a fill and the recorded dialogs and scripts pile up, so a test that looks at one
 * step clears them first.
 */
#include "PageOpsTestUtil.h"
#include "app/review/tools/ReviewForms.h"
#include "app/signing/SignedFields.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/pdfdoc/PdfForms.h"
#include "platform/testing/FormFixture.h"

#include <fstream>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace fs = std::filesystem;
using Kind = qmtest::FormFieldSpec::Kind;
using qmtest::FormFieldSpec;

namespace {

std::string base64(const std::string &in) {
    return platform::crypto::base64Encode(in);
}

// Only the kind, name and lower edge are set; the rest keeps the defaults of FormFieldSpec. The
// signed rectangle expected further down shows the default size: x from 300 to 460 and y from 500
// to 522, so 160 by 22.
FormFieldSpec spec(Kind kind, std::string name, double y0) {
    FormFieldSpec f;
    f.kind = kind;
    f.name = std::move(name);
    f.y0 = y0;
    return f;
}

// Every kind of field, on two pages: text (filled), check off and on, a radio
// group of three with the second on, a choice, a signed and an unsigned
// signature, a push button, a button of no particular kind, and a text
// field whose name repeats on page 2.
std::vector<FormFieldSpec> everyKind() {
    // The order matters, because the summary test compares the scan with a JSON array item by
    // item.
    std::vector<FormFieldSpec> f;
    f.push_back(qmtest::textField("Name", "Ada", 700));
    f.push_back(qmtest::checkBox("Agree", false, 660));
    f.push_back(qmtest::checkBox("Subscribe", true, 630));
    auto radio = spec(Kind::Radio, "Size", 590);
    radio.width = radio.height = 18;
    // Counted from zero, so 1 turns on the second widget, which the scan reports as "Choice2".
    radio.radioOn = 1;
    f.push_back(radio);
    auto choice = spec(Kind::Choice, "Colour", 550);
    choice.options = {"Red", "Green"};
    choice.value = "Green";
    f.push_back(choice);
    auto sig = spec(Kind::Signature, "Signer", 500);
    sig.signedValue = true;
    // Moved off the default position so that the expected rectangle proves the x value comes from
    // the field itself.
    sig.x0 = 300;
    f.push_back(sig);
    f.push_back(spec(Kind::Signature, "Witness", 450));
    f.push_back(spec(Kind::PushButton, "Reset", 400));
    f.push_back(spec(Kind::OtherButton, "Odd", 360));
    auto again = qmtest::textField("Name", "", 700);
    // Page index 1 is page 2. The scan is expected to fold this field into the first "Name", which
    // keeps page 1 and the value "Ada".
    again.onPage = 1;
    f.push_back(again);
    return f;
}

// Fixture that installs the form verbs and connects the bridge to the real signed-field reader.
// Its helpers write a form, answer the page's side of a fill and dig the summary out of the
// recorded scripts.
class FormsTest : public PageOpsTest {
protected:
    void SetUp() override {
        PageOpsTest::SetUp();
        ReviewForms::install();
        // Reads the current host, changes one hook and sets it again, so the other hooks that are
        // already in place survive.
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.signedFieldRects = [](const std::string &pdf) { return SignedFields::rects(pdf); };
        setReviewBridgeHost(bridge);
    }
    std::string writeForm(const std::vector<FormFieldSpec> &fields,
                          const std::string &name = "Form.pdf") {
        // Two pages, because everyKind() puts a field on the second one. A second call with the
        // same name replaces the earlier file, which the looping tests rely on.
        const std::string bytes =
            qmtest::withFormFields(qmtest::PdfFixture::pages(2).bytes(), fields);
        const fs::path p = dir / name;
        EXPECT_TRUE(platform::FileIO::writeAtomic(p, bytes).ok);
        return p.string();
    }
    // Sends "fillform" with the page answering `filled` for its filled document.
    void fill(ReviewWC &wc, const std::optional<std::string> &filled,
              const std::string &query = "") {
        auto &web = page(wc);
        // Only this exact script text gets the filled document; any other script succeeds with
        // null. An empty optional stands for a script error, which differs from a page that
        // answers with an empty string.
        web.evaluateResponder = [filled](const std::string &script) {
            if (script == "window.__qmrFilledB64 || ''")
                return filled ? platform::ScriptResult::success(*filled)
                              : platform::ScriptResult::failure("ReferenceError");
            return platform::ScriptResult::success(nullptr);
        };
        ReviewVerbs::dispatch(
            ReviewCommand{"qeliz://fillform?" + query, "fillform", &wc, wc.web.get()},
            [](const ReviewCommand &) { FAIL() << "fillform not installed"; });
        // The callers look at dialogs, scripts and files as soon as this returns, so the queued
        // work has to run here.
        settle();
    }
    // The summary the page received.
    static nlohmann::json formInfo(qmtest::FakeWebView &web) {
        // The JSON is the text between this head and the first ")}catch", so a change to the
        // wrapper around the call has to be made here too. The first matching script wins, and
        // null means the page got no summary.
        const std::string head = "if(window.qmrFormInfo){try{qmrFormInfo(";
        for (const auto &script : web.evaluatedScripts())
            if (script.rfind(head, 0) == 0)
                return nlohmann::json::parse(
                    script.substr(head.size(), script.find(")}catch") - head.size()));
        return nullptr;
    }
};

TEST_F(FormsTest, SummaryCountsFillableFieldsAndNamesEachKind) {
    const std::string doc = writeForm(everyKind());
    const auto scan = platform::pdf::scanForm(doc);
    // Stops here on a failed scan, since the comparisons below would only repeat that failure in a
    // less readable form.
    ASSERT_TRUE(scan.ok);
    const nlohmann::json fields = ReviewWC::formFields(scan);
    // Ten specs give nine entries because "Name" appears twice. "Odd", the button of no particular
    // kind, is listed as a check, and the signed "Signer" still has an empty value.
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"name":"Name","kind":"text","page":1,"value":"Ada"},
        {"name":"Agree","kind":"check","page":1,"value":""},
        {"name":"Subscribe","kind":"check","page":1,"value":"Yes"},
        {"name":"Size","kind":"radio","page":1,"value":"Choice2"},
        {"name":"Colour","kind":"choice","page":1,"value":"Green","options":["Red","Green"]},
        {"name":"Signer","kind":"sig","page":1,"value":""},
        {"name":"Witness","kind":"sig","page":1,"value":""},
        {"name":"Reset","kind":"button","page":1,"value":""},
        {"name":"Odd","kind":"check","page":1,"value":""}])");
    EXPECT_EQ(fields, expected);
    // Text, two filled checks and radios, the choice: the unticked box is not filled.
    EXPECT_EQ(ReviewWC::filledCount(scan), 4);

    // The count leaves out signatures and push buttons: 1 text + 3 checks + 1 radio + 1 choice =
    // 6. The total adds the 2 signatures and the button, which makes 9.
    EXPECT_EQ(ReviewWC::formSummary(doc),
              nlohmann::json::parse(R"({"ok":true,"isForm":true,"count":6,"total":9,
        "byKind":{"text":1,"check":3,"radio":1,"choice":1,"sig":2,"button":1}})"));
}

TEST_F(FormsTest, SummaryOfDocumentsWithoutAFormOrUnreadable) {
    const std::string plain = writeDoc(2, "Plain.pdf");
    // A readable document without fields is still "ok", with zero counts; only a file that cannot
    // be read as a PDF gives "ok" false, and then without the other keys.
    EXPECT_EQ(
        ReviewWC::formSummary(plain),
        nlohmann::json::parse(R"({"ok":true,"isForm":false,"count":0,"total":0,"byKind":{}})"));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the summary reads the file.
    std::ofstream(dir / "junk.pdf") << "not a pdf";
    EXPECT_EQ(ReviewWC::formSummary((dir / "junk.pdf").string()),
              nlohmann::json::parse(R"({"ok":false})"));

    // Only a signature and a push button: fields, but not a form to fill.
    const std::string sigOnly =
        writeForm({spec(Kind::Signature, "S", 500), spec(Kind::PushButton, "B", 400)}, "Sig.pdf");
    auto summary = ReviewWC::formSummary(sigOnly);
    // Whether a document is a form depends on the fillable count, which is 0 here, and not on the
    // total of 2.
    EXPECT_EQ(summary["isForm"], false);
    EXPECT_EQ(summary["total"], 2);
}

TEST_F(FormsTest, RadioGroupValueIsTheWidgetThatIsOn) {
    // -1 leaves the whole group off and gives an empty value; 0 gives "Choice1" and 2 gives
    // "Choice3".
    for (int on : {-1, 0, 2}) {
        auto radio = spec(Kind::Radio, "R", 500);
        radio.width = radio.height = 18;
        radio.radioOn = on;
        const std::string doc = writeForm({radio}, "Radio" + std::to_string(on) + ".pdf");
        auto fields = ReviewWC::formFields(platform::pdf::scanForm(doc));
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0]["value"], on < 0 ? "" : "Choice" + std::to_string(on + 1)) << on;
    }
}

TEST_F(FormsTest, SignedFieldsAreThoseWithASignatureValue) {
    const std::string doc = writeForm(everyKind());
    // "Witness" is a signature field too but has no value, so only "Signer" is listed.
    EXPECT_EQ(SignedFields::rects(doc),
              nlohmann::json::parse(R"([{"page":1,"x0":300,"y0":500,"x1":460,"y1":522}])"));
    // A file that does not exist yields an empty array, the same answer as a document without
    // signatures.
    EXPECT_EQ(SignedFields::rects((dir / "missing.pdf").string()), nlohmann::json::array());

    // "forminfo" sends the summary with them, then the rectangles alone.
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    ReviewVerbs::dispatch(ReviewCommand{"qeliz://forminfo", "forminfo", wc.get(), wc->web.get()},
                          [](const ReviewCommand &) { FAIL(); });
    settle();
    auto info = formInfo(web);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["count"], 6);
    EXPECT_EQ(info["signedSignatures"], SignedFields::rects(doc));
    bool rectsSent = false;
    // rfind with position 0 tests for a prefix. The prefix runs into the first rectangle, so a
    // call with an empty list would not count.
    for (const auto &s : web.evaluatedScripts())
        rectsSent |=
            s.rfind("if(window.qmrSignedSignatures){try{qmrSignedSignatures([{\"page\":1", 0) == 0;
    EXPECT_TRUE(rectsSent);
}

// "forminfo" answers about the document the tab shows when the answer comes
// back: a tab without one, or one that moved on meanwhile, gets no call.
TEST_F(FormsTest, FormInfoIsAboutTheDocumentTheTabShowsNow) {
    // The two documents have 6 and 1 fillable fields, so the count alone tells which of them was
    // answered about.
    const std::string first = writeForm(everyKind(), "First.pdf");
    const std::string second = writeForm({qmtest::textField("Only", "x", 700)}, "Second.pdf");
    auto countOf = [](qmtest::FakeWebView &web) {
        const auto info = formInfo(web);
        return info.is_object() ? info["count"].get<int>() : -1;
    };
    // Counts the scripts that start with the guard for this function, to catch a second, outdated
    // answer that formInfo() would miss because it stops at the first.
    auto calls = [](qmtest::FakeWebView &web, const std::string &function) {
        int n = 0;
        for (const auto &s : web.evaluatedScripts())
            n += s.rfind("if(window." + function + "){", 0) == 0;
        return n;
    };
    struct Case {
        const char *what;
        std::vector<std::string> before; // the tab's documents when the page asks
        std::vector<std::string> after;  // ... when the read ends; then asked again when `again`
        bool again;
        int count; // the answered summary's field count; -1: no answer
    };
    const Case cases[] = {
        {"the same document", {first}, {first}, false, 6},
        {"no document", {}, {}, false, -1},
        {"switched before the read ended", {first}, {second}, false, -1},
        {"switched, then asked again", {first}, {second}, true, 1},
        {"closed its document meanwhile", {first}, {}, false, -1},
    };
    for (const auto &c : cases) {
        auto wc = tabFor(first);
        auto &web = page(*wc);
        // The tab is opened on the first document in every case so that it has a page; its list of
        // documents is then replaced by the case's own.
        wc->sourcePaths = c.before;
        auto ask = [&] {
            ReviewVerbs::dispatch(ReviewCommand{"qeliz://forminfo", "forminfo", wc.get(), wc->web.get()},
                                  [](const ReviewCommand &) { FAIL(); });
        };
        ask();
        // Changed after the request but before settle(), so the answer to the first request finds
        // the tab in its new state. In the case that asks again, the request about the first
        // document is dropped and the second gives the one answer, with count 1.
        wc->sourcePaths = c.after;
        if (c.again)
            ask();
        settle();
        EXPECT_EQ(countOf(web), c.count) << c.what;
        const int answers = c.count < 0 ? 0 : 1;
        EXPECT_EQ(calls(web, "qmrFormInfo"), answers) << c.what;
        EXPECT_EQ(calls(web, "qmrSignedSignatures"), answers) << c.what;
    }
}

TEST_F(FormsTest, FillFormWritesThePageDocumentAndCountsItsFields) {
    struct Case {
        std::vector<FormFieldSpec> filled;
        // The toast counts filled fields, not fields: an empty "Name" gives no number at all,
        // while "Ada", a ticked box and "Oslo" give 3.
        std::string toast;
    } cases[] = {
        {{qmtest::textField("Name")}, "Saved the form"},
        {{qmtest::textField("Name", "Ada")}, "Saved 1 field"},
        {{qmtest::textField("Name", "Ada"), qmtest::checkBox("Agree", true),
          qmtest::textField("City", "Oslo", 500)},
         "Saved 3 fields"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.toast);
        // Written anew for each case, then given a mode and an extended attribute that a plain
        // replacement of the file would lose. Both are checked again after the save.
        const std::string doc = writeForm({qmtest::textField("Name")});
        ::chmod(doc.c_str(), 0640);
        ::setxattr(doc.c_str(), "user.qmr.test", "kept", 4, 0);
        const std::string filled =
            qmtest::withFormFields(qmtest::PdfFixture::pages(2).bytes(), c.filled);
        auto wc = tabFor(doc);
        // No reply is queued, so the save expected below rests on the harness's own answer to a
        // dialog.
        dialogs.clear();
        fill(*wc, base64(filled));
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].title, "Save your entries to \u201cForm.pdf\u201d?");
        // The way to keep a blank original that it names exists.
        EXPECT_EQ(dialogs[0].message.find("Save a copy"), std::string::npos) << dialogs[0].message;
        EXPECT_EQ(dialogs[0].confirm, "Save");
        EXPECT_EQ(dialogs[0].alternate, "Save and Don\u2019t Ask Again");
        // The file must hold exactly the decoded bytes from the page, not a document rebuilt from
        // the field values.
        EXPECT_EQ(*platform::FileIO::readFile(doc).bytes, filled);
        EXPECT_EQ(pageCalls(page(*wc)).back(), "toast:" + c.toast + "|ok");
        struct stat st {};
        ::stat(doc.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        char value[8] = {};
        // getxattr returns the length of the value, 4 for "kept".
        EXPECT_EQ(::getxattr(doc.c_str(), "user.qmr.test", value, sizeof value), 4);
        // The save goes through a temporary file with this prefix in the same folder, and none may
        // be left behind.
        EXPECT_TRUE(filesStarting(".qmr-fillform-").empty());
    }
}

TEST_F(FormsTest, FillFormRefusesWhatItCannotSafelyWrite) {
    const std::string doc = writeForm({qmtest::textField("Name")});
    const std::string original = *platform::FileIO::readFile(doc).bytes;
    const std::string filled = base64(qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(),
                                                             {qmtest::textField("Name", "Ada")}));
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    const std::string unreadable =
        "if(window.qmrToast){qmrToast('Could not read the filled form',true)}";

    // Nothing from the page, not base64, base64 of something that is no PDF, a script error.
    for (const std::optional<std::string> &answer : std::vector<std::optional<std::string>>{
             "", "%%%not base64", "QUJD\nREVG", base64("plain text"), std::nullopt}) {
        // The same tab serves every round, so old scripts are dropped; otherwise the last one
        // could be the toast of the round before.
        web.evaluations.clear();
        fill(*wc, answer);
        ASSERT_FALSE(web.evaluatedScripts().empty());
        EXPECT_EQ(web.evaluatedScripts().back(), unreadable);
    }
    // The answer is checked before the person is asked, so a bad one leads to a toast and no
    // dialog.
    EXPECT_TRUE(dialogs.empty());

    // Cancelled: nothing written, nothing said.
    answers.push_back(VKDialogResult::Kind::canceled);
    web.evaluations.clear();
    fill(*wc, filled);
    EXPECT_TRUE(pageCalls(web).empty());

    // Another file named by the page is never written.
    const std::string other = writeForm({qmtest::textField("Name")}, "Other.pdf");
    const std::string otherBytes = *platform::FileIO::readFile(other).bytes;
    dialogs.clear();
    // The tab shows Form.pdf while the query names Other.pdf. The request ends before the
    // question, and the named file keeps its bytes.
    fill(*wc, filled, "path=" + platform::percentEncodeQueryPart(other));
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(*platform::FileIO::readFile(other).bytes, otherBytes);

    // A folder that refuses the temporary file: the original stays, the page is told.
    if (!lockFolder(dir, true))
        GTEST_SKIP() << "this file system cannot refuse writes to root";
    web.evaluations.clear();
    fill(*wc, filled);
    // Unlocked right after the attempt, so that the lock covers nothing but the save.
    lockFolder(dir, false);
    EXPECT_EQ(pageCalls(web),
              (std::vector<std::string>{"toast:Couldn\u2019t save \u201cForm.pdf\u201d|bad"}));
    EXPECT_EQ(*platform::FileIO::readFile(doc).bytes, original);
}

TEST_F(FormsTest, FillFormOnAFileChangedOnDiskAsksFirst) {
    const std::string doc = writeForm({qmtest::textField("Name")});
    auto wc = tabFor(doc);
    // Has to come before the write below: the stamp describes the file as the tab loaded it, and
    // the save compares the disk with it.
    wc->stampLoadedFile(doc);
    // Someone else saves the file meanwhile.
    const std::string theirs =
        qmtest::withFormFields(qmtest::PdfFixture::pages(3).bytes(), {qmtest::textField("Name")});
    ASSERT_TRUE(platform::FileIO::writeAtomic(doc, theirs).ok);
    answers.push_back(VKDialogResult::Kind::canceled); // keep theirs
    fill(*wc, base64(qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(),
                                            {qmtest::textField("Name", "A")})));
    EXPECT_EQ(pageCalls(page(*wc)).back(),
              "toast:Save canceled: \u201cForm.pdf\u201d is newer on disk|bad");
    EXPECT_EQ(*platform::FileIO::readFile(doc).bytes, theirs);
}

TEST_F(FormsTest, ConfirmationFollowsTheSwitches) {
    const std::string filled = base64(qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(),
                                                             {qmtest::textField("Name", "Ada")}));
    struct Case {
        // "confirm" is the general switch for questions and "skip" the one for this verb; a
        // question appears only with the first on and the second off. The alternate button saves
        // as well and turns "skip" on for later.
        bool confirm, skip;
        VKDialogResult::Kind answer;
        size_t questions;
        bool skipAfter;
    } cases[] = {
        {true, false, VKDialogResult::Kind::confirmed, 1, false},
        {true, false, VKDialogResult::Kind::alternate, 1, true},
        {true, true, VKDialogResult::Kind::confirmed, 0, true},
        {false, false, VKDialogResult::Kind::confirmed, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.confirm) + std::to_string(c.skip));
        // Both are set in each round, because the alternate answer leaves the skip switch on for
        // the next one.
        cfgSetBool("pageops_confirm", c.confirm);
        cfgSetBool("pageops_skip_fillform", c.skip);
        const std::string doc = writeForm({qmtest::textField("Name")});
        auto wc = tabFor(doc);
        dialogs.clear();
        answers.push_back(c.answer);
        fill(*wc, filled);
        // Rows without a question leave their queued reply unused, and it would otherwise answer a
        // dialog of the next round.
        answers.clear();
        EXPECT_EQ(dialogs.size(), c.questions);
        EXPECT_EQ(pageCalls(page(*wc)).back(), "toast:Saved 1 field|ok");
        EXPECT_EQ(cfgBool("pageops_skip_fillform", false), c.skipAfter);
    }
}

} // namespace
