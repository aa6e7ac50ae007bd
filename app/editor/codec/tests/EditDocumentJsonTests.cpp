/*
 * Checks the JSON form in which an EditDocument is exchanged with the page. One test sends a fully
 * filled document through toJson and fromJson, the other feeds fromJson input of the wrong shape
 * and expects defaults instead of a failure.
 */
#include <gtest/gtest.h>

#include "app/editor/codec/EditDocument.h"

namespace editor {
namespace {

TEST(EditDocumentJson, RoundTripsEveryField) {
    EditDocument doc;
    doc.format = "docx";
    doc.cannotCarry = {"text effects"};
    Block para{"b0", false, {{"Hello ", {}}, {"world", {true, true, true, "Georgia", 13.5, "#c00000"}}},
               "center", ""};
    Block table{"b1", true, {{"cell", {}}}, "", "Table"};
    doc.blocks = {para, table};

    nlohmann::json json = toJson(doc);
    EXPECT_EQ(json["blocks"][0]["runs"][1]["style"]["sizePt"], 13.5);
    EXPECT_EQ(json["blocks"][1]["lockedLabel"], "Table");
    EXPECT_EQ(fromJson(json), doc);
    // Also goes through text, so that values survive printing and parsing.
    EXPECT_EQ(fromJson(nlohmann::json::parse(json.dump())), doc);
}

TEST(EditDocumentJson, PageInputWithMissingOrWrongMembersTakesDefaults) {
    auto json = nlohmann::json::parse(R"({
        "format": 3,
        "blocks": [
            "not a block",
            {"runs": [{"text": "typed"}, 7, {"text": 5, "style": {"bold": "yes", "sizePt": -4}}]},
            {"id": "b2", "locked": true}
        ],
        "cannotCarry": ["tables", 1]
    })");
    EditDocument doc = fromJson(json);
    EXPECT_EQ(doc.format, "");
    ASSERT_EQ(doc.blocks.size(), 2u);
    EXPECT_EQ(doc.blocks[0].id, "");
    // The bare 7 is dropped, while an object with wrong members stays: text 5 reads as empty,
    // "yes" as not bold and size -4 as 0.
    ASSERT_EQ(doc.blocks[0].runs.size(), 2u);
    EXPECT_EQ(doc.blocks[0].runs[0].text, "typed");
    EXPECT_EQ(doc.blocks[0].runs[1].text, "");
    EXPECT_FALSE(doc.blocks[0].runs[1].style.bold);
    EXPECT_EQ(doc.blocks[0].runs[1].style.sizePt, 0);
    EXPECT_TRUE(doc.blocks[1].locked);
    EXPECT_EQ(doc.cannotCarry, std::vector<std::string>{"tables"});

    // An array or null at the top gives a document without blocks.
    EXPECT_TRUE(fromJson(nlohmann::json::array()).blocks.empty());
    EXPECT_TRUE(fromJson(nlohmann::json()).blocks.empty());
}

} // namespace
} // namespace editor
