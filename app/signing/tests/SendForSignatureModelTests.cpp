// The send-for-signature form: what blocks a send and in which order, the
// e-mail test, and the send itself on a manual dispatcher — the snapshot it
// sends, the phases, the counts, one send at a time, and a model that goes
// away while its send is still out.
#include "app/signing/SendForSignatureModel.h"
#include "app/support/Stats.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Phase = SendForSignatureModel::Phase;
using Signer = VellrosePairing::Signer;

// One recorded call to the service. The strings and signers are copies, because the callback gets
// them by reference and the tests read them after the send has finished.
struct SentCall {
    std::string title, path;
    std::vector<Signer> signers;
    bool inOrder = false;
    std::string message;
};

// Runs the model against a fake service and a dispatcher that the tests drive by hand. makeModel
// wires the service callback to calls and answer, fill types in the signers, and the counting
// helpers read Stats after draining the dispatcher.
class SendForSignatureModelTest : public ::testing::Test {
protected:
    // gtest calls this before each test, and two tests that loop over cases also call it
    // themselves to get a new dispatcher and counts from zero. It doesn't touch calls or answer,
    // so those loops reset both by hand.
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        Stats::_resetForTests(qmtest::makeScratchDir("send-model-stats").string());
        // Drains whatever the reset may have queued, so that a later pendingJobs() counts the
        // test's own jobs alone.
        dispatcher->runUntilIdle();
    }

    // A model whose service call records what it was given and answers with
    // `answer` (or throws what `answer` throws).
    std::shared_ptr<SendForSignatureModel> makeModel(const std::string &path = "/docs/Lease.pdf") {
        return SendForSignatureModel::create(
            path, "Work laptop",
            [this](const std::string &title, const std::string &p,
                   const std::vector<Signer> &signers, bool inOrder, const std::string &message) {
                calls.push_back({title, p, signers, inOrder, message});
                // Looked up on the fixture at the moment of the call, so a test may replace answer
                // after the model was made, as the retry after a failure does. The call is
                // recorded first, so one that throws still shows up in calls.
                return answer();
            });
    }

    // Fills the rows with (name, e-mail) pairs, adding rows as needed.
    static void fill(SendForSignatureModel &model,
                     const std::vector<std::pair<std::string, std::string>> &people) {
        // A new model already has one blank row, so three pairs reuse that row and add two. A pair
        // of empty strings makes a blank row.
        for (size_t i = 0; i < people.size(); ++i) {
            std::string id = i < model.rows().size() ? model.rows()[i].id : model.addRow();
            model.setRowName(id, people[i].first);
            model.setRowEmail(id, people[i].second);
        }
    }

    // Counts may reach Stats through queued jobs, so the dispatcher is drained first. A step the
    // report doesn't list fails the test, while a step listed with count 0 is a normal answer.
    long long funnelCount(const std::string &step) {
        dispatcher->runUntilIdle();
        for (const FunnelRow &row : Stats::funnelReport("vellrose_send"))
            if (row.step == step)
                return row.count;
        ADD_FAILURE() << "no step " << step;
        return -1;
    }

    long long sendsCounted() {
        dispatcher->runUntilIdle();
        for (const FeatureStat &stat : Stats::snapshot())
            if (stat.id == "vellrose.send")
                return stat.count;
        // Unlike in funnelCount, a missing entry isn't an error here: it reads as zero sends.
        return 0;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::vector<SentCall> calls;
    std::function<VellrosePairing::SentEnvelope()> answer = [] {
        return VellrosePairing::SentEnvelope{"env-1",
                                             "https://sign.example.com/app/envelopes/env-1"};
    };
};

TEST_F(SendForSignatureModelTest, ANewFormHasTheFileNameOneBlankRowAndAsksForSigners) {
    auto model = makeModel("/home/ada/Contracts/Lease v2.final.pdf");
    EXPECT_EQ(model->fileName(), "Lease v2.final.pdf");
    // Just the last extension is cut, so the title keeps its inner dot. The default path of
    // makeModel gives the title "Lease" in the same way.
    EXPECT_EQ(model->title(), "Lease v2.final");
    EXPECT_EQ(model->deviceName(), "Work laptop");
    ASSERT_EQ(model->rows().size(), 1u);
    EXPECT_TRUE(model->rows()[0].name.empty());
    EXPECT_TRUE(model->rows()[0].email.empty());
    EXPECT_FALSE(model->rows()[0].id.empty());
    EXPECT_FALSE(model->inOrder());
    EXPECT_TRUE(model->message().empty());
    EXPECT_EQ(model->phase().kind, Phase::Kind::editing);
    EXPECT_EQ(model->blocker(), "Add who signs: a name and an email address.");
}

