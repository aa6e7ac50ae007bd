#pragma once
// The calls a Bates run makes into the Bates page: each a guarded call of a
// page function, so a page without it (or whose function throws) is left
// alone. Every value goes through the one script-value encoder. Pure; any
// thread.
#include "app/library/bates/BatesStamper.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace BatesPageCalls {

// "if(window.f)try{f(<payload>)}catch(e){}"; empty when the payload cannot
// be encoded (text that is not UTF-8), so nothing is called.
std::string call(const std::string &function, const nlohmann::json &payload);

// "qmrBatesProgress(text, done, total)".
std::string progress(const std::string &text, std::int64_t done, std::int64_t total);

// The page's report of a finished run: the counts, labels and paths when
// something was stamped ("recordError" too when the manifest or the load file
// could not be written); otherwise {"error": the run's sentence, or "Nothing
// could be stamped."}.
nlohmann::json report(const BatesRunResult &result);

} // namespace BatesPageCalls
