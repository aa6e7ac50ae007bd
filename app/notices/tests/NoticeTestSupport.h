#pragma once
// A display without windows for the engine's tests: fixed screens and
// pointer, panels that keep their state in memory, cards of a fixed size
// whose button frames the test chooses.
#include "app/notices/VKNotice.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace noticetest {

class FakeDisplay : public VKNoticeDisplay {
public:
    std::vector<VKNoticeScreen> screenList{{{0, 0, 1470, 956}, {0, 0, 1470, 919}}};
    std::optional<size_t> main = 0;
    std::optional<VKNoticePoint> pointerAt = VKNoticePoint{700, 500};
    bool dark = false;
    bool reduced = false;
    VKSize cardSize{344, 86};
    VKNoticeButtonFrames framesToReport;
    int panelsMade = 0;
    std::vector<VKNoticeCardSpec> hosted;
    std::vector<std::string> announced;

    bool isDark() const override { return dark; }
    std::vector<VKNoticeScreen> screens() const override { return screenList; }
    std::optional<size_t> mainScreen() const override { return main; }
    std::optional<VKNoticePoint> pointer() const override { return pointerAt; }
    bool reduceMotion() const override { return reduced; }
    std::unique_ptr<VKNoticePanel> makePanel() override {
        ++panelsMade;
        return std::make_unique<VKNoticePanel>();
    }
    VKSize host(VKNoticePanel&, VKNoticeCardSpec card) override {
        if (card.onFrames) card.onFrames(card.content.actions.empty() ? VKNoticeButtonFrames{} : framesToReport);
        hosted.push_back(std::move(card));
        return cardSize;
    }
    void announce(VKNoticePanel&, const std::string& text) override { announced.push_back(text); }
};

inline VKNoticeContent card(const std::string& title, std::optional<std::string> id = std::nullopt) {
    VKNoticeContent c;
    c.title = title;
    c.body = "b";
    c.id = std::move(id);
    return c;
}

// A card of `title` and `body`, with the keycaps and their note when given.
inline VKNoticeContent textCard(std::string title, std::string body,
                                std::vector<std::string> keys = {}, std::string keysNote = "") {
    VKNoticeContent c;
    c.title = std::move(title);
    c.body = std::move(body);
    c.keys = std::move(keys);
    c.keysNote = std::move(keysNote);
    return c;
}

inline std::vector<std::string> titles(const std::vector<VKNoticeContent>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c.title);
    return out;
}

// A fresh engine on virtual time with the fake display and a private
// placement store.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        VKNotice::resetForTesting();
        VKNotice::setArguments({"quillmar"});
        display = std::make_shared<FakeDisplay>();
        VKNotice::setDisplay(display);
        store = platform::Defaults::suite("notice-engine-test");
        store->clear();
        VKNotice::setPlacementStore(store);
    }
    void TearDown() override { VKNotice::resetForTesting(); }

    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<FakeDisplay> display;
    std::shared_ptr<platform::Defaults> store;
};

} // namespace noticetest
