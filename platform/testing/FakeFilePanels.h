#pragma once
// The desktop's file choosers for tests: records every request and answers
// from a script. A panel with a parent answers later, when the test calls
// answerPending() (as a window-modal panel does, after the call returned);
// one without a parent answers at once. With nothing scripted it cancels.
#include "platform/FilePanels.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

class FakeFilePanels final : public platform::FilePanels {
public:
    void open(const platform::OpenPanelRequest &request, platform::WindowId parent, OpenDone done) override;
    void save(const platform::SavePanelRequest &request, platform::WindowId parent, SaveDone done) override;

    // Answers every panel still waiting, in the order they were shown.
    void answerPending();

    // The next answers, taken in order; an empty answer cancels.
    std::deque<std::vector<std::string>> openAnswers;
    std::deque<std::optional<std::string>> saveAnswers;

    std::vector<platform::OpenPanelRequest> openRequests;
    std::vector<platform::SavePanelRequest> saveRequests;
    std::vector<platform::WindowId> parents; // of every panel, in order

private:
    std::deque<std::function<void()>> pending_;
};

} // namespace qmtest
