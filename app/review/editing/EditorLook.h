#pragma once
// The document editor's small rules that need no window: the display-only
// night ink, the reasons in plain words, the status after a save, the name a
// copy is offered under. Pure functions, any thread.
#include "app/support/ProcessValues.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace EditorLook {

// WCAG relative luminance of an sRGB colour (components 0…1).
double qmrRelLuminance(const QmrRGBA& colour);
// (max + 0.05) / (min + 0.05) of the two luminances.
double qmrContrast(const QmrRGBA& a, const QmrRGBA& b);
// The ink a run of this colour is drawn with on the night page: none when the
// colour is light enough to stay (luminance 0.45 or more); near-greys
// (saturation under 0.12) take kEdNightInk; other colours keep hue and alpha
// with saturation max(0.55 s, 0.22) and brightness 0.92. Display only: the
// document's colour is never changed.
std::optional<QmrRGBA> edNightInk(const QmrRGBA& colour);

// "#rrggbb" (case-insensitive, "#" optional) → colour; none for anything else.
std::optional<QmrRGBA> parseHexColour(const std::string& text);
// "#rrggbb", lower case, alpha dropped.
std::string hexColour(const QmrRGBA& colour);

// The reasons without "format" and "unreadable", joined for a sentence:
// "a", "a and b", "a, b and c"; "" when none is left.
std::string plainWhy(const std::vector<std::string>& reasons);
// The reasons in first-seen order without repeats, the probe's first.
std::vector<std::string> unionOfReasons(const std::vector<std::string>& first,
                                        const std::vector<std::string>& second);

// "Saved " and the local time as a 12-hour clock: "Saved 3:07 PM".
std::string savedStatus(int hour24, int minute);
std::string savedStatusNow(std::chrono::system_clock::time_point now);

// The name Save a Copy offers: "Report.docx" → "Report (edited).docx"; a name
// without an extension gets none ("notes" → "notes (edited)").
std::string editedCopyName(const std::string& fileName);

// The notice under the tool row for these reasons, or none when there are none.
std::optional<std::string> noticeText(const std::vector<std::string>& reasons);

} // namespace EditorLook
