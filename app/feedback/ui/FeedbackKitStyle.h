#pragma once
// What the kit's surfaces for host windows share: their style sheet and the
// look of a settings row (a symbolic icon, then its title). Main thread only.
#include <gtk/gtk.h>

namespace FeedbackKitStyle {

// Loads the surfaces' style sheet once per process (and libadwaita's look,
// which follows the desktop's light or dark choice).
void load();

// A settings row's content: `iconName` (a symbolic icon of the theme) and
// `title`, padded as the desktop's own rows are.
GtkWidget *rowContent(const char *iconName, const char *title);

// The theme's icons standing in for the kit's symbols, the composer's
// intent cards and the settings rows alike.
inline constexpr const char *kBugIcon = "dialog-warning-symbolic";      // ladybug
inline constexpr const char *kIdeaIcon = "emoji-objects-symbolic";      // lightbulb
inline constexpr const char *kEnvelopeIcon = "mail-unread-symbolic";    // envelope

} // namespace FeedbackKitStyle
