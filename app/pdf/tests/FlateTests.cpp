#include "app/pdf/Flate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace {

std::string someText(size_t n) {
    std::mt19937 rng(7);
    std::string s;
    const char* words[] = {"page ", "stream ", "obj ", "1 0 R ", "BT ", "ET\n", "\x00\xff", "q Q "};
    while (s.size() < n) s += words[rng() % 8];
    s.resize(n);
    return s;
}

// Raw DEFLATE made by zlib itself, with the caller's two header bytes.
std::string rawDeflate(std::string_view data, std::string_view header) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(data.size() + 1024, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return std::string(header) + out;
}

} // namespace

TEST(Flate, DeflateFramesAndInflateRoundTrips) {
    for (size_t n : {size_t(1), size_t(100), size_t(70'000), size_t(1'000'000)}) {
        std::string in = someText(n);
        auto z = Flate::deflate(in);
        ASSERT_TRUE(z) << n;
        EXPECT_EQ(uint8_t((*z)[0]), 0x78);
        EXPECT_EQ(uint8_t((*z)[1]), 0x9C);
        uint32_t adler = uint32_t(::adler32(1, reinterpret_cast<const Bytef*>(in.data()), uInt(n)));
        std::string tail = z->substr(z->size() - 4);
        EXPECT_EQ(tail, std::string({char(adler >> 24), char(adler >> 16), char(adler >> 8), char(adler)}));
        EXPECT_EQ(Flate::adler32(in), adler);
        // zlib's own decoder accepts the framing and the checksum.
        std::string check(n, '\0');
        uLongf checkLen = uLongf(n);
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(check.data()), &checkLen,
                             reinterpret_cast<const Bytef*>(z->data()), uLong(z->size())),
                  Z_OK);
        EXPECT_EQ(check, in);
        auto back = Flate::inflate(*z);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->complete);
        EXPECT_EQ(back->bytes, in);
    }
    EXPECT_FALSE(Flate::deflate(""));
}

TEST(Flate, InflateIgnoresHeaderAndChecksumButNotMissingHeader) {
    std::string in = someText(5000);
    std::string z = *Flate::deflate(in);
    std::string wrongSum = z;
    wrongSum.back() ^= 0x55;
    EXPECT_EQ(Flate::inflate(wrongSum)->bytes, in);
    std::string nonsenseHeader = "\xff\xff" + z.substr(2);
    EXPECT_TRUE(Flate::inflate(nonsenseHeader)->complete);
    EXPECT_EQ(Flate::inflate(nonsenseHeader)->bytes, in);
    // Trailing junk after the DEFLATE data is not read.
    EXPECT_TRUE(Flate::inflate(z + "garbage")->complete);
    // No header: the first two bytes of DEFLATE data are lost, so the result differs.
    std::string headerless = rawDeflate(in, "");
    auto r = Flate::inflate(headerless);
    EXPECT_TRUE(!r || r->bytes != in);
    EXPECT_FALSE(Flate::inflate("x\x9c"));
    EXPECT_FALSE(Flate::inflate(""));
}

TEST(Flate, InflateOfDamagedOrTruncatedData) {
    std::string in = someText(200'000);
    std::string z = rawDeflate(in, "\x78\xda");
    auto cut = Flate::inflate(std::string_view(z).substr(0, z.size() / 2));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->complete);
    EXPECT_GT(cut->bytes.size(), 0u);
    EXPECT_EQ(cut->bytes, in.substr(0, cut->bytes.size()));
    // Invalid block type right at the start: an error before any output.
    EXPECT_FALSE(Flate::inflate("\x78\x9c\xff\xff\xff\xff"));
    // A stored block that announces more data than there is.
    auto partial = Flate::inflate(std::string("\x78\x9c\x00\x05\x00\xfa\xff" "ab", 9));
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->complete);
    EXPECT_EQ(partial->bytes, "ab");
}

