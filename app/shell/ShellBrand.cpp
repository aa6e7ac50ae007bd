#include "app/shell/ShellBrand.h"

const std::string& shellBrandName() {
    static const std::string name = "Quillmar";
    return name;
}

const std::string& shellSiteHost() {
    static const std::string host = "quillmar.app";
    return host;
}
