#pragma once
// A bare JavaScript context for checks that need a script engine but no page
// and no display: `script` runs in a fresh context where the global `SRC`
// holds `src`. The toolkit side installs the runner; without one no context
// can be made.
#include <functional>
#include <optional>
#include <string>

namespace platform {

struct ScriptRun {
    std::string value;                    // the script's value as text
    std::optional<std::string> exception; // what it threw, when it did
};

using ScriptContextRunner =
    std::function<std::optional<ScriptRun>(const std::string& src, const std::string& script)>;

void setScriptContextRunner(ScriptContextRunner runner);
// Nothing when no context can be made.
std::optional<ScriptRun> runInScriptContext(const std::string& src, const std::string& script);

} // namespace platform
