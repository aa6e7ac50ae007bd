// Feeds arbitrary bytes to the editor's document readers. The first byte
// picks the reader (DOCX, RTF or text); the rest is the file. A document that
// reads must patch back to its own bytes when nothing was edited, must take
// an edit of every editable block and a new paragraph, and must read again
// after it. Any crash, sanitizer report, hang or broken promise is a finding.
#include "app/editor/codec/FormatCodecs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace editor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int kind = data[0] % 3;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto read = [&](std::string_view b) {
        return kind == 0 ? formats::readDocx(b) : kind == 1 ? formats::readRtf(b) : formats::readText(b);
    };
    auto patch = [&](std::string_view b, const EditDocument& d) {
        return kind == 0 ? formats::patchDocx(b, d) : kind == 1 ? formats::patchRtf(b, d) : formats::patchText(b, d);
    };

    formats::ReadAnswer first = read(bytes);
    if (!first.ok) return 0;
    formats::PatchAnswer same = patch(bytes, first.document);
    if (!same.ok || same.bytes != bytes) std::abort();

    EditDocument edited = first.document;
    for (auto& block : edited.blocks) {
        if (block.locked) continue;
        TextStyle style;
        style.bold = true;
        style.font = "Fuzz Sans";
        style.color = "#123456";
        style.sizePt = 13;
        block.runs.push_back({"x{\\}<&>\t\n\u00e9", style});
        block.align = "center";
    }
    edited.blocks.push_back({"", false, {{"added", {}}}, "right", ""});
    formats::PatchAnswer changed = patch(bytes, edited);
    if (!changed.ok) std::abort();
    if (!read(changed.bytes).ok) std::abort();
    return 0;
}
