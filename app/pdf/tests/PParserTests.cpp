/*
 * Checks that the object parser and the writer agree on the text form of PDF objects. Most tests
 * go through parse(), which turns the result back into written form, so one expected string covers
 * both reading and writing. The rest look at where the parser stops, how deep it nests, how
 * undecodable bytes are replaced, and how number text becomes integers and doubles.
 */
#include "app/pdf/PParser.h"
#include "app/pdf/PWrite.h"

#include <gtest/gtest.h>

namespace {

std::string written(const PObj& o) {
    std::string out;
    PWrite::write(o, out);
    return out;
}

// Parses one object from `text` and gives it in written form ("<absent>" when
// there is none) together with where the parser stopped.
std::pair<std::string, int64_t> parse(std::string_view text) {
    PParser p(text, 0);
    auto o = p.parseObject();
    return {o ? written(*o) : "<absent>", p.p};
}

std::string nested(int depth, std::string_view inner) {
    return std::string(size_t(depth), '[') + std::string(inner) + std::string(size_t(depth), ']');
}

} // namespace

TEST(PParser, ParsesEachKindOfObject) {
    // The expected text is the writer's form, so strings come out in hex and dictionary keys
    // sorted. For example (\1012) reads octal 101 as 0x41 and then a plain "2", giving <4132>, and
    // <ABC> has its odd last digit padded with 0. Damaged input still yields what it can: an
    // unclosed [1 2 ends with the text, and a repeated key keeps its last value.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"true", "true"},
        {"false ", "false"},
        {"null", "null"},
        {"trueish", "0"},
        {"endobj", "0"},
        {"stream", "0"},
        {"R", "0"},
        {"-3.25", "-3.25"},
        {"+7", "+7"},
        {".5", ".5"},
        {"1.2.3", "1.2.3"},
        {"-12abc", "-12abc"},
        {"12 0 R", "12 0 R"},
        {"12 0 R]", "12 0 R"},
        {"12\n0\rR", "12 0 R"},
        {"12 3 R", "12 0 R"},
        {"12 -3 R", "12"},
        {"12 3.0 R", "12"},
        {"+12 3 R", "+12"},
        {"12 3x R", "12"},
        {"12 3 Rx", "12"},
        {"/Name", "/Name"},
        {"/A#20B", "/A#20B"},
        {"/A#4a", "/AJ"},
        {"/A#", "/A#23"},
        {"/A#4", "/A#234"},
        {"/A#zz", "/A#23zz"},
        {"/A#+4", "/A#04"},
        {"/A/B", "/A"},
        {"/A<<", "/A"},
        {"(a(b)c)", "<6128622963>"},
        {"(\\1012)", "<4132>"},
        {"(\\7)", "<07>"},
        {"(\\0053)", "<0533>"},
        {"(\\n\\r\\t\\b\\f\\(\\)\\\\\\q)", "<0A0D09080C28295C71>"},
        {"(a\\\nb\\\r\nc\\\rd)", "<61626364>"},
        {"(a\r\nb)", "<610D0A62>"},
        {"(open", "<6F70656E>"},
        {"(\\", "<5C>"},
        {"<48 65 6c\n6C6f>", "<48656C6C6F>"},
        {"<ABC>", "<ABC0>"},
        {"<4x1>", "<41>"},
        {"<>", "<>"},
        {"<", "<>"},
        {"[1 2 [3] /N (s)]", "[1 2 [3] /N <73>]"},
        {"[]", "[]"},
        {"[1 2", "[1 2]"},
        {"[1 ) 2]", "[1 2]"},
        {"<</A 1/B/C/D<</E true>>>>", "<</A 1 /B /C /D <</E true >> >>"},
        {"<</B 2 /A 1 /B 3>>", "<</A 1 /B 3 >>"},
        {"<</K>>", "<</K null >>"},
        {"<</K]/L 1>>", "<</L 1 >>"},
        {"<</A 1", "<</A 1 >>"},
        {"<</A 1>", "<</A 1 >>"},
        {"<< junk /A 1 >>", "<</A 1 >>"},
        {"<<>>", "<<>>"},
        {"%comment\n 42", "42"},
        {")", "<absent>"},
        {"]", "<absent>"},
        {"}", "<absent>"},
        {"   ", "<absent>"},
        {"% only a comment", "<absent>"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.in).first, c.out) << "input: " << c.in;
}

TEST(PParser, ReferenceLookaheadLeavesThePositionAfterTheFirstWord) {
    // After 12 the parser looks ahead for a generation and R. With obj there instead it must go
    // back to offset 2, or the 0 would be lost to the next call. With R all six characters are
    // consumed.
    EXPECT_EQ(parse("12 0 obj"), (std::pair<std::string, int64_t>{"12", 2}));
    EXPECT_EQ(parse("12 0 R x"), (std::pair<std::string, int64_t>{"12 0 R", 6}));
    EXPECT_EQ(parse(") rest"), (std::pair<std::string, int64_t>{"<absent>", 0}));
    // Three objects in a row, as in "num gen obj".
    PParser p("7 0 obj", 0);
    EXPECT_EQ(written(*p.parseObject()), "7");
    EXPECT_EQ(written(*p.parseObject()), "0");
    p.skipWS();
    EXPECT_TRUE(p.peekWord("obj"));
    EXPECT_FALSE(PParser("objx", 0).peekWord("obj"));
    EXPECT_TRUE(PParser("obj<<", 0).peekWord("obj"));
}

