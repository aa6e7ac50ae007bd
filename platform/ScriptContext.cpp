#include "platform/ScriptContext.h"

namespace platform {
namespace {
ScriptContextRunner& slot() {
    static ScriptContextRunner runner;
    return runner;
}
} // namespace

void setScriptContextRunner(ScriptContextRunner runner) { slot() = std::move(runner); }

std::optional<ScriptRun> runInScriptContext(const std::string& src, const std::string& script) {
    if (!slot()) return std::nullopt;
    return slot()(src, script);
}

} // namespace platform
