/*
 * Holds one process-wide runner and forwards scripts to it.
 */
#include "platform/ScriptContext.h"

namespace platform {
namespace {
ScriptContextRunner& scriptRunnerSlot() {
    // Built on first use, so initialisation order across files does not matter.
    static ScriptContextRunner runner;
    return runner;
}
} // namespace

void setScriptContextRunner(ScriptContextRunner runner) { scriptRunnerSlot() = std::move(runner); }

std::optional<ScriptRun> runInScriptContext(const std::string& src, const std::string& script) {
    if (!scriptRunnerSlot()) return std::nullopt;
    return scriptRunnerSlot()(src, script);
}

} // namespace platform