// blocker() gives one sentence at a time, so the order matters when a form has several faults.
// Signers come before the title, and a missing name in a lower row comes before a bad address in a
// higher one.
TEST_F(SendForSignatureModelTest, BlockersComeInTheirOrder) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> rows;
        std::string title;
        std::optional<std::string> blocker;
    };
    const std::vector<Case> cases = {
        {"only blank rows, spaces and tabs",
         {{" \t", "  "}, {"", "\t"}},
         "Lease",
         "Add who signs: a name and an email address."},
        {"no title and no signers: signers first",
         {{"", ""}},
         "",
         "Add who signs: a name and an email address."},
        {"an e-mail without a name, quoted as typed",
         {{"Ada", "ada@example.com"}, {" ", "  bob@example.com "}},
         "Lease",
         "Add a name for   bob@example.com ."},
        {"a missing name before a bad e-mail above it",
         {{"Ada", "not-an-email"}, {"", "bob@example.com"}},
         "Lease",
         "Add a name for bob@example.com."},
        {"a bad e-mail, the name quoted as typed",
         {{" Ada ", "ada at example.com"}},
         "Lease",
         "Check the email address for  Ada ."},
        {"a name without an e-mail", {{"Ada", ""}}, "Lease", "Check the email address for Ada."},
        {"the first bad e-mail wins",
         {{"Ada", "ada@example"}, {"Bob", "@example.com"}},
         "Lease",
         "Check the email address for Ada."},
        {"duplicates by case",
         {{"Ada", "Ada@Example.com"}, {"Bob", "ada@example.COM"}},
         "Lease",
         "Each signer needs their own email address."},
        {"duplicates by surrounding blanks",
         {{"Ada", "ada@example.com"}, {"Bob", "\tada@example.com  "}},
         "Lease",
         "Each signer needs their own email address."},
        {"duplicates by case outside ASCII",
         {{"Ada", "\u00c9LISE@example.com"}, {"Bob", "\u00e9lise@example.com"}},
         "Lease",
         "Each signer needs their own email address."},
        {"a blank row between two people is ignored",
         {{"Ada", "ada@example.com"}, {"", ""}, {"Bob", "bob@example.com"}},
         "Lease",
         std::nullopt},
        {"no title", {{"Ada", "ada@example.com"}}, "", "Give the document a title."},
        {"a title of spaces", {{"Ada", "ada@example.com"}}, " \t ", "Give the document a title."},
        {"a title on a line break alone is not blank",
         {{"Ada", "ada@example.com"}},
         "\n",
         std::nullopt},
        {"everything there", {{"Ada", "ada@example.com"}}, "Lease", std::nullopt},
    };
    for (const Case &c : cases) {
        // Each case needs its own model, because fill writes just the rows it is given and would
        // leave extra rows from a longer case before it.
        auto model = makeModel();
        fill(*model, c.rows);
        model->setTitle(c.title);
        EXPECT_EQ(model->blocker(), c.blocker) << c.what;
    }
}

// The table fixes the accepted shape: something before an @, no space inside, and after it a
// domain with a dot that isn't its first or last character. Blanks around the address are ignored.
TEST_F(SendForSignatureModelTest, TheEmailTest) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ada@example.com", true},
        {"  ada@example.com\t", true}, // trimmed first
        {"a.b+c@mail.example.co.uk", true},
        {"ada@ex@ample.com", true},          // a second "@" is not looked for
        {"ada lovelace@example.com", false}, // a space inside
        {"ada\u00a0l@example.com", false},   // a no-break space inside
        {"@example.com", false},
        {"ada@", false},
        {"ada@example", false},
        {"ada@.example.com", false},
        {"ada@example.com.", false},
        {"adaexample.com", false},
        {"", false},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(SendForSignatureModel::looksLikeEmail(text), expected) << "\"" << text << "\"";
}

TEST_F(SendForSignatureModelTest, RowsAreEditedByIdAndNeverRunOut) {
    auto model = makeModel();
    int changes = 0;
    model->onChange([&] { ++changes; });
    // Ids are kept instead of positions, because removing a row shifts those below it: once first
    // is gone, second sits at index 0.
    const std::string first = model->rows()[0].id;
    const std::string second = model->addRow();
    const std::string third = model->addRow();
    EXPECT_NE(first, second);
    model->setRowName(second, "Bob");
    model->setRowName(third, "Cy");
    model->removeRow(first);
    // The ids still reach their own rows after the one above went.
    model->setRowEmail(second, "bob@example.com");
    ASSERT_EQ(model->rows().size(), 2u);
    EXPECT_EQ(model->rows()[0].name, "Bob");
    EXPECT_EQ(model->rows()[0].email, "bob@example.com");
    EXPECT_EQ(model->rows()[1].name, "Cy");
    EXPECT_TRUE(model->rows()[1].email.empty());

    // A removed row's id changes nothing any more.
    const int before = changes;
    // Both calls use an id that no longer exists. They must change nothing and also stay silent,
    // so a late edit to a removed row doesn't notify listeners.
    model->setRowName(first, "ghost");
    model->removeRow(first);
    EXPECT_EQ(changes, before);

    model->removeRow(second);
    model->removeRow(third);
    // Removing the last row leaves a fresh blank one in its place. It has a new id, so edits still
    // aimed at the old id can't land in it.
    ASSERT_EQ(model->rows().size(), 1u);
    EXPECT_NE(model->rows()[0].id, third);
    EXPECT_EQ(model->rows()[0], (SendForSignatureModel::Row{model->rows()[0].id, "", ""}));
    EXPECT_GT(changes, before);
}

