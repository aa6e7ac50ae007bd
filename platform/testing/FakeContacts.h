#pragma once
// Contacts for unit tests: answers with the card it is given (none by
// default) and counts the reads. While it lives it stands in for the desktop's
// address book; the destructor restores the real one.
#include "platform/contacts/Contacts.h"

#include <atomic>
#include <mutex>

namespace qmtest {

class FakeContacts final : public platform::Contacts {
public:
    FakeContacts() { install(this); }
    ~FakeContacts() override { install(nullptr); }
    FakeContacts(const FakeContacts &) = delete;
    FakeContacts &operator=(const FakeContacts &) = delete;

    std::optional<platform::ContactCard> ownCard() override {
        ++reads;
        std::lock_guard lock(mutex_);
        return card_;
    }
    // The card every read answers with from now on; none plays a desktop
    // without an address book or without a card marked as the person's own.
    void setCard(std::optional<platform::ContactCard> card) {
        std::lock_guard lock(mutex_);
        card_ = std::move(card);
    }

    std::atomic<int> reads{0};

private:
    std::mutex mutex_;
    std::optional<platform::ContactCard> card_;
};

} // namespace qmtest
