// Texts put into page scripts: every character that could end the literal,
// the line or the <script> element is escaped, and the literal reads back as
// the same text.
#include "platform/ScriptValue.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptValue, TextsBecomeLiteralsThatReadBackAsTheSameText) {
    const struct {
        std::string text;
        std::string literal;
    } cases[] = {
        {"", "\"\""},
        {"say \"hi\"\\ and/or\nmore", "\"say \\\"hi\\\"\\\\ and\\/or\\nmore\""},
        {"</script><b>", "\"\\u003c\\/script>\\u003cb>\""},
        {"line\u2028para\u2029end", "\"line\\u2028para\\u2029end\""},
        {"Saved as \u201cVertr\u00e4ge.pdf\u201d", "\"Saved as \u201cVertr\u00e4ge.pdf\u201d\""},
    };
    for (const auto &c : cases) {
        const std::string literal = platform::scriptValue(c.text);
        EXPECT_EQ(literal, c.literal) << c.text;
        EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), c.text);
    }
}

TEST(ScriptValue, TextThatIsNotUtf8IsNoText) {
    EXPECT_EQ(platform::scriptValue(std::string("bad \xff byte")), "null");
}

} // namespace
