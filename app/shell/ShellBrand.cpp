/*
 * Holds the brand values as function-local statics: each is built on first call and lives until
 * the program exits, so callers may keep the returned references.
 */
#include "app/shell/ShellBrand.h"

const std::string& shellBrandName() {
    static const std::string name = "Quillmar";
    return name;
}

const std::string& shellSiteHost() {
    static const std::string host = "quillmar.app";
    return host;
}

const std::string& shellBrandTagline() {
    static const std::string tagline = "One window, your whole library.";
    return tagline;
}

const std::map<std::string, bool>& shellBrandModules() {
    static const std::map<std::string, bool> modules = {{"sort", true}, {"read", true}, {"compare", true}};
    return modules;
}
