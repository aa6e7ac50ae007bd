#pragma once
// The application's light or dark look, decided once and carried into every
// surface: the native appearance, the script a freshly loaded page gets, the
// re-theming of every open window when the desktop flips, and the theme audit
// runs over the open readers with their one report line. Every call rereads
// the configuration and the night rules (readerEnvironment()). Main thread.
#include "platform/Appearance.h"
#include "platform/Clock.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ReviewWC;

namespace SystemAppearance {

using Windows = std::vector<std::shared_ptr<ReviewWC>>;

// The review windows' background: near-black blue-grey when dark, warm
// off-white otherwise.
platform::Rgb reviewBG(bool dark);

// Night forces dark; otherwise "light" and "dark" force their look and
// anything else follows the desktop. The review background follows the
// resulting look at once; open pages are not told (syncWebSurfacesToSystem).
void applyAppearance();

// The script a page gets when it finishes loading; `pages` adds the reader's
// night-pages flag.
std::string schemePushJS(bool pages);

// Re-themes every open window to the resolved scheme (and, for readers whose
// pages follow the scheme, their night pages), then the review background.
void syncWebSurfacesToSystem(const Windows& windows);

// Audits every reader among `windows` with `reason`, without a report (the
// application coming forward).
void auditEachReader(const Windows& windows, const std::string& reason);

// Starts an audit run over the readers among `windows`: each is audited with
// `reason`, and one line goes to the reader log when the last one answered or
// 12 s after the start, whichever is first. No readers: no run.
void auditReaders(const Windows& windows, const std::string& reason);
inline constexpr platform::Duration auditReportDeadline = platform::seconds(12.0);

// Watches the desktop's appearance: while "appearance" is "auto", a flip
// syncs the open windows 0.15 s later and starts an audit run "desktop
// appearance changed". `windows` is asked at that moment.
void observeSystemAppearance(std::function<Windows()> windows);
inline constexpr platform::Duration syncAfterFlip = platform::seconds(0.15);

} // namespace SystemAppearance
