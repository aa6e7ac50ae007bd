#include "app/ai/QmrNativeAI.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

TEST(QmrNativeAIValidation, Requests) {
    std::string big(200001, 'x');
    struct Case {
        const char* name;
        json body;
        bool valid;
    } cases[] = {
        {"status", {{"action", "aistatus"}, {"id", "7"}}, true},
        {"id of 21 digits", {{"action", "aistatus"}, {"id", std::string(21, '1')}}, false},
        {"id with a letter", {{"action", "aistatus"}, {"id", "12a"}}, false},
        {"id as a number", {{"action", "aistatus"}, {"id", 12}}, false},
        {"unknown action", {{"action", "summarize"}, {"id", "1"}}, false},
        {"translate", {{"action", "translate"}, {"id", "1"}, {"text", "Hallo"}, {"to", "en"}}, true},
        {"translate empty text", {{"action", "translate"}, {"id", "1"}, {"to", "en"}}, false},
        {"translate to auto", {{"action", "translate"}, {"id", "1"}, {"text", "x"}, {"to", "auto"}}, false},
        {"translate bad source", {{"action", "translate"}, {"id", "1"}, {"text", "x"}, {"from", "e"}, {"to", "en"}}, false},
        {"translate region code", {{"action", "translate"}, {"id", "1"}, {"text", "x"}, {"from", "zh-Hant"}, {"to", "pt-BR"}}, true},
        {"translate too long", {{"action", "translate"}, {"id", "1"}, {"text", big}, {"to", "en"}}, false},
        {"ask", {{"action", "ask"}, {"id", "1"}, {"prompt", "q"}}, true},
        {"ask without prompt", {{"action", "ask"}, {"id", "1"}}, false},
        {"ask system of 16001 bytes", {{"action", "ask"}, {"id", "1"}, {"prompt", "q"}, {"system", std::string(16001, 's')}}, false},
        {"ask system of 16000 bytes", {{"action", "ask"}, {"id", "1"}, {"prompt", "q"}, {"system", std::string(16000, 's')}}, true},
        {"not an object", json::array({1}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QmrNativeAI::validRequest(c.body).has_value(), c.valid) << c.name;
}

TEST(QmrNativeAIValidation, MaxTokensDefaultsAndClamps) {
    auto tokens = [](json v) {
        json body = {{"action", "aistatus"}, {"id", "1"}};
        if (!v.is_null()) body["maxTokens"] = v;
        return QmrNativeAI::validRequest(body)->maxTokens;
    };
    EXPECT_EQ(tokens(nullptr), 700);
    EXPECT_EQ(tokens("900"), 700); // text is no number
    EXPECT_EQ(tokens(10), 64);
    EXPECT_EQ(tokens(99999), 1500);
    EXPECT_EQ(tokens(812.9), 812);
}

TEST(QmrNativeAIValidation, SizeRefusalOnlyForWellFormedButLong) {
    json longAsk = {{"action", "ask"}, {"id", "42"}, {"prompt", std::string(400001, 'p')}};
    auto r = QmrNativeAI::sizeRefusal(longAsk);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, "42");
    EXPECT_EQ(r->second, "That question carries more text than the on-device model takes at once. Ask about fewer pages.");
    json longText = {{"action", "translate"}, {"id", "3"}, {"text", std::string(200001, 't')}};
    EXPECT_EQ(QmrNativeAI::sizeRefusal(longText)->second,
              "That is more text than one translation takes. Translate a page or a selection at a time.");
    longAsk["id"] = "x";
    EXPECT_FALSE(QmrNativeAI::sizeRefusal(longAsk));
    EXPECT_FALSE(QmrNativeAI::sizeRefusal(json{{"action", "ask"}, {"id", "1"}})); // malformed, not long
}

TEST(QmrNativeAICallbacks, QuoteEveryValue) {
    EXPECT_EQ(QmrNativeAI::replyJS("5", false, "a</script>\"\u2028", "size_limit"),
              "if(window.QuillmarMacAI&&QuillmarMacAI._reply)QuillmarMacAI._reply(\"5\",false,"
              "\"a\\u003c\\/script>\\\"\\u2028\",\"size_limit\");");
    EXPECT_EQ(QmrNativeAI::partialJS("5", "Hal"),
              "if(window.QuillmarMacAI&&QuillmarMacAI._partial)QuillmarMacAI._partial(\"5\",\"Hal\");");
}

} // namespace
