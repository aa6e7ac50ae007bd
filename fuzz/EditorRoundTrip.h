#pragma once
// The promise both editor codec harnesses check: a document that reads must
// patch back to its own bytes when nothing was edited, must take an edit of
// every editable paragraph (the given run and alignment) and a new paragraph,
// and must read again after it; a refusal must come with its reason. A broken
// promise aborts, which the fuzzer reports as a finding.
#include "app/editor/codec/FormatCodecs.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzing {

struct EditorCodec {
    editor::formats::ReadAnswer (*read)(std::string_view);
    editor::formats::PatchAnswer (*patch)(std::string_view, const editor::EditDocument &);
};

struct EditorEdit {
    editor::TextStyle style;
    std::string text;
    std::string align;
    bool newParagraphFirst = false; // the new paragraph before the others, else after
};

inline void checkEditorRoundTrip(std::string_view bytes, const EditorCodec &codec,
                                 const EditorEdit &edit) {
    editor::formats::ReadAnswer first = codec.read(bytes);
    if (!first.ok) {
        if (first.reason.empty())
            std::abort();
        return;
    }
    editor::formats::PatchAnswer same = codec.patch(bytes, first.document);
    if (!same.ok || same.bytes != bytes)
        std::abort();

    editor::EditDocument edited = first.document;
    for (auto &block : edited.blocks) {
        if (block.locked)
            continue;
        block.runs.push_back({edit.text, edit.style});
        block.align = edit.align;
    }
    const editor::Block added{
        "", false, {{edit.newParagraphFirst ? "first" : "added", {}}}, "center", ""};
    if (edit.newParagraphFirst)
        edited.blocks.insert(edited.blocks.begin(), added);
    else
        edited.blocks.push_back(added);
    editor::formats::PatchAnswer changed = codec.patch(bytes, edited);
    if (!changed.ok)
        std::abort();
    if (!codec.read(changed.bytes).ok)
        std::abort();
}

} // namespace fuzzing
