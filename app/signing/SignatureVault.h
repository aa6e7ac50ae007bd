#pragma once
// The person's saved signatures at rest in the desktop's secret store, never
// as plain text in a page's local storage. Two items under one service: the
// saved-signature list ("signatures-v1") and the reader page's signer
// signatures ("signers-v1"). Each payload is opaque text that the reader page
// writes and reads; nothing here parses it, and nothing here ever logs it
// (sizes and reasons only).
//
// All operations go through platform::SecretStore::shared() (tests install a
// fake), keep no state between calls and run synchronously on the caller's
// thread. The Secret Service may block while it answers.
#include <functional>
#include <optional>
#include <string>

namespace SignatureVault {

inline constexpr const char *service = "com.lumevaro.quillmar.signatures";
// The saved-signature list; the default account of write().
inline constexpr const char *account = "signatures-v1";
// The reader page's signer signatures.
inline constexpr const char *signersAccount = "signers-v1";

// What the store says about one item. `unknown` is never "no signatures":
// the store could not tell (locked, refused, no Secret Service running, or an
// item whose value is empty or not UTF-8 text), so callers must not treat it
// as empty and must not overwrite what may be there.
struct State {
    enum class Kind { found, empty, unknown };
    Kind kind = Kind::unknown;
    std::string payload; // the stored text; only for `found`

    static State found(std::string payload) { return {Kind::found, std::move(payload)}; }
    static State empty() { return {Kind::empty, {}}; }
    static State unknown() { return {Kind::unknown, {}}; }
    bool operator==(const State &) const = default;
};

// Replaces the item under `acct` with `payload`: the old item is removed
// first (its result ignored), then the new one is added. False when the store
// refused, after logging "[qmr] signature vault write failed: " and why.
bool write(const std::string &payload, const std::string &acct = account);
// The item under `acct`: `found` with non-empty UTF-8 text, `empty` when the
// store has no such item, `unknown` for anything else. Never throws.
State state(const std::string &acct);
// The saved-signature list when it is `found`; none for `empty` and `unknown`.
std::optional<std::string> read();
// Removes the item under `acct`. True when it is gone, a missing item
// included; false when the store could not confirm it.
bool clear(const std::string &acct);

// The name this desktop's one store goes by in the self-test's lines.
inline constexpr const char *storeName = "secretService";

enum class SelftestOutcome { passed, failed, notMeasured };
// Checks the store with a probe item of its own ("selftest-probe"), then the
// states of the real "signatures-v1" item, one line per check through
// `print`. The real item is left as it was found: a found payload is written
// back, an empty one stays empty. When the real item's state is `unknown`
// (its payload cannot be saved for the restore) the real item is not touched
// and the outcome is `notMeasured`.
SelftestOutcome selftest(const std::function<void(const std::string &line)> &print);
// "--selftest-vault": selftest() printing to standard output; the exit status
// is 0 when it passed, 1 when a check failed and 2 when not measured.
int selftestCLI();

} // namespace SignatureVault
