#include "app/support/AnnotSidecars.h"

#include "app/support/StableHash.h"
#include "app/support/VersionStore.h"
#include "platform/Paths.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

std::string annotSidecarDir() {
    std::string dir = (platform::Paths::supportDir() / "annotations").string();
    platform::Paths::makePrivateFolder(dir);
    return dir;
}

std::string annotSourceSig(const std::string &forDoc) {
    auto state = qmrFileStateKey(forDoc);
    return state ? state->text() : std::string();
}

std::string annotSidecarPath(const std::string &forDoc) {
    std::string sig = annotSourceSig(forDoc);
    return annotSidecarDir() + "/" + qmrStableHash(forDoc) + "__" + (sig.empty() ? "nosrc" : sig) +
           ".pdf";
}

bool annotSidecarExists(const std::string &forDoc) {
    if (annotSourceSig(forDoc).empty())
        return false;
    std::error_code ec;
    return fs::exists(annotSidecarPath(forDoc), ec);
}

std::vector<std::string> annotStaleSidecars(const std::string &forDoc) {
    std::string prefix = qmrStableHash(forDoc) + "__";
    // The signature as it is: with an unreadable document nothing is current.
    std::string current = prefix + annotSourceSig(forDoc) + ".pdf";
    std::string dir = annotSidecarDir();
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name != current)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (auto &name : names)
        name = dir + "/" + name;
    return names;
}
