#pragma once
// This computer's pair code: kept in the secret store (never in the
// configuration document), generated on first need, adopted from the
// account, the beacon or the person's choice.
#include <functional>
#include <string>
#include <string_view>

namespace PairCode {

inline constexpr const char *kService = "com.lumevaro.quillmar.pairing";
inline constexpr const char *kAccount = "pair_code";

// The pair code as stored ("" when there is none). On a test launch the
// normalised QMR_TEST_PAIR_CODE (or ""), nothing read or written. With
// `generateIfMissing`, a missing code is generated (8 characters from the
// version 2 alphabet) and stored; a code the store cannot keep is never
// used: "" and a log line (without the code). A code an older build left in
// the configuration document moves into the store on the first call and
// leaves the file once the store has it (until then it is still given).
// Without generation it only reads (and moves), from any thread.
std::string get(bool generateIfMissing);

// Stores `code` as this computer's pair code, replacing any other (the
// adoption of a library). False when the store refused.
bool adopt(const std::string &code);

// The display form: a code of 8 or 16 characters in runs of 4 joined by
// "-"; any other code unchanged.
std::string grouped(const std::string &code);

// The "paircode" verb's looser form: full upper-casing, then only Unicode
// letters and numbers.
std::string looseNorm(std::string_view code);

// The "paircode" verb: a page hands this computer a code. Nothing on a test
// launch, for an empty or unusable code (version other than 1 or 2), or when
// a code is already stored; otherwise `confirm` is asked with the grouped
// code and only its yes stores it. True when the code was stored.
bool offerFromPage(const std::string &code,
                   const std::function<bool(const std::string &grouped)> &confirm);

} // namespace PairCode
