// The grid and draft-timeline pages' data, and the differences a reordered
// timeline still lacks.
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/support/GeneratedPages.h"
#include "platform/ScriptValue.h"

#include <algorithm>
#include <charconv>

namespace {

// The key under which timelineDiffs holds a pair. Direction counts: 1 then 3 gives "1>3", which is
// not "3>1".
std::string pairKey(long long first, long long second) {
    return std::to_string(first) + ">" + std::to_string(second);
}

// The indices of an "order" text: pieces between commas that read as whole
// base-10 numbers; empty and other pieces are skipped.
std::vector<long long> orderIndices(const std::string& order) {
    // "2,,x,+5,7b" gives 2 and 5.
    std::vector<long long> out;
    for (const auto& piece : BridgeValues::splitKeepingEmpty(order, ',')) {
        if (piece.empty())
            continue;
        long long value = 0;
        const char* end = piece.data() + piece.size();
        // from_chars accepts a minus but no leading plus, so a plus is stepped over first. A
        // number too large for the type reports an error, and trailing text leaves ptr short of
        // the end; both drop the piece.
        auto [ptr, ec] = std::from_chars(piece.data() + (piece[0] == '+' ? 1 : 0), end, value);
        if (ec == std::errc() && ptr == end)
            out.push_back(value);
    }
    return out;
}

// JSON text made safe for a page script: parsed and written again by the one
// script-value encoder, so a "</script>" inside it cannot end the script.
// Text that is not JSON gives none.
std::optional<std::string> scriptJSON(const std::string& text) {
    // The false makes bad input come back as a discarded value rather than an exception.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return platform::scriptValue(value);
}

} // namespace

// Sends the grid to the page, or does nothing until the grid text, a first document and the view
// are all present. The script also tolerates a page that has not defined qmrGrid.
void ReviewWC::pushGrid() {
    if (!isGrid || gridJSON.empty() || sourcePaths.empty() || !web)
        return;
    auto grid = scriptJSON(gridJSON);
    if (!grid)
        return;
    web->evaluateJavaScript("if(window.qmrGrid){try{qmrGrid(" + *grid + "," +
                            BridgeValues::quote(sourcePaths.front()) + ")}catch(e){}}");
}

std::string ReviewWC::timelineDiffsObject(const std::map<std::string, std::string>& diffs) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, json] : diffs) {
        if (!first)
            out += ",";
        first = false;
        // The value is embedded as JSON, not as a quoted string. A difference that does not parse
        // becomes null, so its key still reaches the page.
        out += BridgeValues::quote(key) + ":" + scriptJSON(json).value_or("null");
    }
    return out + "}";
}

void ReviewWC::pushTimeline() {
    if (!isTimeline || timelineDraftsJSON.empty() || !web)
        return;
    auto drafts = scriptJSON(timelineDraftsJSON);
    if (!drafts)
        return;
    web->evaluateJavaScript("if(window.qmrTimeline){try{qmrTimeline(" + *drafts + "," +
                            timelineDiffsObject(timelineDiffs) + ")}catch(e){}}");
}

// Finds the neighbouring pairs of the new order that have no difference yet and asks for just
// those. With "0>1" and "1>2" held, the order "0,2,1" asks for 0>2 and 2>1.
void ReviewWC::handleTimelineReorder(const std::string& url) {
    if (!isTimeline)
        return;
    auto order = urlQuery(url, "order");
    if (!order)
        return;
    std::vector<long long> indices = orderIndices(*order);
    std::vector<std::pair<long long, long long>> missing;
    // Written as i + 1 < size because size - 1 would wrap round for an empty list.
    for (size_t i = 0; i + 1 < indices.size(); ++i) {
        std::pair<long long, long long> pair{indices[i], indices[i + 1]};
        // The second test keeps a pair repeated within the order, as in "1,2,1,2", from being
        // asked for twice.
        if (timelineDiffs.contains(pairKey(pair.first, pair.second)) ||
            std::find(missing.begin(), missing.end(), pair) != missing.end())
            continue;
        missing.push_back(pair);
    }
    ReviewRunsHost& host = reviewRunsHost();
    if (missing.empty() || !host.appDelegate || !host.computeTimeline)
        return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    // The false asks for no draft descriptions, so the callback ignores its first argument.
    host.computeTimeline(timelinePaths, missing, false,
                         [weak](std::optional<std::string>, std::map<std::string, std::string> diffs) {
                             auto wc = weak.lock();
                             if (!wc)
                                 return;
                             // Stored in the tab so that later reorders need not ask again and
                             // pushTimeline includes them. A failed run brings no entries, and its
                             // pairs stay missing.
                             for (const auto& [key, json] : diffs)
                                 wc->timelineDiffs[key] = json;
                             if (wc->web)
                                 wc->web->evaluateJavaScript(
                                     "if(window.qmrTimelineDiffs){try{qmrTimelineDiffs(" +
                                     timelineDiffsObject(diffs) + ")}catch(e){}}");
                         });
}
