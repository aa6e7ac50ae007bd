/*
 * Plays file choosers whose answers are queued in advance. Each request takes its scripted answer
 * when shown, and a parent window only postpones the delivery.
 */
#include "platform/testing/FakeFilePanels.h"

namespace qmtest {

void FakeFilePanels::open(const platform::OpenPanelRequest &request, platform::WindowId parent, OpenDone done) {
    openRequests.push_back(request);
    parents.push_back(parent);
    std::vector<std::string> answer;
    if (!openAnswers.empty()) {
        answer = std::move(openAnswers.front());
        openAnswers.pop_front();
    }
    // The reply owns its callback and answer, so it outlives this call and later changes to the
    // script don't affect it.
    auto reply = [done = std::move(done), answer = std::move(answer)] { done(answer); };
    if (parent)
        pending_.push_back(std::move(reply));
    else
        reply();
}

void FakeFilePanels::save(const platform::SavePanelRequest &request, platform::WindowId parent, SaveDone done) {
    saveRequests.push_back(request);
    parents.push_back(parent);
    std::optional<std::string> answer;
    if (!saveAnswers.empty()) {
        answer = std::move(saveAnswers.front());
        saveAnswers.pop_front();
    }
    auto reply = [done = std::move(done), answer = std::move(answer)] { done(answer); };
    if (parent)
        pending_.push_back(std::move(reply));
    else
        reply();
}

void FakeFilePanels::answerPending() {
    while (!pending_.empty()) {
        // The reply leaves the queue before it runs; if it shows another panel with a parent, that
        // one joins the end and is answered in the same pass.
        auto reply = std::move(pending_.front());
        pending_.pop_front();
        reply();
    }
}

} // namespace qmtest