TEST(Flate, InflateStopsAboveTheLimit) {
    std::string zeros(1'000'000, '\0');
    std::string z = *Flate::deflate(zeros);
    EXPECT_TRUE(Flate::inflate(z, 1'000'000));
    EXPECT_FALSE(Flate::inflate(z, 999'999));
    EXPECT_EQ(Flate::maxInflated, 700'000'000);
}

TEST(Flate, Ascii85) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"<~z~>", std::string(4, '\0')},
        {"87cURD]i,\"Ebo80~>", "Hello World!"},
        {"87cUR\nD]i,\"Eb o80", "Hello World!"},
        {"87", "H"},
        {"8", ""},
        {"", ""},
        {"s8W-!", "\xff\xff\xff\xff"},
        {"uuuuu", "\x08\x78\x0e\xc4"}, // over-large group wraps
        {"8z", std::nullopt},
        {"87v", std::nullopt},
        {"87cUR~ignored v", "Hell"},
        {"87{", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Flate::ascii85(c.in), c.out) << c.in;
}

TEST(Flate, AsciiHex) {
    EXPECT_EQ(Flate::asciiHex("48 65\n6c6C 6f>ignored"), "Hello");
    EXPECT_EQ(Flate::asciiHex("ABC"), "\xAB\xC0");
    EXPECT_EQ(Flate::asciiHex("A>"), "\xA0");
    EXPECT_EQ(Flate::asciiHex("zz4q1"), "\x41");
    EXPECT_EQ(Flate::asciiHex(""), "");
}

TEST(Flate, UnpredictPng) {
    // colors 3, bpc 8, columns 2: rows of 1 + 6 bytes in, 6 bytes out.
    std::string in = {
        0, 1, 2, 3, 4, 5, 6,                     // none
        1, 1, 1, 1, 1, 1, 1,                     // sub: adds the pixel to the left
        2, 10, 10, 10, 10, 10, 10,               // up
        3, 2, 2, 2, 2, 2, 2,                     // average
        4, 0, 0, 0, 1, 1, 1,                     // paeth
        7, 9, 9, 9, 9, 9, 9,                     // unknown type: copied
        0, 1, 2,                                 // partial row: dropped
    };
    auto out = Flate::unpredict(in, 12, 3, 8, 2);
    ASSERT_TRUE(out);
    std::string expect = {
        1, 2, 3, 4, 5, 6,
        1, 1, 1, 2, 2, 2,
        11, 11, 11, 12, 12, 12,
        7, 7, 7, 11, 11, 11,  // (0+11)/2+2=7, (7+12)/2+2=11
        7, 7, 7, 12, 12, 12,  // a=0,b=11,c=0 -> b... see paeth
        9, 9, 9, 9, 9, 9,
    };
    // Paeth row: first pixel a=0,c=0,b=7 -> p=7, choose b (7); x=0 -> 7.
    // second pixel a=7,b=11,c=7 -> p=11, pa=4,pb=0,pc=4 -> b=11; x=1 -> 12.
    EXPECT_EQ(*out, expect);
    // Modulo 256 wrap.
    std::string wrap = {1, char(200), char(100)};
    EXPECT_EQ(*Flate::unpredict(wrap, 10, 1, 8, 2), std::string({char(200), char(44)}));
}

TEST(Flate, UnpredictTiffAndRefusals) {
    std::string in = {1, 2, 3, 10, 20, 30, 1, 1, 1, 1, 1, 1, 5, 5};
    auto out = Flate::unpredict(in, 2, 3, 8, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, std::string({1, 2, 3, 11, 22, 33, 1, 1, 1, 2, 2, 2, 5, 5}));
    EXPECT_EQ(*Flate::unpredict("ab", 2, 3, 8, 2), "ab"); // shorter than one row
    EXPECT_EQ(*Flate::unpredict("abc", 1, 99, 99, 0), "abc");
    EXPECT_EQ(*Flate::unpredict("abc", -5, 1, 8, 1), "abc");
    struct Refused {
        int64_t predictor, colors, bpc, columns;
    } refused[] = {
        {2, 1, 8, 1},   {2, 1, 16, 4},  {5, 1, 8, 4},   {3, 1, 8, 4},      {9, 1, 8, 4},
        {12, 0, 8, 4},  {12, 33, 8, 4}, {12, 1, 0, 4},  {12, 1, 17, 4},    {12, 1, 8, 0},
        {12, 1, 8, 1'000'001},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(Flate::unpredict("0123456789", r.predictor, r.colors, r.bpc, r.columns))
            << r.predictor << " " << r.colors << " " << r.bpc << " " << r.columns;
    // PNG accepts other bit depths; bytes per pixel is at least 1.
    EXPECT_EQ(*Flate::unpredict(std::string({1, 1, 1}), 15, 1, 1, 16), std::string({1, 2}));
}
