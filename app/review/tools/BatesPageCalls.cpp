/*
 * Builds the script text and the result object through which a Bates run reports to its page.
 * call() and progress() only return strings, which the caller must evaluate, and report() produces
 * a JSON value that can serve as a payload for call().
 */
#include "app/review/tools/BatesPageCalls.h"

#include "app/review/core/BridgeValues.h"
#include "platform/ScriptValue.h"

#include <algorithm>

namespace BatesPageCalls {

// The function name goes into the script as it stands, so it must be a plain global function name;
// only the payload is encoded.
std::string call(const std::string &function, const nlohmann::json &payload) {
    // The text "null" marks a failed encoding, so a payload that is itself JSON null also produces
    // no call.
    std::string value = platform::scriptValue(payload);
    if (value == "null")
        return {};
    return "if(window." + function + ")try{" + function + "(" + value + ")}catch(e){}";
}

std::string progress(const std::string &text, std::int64_t done, std::int64_t total) {
    return "if(window.qmrBatesProgress)try{qmrBatesProgress(" + BridgeValues::quote(text) + "," +
           std::to_string(done) + "," + std::to_string(total) + ")}catch(e){}";
}

nlohmann::json report(const BatesRunResult &result) {
    // The stamped count alone decides between error and success: a run that stamped some documents
    // and failed on others is reported as a success with a "failed" count.
    if (result.stampedCount == 0)
        return {{"error", result.error.value_or("Nothing could be stamped.")}};
    // Skipped and failed are counted independently, so a document carrying both marks would appear
    // in both numbers.
    auto skipped = std::count_if(result.documents.begin(), result.documents.end(),
                                 [](const BatesDocResult &d) { return d.skipped; });
    auto failed = std::count_if(result.documents.begin(), result.documents.end(),
                                [](const BatesDocResult &d) { return d.error.has_value(); });
    nlohmann::json out = {{"stamped", result.stampedCount}, {"pages", result.pageCount},
                          {"skipped", skipped},             {"failed", failed},
                          {"beginLabel", result.beginLabel}, {"endLabel", result.endLabel},
                          {"outputDir", result.outputDir},   {"manifest", result.manifestPath},
                          {"csv", result.csvPath}};
    if (result.recordError)
        out["recordError"] = *result.recordError;
    return out;
}

} // namespace BatesPageCalls
