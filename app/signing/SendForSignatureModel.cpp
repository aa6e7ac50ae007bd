/*
 * Holds the state of a send-for-signature form and carries a send from check to result. Edits
 * change the fields and call changed(), which runs the listeners at once on the calling thread.
 * send() goes ahead only when blocker() finds nothing and no send is running; it copies the form,
 * calls the Sender on a global queue and posts the outcome to the main queue, where phase_ takes
 * it. The methods take no lock, so the model has to be used from the main queue.
 */
#include "app/signing/SendForSignatureModel.h"

#include "app/support/Stats.h"
#include "platform/Dispatch.h"
#include "platform/crypto/Digest.h"
#include "platform/text/Utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

constexpr const char *kSendFlow = "vellrose_send";
constexpr const char *kNoSigners = "Add who signs: a name and an email address.";
constexpr const char *kDuplicateEmail = "Each signer needs their own email address.";
constexpr const char *kNoTitle = "Give the document a title.";
constexpr const char *kUnknownSendError = "The document couldn\u2019t be sent.";

// A blank: a space separator or the tab. Line breaks are not blanks.
bool sendFormIsBlank(UChar32 c) {
    // U8_NEXT yields a negative value for ill-formed bytes; those are never blanks and must not
    // reach the ICU lookup.
    return c >= 0 && u_isblank(c);
}

// The text without blanks (space separators, tab) at either end.
std::string sendFormTrim(const std::string &text) {
    return std::string(platform::text::trimBlanks(text));
}

// Full lower-casing with the root locale's rules (no Turkish dotless i).
std::string sendFormLower(const std::string &text) {
    // The lowered text serves only the duplicate test in blocker(); addresses are sent in the case
    // they were typed.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// Whether a blank sits anywhere in the text.
bool sendFormHasBlank(const std::string &text) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // Moves i forward even over ill-formed bytes, so the loop always ends.
        U8_NEXT(bytes, i, length, c);
        if (sendFormIsBlank(c))
            return true;
    }
    return false;
}

// The client is built inside the closure, so each send gets a fresh one, made on the queue that
// runs the send.
SendForSignatureModel::Sender liveSender() {
    return [](const std::string &title, const std::string &path,
              const std::vector<VellrosePairing::Signer> &signers, bool inOrder,
              const std::string &message) {
        VellrosePairing client(VellrosePairing::Env::live());
        return client.send(title, path, signers, inOrder, message);
    };
}

} // namespace

// Rows are found by this id and not by position, so an edit still reaches its row after others
// were removed.
SendForSignatureModel::Row SendForSignatureModel::Row::blank() {
    Row row;
    row.id = platform::crypto::randomUUID();
    return row;
}

// send() relies on weak_from_this(), which is empty for a model that no shared_ptr owns, and the
// outcome would then never be shown. Creating models here ensures that owner.
std::shared_ptr<SendForSignatureModel> SendForSignatureModel::create(const std::string &path,
                                                                     const std::string &deviceName,
                                                                     Sender sender) {
    return std::make_shared<SendForSignatureModel>(path, deviceName, std::move(sender));
}

SendForSignatureModel::SendForSignatureModel(const std::string &path, const std::string &deviceName,
                                             Sender sender)
    : path_(path), deviceName_(deviceName), sender_(std::move(sender)) {
    const std::filesystem::path file(path);
    fileName_ = file.filename().string();
    // Only the last extension goes: "a.b.pdf" becomes "a.b", ".pdf" stays.
    title_ = std::filesystem::path(fileName_).stem().string();
    // There is at least one row from the start; removeRow() keeps it so.
    rows_.push_back(Row::blank());
}

void SendForSignatureModel::setTitle(const std::string &title) {
    // An unchanged value notifies nobody, so a listener that writes the same title back does not
    // start an endless round. The other setters follow the same rule.
    if (title == title_)
        return;
    title_ = title;
    changed();
}

void SendForSignatureModel::setInOrder(bool inOrder) {
    if (inOrder == inOrder_)
        return;
    inOrder_ = inOrder;
    changed();
}

void SendForSignatureModel::setMessage(const std::string &message) {
    if (message == message_)
        return;
    message_ = message;
    changed();
}

void SendForSignatureModel::setRowName(const std::string &id, const std::string &name) {
    for (Row &row : rows_) {
        // An id that matches no row, such as one just removed, ends the loop with no change and no
        // notification.
        if (row.id != id)
            continue;
        if (row.name == name)
            return;
        row.name = name;
        changed();
        return;
    }
}

void SendForSignatureModel::setRowEmail(const std::string &id, const std::string &email) {
    for (Row &row : rows_) {
        if (row.id != id)
            continue;
        if (row.email == email)
            return;
        row.email = email;
        changed();
        return;
    }
}

std::string SendForSignatureModel::addRow() {
    rows_.push_back(Row::blank());
    // Copied before changed(), because a listener may add or remove rows and leave a reference
    // into the vector dangling.
    std::string id = rows_.back().id;
    changed();
    return id;
}

void SendForSignatureModel::removeRow(const std::string &id) {
    auto it =
        std::find_if(rows_.begin(), rows_.end(), [&](const Row &row) { return row.id == id; });
    if (it == rows_.end())
        return;
    rows_.erase(it);
    // Removing the last row leaves a blank one with a new id, and listeners hear of both steps as
    // one change.
    if (rows_.empty())
        rows_.push_back(Row::blank());
    changed();
}

