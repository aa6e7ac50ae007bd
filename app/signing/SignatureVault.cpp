/*
 * Keeps opaque signature payloads in the desktop's secret store and can test that store on
 * request. Writing, clearing and state queries each make their own call to the shared store, so
 * the item itself is the one thing they share. read() narrows state() to a payload or nothing,
 * which drops the difference between an absent item and an unreadable one. The self-test proves
 * the store with a throwaway item first, then exercises state(), write() and clear() on the real
 * account, and needs a readable or absent saved item before it may touch that account.
 */
#include "app/signing/SignatureVault.h"

#include "platform/SystemLog.h"
#include "platform/secrets/SecretStore.h"
#include "platform/text/Utf8.h"

#include <cstdio>

namespace SignatureVault {

using platform::SecretStatus;

namespace {

platform::SecretStore &store() {
    return platform::SecretStore::shared();
}

} // namespace

bool write(const std::string &payload, const std::string &acct) {
    platform::SecretStore &secrets = store();
    (void)secrets.remove(service, acct);
    platform::SecretResult added = secrets.write(service, acct, payload);
    if (added.ok())
        return true;
    // No Secret Service to hold it is this desktop's "no store accepted the
    // item"; any other refusal names the store's reason (never the payload).
    if (added.status == SecretStatus::unavailable)
        platform::SystemLog::write(
            "[qmr] signature vault write failed: no keychain accepted the item");
    else
        platform::SystemLog::write("[qmr] signature vault write failed: " + added.error);
    return false;
}

State state(const std::string &acct) {
    platform::SecretRead got = store().read(service, acct);
    switch (got.status) {
    case SecretStatus::ok:
        // An item that exists but holds nothing or ill-formed UTF-8 must not come out as empty,
        // because a caller would then feel free to write over it.
        if (got.value && !got.value->empty() && platform::text::isValidUtf8(*got.value))
            return State::found(*got.value);
        return State::unknown();
    case SecretStatus::notFound:
        return State::empty();
    case SecretStatus::unavailable:
    case SecretStatus::failed:
        break;
    }
    return State::unknown();
}

std::optional<std::string> read() {
    State got = state(account);
    if (got.kind == State::Kind::found)
        return got.payload;
    return std::nullopt;
}

bool clear(const std::string &acct) {
    platform::SecretResult removed = store().remove(service, acct);
    return removed.ok() || removed.status == SecretStatus::notFound;
}

SelftestOutcome selftest(const std::function<void(const std::string &line)> &print) {
    // A separate account name keeps this first half away from the person's own items, so it can
    // write and delete without saving anything beforehand.
    const std::string probeAccount = "selftest-probe";
    const std::string probe = R"([{"img":"data:image/png;base64,PROBE","name":"probe"}])";
    platform::SecretStore &secrets = store();

    // The probe item, in the one store this desktop has.
    (void)secrets.remove(service, probeAccount);
    if (!secrets.write(service, probeAccount, probe).ok()) {
        print("FAIL: no keychain accepted the probe item");
        return SelftestOutcome::failed;
    }
    platform::SecretRead back = secrets.read(service, probeAccount);
    // The value is kept aside and compared after the deletion below, so a mismatch does not leave
    // the probe item behind. A failed read becomes an empty optional.
    std::optional<std::string> readBack =
        back.status == SecretStatus::ok ? back.value : std::optional<std::string>();
    (void)secrets.remove(service, probeAccount);
    if (secrets.read(service, probeAccount).status == SecretStatus::ok) {
        print(std::string("FAIL: the probe item survived deletion (") + storeName + ")");
        return SelftestOutcome::failed;
    }
    // An empty optional is unequal to any string, so a failed read ends here too and prints "nil".
    // The printed text comes from the probe account, not from the person's item.
    if (readBack != probe) {
        print("FAIL: read back " + readBack.value_or("nil") + ", wanted the payload");
        return SelftestOutcome::failed;
    }
    print(std::string("  ok    ") + storeName + " keychain: wrote, read back, deleted");

    // The person's own item from here on. A payload that cannot be read
    // cannot be put back, so the item is left alone and nothing is measured.
    const State saved = state(account);
    if (saved.kind == State::Kind::unknown) {
        print("NOT MEASURED: the saved signatures could not be read (locked or unreadable); "
              "state() was not checked and the item was left as it is");
        return SelftestOutcome::notMeasured;
    }
    // Puts the real item back as `saved` found it: cleared first, then rewritten if there was a
    // payload, so an absent item ends absent. Any return added below this point must call it
    // first.
    auto restore = [&saved] {
        clear(account);
        if (saved.kind == State::Kind::found)
            write(saved.payload, account);
    };

    clear(account);
    if (state(account) != State::empty()) {
        restore();
        print("FAIL: state() did not report .empty with no item present");
        return SelftestOutcome::failed;
    }
    print("  ok    state(): no item reports .empty, not .unknown");

    if (!write(probe, account)) {
        restore();
        print("FAIL: could not write the payload back to test .found");
        return SelftestOutcome::failed;
    }
    // The comparison covers the payload as well as the kind, so a found item with different text
    // fails here.
    if (state(account) != State::found(probe)) {
        restore();
        print("FAIL: state() did not report .found with an item present");
        return SelftestOutcome::failed;
    }
    print("  ok    state(): item present reports .found");

    restore();
    print("  ok    state(): .unknown is by-construction (no synthetic case; see state())");
    return SelftestOutcome::passed;
}

int selftestCLI() {
    SelftestOutcome outcome = selftest([](const std::string &line) {
        std::printf("%s\n", line.c_str());
        // Flushed line by line so that finished checks are visible even while a later store call
        // blocks.
        std::fflush(stdout);
    });
    switch (outcome) {
    case SelftestOutcome::passed:
        return 0;
    case SelftestOutcome::failed:
        return 1;
    case SelftestOutcome::notMeasured:
        break;
    }
    return 2;
}

} // namespace SignatureVault
