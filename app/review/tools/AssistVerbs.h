#pragma once
// The assistant's commands: "ask" (the Ask chooser; with "path" naming the
// reader document's own folder, the Ask window on that folder), "ai" (the Ask page's
// questions to the engine), "xcompare" and "xexplain" (the search workbench's
// hits), "outline" and "aitoc" (the reader's Contents), and "formlink" (a
// form field's web link, opened only when the document carries it). Called
// once at start-up beside the other document tools.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace AssistVerbs {

void install();

// A web address as six comparable parts: scheme and host lower-cased, the
// port ("" when absent or the scheme's default), the percent-encoded path
// ("/" when empty), query and fragment ("" when absent). An address without a
// scheme is read as "https://"; blanks count as "%20". None for anything but
// an http or https address with a host.
std::optional<std::array<std::string, 6>> webLinkParts(std::string_view address);

// The answer of an engine script as a value for a page script: its JSON
// re-serialised, or {"error": …} when it is not JSON.
std::string pageValue(const std::string& answer);

} // namespace AssistVerbs
