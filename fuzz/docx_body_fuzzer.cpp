// Feeds arbitrary bytes to the editor's DOCX reader as the main part
// (word/document.xml) of an otherwise sound package, so mutations reach the
// XML instead of breaking the package's checksums. A document that reads must
// patch back to its own bytes when nothing was edited, must take an edit of
// every editable paragraph and a new one, and must read again after it. A
// refusal must come with its reason. Any crash, sanitizer report, hang,
// memory runaway (past the nesting limit included) or broken promise is a
// finding.
#include "app/editor/codec/FormatCodecs.h"
#include "platform/archive/ZipReader.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace editor;

namespace {

// A package of a content-types member and a placeholder main part, made once.
const std::string &templatePackage() {
    static const std::string bytes = [] {
        namespace fs = std::filesystem;
        fs::path path = fs::temp_directory_path() /
                        ("qm-docx-body-fuzzer-" + std::to_string(getpid()) + ".docx");
        bool made = platform::archive::writeZip(
            path.string(), {{"[Content_Types].xml",
                             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                             "content-types\"/>"},
                            {"word/document.xml", "<placeholder/>"},
                            {"word/styles.xml", "<w:styles/>"}});
        std::ifstream in(path, std::ios::binary);
        std::string read(std::istreambuf_iterator<char>(in), {});
        std::error_code ignored;
        fs::remove(path, ignored);
        if (!made || read.empty())
            std::abort();
        return read;
    }();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view xml(reinterpret_cast<const char *>(data), size);
    auto package = platform::archive::replaceZipMember(templatePackage(), "word/document.xml", xml);
    if (!package)
        std::abort();
    formats::ReadAnswer first = formats::readDocx(*package);
    if (!first.ok) {
        if (first.reason.empty())
            std::abort();
        return 0;
    }
    formats::PatchAnswer same = formats::patchDocx(*package, first.document);
    if (!same.ok || same.bytes != *package)
        std::abort();

    EditDocument edited = first.document;
    for (auto &block : edited.blocks) {
        if (block.locked)
            continue;
        TextStyle style;
        style.underline = true;
        style.font = "Fuzz \"Sans\" & <Co>";
        style.color = "#abcdef";
        style.sizePt = 15.5;
        block.runs.push_back({"x<&>\"\t\n\u2011\u00ad", style});
        block.align = "right";
    }
    edited.blocks.push_back({"", false, {{"added", {}}}, "center", ""});
    formats::PatchAnswer changed = formats::patchDocx(*package, edited);
    if (!changed.ok)
        std::abort();
    if (!formats::readDocx(changed.bytes).ok)
        std::abort();
    return 0;
}
