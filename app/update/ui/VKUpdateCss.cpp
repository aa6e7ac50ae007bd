/*
 * Turns colours into CSS text, fills the marks in a sheet and installs the result. A caller
 * formats its colours with rgba, puts them in with substitute and passes the finished text to
 * load.
 */
#include "app/update/ui/VKUpdateCss.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace VKUpdateCss {

std::string rgba(const VKColor &c) {
    // Clamped before scaling: 0.98 gives 250 (249.9 rounded) and 1.2 gives 255.
    auto channel = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    // to_chars, unlike printf, never writes a decimal comma under the
    // person's locale, which the style sheet parser would refuse.
    char alpha[32];
    auto end = std::to_chars(alpha, alpha + sizeof alpha, std::clamp(c.opacity, 0.0, 1.0),
                             std::chars_format::fixed, 3);
    return "rgba(" + std::to_string(channel(c.red)) + ", " + std::to_string(channel(c.green)) +
           ", " + std::to_string(channel(c.blue)) + ", " + std::string(alpha, end.ptr) + ")";
}

void substitute(std::string &text, const std::string &token, const std::string &value) {
    // The search resumes behind the inserted value, so a value containing the token is not
    // expanded again. The token must not be empty.
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

void load(const std::string &name, const std::string &css) {
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return;
    static std::map<std::string, GtkCssProvider *> providers; // live for the process
    // A new name starts as a null entry, and the reference stores the provider made below in the
    // map.
    GtkCssProvider *&provider = providers[name];
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(provider, css.c_str(), gssize(css.size()));
}

} // namespace VKUpdateCss
