#pragma once
// The proof a redacted copy must pass before it takes its name: it opens as a
// PDF with the source's number of pages, carries no document information and
// no XMP metadata, and no text of a page lies inside any box the redaction
// page listed for it. Any thread.
#include "platform/pdfdoc/PdfDocument.h"

#include <optional>
#include <string>
#include <vector>

namespace RedactionCheck {

// A marked box: its page (from 1) and its rectangle in points on the page as
// shown, origin bottom left.
struct Box {
    int page = 0;
    platform::pdf::Rect rect;
};

// The boxes of the page's audit record: its "regions", each {"page": n,
// "rect": [x0, y0, x1, y1]}. Entries of another shape are left out; text that
// is not a JSON object gives none.
std::vector<Box> auditBoxes(const std::string& auditJSON);

// None when the copy passes; else what is wrong with it (for the log, not the
// person). `marked` is the number of boxes the person drew: a copy whose audit
// lists fewer cannot be proven and fails.
std::optional<std::string> check(const std::string& copy, int sourcePages, const std::vector<Box>& boxes,
                                 long long marked);

} // namespace RedactionCheck