TEST(PParser, DepthLimitSkipsWhatLiesBelowIt) {
    // 200 arrays are the most that come back whole. 199 arrays around a number also make 200 open
    // calls, so that text survives too.
    EXPECT_EQ(parse(nested(200, "")).first, nested(200, ""));
    EXPECT_EQ(parse(nested(199, "5")).first, nested(199, "5"));
    // The number inside the 200th array would be the 201st open call.
    EXPECT_EQ(parse(nested(200, "5")).first, nested(200, ""));
    // Very deep input ends without exhausting the stack.
    std::string deep(100'000, '[');
    // The stop position equals the input size: what lies below the limit is passed over, not left
    // for the next call.
    EXPECT_EQ(parse(deep).second, int64_t(deep.size()));
    std::string deepDicts;
    for (int i = 0; i < 50'000; ++i) deepDicts += "<</A ";
    EXPECT_NE(parse(deepDicts).first, "<absent>");
}

TEST(PParser, WordsAreUtf8WithReplacement) {
    PParser p("1\xff\xe2\x82\xac ", 0);
    // 0xFF can start no UTF-8 sequence and becomes one U+FFFD, while the valid three-byte euro
    // sign after it stays.
    EXPECT_EQ(*p.parseObject()->numText(), "1\xEF\xBF\xBD\xe2\x82\xac");
    EXPECT_EQ(pdfUtf8Lossy("a\xe2\x82 b"), "a\xEF\xBF\xBD b");
    // The cut-off sequence above costs one replacement, but an encoded surrogate costs one for
    // each of its three bytes, because ED may not be followed by A0.
    EXPECT_EQ(pdfUtf8Lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(PObj, IntAndDoubleGetters) {
    // Fractions are cut toward zero, so -3.7 gives -3. Plain integer text is exact up to
    // INT64_MAX. Text with a point or exponent still gives an integer for 8999999999999999.0 but
    // none for 9e15, though the double is there. Text that is no number gives neither.
    struct Case {
        const char* text;
        std::optional<int64_t> i;
        std::optional<double> d;
    } cases[] = {
        {"42", 42, 42.0},
        {"+42", 42, 42.0},
        {"-42", -42, -42.0},
        {"3.7", 3, 3.7},
        {"-3.7", -3, -3.7},
        {"1e3", 1000, 1000.0},
        {"9223372036854775807", INT64_MAX, 9223372036854775807.0},
        {"9223372036854775808", std::nullopt, 9223372036854775808.0},
        {"8999999999999999.0", 8999999999999999, 8999999999999999.0},
        {"9e15", std::nullopt, 9e15},
        {"1.2.3", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        PObj o = PObj::num(c.text);
        EXPECT_EQ(o.intValue(), c.i) << c.text;
        EXPECT_EQ(o.doubleValue(), c.d) << c.text;
    }
    EXPECT_EQ(PObj::name("A").intValue(), std::nullopt);
    EXPECT_EQ(PObj::ref(3, 0).refNum(), 3);
    EXPECT_EQ(PObj::num("3").refNum(), std::nullopt);
    EXPECT_EQ(PObj::str("x").nameValue(), nullptr);
}

TEST(PWrite, WritesEachKind) {
    EXPECT_EQ(written(PObj::ref(7, 3)), "7 0 R");
    EXPECT_EQ(written(PObj::name("a b")), "/a#20b");
    EXPECT_EQ(written(PObj::name(std::string("#%()/<>[]{}\x7f\x01!~", 15))),
              "/#23#25#28#29#2F#3C#3E#5B#5D#7B#7D#7F#01!~");
    EXPECT_EQ(written(PObj::str("")), "<>");
    // The length is given because the leading NUL would otherwise end the literal at once.
    EXPECT_EQ(written(PObj::str(std::string("\x00\xff", 2))), "<00FF>");
    EXPECT_EQ(written(PObj::arr({})), "[]");
    EXPECT_EQ(written(PObj::dict(PDict{})), "<<>>");
    // Keys come out in unsigned byte order: B before a and b, and 0xE9 last.
    EXPECT_EQ(written(PObj::dict(PDict{{"b", PObj::num("1")}, {"a", PObj::boolean(false)},
                                  {"\xe9", PObj::null()}, {"B", PObj::num("2")}})),
              "<</B 2 /a false /b 1 /#E9 null >>");
    EXPECT_EQ(written(PObj::num("1.2.3")), "1.2.3");
}

TEST(PWrite, NamesRoundTripThroughTheParser) {
    // Beyond the plain one, these hold a space, the escape sign itself, bytes that are not UTF-8,
    // and the delimiter that would otherwise start a second name.
    for (std::string name : {std::string("plain"), std::string("with space"), std::string("#hash"),
                             std::string("\x80\xff", 2), std::string("a/b")}) {
        std::string text = written(PObj::name(name));
        PParser p(text, 0);
        auto back = p.parseObject();
        ASSERT_TRUE(back);
        EXPECT_EQ(*back->nameValue(), name);
        EXPECT_EQ(written(*back), text);
    }
}
