#pragma once
// Pictures of the pages of a file a folder page lists, without opening it:
// the review script's render mode ("ostrel_gen.py --render-pages FILE OUT")
// writes a JSON description of the pages to OUT, a new hidden ".pages-<UUID>.json"
// in the working folder, and the page's `pagesReady` gets it. Files the page
// names to prefetch are rendered after it, one at a time and in order.
#include "platform/Clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PageRenders {

// How long one render may take before the script is stopped; the page then
// gets the empty answer.
inline constexpr platform::Duration kTimeLimit = std::chrono::seconds(120);

// A new output path for one render: `workFolder` + "/.pages-" + a fresh
// upper-case UUID + ".json".
std::string outputPath(const std::string& workFolder);

// The files the "prefetch" item names: a JSON array of texts. Anything else
// (missing, not JSON, not an array, an array holding a non-text) gives none.
std::vector<std::string> prefetchList(std::string_view url);

// The call that hands the page its answer for `file`. The script's output is
// parsed and written again by the one script-value encoder; output that is
// missing, empty or not a JSON object gives the empty answer
// {"path": file, "pages": [], "needs_converter": false}. A page without
// `pagesReady`, or whose function throws, is left alone.
std::string answerScript(const std::string& file, const std::optional<std::string>& output);

} // namespace PageRenders
