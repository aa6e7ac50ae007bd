#pragma once
// The application's own handler for a scheme, wrapped for the reader's web
// tests: every address asked of it is noted, and its requests can be held
// back until released (a document that has not come yet).
#include "platform/web/SchemeHandler.h"

#include <memory>
#include <string>
#include <vector>

namespace qmtest {

struct RecordingScheme : platform::SchemeHandler {
    explicit RecordingScheme(std::shared_ptr<platform::SchemeHandler> inner)
        : inner(std::move(inner)) {}
    void start(std::shared_ptr<platform::SchemeTask> task) override {
        asked.push_back(task->request().url);
        if (holding)
            held.push_back(std::move(task));
        else
            inner->start(std::move(task));
    }
    void stop(const std::shared_ptr<platform::SchemeTask> &task) override { inner->stop(task); }
    // Answers the requests held so far, and those to come.
    void release() {
        holding = false;
        for (auto &task : held)
            inner->start(std::move(task));
        held.clear();
    }
    std::shared_ptr<platform::SchemeHandler> inner;
    std::vector<std::string> asked;
    bool holding = false;
    std::vector<std::shared_ptr<platform::SchemeTask>> held;
};

} // namespace qmtest
