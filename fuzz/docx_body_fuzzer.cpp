// Feeds arbitrary bytes to the editor's DOCX reader as the main part
// (word/document.xml) of an otherwise sound package, so mutations reach the
// XML instead of breaking the package's checksums, and holds it to the round
// trip of EditorRoundTrip.h. Any crash, sanitizer report, hang, memory
// runaway (past the nesting limit included) or broken promise is a finding.
#include "fuzz/EditorRoundTrip.h"
#include "platform/archive/ZipReader.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    fuzzing::EditorEdit edit;
    edit.style.underline = true;
    edit.style.font = "Fuzz \"Sans\" & <Co>";
    edit.style.color = "#abcdef";
    edit.style.sizePt = 15.5;
    edit.text = "x<&>\"\t\n\u2011\u00ad";
    edit.align = "right";
    fuzzing::checkEditorRoundTrip(*package, {editor::formats::readDocx, editor::formats::patchDocx},
                                  edit);
    return 0;
}