TEST_F(SendForSignatureModelTest, SendsTheTrimmedFilledRowsAndReportsTheEnvelope) {
    auto model = makeModel("/docs/Lease.pdf");
    fill(*model, {{" Ada Lovelace ", "\tAda@Example.com "}, {"", ""}, {"Bob", "bob@example.com"}});
    model->setTitle("  Lease for 2027 ");
    model->setInOrder(true);
    model->setMessage("  Please sign by Friday  ");
    std::vector<Phase::Kind> seen;
    model->onChange([&] { seen.push_back(model->phase().kind); });

    // send() switches the phase at once but leaves the service call queued, which gives the test a
    // moment to edit the form between the two.
    model->send();
    EXPECT_EQ(model->phase().kind, Phase::Kind::sending);
    EXPECT_TRUE(calls.empty()); // the service call waits for the global queue
    // Edits made while sending stay out of the send in flight.
    model->setTitle("Changed");
    model->setRowName(model->rows()[0].id, "Changed");

    dispatcher->runUntilIdle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, "Lease for 2027");
    EXPECT_EQ(calls[0].path, "/docs/Lease.pdf");
    EXPECT_EQ(calls[0].signers, (std::vector<Signer>{{"Ada Lovelace", "Ada@Example.com"},
                                                     {"Bob", "bob@example.com"}}));
    EXPECT_TRUE(calls[0].inOrder);
    // The message goes out with its blanks, unlike the title.
    EXPECT_EQ(calls[0].message, "  Please sign by Friday  ");

    Phase expected;
    expected.kind = Phase::Kind::sent;
    expected.envelope = {"env-1", "https://sign.example.com/app/envelopes/env-1"};
    // Two, not three, because the blank row isn't a signer.
    expected.signerCount = 2;
    EXPECT_EQ(model->phase(), expected);
    // Just the first and last entries are checked, since the edits made during the send may notify
    // as well and add more entries.
    EXPECT_EQ(seen.front(), Phase::Kind::sending);
    EXPECT_EQ(seen.back(), Phase::Kind::sent);
    EXPECT_EQ(sendsCounted(), 1);
    EXPECT_EQ(funnelCount("sent"), 1);
    EXPECT_EQ(funnelCount("failed"), 0);
}

TEST_F(SendForSignatureModelTest, ABlockedFormSendsNothing) {
    auto model = makeModel();
    fill(*model, {{"", "ada@example.com"}});
    // The row has an address but no name, so send() must leave the phase alone and not reach the
    // service; nor may the attempt count as a failed send.
    model->send();
    dispatcher->runUntilIdle();
    EXPECT_EQ(model->phase().kind, Phase::Kind::editing);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(funnelCount("sent") + funnelCount("failed"), 0);
}

TEST_F(SendForSignatureModelTest, TwoSendsInARowSendOnce) {
    auto model = makeModel();
    fill(*model, {{"Ada", "ada@example.com"}});
    model->send();
    model->send();
    // Checked before the dispatcher runs, while the first send is still waiting: the second call
    // must add no job of its own.
    EXPECT_EQ(dispatcher->pendingJobs(), 1u);
    dispatcher->runUntilIdle();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(model->phase().kind, Phase::Kind::sent);
    EXPECT_EQ(sendsCounted(), 1);
}

