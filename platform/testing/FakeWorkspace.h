#pragma once
// The desktop's file manager for tests: records what it was asked to show,
// and answers a properties request with `propertiesShown`. Its Trash is a
// folder the test names (none: nothing can be trashed); its clipboard is a
// record of what was copied.
#include "platform/Workspace.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qmtest {

class FakeWorkspace final : public platform::Workspace {
public:
    void reveal(const std::vector<std::string> &paths,
                std::function<void(bool)> done = {}) override {
        revealed.push_back(paths);
        if (done)
            done(revealShown);
    }

    void showProperties(const std::string &path, std::function<void(bool)> done) override {
        properties.push_back(path);
        if (done) done(propertiesShown);
    }

    bool trash(const std::string &path) override {
        std::lock_guard<std::mutex> hold(trashLock);
        if (trashFolder.empty())
            return false;
        std::error_code ec;
        std::filesystem::path to = trashFolder / std::filesystem::path(path).filename();
        if (std::filesystem::exists(to, ec))
            return false;
        std::filesystem::rename(path, to, ec);
        return !ec;
    }
    bool copyFile(const std::string &path) override {
        clipboard = "file:" + path;
        return hasClipboard;
    }
    bool copyText(const std::string &text) override {
        clipboard = "text:" + text;
        return hasClipboard;
    }

    std::vector<std::vector<std::string>> revealed;
    std::vector<std::string> properties; // every path asked for
    bool propertiesShown = true;         // what the file manager answers
    bool revealShown = true;             // what a request to show items hears
    std::filesystem::path trashFolder;   // where trashed items go (the test's own)
    std::mutex trashLock;
    std::string clipboard; // "file:<path>" or "text:<text>", the last copy
    bool hasClipboard = true;
};

} // namespace qmtest
