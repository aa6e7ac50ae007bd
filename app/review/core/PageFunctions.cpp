/*
 * Finds out by script which of a list of names a window's page has, and keeps the answer on the
 * window. ask clears the old answer and runs the script from probeScript; parse turns the result
 * into the set that defines looks up. The name list and the handler are shared by all windows, so
 * the names must be set before a window asks.
 */
#include "app/review/core/PageFunctions.h"

#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"

#include <nlohmann/json.hpp>

namespace PageFunctions {
namespace {

std::function<void()> &learned() {
    static std::function<void()> handler;
    return handler;
}

std::vector<std::string> &probedNames() {
    static std::vector<std::string> names;
    return names;
}

} // namespace

void setProbedNames(std::vector<std::string> names) {
    probedNames() = std::move(names);
}

std::string probeScript() {
    std::string list;
    for (const auto &quoted : BridgeValues::quoteList(probedNames()))
        list += (list.empty() ? "" : ",") + quoted;
    // A name whose value on window is falsy is left out like a missing one; "#toc" looks for an
    // element with the id "toc".
    return "(function(){var n=[" + list +
           "],o=[];for(var i=0;i<n.length;i++){var k=n[i];"
           "if(k.charAt(0)==='#'?document.getElementById(k.slice(1)):window[k])o.push(k);}return "
           "o;})()";
}

std::optional<std::set<std::string>> parse(const nlohmann::json &answer) {
    if (!answer.is_array())
        return std::nullopt;
    std::set<std::string> names;
    for (const auto &item : answer)
        if (item.is_string())
            names.insert(item.get<std::string>());
    return names;
}

void ask(ReviewWC &wc) {
    wc.pageFunctions.reset();
    if (!wc.web)
        return;
    // Weak pointers, so a waiting answer keeps neither the window nor its view alive.
    std::weak_ptr<ReviewWC> weak = wc.weak_from_this();
    std::weak_ptr<platform::WebView> asked = wc.web;
    wc.web->evaluateJavaScript(probeScript(), [weak, asked](const platform::ScriptResult &result) {
        auto self = weak.lock();
        // A view replaced since the question was put answers for nobody.
        if (!self || self->web != asked.lock())
            return;
        self->pageFunctions = result.ok ? parse(result.value) : std::nullopt;
        if (learned())
            learned()();
    });
}

void setLearnedHandler(std::function<void()> handler) {
    learned() = std::move(handler);
}

bool defines(const ReviewWC &wc, const std::string &name) {
    return wc.pageFunctions && wc.pageFunctions->count(name) > 0;
}

} // namespace PageFunctions
