#pragma once
// The readers and writers of each format behind DocumentCodec. Each reads the
// file's bytes into blocks with ids from `blockId`, and patches the same
// bytes with an edited block list.
#include <string>
#include <string_view>

#include "app/editor/codec/EditDocument.h"

namespace editor::formats {

// The deepest nesting a reader follows: RTF groups, or XML elements of a DOCX
// main part. Real documents stay far below it (a table in a table in a table
// is about a dozen levels); a file past it is refused with kTooDeep before
// its depth can cost memory or time.
constexpr size_t kMaxNesting = 512;
constexpr const char *kTooDeep = "this document nests its content too deeply to edit here";

struct ReadAnswer {
    bool ok = false;
    EditDocument document;
    std::string reason; // why it cannot be read, in a few lower-case words
};

struct PatchAnswer {
    bool ok = false;
    std::string bytes;
    std::string reason;
};

ReadAnswer readText(std::string_view bytes);
PatchAnswer patchText(std::string_view bytes, const EditDocument& edited);

ReadAnswer readDocx(std::string_view bytes);
PatchAnswer patchDocx(std::string_view bytes, const EditDocument& edited);

ReadAnswer readRtf(std::string_view bytes);
PatchAnswer patchRtf(std::string_view bytes, const EditDocument& edited);

} // namespace editor::formats
