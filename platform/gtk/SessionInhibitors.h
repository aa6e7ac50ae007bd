#pragma once
// Whether something holds the session awake (a film, a call, a
// presentation): an idle inhibitor of the desktop's session manager
// ("org.gnome.SessionManager" IsInhibited with the idle flag, 8, on the
// session bus), else, when no session manager answers, one of the login
// manager's ("idle" among org.freedesktop.login1's BlockInhibited on the
// system bus).
#include <optional>

namespace platform::gtk {

// None when neither service answers. Each question waits at most half a
// second, so a call may block for about a second: ask off the main thread
// where that matters. Any thread.
std::optional<bool> sessionIdleInhibited();

} // namespace platform::gtk
