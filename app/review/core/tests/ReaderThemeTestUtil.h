#pragma once
// A reader window on fakes with the light/dark inputs set by hand: the
// desktop's appearance, the configuration's "appearance",
// "reading_theme_files" and the night switch, and the application delegate.
#include "ReaderRoadTestUtil.h"
#include "app/review/core/ReviewLifecycle.h"
#include "platform/Appearance.h"

class TestAppearance : public platform::Appearance {
public:
    bool dark = false;
    bool isDark() const override { return dark; }
    // The desktop flips: the style manager reports the change.
    void flip(bool toDark) {
        dark = toDark;
        if (changed_) changed_();
    }
};

class ReaderThemeTest : public ReaderRoadTest {
protected:
    std::shared_ptr<TestAppearance> look = std::make_shared<TestAppearance>();
    ReviewLifecycleHost keptLifecycle;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        platform::setAppearance(look);
        keptLifecycle = reviewLifecycleHost();
        ReviewLifecycleHost host = keptLifecycle;
        host.appDelegate = true;
        setReviewLifecycleHost(host);
    }
    void TearDown() override {
        setReviewLifecycleHost(keptLifecycle);
        platform::setAppearance(nullptr);
        ReaderRoadTest::TearDown();
    }

    // The inputs of the light/dark rules. An empty text leaves the key out.
    struct Inputs {
        std::string appearance;  // "appearance"
        bool desktopDark = false;
        std::string readingTheme; // "reading_theme_files"
        bool night = false;
        bool nightPages = true;
    };
    void set(const Inputs& in) {
        look->dark = in.desktopDark;
        updateConfig([&](ConfigDict& c) {
            auto put = [&](const char* key, const std::string& v) {
                if (v.empty()) c.erase(key); else c[key] = v;
            };
            put("appearance", in.appearance);
            put("reading_theme_files", in.readingTheme);
            c["night_mode"] = in.night ? "on" : "off";
            c["night_pages"] = in.nightPages;
        });
    }
};
