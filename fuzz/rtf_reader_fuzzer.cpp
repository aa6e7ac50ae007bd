// Feeds arbitrary bytes to the editor's RTF reader as a whole document (no
// selector byte, so every mutation lands in the RTF itself). A document that
// reads must patch back to its own bytes when nothing was edited, must take
// an edit of every editable paragraph and a new one, and must read again
// after it. A refusal must come with its reason. Any crash, sanitizer report,
// hang, memory runaway (past the nesting limit included) or broken promise is
// a finding.
#include "app/editor/codec/FormatCodecs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace editor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    formats::ReadAnswer first = formats::readRtf(bytes);
    if (!first.ok) {
        if (first.reason.empty())
            std::abort();
        return 0;
    }
    formats::PatchAnswer same = formats::patchRtf(bytes, first.document);
    if (!same.ok || same.bytes != bytes)
        std::abort();

    EditDocument edited = first.document;
    for (auto &block : edited.blocks) {
        if (block.locked)
            continue;
        TextStyle style;
        style.italic = true;
        style.font = "Fuzz Serif";
        style.color = "#654321";
        style.sizePt = 9;
        block.runs.push_back({"{\\}\t\n\u00e9\U0001F600", style});
        block.align = "justify";
    }
    edited.blocks.insert(edited.blocks.begin(), {"", false, {{"first", {}}}, "center", ""});
    formats::PatchAnswer changed = formats::patchRtf(bytes, edited);
    if (!changed.ok)
        std::abort();
    if (!formats::readRtf(changed.bytes).ok)
        std::abort();
    return 0;
}