TEST_F(SendForSignatureModelTest, AFailureKeepsTheFieldsAndSendingAgainSendsAgain) {
    struct Case {
        const char *what;
        std::function<VellrosePairing::SentEnvelope()> answer;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"the client's own failure",
         []() -> VellrosePairing::SentEnvelope {
             throw VellrosePairing::Failure::quota("You have used this month\u2019s envelopes.");
         },
         VellrosePairing::Failure::quota("You have used this month\u2019s envelopes.").message()},
        {"the client's offline failure",
         []() -> VellrosePairing::SentEnvelope {
             throw VellrosePairing::Failure::offline("timed out");
         },
         VellrosePairing::Failure::offline("timed out").message()},
        {"any other error shows its own text",
         []() -> VellrosePairing::SentEnvelope {
             throw std::runtime_error("No such file: /docs/Lease.pdf");
         },
         "No such file: /docs/Lease.pdf"},
    };
    for (const Case &c : cases) {
        SetUp();
        // Without this, the count of 2 calls below would include those of earlier cases.
        calls.clear();
        answer = c.answer;
        auto model = makeModel();
        fill(*model, {{"Ada", "ada@example.com"}, {"Bob", "bob@example.com"}});
        model->setInOrder(true);
        model->setMessage("hi");
        const auto rowsBefore = model->rows();

        model->send();
        dispatcher->runUntilIdle();
        EXPECT_EQ(model->phase().kind, Phase::Kind::failed) << c.what;
        EXPECT_EQ(model->phase().failure, c.sentence) << c.what;
        // The equality above would also pass if both texts were empty.
        EXPECT_FALSE(model->phase().failure.empty()) << c.what;
        EXPECT_EQ(model->rows(), rowsBefore) << c.what;
        EXPECT_EQ(model->title(), "Lease") << c.what;
        EXPECT_TRUE(model->inOrder()) << c.what;
        EXPECT_EQ(model->message(), "hi") << c.what;
        EXPECT_EQ(funnelCount("failed"), 1) << c.what;
        // A failed try shows up in the funnel but not in the use count.
        EXPECT_EQ(sendsCounted(), 0) << c.what;

        // Editing leaves the sentence until the next send starts.
        model->setTitle("Lease 2");
        EXPECT_EQ(model->phase().failure, c.sentence) << c.what;

        answer = [] {
            return VellrosePairing::SentEnvelope{"env-2", "https://sign.example.com/t/env-2"};
        };
        model->send();
        EXPECT_EQ(model->phase().kind, Phase::Kind::sending) << c.what;
        dispatcher->runUntilIdle();
        EXPECT_EQ(calls.size(), 2u) << c.what;
        EXPECT_EQ(model->phase().kind, Phase::Kind::sent) << c.what;
        EXPECT_EQ(funnelCount("sent"), 1) << c.what;
    }
}

TEST_F(SendForSignatureModelTest, ThirtySignersAreAllCheckedAndSent) {
    auto model = makeModel();
    std::vector<std::pair<std::string, std::string>> people;
    // Names are numbered from 1 while rows count from 0, so Signer 30 is rows()[29].
    for (int i = 1; i <= 30; ++i)
        people.push_back(
            {"Signer " + std::to_string(i), "signer" + std::to_string(i) + "@example.com"});
    fill(*model, people);
    ASSERT_EQ(model->rows().size(), 30u);

    // The last one is checked like the first.
    model->setRowEmail(model->rows()[29].id, "signer1@example.com");
    EXPECT_EQ(model->blocker(), "Each signer needs their own email address.");
    model->setRowEmail(model->rows()[29].id, "signer30@example");
    EXPECT_EQ(model->blocker(), "Check the email address for Signer 30.");
    model->setRowEmail(model->rows()[29].id, "signer30@example.com");
    EXPECT_EQ(model->blocker(), std::nullopt);

    model->send();
    dispatcher->runUntilIdle();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].signers.size(), 30u);
    EXPECT_EQ(calls[0].signers[29], (Signer{"Signer 30", "signer30@example.com"}));
    EXPECT_EQ(model->phase().signerCount, 30);
}

// The send must own all it needs, since the model is destroyed before the queued job has run.
// Success and failure are both tried: the service is still called and the result still counted,
// though no model is left to show it.
TEST_F(SendForSignatureModelTest, AModelGoneMidSendLetsTheSendFinishAndBeCounted) {
    for (bool fails : {false, true}) {
        SetUp();
        calls.clear();
        if (fails)
            answer = []() -> VellrosePairing::SentEnvelope {
                throw VellrosePairing::Failure::notConnected();
            };
        else
            answer = [] {
                return VellrosePairing::SentEnvelope{"env-3", "https://sign.example.com/t/env-3"};
            };
        auto model = makeModel();
        int changes = 0;
        model->onChange([&] { ++changes; });
        fill(*model, {{"Ada", "ada@example.com"}});
        model->send();
        // Taken after send(), so it includes the edits and the switch to sending; a later rise
        // would mean a listener ran for a model that is gone.
        const int changesWhenSent = changes;
        std::weak_ptr<SendForSignatureModel> weak = model;
        model.reset(); // the window closed
        // Expiry proves that the queued job holds no shared_ptr to the model; such a pointer would
        // keep a closed window's form alive until the service answered.
        EXPECT_TRUE(weak.expired());

        dispatcher->runUntilIdle();
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(changes, changesWhenSent);
        EXPECT_EQ(funnelCount(fails ? "failed" : "sent"), 1);
        EXPECT_EQ(sendsCounted(), fails ? 0 : 1);
    }
}

} // namespace
