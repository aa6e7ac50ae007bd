/*
 * Backs the application's appearance with libadwaita's style manager: darkness is read from it, a
 * forced scheme is handed to it, and its change signal is passed on to the changed_ callback. The
 * review colour takes another path, as a CSS rule in a provider added once to the display and
 * reloaded for a new colour.
 */
#include "platform/gtk/web/AdwAppearance.h"

#include <adwaita.h>
#include <fmt/format.h>

namespace platform::gtk {
namespace {

class AdwAppearance : public Appearance {
public:
    AdwAppearance() {
        adw_init();
        manager_ = adw_style_manager_get_default();
        g_signal_connect(manager_, "notify::dark", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                             auto* me = static_cast<AdwAppearance*>(self);
                             if (me->changed_) me->changed_();
                         }),
                         this);
    }
    // Lives for the process: the signal holds it.

    bool isDark() const override { return adw_style_manager_get_dark(manager_); }

    void setScheme(ColorScheme scheme) override {
        Appearance::setScheme(scheme);
        AdwColorScheme adw = scheme == ColorScheme::forceDark    ? ADW_COLOR_SCHEME_FORCE_DARK
                             : scheme == ColorScheme::forceLight ? ADW_COLOR_SCHEME_FORCE_LIGHT
                                                                 : ADW_COLOR_SCHEME_DEFAULT;
        if (adw_style_manager_get_color_scheme(manager_) != adw)
            adw_style_manager_set_color_scheme(manager_, adw);
    }

    void setReviewBackground(Rgb colour) override {
        Appearance::setReviewBackground(colour);
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return;
        if (!css_) {
            css_ = gtk_css_provider_new();
            gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css_),
                                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        std::string rule = fmt::format("window.qmr-review {{ background-color: rgb({}, {}, {}); }}",
                                       channel(colour.red), channel(colour.green), channel(colour.blue));
        // Loading replaces what the provider held before, so the earlier colour's rule does not
        // pile up beside the new one.
        gtk_css_provider_load_from_data(css_, rule.c_str(), static_cast<gssize>(rule.size()));
    }

private:
    // Turns a channel from 0 to 1 into 0 to 255, rounded to nearest: 0.25 gives 63.75 + 0.5 =
    // 64.25, cut to 64.
    static int channel(double v) { return static_cast<int>(v * 255.0 + 0.5); }

    AdwStyleManager* manager_ = nullptr;
    GtkCssProvider* css_ = nullptr;
};

} // namespace

void installAdwAppearance() {
    // Built on the first call and kept by this static, so a repeated call registers the same
    // object and connects no second signal handler.
    static std::shared_ptr<Appearance> installed = std::make_shared<AdwAppearance>();
    setAppearance(installed);
}

} // namespace platform::gtk
