// The sign-apply harness's page script in a bare script context, over stand-in
// pages: each answer it can give, and what it does to the page on the way.
#include "app/shell/AppDelegate.h"
#include "platform/ScriptContext.h"
#include "platform/gtk/web/JscScriptContext.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Runs the script after `page` (which sets up `window` and `document`) and
// answers {"answer": …, "all": window.__qmrSignApplyAll, "calls": …}.
nlohmann::json runOver(const std::string &page) {
    // The page text runs before the harness script, so it can add members to window first. Lookups
    // are logged and give null unless window.elements holds the id. The harness script is used as
    // an expression whose value becomes the answer, and comparing with true turns an unset flag
    // into false, since JSON.stringify would drop an undefined one.
    const std::string script =
        "var window={},calls=[],document={getElementById:function(id){"
        "calls.push('get '+id);return window.elements&&window.elements[id]||null}};" +
        page + ";var answer=" + AppDelegate::signApplyHarnessScript() +
        ";JSON.stringify({answer:answer,all:window.__qmrSignApplyAll===true,calls:calls})";
    auto run = platform::runInScriptContext("", script);
    // A missing context or a script exception comes back under "failed", so the test can print the
    // reason.
    if (!run || run->exception)
        return {{"failed", run ? *run->exception : "no context"}};
    return nlohmann::json::parse(run->value);
}

TEST(SignApplyHarnessScript, AnswersWhatThePageLacksAndFiresTheSaveWhenNothingDoes) {
    // Has to come before the first runOver, which needs a script context to run in.
    platform::gtk::installJscScriptContext();
    const std::string stamp = "window.__qmrSaPlaceStamp=function(){calls.push('stamp '+"
                              "Array.prototype.slice.call(arguments).join(','));return 'm1'};";
    const std::string button =
        "window.elements={signflat:{onclick:function(){calls.push('burn')}}};";
    // The all flag is expected once a placement comes back, even if no button can then be pressed;
    // a null placement or a throw leaves it false. An element without onclick gives the same
    // answer as no element. The throwing page logs no call because it never reaches a push.
    struct Case {
        std::string page, answer;
        bool all;
        std::vector<std::string> calls;
    } cases[] = {
        {"", "no-seam", false, {}},
        {"window.__qmrSaPlaceStamp=function(){calls.push('stamp');return null}",
         "no-placement",
         false,
         {"stamp"}},
        {stamp,
         "no-burn-button",
         true,
         {"stamp 1,0.12,0.12,0.18,HEADLESS TEST,0.05", "get signflat"}},
        {stamp + "window.elements={signflat:{}};",
         "no-burn-button",
         true,
         {"stamp 1,0.12,0.12,0.18,HEADLESS TEST,0.05", "get signflat"}},
        {stamp + button,
         "fired",
         true,
         {"stamp 1,0.12,0.12,0.18,HEADLESS TEST,0.05", "get signflat", "burn"}},
        {"window.__qmrSaPlaceStamp=function(){throw new Error('no page 1')}",
         "error: Error: no page 1",
         false,
         {}},
    };
    for (const auto &c : cases) {
        const nlohmann::json got = runOver(c.page);
        ASSERT_FALSE(got.contains("failed")) << got.dump();
        EXPECT_EQ(got["answer"], c.answer) << c.page;
        EXPECT_EQ(got["all"], c.all) << c.page;
        EXPECT_EQ(got["calls"], nlohmann::json(c.calls)) << c.page;
    }
}

} // namespace
