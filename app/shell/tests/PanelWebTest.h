#pragma once
// Panels of the settings family in real windows over the menu bar's real
// delegate: waiting for a panel's page, reading it, clicking in it as a
// person does, and picturing it light and dark. Every panel is closed after
// the test.
#include "app/settings/panel/PanelOpener.h"
#include "app/shell/tests/MenuBarDesktopTest.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

class PanelWebTest : public MenuBarDesktopTest {
protected:
    void TearDown() override {
        if (delegate) {
            for (const auto &panel : delegate->panels)
                if (panel)
                    panel->performClose();
            delegate->panels.clear();
        }
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        MenuBarDesktopTest::TearDown();
    }

    // The visible panel of `kind` other than `not`, once its page has loaded.
    std::shared_ptr<PanelWC> awaitPanel(const std::string &kind, const PanelWC *not_ = nullptr) {
        std::shared_ptr<PanelWC> found;
        qmtest::gtk::pumpUntil(
            [&] {
                found = delegate->panelOpener().visiblePanel(kind);
                return found && found.get() != not_ && !found->web->isLoading() &&
                       pageEval(*found, "document.readyState") == "complete";
            },
            60);
        return found && found.get() != not_ ? found : nullptr;
    }
    static nlohmann::json pageEval(PanelWC &panel, const std::string &script) {
        std::optional<platform::ScriptResult> result;
        panel.web->evaluateJavaScript(script, [&](const platform::ScriptResult &r) { result = r; });
        qmtest::gtk::pumpUntil([&] { return result.has_value(); }, 20);
        return result && result->ok ? result->value : nlohmann::json();
    }
    static GtkWidget *viewOf(PanelWC &panel) {
        return std::dynamic_pointer_cast<platform::gtk::GtkWebView>(panel.web)->widget();
    }
    // A real click in the middle of the element, once it stands still there
    // (a tab just shown, or a scroll, can still be moving it) and nothing
    // covers that point.
    static bool click(PanelWC &panel, const std::string &selector) {
        const std::string where =
            "(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
            ");if(!e)return null;e.scrollIntoView({block:'nearest'});"
            "var r=e.getBoundingClientRect(),x=r.left+r.width/2,y=r.top+r.height/2,"
            "h=document.elementFromPoint(x,y);"
            "var l=h&&h.closest&&h.closest('label');"
            "return [x,y,!!h&&(h===e||e.contains(h)||(!!l&&l.control===e))]})()";
        nlohmann::json at;
        bool settled = qmtest::gtk::pumpUntil(
            [&] {
                auto now = pageEval(panel, where);
                const bool same = now.is_array() && at.is_array() && now[0] == at[0] && now[1] == at[1];
                at = now;
                return same && now[2] == true;
            },
            5);
        double x = 0, y = 0;
        if (!settled ||
            !qmtest::gtk::rootPoint(viewOf(panel), at[0].get<double>(), at[1].get<double>(), &x, &y))
            return false;
        return qmtest::gtk::clickAt(x, y);
    }
    // The panel light and dark, by the desktop's scheme (kept in
    // QM_TEST_SHOTS when it names a folder); left light.
    void shot(PanelWC &panel, const std::string &name) {
        qmtest::snapshotBothThemes(
            *panel.web, name,
            [](const std::string &theme) { qmtest::gtk::setDesktopColorScheme("prefer-" + theme); },
            0.6);
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }
};
