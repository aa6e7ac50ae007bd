// The engine's edit probe, run by the opening route before the editor is
// offered, and the editor's own reader must tell one story about the same
// files: a file the probe passes opens with nothing it cannot carry, and a
// file it refuses is refused by the reader too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/editor/codec/tests/CodecTestSupport.h"
#include "platform/Process.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/WordFixture.h"

namespace editor {
namespace {

namespace fs = std::filesystem;
using namespace editor::testing;

nlohmann::json probe(const fs::path& file) {
    fs::path answer = file.parent_path() / (file.filename().string() + ".answer");
    platform::ProcessSpec spec;
    spec.argv = {"python3", (qmtest::sourceRoot() / "engine/ostrel_gen.py").string(), "--edit-probe",
                 file.string(), answer.string()};
    spec.timeout = std::chrono::seconds(60);
    auto result = platform::Process::run(spec);
    EXPECT_TRUE(result.succeeded()) << result.err;
    return nlohmann::json::parse(platform::FileIO::read(answer).value_or("{}"), nullptr, false);
}

TEST(EditProbeAgreement, ProbeAndReaderAgreeOnTheSameFixtures) {
    fs::path dir = qmtest::makeScratchDir("agree");
    ASSERT_TRUE(qmtest::writeDocxFixture(dir / "full.docx"));
    auto malformed = qmtest::docxFixtureBlocks();
    malformed[1] = "<w:p><w:r><w:t>unclosed</w:r></w:p>";
    ASSERT_TRUE(qmtest::writeDocxFixture(dir / "malformed.docx", malformed));
    std::string whole = fileBytes(dir / "full.docx");
    platform::FileIO::writeAtomic(dir / "cut.docx", whole.substr(0, whole.size() / 2));
    platform::FileIO::writeAtomic(dir / "letter.rtf", qmtest::rtfFixture());
    platform::FileIO::writeAtomic(dir / "fake.rtf", "no rtf here");
    platform::FileIO::writeAtomic(dir / "notes.txt", "\xEF\xBB\xBF" "one\r\ntwo\r\n");
    platform::FileIO::writeAtomic(dir / "latin1.md", "caf\xE9\n");

    for (const char* name : {"full.docx", "malformed.docx", "cut.docx", "letter.rtf", "fake.rtf", "notes.txt", "latin1.md"}) {
        SCOPED_TRACE(name);
        OpenResult read = DocumentCodec::open((dir / name).string());
        nlohmann::json answer = probe(dir / name);
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer.value("editable", !read.ok), read.ok);
        auto why = answer.value("why", std::vector<std::string>{"<missing>"});
        if (read.ok)
            EXPECT_EQ(why, read.document.cannotCarry);
        else
            EXPECT_EQ(why, std::vector<std::string>{"unreadable"});
    }
}

} // namespace
} // namespace editor
