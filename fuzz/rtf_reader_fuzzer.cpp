// Feeds arbitrary bytes to the editor's RTF reader as a whole document (no
// selector byte, so every mutation lands in the RTF itself) and holds it to
// the round trip of EditorRoundTrip.h. Any crash, sanitizer report, hang,
// memory runaway (past the nesting limit included) or broken promise is a
// finding.
#include "fuzz/EditorRoundTrip.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::EditorEdit edit;
    edit.style.italic = true;
    edit.style.font = "Fuzz Serif";
    edit.style.color = "#654321";
    edit.style.sizePt = 9;
    edit.text = "{\\}\t\n\u00e9\U0001F600";
    edit.align = "justify";
    edit.newParagraphFirst = true;
    fuzzing::checkEditorRoundTrip(std::string_view(reinterpret_cast<const char *>(data), size),
                                  {editor::formats::readRtf, editor::formats::patchRtf}, edit);
    return 0;
}