std::vector<SendForSignatureModel::Row> SendForSignatureModel::filledRows() const {
    std::vector<Row> filled;
    // A row with only a name or only an address counts as filled, so blocker() can ask for the
    // other half; a row of blanks is ignored. The copies are not trimmed.
    for (const Row &row : rows_)
        if (!sendFormTrim(row.name).empty() || !sendFormTrim(row.email).empty())
            filled.push_back(row);
    return filled;
}

// Returns the first problem only, and the order matters. filledRows() drops rows with both fields
// blank, so a row without a name has an email to show in its message; by the time addresses are
// checked, each row has a name to show.
std::optional<std::string> SendForSignatureModel::blocker() const {
    const std::vector<Row> filled = filledRows();
    if (filled.empty())
        return std::string(kNoSigners);
    for (const Row &row : filled)
        if (sendFormTrim(row.name).empty())
            return "Add a name for " + row.email + ".";
    for (const Row &row : filled)
        if (!looksLikeEmail(sendFormTrim(row.email)))
            return "Check the email address for " + row.name + ".";
    std::set<std::string> seen;
    for (const Row &row : filled)
        if (!seen.insert(sendFormLower(sendFormTrim(row.email))).second)
            return std::string(kDuplicateEmail);
    if (sendFormTrim(title_).empty())
        return std::string(kNoTitle);
    return std::nullopt;
}

bool SendForSignatureModel::looksLikeEmail(const std::string &text) {
    const std::string email = sendFormTrim(text);
    if (sendFormHasBlank(email))
        return false;
    const size_t at = email.find('@');
    if (at == std::string::npos || at == 0)
        return false;
    // For text ending in "@" the start equals the length, which substr() allows, giving an empty
    // domain. The empty test must come first below, since front() and back() are undefined on an
    // empty string. "ana@example" fails for want of a dot.
    const std::string domain = email.substr(at + 1);
    return !domain.empty() && domain.find('.') != std::string::npos && domain.front() != '.' &&
           domain.back() != '.';
}

void SendForSignatureModel::send() {
    if (blocker())
        return;
    if (phase_.kind == Phase::Kind::sending)
        return;
    // A fresh Phase clears the last failure or envelope. The kind is set before listeners run, so
    // a listener that calls send() again is stopped by the check above.
    phase_ = Phase{};
    phase_.kind = Phase::Kind::sending;
    changed();

    // The work carries its own copy of every input: edits made while it runs
    // do not reach it.
    std::vector<VellrosePairing::Signer> signers;
    for (const Row &row : filledRows())
        signers.push_back({sendFormTrim(row.name), sendFormTrim(row.email)});
    const std::string title = sendFormTrim(title_);
    const bool inOrder = inOrder_;
    const std::string message = message_;
    const std::string path = path_;
    // An empty sender_ means the live client. It is chosen here because the work on the other
    // queue must not touch the model.
    Sender sender = sender_ ? sender_ : liveSender();
    // A weak pointer, so a running send does not keep a closed form's model alive.
    std::weak_ptr<SendForSignatureModel> weak = weak_from_this();

    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([=, sender = std::move(sender), signers = std::move(signers)] {
            // Each way out of the try fills in this outcome. No exception may leave the block, or
            // the phase would stay at "sending" and bar further sends.
            Phase outcome;
            try {
                VellrosePairing::SentEnvelope envelope =
                    sender(title, path, signers, inOrder, message);
                Stats::record("vellrose.send", platform::Dispatch::clock().wallNow());
                Stats::funnel(kSendFlow, "sent");
                outcome.kind = Phase::Kind::sent;
                outcome.envelope = std::move(envelope);
                outcome.signerCount = static_cast<int>(signers.size());
            } catch (const VellrosePairing::Failure &failure) {
                outcome.kind = Phase::Kind::failed;
                outcome.failure = failure.message();
                Stats::funnel(kSendFlow, "failed");
            } catch (const std::exception &error) {
                outcome.kind = Phase::Kind::failed;
                outcome.failure = error.what();
                Stats::funnel(kSendFlow, "failed");
            } catch (...) {
                outcome.kind = Phase::Kind::failed;
                outcome.failure = kUnknownSendError;
                Stats::funnel(kSendFlow, "failed");
            }
            // A model whose window closed meanwhile is gone: the send still
            // happened and was counted, and nothing is shown.
            platform::Dispatch::main()->async([weak, outcome = std::move(outcome)] {
                // Locked on the main queue, so phase_ changes and its listeners run there and not
                // on the worker queue.
                if (auto model = weak.lock()) {
                    model->phase_ = outcome;
                    model->changed();
                }
            });
        });
}

void SendForSignatureModel::onChange(std::function<void()> listener) {
    // The model keeps the listener, so what it captures must remain valid for as long as the model
    // can change.
    listeners_.push_back(std::move(listener));
}

void SendForSignatureModel::changed() {
    // A listener may add another; go by index over a stable count.
    const size_t count = listeners_.size();
    for (size_t i = 0; i < count; ++i) {
        // Called through a copy, because adding a listener can reallocate the vector and destroy
        // the function while it runs. One added during a round is first called at the next change.
        auto listener = listeners_[i];
        listener();
    }
}
