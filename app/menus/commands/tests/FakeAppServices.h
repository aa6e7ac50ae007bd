#pragma once
// The application as the menus' commands see it, over the test's own review
// windows: the key one is the window whose tab the fake tab groups hold key
// (else main), the front one the key window else the last shown; what the
// commands ask of the application is recorded.
#include "app/menus/AppServices.h"
#include "app/review/core/ReviewWC.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

class FakeAppServices : public AppServices {
public:
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::vector<std::pair<std::string, std::string>> settings; // key, value
    int menuRebuilds = 0;
    std::vector<std::string> notices; // "title|body|id"
    std::vector<std::vector<std::string>> reviews;
    std::vector<std::optional<std::string>> picks; // the mode of each chooser

    const std::vector<std::shared_ptr<ReviewWC>> &reviewWindows() const override { return windows; }
    std::shared_ptr<ReviewWC> keyReviewWC() const override {
        for (const auto &wc : windows)
            if (wc && wc->window() && wc->window()->isKey())
                return wc;
        for (const auto &wc : windows)
            if (wc && wc->window() && wc->window()->isMain())
                return wc;
        return nullptr;
    }
    std::shared_ptr<ReviewWC> frontReviewWC() const override {
        if (auto key = keyReviewWC())
            return key;
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (*it && isShown(**it))
                return *it;
        return nullptr;
    }
    std::optional<std::string> frontDocPath() const override { return std::nullopt; }
    menubar::MenuInputs menuInputs() const override { return {}; }
    menubar::MenuState menuState() const override { return {}; }
    bool runMenuCommand(const std::string &action, const std::optional<std::string> &) override {
        menuCommandsRun.push_back(action);
        return runsMenuCommands;
    }
    std::vector<std::string> menuCommandsRun;
    bool runsMenuCommands = false;
    std::vector<menubar::OpenWithChoice> openWithChoices(const std::string &) const override {
        return {};
    }

    void applyConfig(const std::string &key, const std::string &value) override {
        settings.push_back({key, value});
    }
    void rebuildMenu() override { ++menuRebuilds; }
    void showNotice(const std::string &title, const std::string &body,
                    const std::string &id) override {
        notices.push_back(title + "|" + body + "|" + id);
    }
    // The menus' commands gather documents without a mode.
    void openReviewDirect(const std::vector<std::string> &paths,
                          const std::optional<std::string> &mode) override {
        EXPECT_FALSE(mode.has_value());
        reviews.push_back(paths);
    }
    void pick(const std::optional<std::string> &mode) override { picks.push_back(mode); }
};

} // namespace qmtest
