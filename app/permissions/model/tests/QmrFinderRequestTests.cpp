/*
 * Checks how finder links are read into a QmrFinderRequest and how a selection is written back
 * into such a link. Expected requests come from one small helper and are compared as optionals,
 * where nullopt stands for a refused link. Hand-written links pin the reading rules first; then
 * built links go through the same parser, so writer and reader are held to each other. The
 * remaining tests cover the confirmation flag and the exact text of the self-test.
 */
#include "app/permissions/model/QmrFinderRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using Paths = std::vector<std::string>;

QmrFinderRequest request(std::string action, Paths paths, std::optional<int64_t> count) {
    // Worked out before the return statement moves action away; a moved-from string no longer has
    // a value to compare.
    bool share = action == "share";
    return {std::move(action), std::move(paths), count, share};
}

} // namespace

// A link without a usable path is refused whole, while a bad action only falls back to "open" and
// a bad count to no count. For action and count the first item decides, even when it is unusable:
// "count=1x&count=1" gives no count instead of 1. Path items are all collected, and the empty or
// NUL-holding ones are skipped.
TEST(QmrFinderRequest, ParsesOnlyTheFinderShape) {
    struct Case {
        const char *link;
        std::optional<QmrFinderRequest> expected;
    };
    // A count has to be a whole int64_t from its first to its last character. "%2B7" decodes to
    // "+7" and gives 7, while "3.0", "%201" (a leading space) and a 20-digit number give none. It
    // is not compared with the paths: 900 beside a single path is kept.
    const Case cases[] = {
        // scheme and host match without regard to letter case
        {"qeliz://finder?action=open&count=1&path=/a.pdf", request("open", {"/a.pdf"}, 1)},
        {"QELIZ://FINDER?action=open&count=1&path=/a.pdf", request("open", {"/a.pdf"}, 1)},
        {"QeLiz://Finder:0?path=/a.pdf", request("open", {"/a.pdf"}, std::nullopt)},
        // item names do not
        {"qeliz://finder?action=open&Path=/a.pdf", std::nullopt},
        {"qeliz://finder?ACTION=share&path=/a.pdf", request("open", {"/a.pdf"}, std::nullopt)},
        // other schemes and hosts, and links without a query
        {"qeliz://reader?path=%2Ftmp%2Fx.pdf", std::nullopt},
        {"quillmar://finder?action=open&path=/a.pdf", std::nullopt},
        {"file:///tmp/x.pdf", std::nullopt},
        {"qeliz:finder?path=/a.pdf", std::nullopt},
        {"qeliz://finder", std::nullopt},
        {"qeliz://finder?", std::nullopt},
        {"qeliz://fda", std::nullopt},
        {"finder?path=/a.pdf", std::nullopt},
        {"", std::nullopt},
        // links that are not well formed at all
        {"qeliz://finder?path=/a b.pdf", std::nullopt},
        {"qeliz://finder?path=%zz", std::nullopt},
        // path items: none, empty, valueless, beside a real one, NUL inside
        {"qeliz://finder?action=share", std::nullopt},
        {"qeliz://finder?action=open&path=", std::nullopt},
        {"qeliz://finder?action=open&path", std::nullopt},
        {"qeliz://finder?action=open&path=&path=/real.pdf&path",
         request("open", {"/real.pdf"}, std::nullopt)},
        {"qeliz://finder?path=/a%00.pdf", std::nullopt},
        {"qeliz://finder?path=/a%00.pdf&path=/b.pdf", request("open", {"/b.pdf"}, std::nullopt)},
        // order is kept with other items in between; unknown items are ignored
        {"qeliz://finder?path=/3&x=1&path=/1&count=2&path=/2#frag",
         request("open", {"/3", "/1", "/2"}, 2)},
        // actions
        {"qeliz://finder?action=SHARE&path=/a.pdf", request("share", {"/a.pdf"}, std::nullopt)},
        {"qeliz://finder?action=Share&action=open&path=/a.pdf",
         request("share", {"/a.pdf"}, std::nullopt)},
        {"qeliz://finder?action=publish&path=/a.pdf", request("open", {"/a.pdf"}, std::nullopt)},
        {"qeliz://finder?action&path=/a.pdf", request("open", {"/a.pdf"}, std::nullopt)},
        {"qeliz://finder?action=&path=/a.pdf", request("open", {"/a.pdf"}, std::nullopt)},
        {"qeliz://finder?action=share%20&path=/a.pdf", request("open", {"/a.pdf"}, std::nullopt)},
        // counts
        {"qeliz://finder?count=900&path=/one.pdf", request("open", {"/one.pdf"}, 900)},
        {"qeliz://finder?count=%2B7&count=1&path=/a", request("open", {"/a"}, 7)},
        {"qeliz://finder?count=-2&path=/a", request("open", {"/a"}, -2)},
        {"qeliz://finder?count=3.0&path=/a", request("open", {"/a"}, std::nullopt)},
        {"qeliz://finder?count=many&path=/a", request("open", {"/a"}, std::nullopt)},
        {"qeliz://finder?count=&path=/a", request("open", {"/a"}, std::nullopt)},
        {"qeliz://finder?count&path=/a", request("open", {"/a"}, std::nullopt)},
        {"qeliz://finder?count=%201&path=/a", request("open", {"/a"}, std::nullopt)},
        {"qeliz://finder?count=99999999999999999999&path=/a",
         request("open", {"/a"}, std::nullopt)},
        {"qeliz://finder?count=1x&count=1&path=/a", request("open", {"/a"}, std::nullopt)},
        // decoding: "+" is a plus sign, escapes are bytes
        {"qeliz://finder?path=/a+b%2Bc%20d%26e%23f.pdf",
         request("open", {"/a+b+c d&e#f.pdf"}, std::nullopt)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QmrFinderRequest::parse(c.link), c.expected) << c.link;
}

TEST(QmrFinderRequest, BuiltLinksRoundTripThroughTheParser) {
    struct Case {
        const char *action;
        Paths paths;
    };
    // Paths must come back byte for byte, so the rows include a lone \xE9, which is not valid
    // UTF-8, as well as a tab, a newline and a relative path. "Stra\xC3\x9F" ends its literal
    // before the "e" because a hex escape would otherwise take that letter as another digit.
    const Case cases[] = {
        {"share", {"/home/user/Documents/Terms & Conditions 2024.pdf"}},
        {"open", {"/b.pdf", "/a.pdf", "/c.pdf"}},
        {"open", {"/tmp/Q#3 + Q#4 = half.pdf", "/tmp/100% done?.pdf", "/tmp/a=b&c=d"}},
        {"open",
         {"/tmp/r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.pdf",
          "/tmp/Stra\xC3\x9F"
          "e/\xF0\x9F\x93\x84.pdf"}},
        {"open", {"/tmp/latin1-\xE9.pdf", "/tmp/tab\there", "/tmp/new\nline", "relative/x.pdf"}},
        {"open", {"/folder with spaces", "/tmp/~user/-dash_.dot"}},
    };
    for (const Case &c : cases) {
        auto link = QmrFinderRequest::makeLink(c.action, c.paths);
        // Fatal on failure, because the lines below dereference the link.
        ASSERT_TRUE(link) << c.action;
        EXPECT_EQ(link->rfind("qeliz://finder?action=", 0), 0u) << *link;
        // A raw "#" would begin the fragment and cut off the rest of the query.
        EXPECT_EQ(link->find_first_of(" #+"), std::string::npos) << *link;
        // One "&" stands before count and one before each path, so three paths give four. An
        // unescaped "&" in "/tmp/a=b&c=d" would raise the number.
        EXPECT_EQ(std::count(link->begin(), link->end(), '&'),
                  static_cast<long>(c.paths.size()) + 1)
            << "a delimiter inside a path is escaped: " << *link;
        EXPECT_EQ(QmrFinderRequest::parse(*link),
                  request(c.action, c.paths, static_cast<int64_t>(c.paths.size())))
            << *link;
    }
}

// The limit cuts the paths but not the count. For 250 files the link declares 250 and carries the
// first 200, ending with "/docs/file 199.pdf", so a reader can tell that paths were left out.
TEST(QmrFinderRequest, LinkWritesItemsInOrderAndCarriesAtMost200Paths) {
    EXPECT_EQ(QmrFinderRequest::makeLink("open", {"/a b.pdf", "/c"}),
              "qeliz://finder?action=open&count=2&path=/a%20b.pdf&path=/c");
    EXPECT_FALSE(QmrFinderRequest::makeLink("open", {})) << "an empty selection builds nothing";

    for (size_t n : {199u, 200u, 201u, 250u}) {
        Paths selection;
        for (size_t i = 0; i < n; ++i)
            selection.push_back("/docs/file " + std::to_string(i) + ".pdf");
        // makeLink is dereferenced unchecked here; that holds because no n is zero and only an
        // empty selection is shown to build nothing.
        auto parsed = QmrFinderRequest::parse(*QmrFinderRequest::makeLink("open", selection));
        ASSERT_TRUE(parsed) << n;
        EXPECT_EQ(parsed->declaredCount, static_cast<int64_t>(n)) << "count is the whole selection";
        ASSERT_EQ(parsed->paths.size(), std::min<size_t>(n, 200)) << n;
        EXPECT_EQ(parsed->paths.front(), selection.front());
        EXPECT_EQ(parsed->paths.back(), selection[parsed->paths.size() - 1]) << "selection order";
    }
}

// The near miss "shar" is read as "open", so it asks for no confirmation either.
TEST(QmrFinderRequest, OnlyShareNeedsConfirmation) {
    EXPECT_TRUE(
        QmrFinderRequest::parse("qeliz://finder?action=share&path=/a.pdf")->needsConfirmation);
    EXPECT_FALSE(
        QmrFinderRequest::parse("qeliz://finder?action=open&path=/a.pdf")->needsConfirmation);
    EXPECT_FALSE(
        QmrFinderRequest::parse("qeliz://finder?action=shar&path=/a.pdf")->needsConfirmation);
}

// The success line is compared to the last byte, counts and newline included, so adding a decoy or
// a control to the self-test means changing this text too. Nothing may reach the error stream on
// success.
TEST(QmrFinderRequest, SelftestPassesAndSaysSo) {
    std::ostringstream out, err;
    EXPECT_TRUE(QmrFinderRequest::selftest(out, err));
    EXPECT_EQ(out.str(), "finder-url selftest OK (5 decoys refused, 4 controls parsed)\n");
    EXPECT_EQ(err.str(), "");
}
