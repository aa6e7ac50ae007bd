#pragma once
// The bare script context over JavaScriptCore (shipped with the web engine).
namespace platform::gtk {
// Installs it as platform::runInScriptContext's runner.
void installJscScriptContext();
} // namespace platform::gtk
