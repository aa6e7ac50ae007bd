#pragma once
// The state behind the send-for-signature window: the PDF being sent, the
// title the signers see, who signs, whether they sign one after another, an
// optional note, and where the send stands. It says, as the person types,
// whether the form may be sent and if not the one sentence that says what is
// missing; it sends through the signing-service client off the main thread
// and reports the outcome back. One model per open window; it dies with it.
//
// Every member is called on the main thread; `onChange` listeners run there
// after any of title, rows, inOrder, message or phase changed.
#include "app/signing/VellrosePairing.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SendForSignatureModel : public std::enable_shared_from_this<SendForSignatureModel> {
public:
    struct Row {
        std::string id; // a new random UUID when the row is made; never changes
        std::string name;
        std::string email;
        bool operator==(const Row&) const = default;
        static Row blank();
    };

    struct Phase {
        enum class Kind { editing, sending, sent, failed };
        Kind kind = Kind::editing;
        VellrosePairing::SentEnvelope envelope; // sent
        int signerCount = 0;                    // sent
        std::string failure;                    // failed: the sentence
        bool operator==(const Phase&) const = default;
    };

    // The service call, run off the main thread; throws as the client does.
    using Sender = std::function<VellrosePairing::SentEnvelope(
        const std::string& title, const std::string& path, const std::vector<VellrosePairing::Signer>& signers,
        bool inOrder, const std::string& message)>;

    // `sender` empty: a fresh VellrosePairing with its live environment.
    static std::shared_ptr<SendForSignatureModel> create(const std::string& path, const std::string& deviceName,
                                                         Sender sender = {});

    const std::string& path() const { return path_; }
    const std::string& fileName() const { return fileName_; }
    const std::string& deviceName() const { return deviceName_; }

    const std::string& title() const { return title_; }
    const std::vector<Row>& rows() const { return rows_; }
    bool inOrder() const { return inOrder_; }
    const std::string& message() const { return message_; }
    const Phase& phase() const { return phase_; }

    void setTitle(const std::string& title);
    void setInOrder(bool inOrder);
    void setMessage(const std::string& message);
    // Row edits by id; an unknown id changes nothing.
    void setRowName(const std::string& id, const std::string& name);
    void setRowEmail(const std::string& id, const std::string& email);
    // Appends one blank row (no upper limit); gives its id.
    std::string addRow();
    // Removes the row; removing the last one leaves one new blank row.
    void removeRow(const std::string& id);

    std::vector<Row> filledRows() const;
    std::optional<std::string> blocker() const;
    static bool looksLikeEmail(const std::string& text);
    // Sends when nothing blocks and no send is in flight; returns at once.
    void send();

    // Adds a listener; it is never removed (the model dies with its window).
    void onChange(std::function<void()> listener);

    SendForSignatureModel(const std::string& path, const std::string& deviceName, Sender sender);

private:
    void changed();

    std::string path_, fileName_, deviceName_;
    std::string title_;
    std::vector<Row> rows_;
    bool inOrder_ = false;
    std::string message_;
    Phase phase_;
    Sender sender_;
    std::vector<std::function<void()>> listeners_;
};
