/*
 * Evaluates a script in a fresh JavaScriptCore context, with the source text bound to the global
 * SRC, and turns the outcome into plain strings. Installing it hands this function to the platform
 * layer as its runner.
 */
#include "platform/gtk/web/JscScriptContext.h"

#include "platform/ScriptContext.h"

#include <jsc/jsc.h>

namespace platform::gtk {
namespace {

std::string take(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Nullopt means only that no context could be made; a script that throws still yields a ScriptRun,
// with exception filled.
std::optional<ScriptRun> run(const std::string& src, const std::string& script) {
    JSCContext* context = jsc_context_new();
    if (!context) return std::nullopt;
    JSCValue* text = jsc_value_new_string(context, src.c_str());
    jsc_context_set_value(context, "SRC", text);
    g_object_unref(text);
    ScriptRun out;
    JSCValue* value = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    if (JSCException* thrown = jsc_context_get_exception(context)) {
        out.exception = take(jsc_exception_to_string(thrown));
    } else if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
        // Numbers and objects arrive as text too: a script ending in 1 + 2 gives "3".
        out.value = take(jsc_value_to_string(value));
    }
    if (value) g_object_unref(value);
    g_object_unref(context);
    return out;
}

} // namespace

void installJscScriptContext() { setScriptContextRunner(run); }

} // namespace platform::gtk
